import type { RegisterRow } from "@/lib/register/register-rows";

export type DateRangeChoice = "allDates" | "thisMonth" | "latest3Months" | "thisYear";

export const DATE_TABS: { value: DateRangeChoice; label: string }[] = [
  { value: "thisMonth", label: "This Month" },
  { value: "latest3Months", label: "3 Months" },
  { value: "thisYear", label: "This Year" },
  { value: "allDates", label: "All Dates" },
];

// Both days included; dates compared as "YYYY-MM-DD" texts, so no time zone enters.
export interface DateBounds {
  from: string;
  to: string;
}

const ISO_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

function pad(value: number, width: number): string {
  return String(value).padStart(width, "0");
}

function monthStart(year: number, month: number): string {
  return `${pad(year, 4)}-${pad(month, 2)}-01`;
}

function monthEnd(year: number, month: number): string {
  const last = new Date(Date.UTC(year, month, 0)).getUTCDate();
  return `${pad(year, 4)}-${pad(month, 2)}-${pad(last, 2)}`;
}

// Whether the text is a real calendar day written "YYYY-MM-DD".
export function isCalendarDate(text: string): boolean {
  const match = ISO_DATE.exec(text);
  if (!match) return false;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  if (month < 1 || month > 12 || day < 1) return false;
  return day <= new Date(Date.UTC(year, month, 0)).getUTCDate();
}

export function presetBounds(choice: string, today: string): DateBounds | null {
  const match = ISO_DATE.exec(today);
  if (!match) return null;
  const year = Number(match[1]);
  const month = Number(match[2]);
  switch (choice) {
    case "thisMonth":
      return { from: monthStart(year, month), to: monthEnd(year, month) };
    case "latest3Months": {
      const first = new Date(Date.UTC(year, month - 3, 1));
      return {
        from: monthStart(first.getUTCFullYear(), first.getUTCMonth() + 1),
        to: monthEnd(year, month),
      };
    }
    case "thisYear":
      return { from: `${pad(year, 4)}-01-01`, to: `${pad(year, 4)}-12-31` };
    default:
      return null;
  }
}

export interface DateFilterView {
  selectedDateRange: string;
  isCustomRangeMode: boolean;
  customDateRange: { from: string | null; to: string | null };
}

// The custom range wins while its mode is on and both ends are set; an end that cannot be read
// keeps every row rather than hiding them all.
export function dateFilterBounds(view: DateFilterView, today: string): DateBounds | null {
  const { from, to } = view.customDateRange;
  if (view.isCustomRangeMode && from && to) {
    return isCalendarDate(from) && isCalendarDate(to) ? { from, to } : null;
  }
  return presetBounds(view.selectedDateRange, today);
}

export interface RowFilters {
  /** Lower-cased search text; empty keeps every row. */
  search: string;
  dateBounds: DateBounds | null;
  uncategorizedOnly: boolean;
}

// The lower-cased texts a search looks in, made once per row: a search runs at every keystroke
// over the whole register. The separator keeps a match from spanning two fields.
const searchTexts = new WeakMap<RegisterRow, string>();

function searchText(row: RegisterRow): string {
  let text = searchTexts.get(row);
  if (text === undefined) {
    text = `${row.payee ?? ""}\u0000${row.category_display}\u0000${row.memo}`.toLowerCase();
    searchTexts.set(row, text);
  }
  return text;
}

// Makes the search texts ahead of the first keystroke.
export function prepareSearch(rows: readonly RegisterRow[]): void {
  for (const row of rows) searchText(row);
}

export function matchesSearch(row: RegisterRow, needle: string): boolean {
  return searchText(row).includes(needle);
}

export function isUncategorized(row: { category_id: string | null }): boolean {
  return !row.category_id;
}

export function hasActiveFilters(filters: RowFilters): boolean {
  return filters.search.length > 0 || filters.dateBounds !== null || filters.uncategorizedOnly;
}

// Keeps the order of `rows`, so a sorted list stays sorted.
export function filterRows(rows: readonly RegisterRow[], filters: RowFilters): RegisterRow[] {
  if (!hasActiveFilters(filters)) return rows as RegisterRow[];
  const { search, dateBounds, uncategorizedOnly } = filters;
  return rows.filter((row) => {
    if (dateBounds) {
      const day = row.date.slice(0, 10);
      if (day < dateBounds.from || day > dateBounds.to) return false;
    }
    if (uncategorizedOnly && !isUncategorized(row)) return false;
    return search.length === 0 || matchesSearch(row, search);
  });
}

export function countUncategorized(rows: readonly RegisterRow[]): number {
  let count = 0;
  for (const row of rows) if (isUncategorized(row)) count++;
  return count;
}
