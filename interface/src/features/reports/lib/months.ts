import { MONTH_SHORT_NAMES, stepMonth } from "@/lib/dates";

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
