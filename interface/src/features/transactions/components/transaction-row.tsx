import {
  ArrowLeftRight,
  Check,
  Circle,
  HandCoins,
  Lock,
  TrendingDown,
  TrendingUp,
  type LucideIcon,
} from "lucide-react";
import { memo, type CSSProperties, type MouseEvent } from "react";

import {
  AMOUNT_CELL_CLASS,
  Figure,
  plainAmount,
  isSharedColumn,
  sharedCell,
  type RowFormats,
  type SharedCellValues,
} from "@/components/register/shared-cells";
import { Badge } from "@/components/ui/badge";
import { Checkbox } from "@/components/ui/checkbox";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import type { EntryField } from "@/features/transactions/components/entry/transaction-entry-form";
import { useHoverTip } from "@/features/transactions/components/hover-tip";
import { minorToMajor } from "@/lib/format";
import type { ColumnId } from "@/lib/register/column-widths";
import { isGeneratedRow, isReconciledRow, type RegisterRow } from "@/lib/register/register-rows";
import { displayPayee } from "@/lib/transfers";
import { cn } from "@/lib/utils";

export const GENERATED_LABEL = "Automatically generated transaction (read-only)";
export const GENERATED_TIP = "Automatically generated and read-only";

const TRANSFER_ICONS: Record<string, LucideIcon> = {
  loan_payment: HandCoins,
  loan_draw: HandCoins,
  tracking_deposit: TrendingUp,
  tracking_withdrawal: TrendingDown,
};

export function ClearedMark({
  row,
  onToggle,
}: {
  row: RegisterRow;
  onToggle: (row: RegisterRow) => void;
}) {
  const generated = isGeneratedRow(row);
  const reconciled = isReconciledRow(row);
  const cleared = Boolean(row.cleared_at);
  const [label, tip] = generated
    ? [GENERATED_LABEL, GENERATED_TIP]
    : reconciled
      ? ["Transaction reconciled and locked", "Locked"]
      : cleared
        ? ["Mark transaction uncleared", "Ticked"]
        : ["Mark transaction cleared", "Uncleared"];
  const clickable = !generated && !reconciled;
  const { trigger, tip: tooltip } = useHoverTip(tip);
  const { onClickClose, ...tipHandlers } = trigger;
  return (
    <>
      <button
        type="button"
        aria-label={label}
        aria-disabled={!clickable || undefined}
        className={cn(
          "flex size-6 items-center justify-center rounded-full",
          clickable ? "cursor-pointer hover:bg-slate-800" : "cursor-default",
          reconciled ? "text-purple-300" : cleared ? "text-emerald-400" : "text-slate-400",
          generated && "opacity-50",
        )}
        {...tipHandlers}
        onClick={(event) => {
          onClickClose(event);
          event.stopPropagation();
          if (clickable) onToggle(row);
        }}
      >
        {reconciled ? (
          <Lock aria-hidden className="size-3.5 fill-current" />
        ) : cleared ? (
          <Check aria-hidden className="size-3.5" />
        ) : (
          <Circle aria-hidden className="size-3.5" />
        )}
      </button>
      {tooltip}
    </>
  );
}

export interface TransactionRowProps {
  row: RegisterRow;
  index: number;
  columns: readonly ColumnId[];
  selected: boolean;
  accounts: readonly { id: string; name: string }[];
  formats: RowFormats;
  onOpen: (row: RegisterRow, field?: EntryField) => void;
  onToggleSelect: (id: string) => void;
  onToggleCleared: (row: RegisterRow) => void;
  /** The row's offset in the virtual list, in pixels. */
  offset: number;
  measureRef?: (element: HTMLElement | null) => void;
  dataIndex?: number;
}

// A plain number rather than a style object keeps a row that did not move from drawing again.
export function virtualRowStyle(offset: number): CSSProperties {
  return {
    position: "absolute",
    top: 0,
    left: 0,
    width: "100%",
    transform: `translateY(${offset}px)`,
  };
}

const FIELD_OF_COLUMN: Partial<Record<ColumnId, EntryField>> = {
  date: "date",
  payee: "payee",
  category_id: "category",
  memo: "memo",
  outflow: "outflow",
  inflow: "inflow",
};

