import type { RegisterRow } from "@/lib/register/register-rows";

export type SortColumn = "date" | "payee" | "category_id" | "outflow" | "inflow";

export interface SortState {
  column: SortColumn;
  descending: boolean;
}

export const DEFAULT_SORT: SortState = { column: "date", descending: true };

export function isDefaultSort(sort: SortState): boolean {
  return sort.column === DEFAULT_SORT.column && sort.descending === DEFAULT_SORT.descending;
}

export const SORTABLE_COLUMNS: readonly string[] = [
  "date",
  "payee",
  "category_id",
  "outflow",
  "inflow",
] satisfies SortColumn[];

export function isSortColumn(id: string): id is SortColumn {
  return SORTABLE_COLUMNS.includes(id);
}

// A header click sorts ascending, or descending when its column already sorts ascending.
export function nextSort(current: SortState, column: SortColumn): SortState {
  return { column, descending: current.column === column && !current.descending };
}

const collator = new Intl.Collator();

function compareText(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

// The calendar day: the date text itself when it is just that, as the core sends it.
function day(date: string): string {
  return date.length === 10 ? date : date.slice(0, 10);
}

function byDate(a: RegisterRow, b: RegisterRow): number {
  return (
    compareText(day(a.date), day(b.date)) ||
    compareText(a.created_at, b.created_at) ||
    compareText(a.id, b.id)
  );
}

type Key = string | number;

function keyOf(column: Exclude<SortColumn, "date">, row: RegisterRow): Key {
  switch (column) {
    case "payee":
      return (row.payee ?? "").toLowerCase();
    case "category_id":
      return row.category_display.toLowerCase();
    case "outflow":
      return row.amount < 0 ? -row.amount : 0;
    case "inflow":
      return row.amount > 0 ? row.amount : 0;
  }
}

// The rows in order, the input left as it is (and given back when already in order). Equal keys
// keep their incoming order (the core lists newest first) in both directions; the date order has
// no equal keys.
export function sortRows(rows: readonly RegisterRow[], sort: SortState): RegisterRow[] {
  const sign = sort.descending ? -1 : 1;
  if (sort.column === "date") {
    const compare = (a: RegisterRow, b: RegisterRow) => sign * byDate(a, b);
    // The core lists newest first, which is the default order: one pass tells.
    for (let i = 1; i < rows.length; i++) {
      if (compare(rows[i - 1]!, rows[i]!) > 0) return [...rows].sort(compare);
    }
    return rows as RegisterRow[];
  }
  const column = sort.column;
  // Keys are computed once per row, not once per comparison.
  const keyed = rows.map((row, index) => ({ row, index, key: keyOf(column, row) }));
  const compareKeys =
    column === "category_id"
      ? (a: Key, b: Key) => collator.compare(a as string, b as string)
      : (a: Key, b: Key) => (a < b ? -1 : a > b ? 1 : 0);
  keyed.sort((a, b) => sign * compareKeys(a.key, b.key) || a.index - b.index);
  return keyed.map((k) => k.row);
}
