// Calendar dates stay "YYYY-MM-DD" texts throughout the page; these helpers only change how
// one is written or read, so no time zone can move a date to the day before.

export const MONTH_SHORT_NAMES = [
  "Jan",
  "Feb",
  "Mar",
  "Apr",
  "May",
  "Jun",
  "Jul",
  "Aug",
  "Sep",
  "Oct",
  "Nov",
  "Dec",
] as const;

export const MONTH_LONG_NAMES = [
  "January",
  "February",
  "March",
  "April",
  "May",
  "June",
  "July",
  "August",
  "September",
  "October",
  "November",
  "December",
] as const;

export function formatDateDisplay(date: string | null | undefined, dateFormat: string): string {
  if (!date) return "";
  const [year, month, day] = (date.split("T")[0] ?? "").split("-");
  if (year === undefined || month === undefined || day === undefined) return date;
  switch (dateFormat) {
    case "MDY":
      return `${month}/${day}/${year}`;
    case "DMY":
      return `${day}/${month}/${year}`;
    case "YMD":
      return `${year}-${month}-${day}`;
    default:
      return date;
  }
}

// A date-only text parses as midnight UTC, so reading it back in UTC gives the written day in
// every time zone.
export function formatLongDate(date: string | null | undefined, dateFormat: string): string {
  if (!date) return "";
  const parsed = new Date(date);
  if (Number.isNaN(parsed.getTime())) return date;
  const day = parsed.getUTCDate();
  const month = MONTH_LONG_NAMES[parsed.getUTCMonth()] ?? "";
  const year = parsed.getUTCFullYear();
  switch (dateFormat) {
    case "DMY":
      return `${day} ${month} ${year}`;
    case "YMD":
      return `${year} ${month} ${day}`;
    default:
      return `${month} ${day}, ${year}`;
  }
}

export function datePlaceholder(dateFormat: string): string {
  switch (dateFormat) {
    case "DMY":
      return "DD/MM/YYYY";
    case "YMD":
      return "YYYY-MM-DD";
    default:
      return "MM/DD/YYYY";
  }
}

// Only the ranges are checked, not the month's length: 02/31/2024 reads as 2024-02-31.
export function parseDateInput(text: string, dateFormat: string): string | null {
  const parts = text.trim().split(dateFormat === "YMD" ? "-" : "/");
  if (parts.length !== 3) return null;
  let ordered: (string | undefined)[];
  switch (dateFormat) {
    case "MDY":
      ordered = [parts[2], parts[0], parts[1]];
      break;
    case "DMY":
      ordered = [parts[2], parts[1], parts[0]];
      break;
    case "YMD":
      ordered = parts;
      break;
    default:
      return null;
  }
  const [year, month, day] = ordered.map((part) =>
    part !== undefined && /^[0-9]+$/.test(part) ? Number(part) : NaN,
  );
  if (year === undefined || month === undefined || day === undefined) return null;
  if (!Number.isSafeInteger(year) || !(month >= 1 && month <= 12) || !(day >= 1 && day <= 31)) {
    return null;
  }
  return `${pad(year, 4)}-${pad(month, 2)}-${pad(day, 2)}`;
}

function pad(value: number, width: number): string {
  return String(value).padStart(width, "0");
}

// The local calendar day: toISOString would give the UTC day, which is already tomorrow (or
// still yesterday) for part of every day away from Greenwich.
export function todayIso(now: Date = new Date()): string {
  return `${pad(now.getFullYear(), 4)}-${pad(now.getMonth() + 1, 2)}-${pad(now.getDate(), 2)}`;
}

export function stepMonth(
  year: number,
  month: number,
  delta: number,
): { year: number; month: number } {
  const index = year * 12 + (month - 1) + delta;
  const monthIndex = ((index % 12) + 12) % 12;
  return { year: (index - monthIndex) / 12, month: monthIndex + 1 };
}

function shortName(month: number): string {
  return MONTH_SHORT_NAMES[month - 1] ?? "";
}

// A view below one month has no window to show, so it reads as the single month.
export function monthNavigatorLabel(year: number, month: number, view: number): string {
  if (view <= 1) return `${shortName(month)} ${year}`;
  const first = view === 3 ? stepMonth(year, month, -1) : { year, month };
  const last = stepMonth(year, month, view === 3 ? 1 : view - 1);
  if (first.year === last.year) {
    return `${shortName(first.month)} - ${shortName(last.month)} ${last.year}`;
  }
  return `${shortName(first.month)} ${first.year} - ${shortName(last.month)} ${last.year}`;
}
