import type { ReportRow } from "@/features/reports/lib/inputs";
import { monthIndex, monthIndexOfDate, type ReportMonth } from "@/features/reports/lib/months";

// Running-balance order: date, then creation time, then id.
function isLater(a: ReportRow, b: ReportRow): boolean {
  if (a.date !== b.date) return a.date > b.date;
  if (a.created_at !== b.created_at) return a.created_at > b.created_at;
  return a.id > b.id;
}

// Per account, the months it has rows in (ascending) and the last row of each, in
// running-balance order. Made in one pass over a list of rows and kept for that list, so any
// window of any report looks months up instead of reading the ledger again.
interface AccountMonths {
  months: number[];
  last: ReportRow[];
}

const indexes = new WeakMap<readonly ReportRow[], Map<string, AccountMonths>>();

function monthIndexOf(rows: readonly ReportRow[]): Map<string, AccountMonths> {
  let index = indexes.get(rows);
  if (index) return index;
  const byAccount = new Map<string, Map<number, ReportRow>>();
  for (const row of rows) {
    if (!row.date) continue;
    const at = monthIndexOfDate(row.date);
    if (Number.isNaN(at)) continue;
    let months = byAccount.get(row.account_id);
    if (!months) {
      months = new Map();
      byAccount.set(row.account_id, months);
    }
    const last = months.get(at);
    if (!last || isLater(row, last)) months.set(at, row);
  }
  index = new Map();
  for (const [account, months] of byAccount) {
    const sorted = [...months.keys()].sort((a, b) => a - b);
    index.set(account, { months: sorted, last: sorted.map((m) => months.get(m)!) });
  }
  indexes.set(rows, index);
  return index;
}

// The first position in the ascending `months` at or after `month`.
function firstAtOrAfter(months: readonly number[], month: number): number {
  let low = 0;
  let high = months.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (months[middle]! < month) low = middle + 1;
    else high = middle;
  }
  return low;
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
  const index = monthIndexOf(rows);
  const result = new Map<string, number[]>();
  for (const id of accountIds) {
    const account = index.get(id);
    if (!account) {
      result.set(id, new Array<number>(count).fill(0));
      continue;
    }
    let at = firstAtOrAfter(account.months, first);
    let balance = at > 0 ? (account.last[at - 1]!.running_balance_minor ?? 0) : 0;
    const balances = new Array<number>(count);
    for (let i = 0; i < count; i++) {
      if (at < account.months.length && account.months[at] === first + i) {
        balance = account.last[at]!.running_balance_minor ?? 0;
        at++;
      }
      balances[i] = balance;
    }
    result.set(id, balances);
  }
  return result;
}
