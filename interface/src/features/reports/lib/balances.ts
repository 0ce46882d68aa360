import type { ReportRow } from "@/features/reports/lib/inputs";
import {
  firstPlaceFrom,
  monthIndex,
  rowMonths,
  type ReportMonth,
  type RowMonths,
} from "@/features/reports/lib/months";

// Running-balance order: date, then creation time, then id.
function isLater(a: ReportRow, b: ReportRow): boolean {
  if (a.date !== b.date) return a.date > b.date;
  if (a.created_at !== b.created_at) return a.created_at > b.created_at;
  return a.id > b.id;
}

// Per account, the last row (in running-balance order) of each month it has rows in: slot k is
// the month at place k of the list's months. Made in one pass over a list of rows and kept for
// that list, so any window of any report looks months up instead of reading the ledger again.
interface MonthEndRows {
  months: RowMonths;
  accounts: Map<string, (ReportRow | undefined)[]>;
}

const indexes = new WeakMap<readonly ReportRow[], MonthEndRows>();

function monthEndRows(rows: readonly ReportRow[]): MonthEndRows {
  let index = indexes.get(rows);
  if (index) return index;
  const months = rowMonths(rows);
  const span = months.months.length;
  const accounts = new Map<string, (ReportRow | undefined)[]>();
  for (let i = 0; i < rows.length; i++) {
    const at = months.place[i]!;
    if (at < 0) continue;
    const row = rows[i]!;
    let slots = accounts.get(row.account_id);
    if (!slots) {
      slots = new Array<ReportRow | undefined>(span).fill(undefined);
      accounts.set(row.account_id, slots);
    }
    const last = slots[at];
    if (!last || isLater(row, last)) slots[at] = row;
  }
  index = { months, accounts };
  indexes.set(rows, index);
  return index;
}

/**
 * Each account's balance (minor units) at the end of every month of `window` (consecutive
 * months, oldest first): the running balance of its last row dated in or before the month, 0
 * before its first row. Rows after the window do not matter.
 */
export function monthEndBalances(
  rows: readonly ReportRow[],
  accountIds: readonly string[],
  window: readonly ReportMonth[],
): Map<string, number[]> {
  const count = window.length;
  const first = count > 0 ? monthIndex(window[0]!.year, window[0]!.month) : 0;
  const index = monthEndRows(rows);
  const result = new Map<string, number[]>();
  for (const id of accountIds) {
    const slots = index.accounts.get(id) ?? [];
    // The last row before the window, then each month's own.
    let balance = 0;
    for (let k = firstPlaceFrom(index.months.months, first) - 1; k >= 0; k--) {
      const last = slots[k];
      if (last) {
        balance = last.running_balance_minor ?? 0;
        break;
      }
    }
    const balances = new Array<number>(count);
    for (let i = 0; i < count; i++) {
      const last = slots[index.months.placeOf.get(first + i) ?? -1];
      if (last) balance = last.running_balance_minor ?? 0;
      balances[i] = balance;
    }
    result.set(id, balances);
  }
  return result;
}
