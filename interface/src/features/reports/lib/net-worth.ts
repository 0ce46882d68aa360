import { minorToMajor } from "@/lib/format";

import { monthEndBalances } from "@/features/reports/lib/balances";
import { isAssetType, type ReportAccount } from "@/features/reports/lib/inputs";
import { reportWindow, type ReportMonth } from "@/features/reports/lib/months";
import type { ReportRows } from "@/features/reports/lib/report-rows";

export const NET_WORTH_MONTHS = 60;

export interface NetWorthTotals {
  assets: number;
  liabilities: number;
  netWorth: number;
}

export interface NetWorthPoint extends ReportMonth, NetWorthTotals {}

export interface NetWorthAccount {
  id: string;
  name: string;
  balance: number;
  isAsset: boolean;
}

export interface NetWorthTrend {
  vsLastMonth: number;
  /** Absent when the history does not reach 12 months back. */
  vsLastYear: { change: number; percent: number } | null;
}

function totalsOf(balances: readonly { type: ReportAccount["account_type"]; minor: number }[]) {
  let assets = 0;
  let liabilities = 0;
  for (const { type, minor } of balances) {
    if (isAssetType(type)) assets += minor;
    else liabilities += Math.abs(minor);
  }
  return { assets, liabilities };
}

function toMajor({ assets, liabilities }: { assets: number; liabilities: number }, unit: number) {
  return {
    assets: minorToMajor(assets, unit),
    liabilities: minorToMajor(liabilities, unit),
    netWorth: minorToMajor(assets - liabilities, unit),
  };
}

// Credit and loan balances count by their size, whichever sign the core keeps them in. Summing
// per type first (as opposed to per account) matters for a card with a credit on it.
export function currentTotals(accounts: readonly ReportAccount[], minorUnit: number) {
  const byType = new Map<ReportAccount["account_type"], number>();
  for (const a of accounts) {
    byType.set(a.account_type, (byType.get(a.account_type) ?? 0) + a.current_balance_minor);
  }
  const sums = [...byType].map(([type, minor]) => ({ type, minor }));
  return toMajor(totalsOf(sums), minorUnit);
}

export function netWorthAccounts(
  accounts: readonly ReportAccount[],
  minorUnit: number,
): NetWorthAccount[] {
  return accounts
    .map((a) => ({
      id: a.id,
      name: a.name,
      balance: minorToMajor(a.current_balance_minor, minorUnit),
      isAsset: isAssetType(a.account_type),
    }))
    .sort((a, b) => Math.abs(b.balance) - Math.abs(a.balance));
}

// The selected month is the window's last; today's balances stand in for its month-end ones,
// so the header shows what the accounts hold now whichever month is chosen.
export function netWorthHistory(
  rows: ReportRows,
  accounts: readonly ReportAccount[],
  year: number,
  month: number,
  minorUnit: number,
): NetWorthPoint[] {
  const window = reportWindow(year, month, NET_WORTH_MONTHS);
  const balances = monthEndBalances(
    rows,
    accounts.map((a) => a.id),
    window,
  );
  const last = window.length - 1;
  return window.map((m, i) => {
    const perAccount = accounts.map((a) => ({
      type: a.account_type,
      minor: i === last ? a.current_balance_minor : (balances.get(a.id)?.[i] ?? 0),
    }));
    return { ...m, ...toMajor(totalsOf(perAccount), minorUnit) };
  });
}

export function netWorthTrend(history: readonly NetWorthPoint[]): NetWorthTrend | null {
  if (history.length < 2) return null;
  const last = history[history.length - 1]!;
  const previous = history[history.length - 2]!;
  const yearAgo = history[history.length - 13];
  let vsLastYear: NetWorthTrend["vsLastYear"] = null;
  if (yearAgo) {
    const change = last.netWorth - yearAgo.netWorth;
    const base = Math.abs(yearAgo.netWorth);
    vsLastYear = { change, percent: base === 0 ? 0 : (change / base) * 100 };
  }
  return { vsLastMonth: last.netWorth - previous.netWorth, vsLastYear };
}