export const TransactionRow = memo(function TransactionRow({
  row,
  index,
  columns,
  selected,
  accounts,
  formats,
  onOpen,
  onToggleSelect,
  onToggleCleared,
  offset,
  measureRef,
  dataIndex,
}: TransactionRowProps) {
  const generated = isGeneratedRow(row);
  const TransferIcon = row.is_transfer
    ? (TRANSFER_ICONS[row.transfer_type ?? ""] ?? ArrowLeftRight)
    : null;
  const payee = row.is_transfer ? displayPayee(row, accounts) : (row.payee ?? "");
  const shared: SharedCellValues = {
    account: row.account_name,
    date: row.date,
    memo: row.memo,
    amount: row.amount,
  };

  const cell = (id: ColumnId) => {
    if (isSharedColumn(id)) return sharedCell(id, shared, formats);
    switch (id) {
      case "select":
        return (
          <div
            key={id}
            role="cell"
            className="flex items-center justify-center"
            onClick={(event) => {
              event.stopPropagation();
              if (!generated) onToggleSelect(row.id);
            }}
          >
            <Checkbox
              aria-label={generated ? GENERATED_LABEL : "Select row"}
              checked={selected}
              disabled={generated}
              onClick={(event) => event.stopPropagation()}
              onCheckedChange={() => onToggleSelect(row.id)}
            />
          </div>
        );
      case "payee":
        return (
          <div key={id} role="cell" className="flex min-w-0 items-center gap-1.5 px-2">
            {TransferIcon && (
              <TransferIcon aria-hidden className="size-3.5 shrink-0 text-purple-300" />
            )}
            <span className="truncate">{payee}</span>
            {generated && (
              <Tooltip>
                <TooltipTrigger asChild>
                  <Badge variant="secondary" className="px-1.5 py-0 text-[10px]">
                    Auto
                  </Badge>
                </TooltipTrigger>
                <TooltipContent>{GENERATED_TIP}</TooltipContent>
              </Tooltip>
            )}
          </div>
        );
      case "category_id":
        return (
          <div
            key={id}
            role="cell"
            className={cn(
              "truncate px-2 text-slate-300",
              !row.category_has_value && "text-slate-400 italic",
            )}
          >
            {row.category_display}
          </div>
        );
      case "running_balance_minor": {
        const minor = row.running_balance_minor;
        const major =
          minor === null || minor === undefined ? null : minorToMajor(minor, formats.minorUnit);
        return (
          <div
            key={id}
            role="cell"
            className={cn(
              AMOUNT_CELL_CLASS,
              major === null ? "text-slate-400" : major < 0 ? "text-red-400" : "text-emerald-400",
            )}
          >
            <Figure text={major === null ? "—" : plainAmount(major, formats)} />
          </div>
        );
      }
      case "cleared_status":
        return (
          <div key={id} role="cell" className="flex items-center justify-center">
            <ClearedMark row={row} onToggle={onToggleCleared} />
          </div>
        );
    }
  };

  const open = (event: MouseEvent<HTMLDivElement>) => {
    const target = event.target as HTMLElement;
    const cellElement = target.closest('[role="cell"]');
    const position = cellElement
      ? Array.from(cellElement.parentElement!.children).indexOf(cellElement)
      : -1;
    onOpen(row, FIELD_OF_COLUMN[columns[position] ?? "select"]);
  };

  return (
    <div
      ref={measureRef}
      data-index={dataIndex}
      data-row-id={row.id}
      role="row"
      tabIndex={0}
      aria-selected={selected}
      className={cn(
        "grid h-[38px] cursor-pointer items-center border-b border-slate-800/70 text-sm outline-none focus-visible:bg-slate-800/70 focus-visible:ring-2 focus-visible:ring-purple-600 focus-visible:ring-inset",
        index % 2 === 1 && "bg-slate-900/40",
        selected && "bg-purple-950/50",
        generated && "cursor-default",
        "hover:bg-slate-800/50",
      )}
      style={{ gridTemplateColumns: "var(--transaction-grid-columns)", ...virtualRowStyle(offset) }}
      onClick={open}
      onKeyDown={(event) => {
        if (event.key === "Enter" && event.target === event.currentTarget) {
          event.preventDefault();
          onOpen(row, "date");
        }
      }}
    >
      {columns.map(cell)}
    </div>
  );
});
