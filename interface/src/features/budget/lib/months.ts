import { stepMonth } from "@/lib/dates";

export interface YearMonth {
  year: number;
  month: number;
}

export interface MonthSet {
  months: YearMonth[];
  startYear: number;
  startMonth: number;
  endYear: number;
  endMonth: number;
}

// The three-month view centres on the selected month; any other view starts at it. Months roll
// over into the neighbouring years.
export function monthSetFor(year: number, month: number, view: number): MonthSet {
  let months: YearMonth[];
  if (view === 3) months = [-1, 0, 1].map((delta) => stepMonth(year, month, delta));
  else {
    const count = Number.isInteger(view) && view > 1 ? view : 1;
    months = Array.from({ length: count }, (_, delta) => stepMonth(year, month, delta));
  }
  const first = months[0]!;
  const last = months[months.length - 1]!;
  return {
    months,
    startYear: first.year,
    startMonth: first.month,
    endYear: last.year,
    endMonth: last.month,
  };
}

// "2025-1": the month number carries no leading zero.
export function monthKey(year: number, month: number): string {
  return `${year}-${month}`;
}

export function monthColumnId(count: number, index: number): string {
  return `month-${count}m-${index}`;
}

function monthName(month: number, style: "short" | "long"): string {
  return new Date(2000, month - 1, 1).toLocaleString("en-US", { month: style });
}

export function shortMonthName(month: number): string {
  return monthName(month, "short");
}

export function longMonthName(month: number): string {
  return monthName(month, "long");
}

// "JAN 2025"
export function monthTitle(year: number, month: number): string {
  return `${shortMonthName(month).toUpperCase()} ${year}`;
}

// The cells whose available amount an edit of (year, month) changes among those shown: that
// month and every later one, keyed category id + "-" + year + "-" + month.
export function updatingMarkKeys(
  categoryId: string,
  shown: YearMonth[],
  from: YearMonth,
): string[] {
  const start = from.year * 12 + from.month;
  return shown
    .filter((m) => m.year * 12 + m.month >= start)
    .map((m) => `${categoryId}-${m.year}-${m.month}`);
}
