import { MONTH_SHORT_NAMES, stepMonth } from "@/lib/dates";

import type { ReportRows } from "@/features/reports/lib/report-rows";

export interface ReportMonth {
  year: number;
  month: number;
  /** "YYYY-MM", the form a date text starts with. */
  key: string;
  /** "Mar 2025". */
  label: string;
}

export function monthKey(year: number, month: number): string {
  return `${String(year).padStart(4, "0")}-${String(month).padStart(2, "0")}`;
}

// A date's month is read from its text: through a Date, "2025-03-01" would be the last day of
// February west of Greenwich.
export function monthKeyOfDate(date: string): string {
  return date.slice(0, 7);
}

export function monthLabel(year: number, month: number): string {
  return `${MONTH_SHORT_NAMES[month - 1] ?? ""} ${year}`;
}

// The `count` months that end with (year, month), oldest first.
export function reportWindow(year: number, month: number, count: number): ReportMonth[] {
  const months: ReportMonth[] = [];
  for (let back = count - 1; back >= 0; back--) {
    const m = stepMonth(year, month, -back);
    months.push({ ...m, key: monthKey(m.year, m.month), label: monthLabel(m.year, m.month) });
  }
  return months;
}

// Months since the start of year 0 of a "YYYY-MM…" text, read from its digits: the reports ask
// this of every row of the ledger, where slicing out "YYYY-MM" and looking it up costs more.
// NaN when the text is not a date.
export function monthIndexOfDate(date: string): number {
  const digit = (i: number) => {
    const d = date.charCodeAt(i) - 48;
    return d >= 0 && d <= 9 ? d : Number.NaN;
  };
  const year = digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3);
  return year * 12 + digit(5) * 10 + digit(6) - 1;
}

export function monthIndex(year: number, month: number): number {
  return year * 12 + month - 1;
}

// The months a list of rows falls in, once per list, for every report that sums it by month:
// the distinct months in ascending order and, for each row, its month's place among them (-1
// for a row without a date). Sums kept per place stay as small as the months the ledger has,
// whatever dates it holds.
export interface RowMonths {
  months: number[];
  placeOf: Map<number, number>;
  place: Int32Array;
}

const rowMonthsByList = new WeakMap<ReportRows, RowMonths>();

export function rowMonths(rows: ReportRows): RowMonths {
  let found = rowMonthsByList.get(rows);
  if (found) return found;
  // A ledger has a few thousand dates at most: each is read once.
  const ofDate = rows.dates.map((date) => (date ? monthIndexOfDate(date) : Number.NaN));
  const months = [...new Set(ofDate.filter((at) => !Number.isNaN(at)))].sort((a, b) => a - b);
  const placeOf = new Map(months.map((month, i) => [month, i]));
  const placeOfDate = Int32Array.from(ofDate, (at) => placeOf.get(at) ?? -1);
  const place = new Int32Array(rows.length);
  for (let i = 0; i < rows.length; i++) place[i] = placeOfDate[rows.date[i]!]!;
  found = { months, placeOf, place };
  rowMonthsByList.set(rows, found);
  return found;
}

// The first place in the ascending `months` whose month is `month` or later.
export function firstPlaceFrom(months: readonly number[], month: number): number {
  let low = 0;
  let high = months.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (months[middle]! < month) low = middle + 1;
    else high = middle;
  }
  return low;
}
