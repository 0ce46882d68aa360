import type { ReactElement } from "react";

import { fitMonoText } from "@/components/amount-display";
import { formatDateDisplay } from "@/lib/dates";
import { formatDecimal } from "@/lib/format";
import type { ColumnId } from "@/lib/register/column-widths";

export interface RowFormats {
  dateFormat: string;
  numberFormat: string;
  minorUnit: number;
}

// A magnitude with the ledger's separators and decimals, a leading "-" when negative.
export function plainAmount(value: number, formats: RowFormats): string {
  const text = formatDecimal(Math.abs(value), formats.numberFormat, formats.minorUnit);
  return value < 0 && text.replace(/[^1-9]/g, "") !== "" ? `-${text}` : text;
}

// The class of a cell holding an amount. Its figure (`Figure`) shrinks to fit the column rather
// than being cut off; in a register drawn narrower than its columns' minimums (the table's
// data-narrow) the cell keeps less padding.
export const AMOUNT_CELL_CLASS =
  "@container truncate px-2 text-right font-mono tabular-nums group-data-[narrow]/register:px-1";

export function Figure({ text }: { text: string }) {
  return <span style={fitMonoText(text)}>{text}</span>;
}

const SHARED_COLUMNS = ["account_id", "date", "memo", "outflow", "inflow"] as const;
export type SharedColumn = (typeof SHARED_COLUMNS)[number];

export function isSharedColumn(id: ColumnId): id is SharedColumn {
  return (SHARED_COLUMNS as readonly ColumnId[]).includes(id);
}

export interface SharedCellValues {
  account: string;
  date: string | null;
  memo: string | null;
  /** Signed, in major units: an outflow is below zero. */
  amount: number;
}

// The cells a scheduled transaction draws just as an entered one does, so that a schedule row
// lines up with the register's rows beneath it.
export function sharedCell(
  id: SharedColumn,
  values: SharedCellValues,
  formats: RowFormats,
): ReactElement {
  switch (id) {
    case "account_id":
      return (
        <div key={id} role="cell" className="truncate px-2 text-slate-300">
          {values.account}
        </div>
      );
    case "date":
      return (
        <div key={id} role="cell" className="truncate px-2 font-mono text-xs text-slate-300">
          {formatDateDisplay(values.date, formats.dateFormat)}
        </div>
      );
    case "memo":
      return (
        <div key={id} role="cell" className="truncate px-2 text-slate-400">
          {values.memo}
        </div>
      );
    case "outflow":
      return (
        <div key={id} role="cell" className={AMOUNT_CELL_CLASS}>
          {values.amount < 0 && <Figure text={plainAmount(-values.amount, formats)} />}
        </div>
      );
    case "inflow":
      return (
        <div key={id} role="cell" className={`${AMOUNT_CELL_CLASS} text-emerald-400`}>
          {values.amount > 0 && <Figure text={plainAmount(values.amount, formats)} />}
        </div>
      );
  }
}
