import type { ReportRow } from "@/features/reports/lib/inputs";
import { monthIndex, monthIndexOfDate, type ReportMonth } from "@/features/reports/lib/months";

// Running-balance order: date, then creation time, then id.
function isLater(a: ReportRow, b: ReportRow): boolean {
  if (a.date !== b.date) return a.date > b.date;
  if (a.created_at !== b.created_at) return a.created_at > b.created_at;
  return a.id > b.id;
}

interface AccountSlots {
  /** The last row dated before the window. */
  before: ReportRow | undefined;
  /** The last row of each month of the window. */
  months: (ReportRow | undefined)[];
}

/**
 * Each account's balance (minor units) at the end of every month of `window` (consecutive
 * months, oldest first): the running balance of its last row dated in or before the month, 0
 * before its first row. One pass over the rows keeps only the last row before the window and
 * the last of each month in it, so the whole ledger is never sorted; rows after the window do
 * not matter.
 */
export function monthEndBalances(
  rows: readonly ReportRow[],
  accountIds: readonly string[],
  window: readonly ReportMonth[],
): Map<string, number[]> {
  const count = window.length;
  const first = count > 0 ? monthIndex(window[0]!.year, window[0]!.month) : 0;
  const slots = new Map<string, AccountSlots>();
  for (const id of accountIds) {
    slots.set(id, {
      before: undefined,
      months: new Array<ReportRow | undefined>(count).fill(undefined),
    });
  }
  for (const row of rows) {
    const slot = slots.get(row.account_id);
    if (!slot || !row.date) continue;
    const at = monthIndexOfDate(row.date) - first;
    if (at < 0) {
      if (!slot.before || isLater(row, slot.before)) slot.before = row;
    } else if (at < count) {
      const last = slot.months[at];
      if (!last || isLater(row, last)) slot.months[at] = row;
    }
  }

  const result = new Map<string, number[]>();
  for (const [id, slot] of slots) {
    let balance = slot.before?.running_balance_minor ?? 0;
    result.set(
      id,
      slot.months.map((last) => {
        if (last) balance = last.running_balance_minor ?? 0;
        return balance;
      }),
    );
  }
  return result;
}
