import { MONTH_LONG_NAMES } from "@/lib/dates";
import { formatDecimal } from "@/lib/format";
import type {
  LoanInterestCalculationBreakdownDto,
  LoanInterestPostingDto,
  LoanInterestRateDto,
  LoanInterestRecalculationItemDto,
} from "@/types/api";

const MICROPCT_PER_PERCENT = 1_000_000;
const DECIMAL_TEXT = /^[+-]?(\d+(\.\d*)?|\.\d+)$/;

// Typed as a percentage; the core speaks whole micro-percent. A comma counts as the decimal
// point, so "4,5" is 4.5 %.
export function parseRateInput(text: string): number | null {
  const trimmed = text.trim().replace(",", ".");
  if (!DECIMAL_TEXT.test(trimmed)) return null;
  const percent = Number(trimmed);
  if (!Number.isFinite(percent) || percent < 0 || percent > 100) return null;
  return Math.round(percent * MICROPCT_PER_PERCENT);
}

export function ratePercentText(micropct: number): string {
  return (micropct / MICROPCT_PER_PERCENT).toFixed(2);
}

export function formatRate(micropct: number): string {
  return `${ratePercentText(micropct)}%`;
}

// The rate as a person would type it again: 4.25, 4.5, 5.
export function rateInputText(micropct: number): string {
  return String(micropct / MICROPCT_PER_PERCENT);
}

// Dates are "YYYY-MM-DD" texts, so comparing the texts compares the days.
export function currentRate(
  rates: readonly LoanInterestRateDto[],
  today: string,
): LoanInterestRateDto | null {
  let best: LoanInterestRateDto | null = null;
  for (const rate of rates) {
    if (rate.effective_date > today) continue;
    if (best === null || rate.effective_date > best.effective_date) best = rate;
  }
  return best;
}

export type RateBadge = "Current" | "Upcoming" | null;

export function rateBadge(
  rate: LoanInterestRateDto,
  current: LoanInterestRateDto | null,
  today: string,
): RateBadge {
  if (rate.effective_date > today) return "Upcoming";
  if (current !== null && rate.effective_date === current.effective_date) return "Current";
  return null;
}

export function ratesNewestFirst(rates: readonly LoanInterestRateDto[]): LoanInterestRateDto[] {
  return [...rates].sort((a, b) => b.effective_date.localeCompare(a.effective_date));
}

export function monthLabel(year: number, month: number): string {
  return `${MONTH_LONG_NAMES[month - 1] ?? ""} ${year}`;
}

const pad2 = (value: number) => String(value).padStart(2, "0");

export function firstOfMonth(year: number, month: number): string {
  return `${String(year).padStart(4, "0")}-${pad2(month)}-01`;
}

export function lastOfMonth(year: number, month: number): string {
  // Day 0 of the next month is the last day of this one; UTC keeps time zones out of it.
  const day = new Date(Date.UTC(year, month, 0)).getUTCDate();
  return `${String(year).padStart(4, "0")}-${pad2(month)}-${pad2(day)}`;
}

export function yearMonthOf(date: string): { year: number; month: number } | null {
  const match = /^(\d{4})-(\d{2})-\d{2}$/.exec(date);
  if (!match) return null;
  const month = Number(match[2]);
  if (month < 1 || month > 12) return null;
  return { year: Number(match[1]), month };
}

export function isFirstOfMonth(date: string): boolean {
  return yearMonthOf(date) !== null && date.endsWith("-01");
}

export function currentMonthStart(today: string): string {
  return `${today.slice(0, 7)}-01`;
}

export function currentMonthEnd(today: string): string {
  const ym = yearMonthOf(today);
  return ym ? lastOfMonth(ym.year, ym.month) : today;
}

export function inclusiveDays(start: string, end: string): number {
  const from = Date.parse(start);
  const to = Date.parse(end);
  if (Number.isNaN(from) || Number.isNaN(to)) return 0;
  return Math.round((to - from) / 86_400_000) + 1;
}

// The stored calculation when it reads as one; otherwise the posting's own figures, so an
// unreadable record still shows its amount, period and day count.
export function postingBreakdown(
  posting: LoanInterestPostingDto,
): LoanInterestCalculationBreakdownDto {
  try {
    const parsed: unknown = JSON.parse(posting.calculation_json);
    if (
      typeof parsed === "object" &&
      parsed !== null &&
      Array.isArray((parsed as { segments?: unknown }).segments)
    ) {
      return parsed as LoanInterestCalculationBreakdownDto;
    }
  } catch {
    // Falls through to the posting's own fields.
  }
  return {
    year: posting.year,
    month: posting.month,
    period_start: posting.period_start,
    period_end: posting.period_end,
    opening_balance_minor: posting.opening_balance_minor,
    debt_magnitude_minor: Math.max(0, -posting.opening_balance_minor),
    days_in_period: inclusiveDays(posting.period_start, posting.period_end),
    interest_amount_minor: posting.interest_amount_minor,
    calculation_version: posting.calculation_version,
    segments: [],
  };
}

// A loan's balance is negative while money is owed.
export function statementTargetBalance(owedMinor: number): number {
  return owedMinor === 0 ? 0 : -owedMinor;
}

export function statementAdjustment(owedMinor: number, currentBalanceMinor: number): number {
  return statementTargetBalance(owedMinor) - currentBalanceMinor;
}

export function statementEstimate(currentBalanceMinor: number): number {
  return Math.max(0, -currentBalanceMinor);
}

export function adjustmentHint(adjustment: number | null): string {
  if (adjustment === null) return "Enter the statement balance to calculate the adjustment.";
  if (adjustment === 0) return "The ledger already matches this statement balance.";
  return adjustment < 0
    ? "This adjustment increases the amount owed."
    : "This adjustment decreases the amount owed.";
}

export function adjustmentDirection(adjustment: number): string {
  if (adjustment === 0) return "No difference";
  return adjustment > 0 ? "Increase" : "Decrease";
}

export interface RefreshCounts {
  needsRefresh: number;
  newPostings: number;
  locked: number;
}

export function refreshCounts(items: readonly LoanInterestRecalculationItemDto[]): RefreshCounts {
  const counts: RefreshCounts = { needsRefresh: 0, newPostings: 0, locked: 0 };
  for (const item of items) {
    if (!item.mutable) counts.locked += 1;
    else if (item.old_interest_amount_minor === null) counts.newPostings += 1;
    else counts.needsRefresh += 1;
  }
  return counts;
}

export function refreshStatusLabel(item: LoanInterestRecalculationItemDto): string {
  if (item.mutable)
    return item.old_interest_amount_minor === null ? "New posting" : "Needs refresh";
  const reason = item.blocked_reason;
  if (reason === null || reason === undefined) return "Locked";
  const lower = reason.toLowerCase();
  if (lower.includes("reconcil")) return "Reconciled · skipped";
  if (lower.includes("lock")) return "Locked · skipped";
  return "Skipped";
}

export function pastInterestSentence(count: number, total: string, numberFormat: string): string {
  if (count <= 0) return "No past months will be added.";
  return `Turning this on will add ${formatDecimal(count, numberFormat, 0)} past interest ${
    count === 1 ? "transaction" : "transactions"
  } totaling ${total}.`;
}

// "YYYY-MM" texts order like the months they name.
export function startsAfterMonth(effectiveDate: string, year: number, month: number): boolean {
  return effectiveDate.slice(0, 7) > `${String(year).padStart(4, "0")}-${pad2(month)}`;
}
