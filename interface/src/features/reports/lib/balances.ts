import {
  firstPlaceFrom,
  monthIndex,
  rowMonths,
  type ReportMonth,
  type RowMonths,
} from "@/features/reports/lib/months";
import type { ReportRows } from "@/features/reports/lib/report-rows";

// Per account, the last row (in running-balance order) of each month it has rows in: slot k is
// the month at place k of the list's months, -1 for none. The rows come newest first, so an
// account's first row of a month is its last. Made in one pass over a list of rows and kept for
// that list, so any window of any report looks months up instead of reading the ledger again.
interface MonthEndRows {
  months: RowMonths;
  accounts: Map<string, Int32Array>;
}

const indexes = new WeakMap<ReportRows, MonthEndRows>();

function monthEndRows(rows: ReportRows): MonthEndRows {
  let index = indexes.get(rows);
  if (index) return index;
  const months = rowMonths(rows);
  const span = months.months.length;
  const byAccount: (Int32Array | undefined)[] = new Array(rows.accounts.length);
  for (let i = 0; i < rows.length; i++) {
    const at = months.place[i]!;
    if (at < 0) continue;
    const account = rows.account[i]!;
    let slots = byAccount[account];
    if (!slots) {
      slots = new Int32Array(span).fill(-1);
      byAccount[account] = slots;
    }
    if (slots[at] === -1) slots[at] = i;
  }
  const accounts = new Map<string, Int32Array>();
  rows.accounts.forEach((id, k) => {
    const slots = byAccount[k];
    if (slots) accounts.set(id, slots);
  });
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
  rows: ReportRows,
  accountIds: readonly string[],
  window: readonly ReportMonth[],
): Map<string, number[]> {
  const count = window.length;
  const first = count > 0 ? monthIndex(window[0]!.year, window[0]!.month) : 0;
  const index = monthEndRows(rows);
  const none = new Int32Array(0);
  const result = new Map<string, number[]>();
  for (const id of accountIds) {
    const slots = index.accounts.get(id) ?? none;
    const balanceAt = (k: number) => {
      const last = slots[k] ?? -1;
      return last >= 0 ? rows.balanceMinor[last]! : undefined;
    };
    // The last row before the window, then each month's own.
    let balance = 0;
    for (let k = firstPlaceFrom(index.months.months, first) - 1; k >= 0; k--) {
      const found = balanceAt(k);
      if (found !== undefined) {
        balance = found;
        break;
      }
    }
    const balances = new Array<number>(count);
    for (let i = 0; i < count; i++) {
      balance = balanceAt(index.months.placeOf.get(first + i) ?? -1) ?? balance;
      balances[i] = balance;
    }
    result.set(id, balances);
  }
  return result;
}
