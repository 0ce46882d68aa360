import { MONTH_LONG_NAMES } from "@/lib/dates";
import { formatDecimal } from "@/lib/format";
import { isGeneratedRow, type RegisterRow } from "@/lib/register/register-rows";

export type GroupMode = "none" | "month";

export interface MonthHeaderItem {
  kind: "month";
  key: string;
  /** "YYYY-MM". */
  month: string;
  count: number;
  outMinor: number;
  inMinor: number;
}

export interface RowItem {
  kind: "row" | "edit";
  key: string;
  row: RegisterRow;
  /** Running position over every run, for the alternating shading. */
  index: number;
}

export type RegisterListItem = MonthHeaderItem | RowItem;

// "2025-03" reads "March 2025", from the text alone.
export function monthLabel(month: string): string {
  const [year, number] = month.split("-");
  return `${MONTH_LONG_NAMES[Number(number) - 1] ?? number} ${year}`;
}

export function transactionCountLabel(count: number, numberFormat: string): string {
  return `${formatDecimal(count, numberFormat, 0)} txn${count === 1 ? "" : "s"}`;
}

// The sorted rows cut into runs of one month each (when grouping), a header before each run.
// A sort other than by date can bring a month back later; it then gets a header of its own, so
// keys carry the run's number. Items are made when asked for: a register of tens of thousands of
// rows draws only a few dozen of them at a time.
export interface RegisterList {
  length: number;
  at(index: number): RegisterListItem;
  /** The item's key and kind without making the item: the virtual list asks for every one. */
  keyAt(index: number): string;
  kindAt(index: number): RegisterListItem["kind"];
  /** The position of the edit row, or -1. */
  editIndex: number;
}

export function buildRegisterList(
  rows: readonly RegisterRow[],
  mode: GroupMode,
  editingId: string | null,
): RegisterList {
  const headers: MonthHeaderItem[] = [];
  // The position of each header in the list: its run's first row, plus the headers before it.
  const positions: number[] = [];
  if (mode === "month") {
    let header: MonthHeaderItem | null = null;
    for (let index = 0; index < rows.length; index++) {
      const row = rows[index]!;
      const month = row.date.slice(0, 7);
      if (header === null || header.month !== month) {
        header = {
          kind: "month",
          key: `month-${month}-${headers.length}`,
          month,
          count: 0,
          outMinor: 0,
          inMinor: 0,
        };
        positions.push(index + headers.length);
        headers.push(header);
      }
      header.count++;
      if (row.amount_minor < 0) header.outMinor -= row.amount_minor;
      else header.inMinor += row.amount_minor;
    }
  }

  // The number of headers at or before a list position.
  const headersUpTo = (position: number): number => {
    let low = 0;
    let high = positions.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (positions[middle]! <= position) low = middle + 1;
      else high = middle;
    }
    return low;
  };

  const editRow =
    editingId === null ? -1 : rows.findIndex((row) => row.id === editingId && !isGeneratedRow(row));
  let editIndex = -1;
  if (editRow >= 0) {
    // Headers before the row's run: those whose run starts at or before the row.
    let before = 0;
    while (before < positions.length && positions[before]! - before <= editRow) before++;
    editIndex = editRow + before;
  }

  const headerAt = (position: number, count: number) =>
    count > 0 && positions[count - 1] === position ? headers[count - 1]! : null;

  return {
    length: rows.length + headers.length,
    editIndex,
    keyAt(position) {
      const count = headersUpTo(position);
      const header = headerAt(position, count);
      if (header) return header.key;
      const id = rows[position - count]!.id;
      return position === editIndex ? `edit-${id}` : id;
    },
    kindAt(position) {
      if (position === editIndex) return "edit";
      return headerAt(position, headersUpTo(position)) ? "month" : "row";
    },
    at(position) {
      const count = headersUpTo(position);
      const header = headerAt(position, count);
      if (header) return header;
      const index = position - count;
      const row = rows[index]!;
      return position === editIndex
        ? { kind: "edit", key: `edit-${row.id}`, row, index }
        : { kind: "row", key: row.id, row, index };
    },
  };
}

export function netMinor(item: MonthHeaderItem): number {
  return item.inMinor - item.outMinor;
}
