import { minorToMajor } from "@/lib/format";

import { monthEndBalances } from "@/features/reports/lib/balances";
import { isAssetType, type ReportAccount } from "@/features/reports/lib/inputs";
import { reportWindow, type ReportMonth } from "@/features/reports/lib/months";
import type { ReportRows } from "@/features/reports/lib/report-rows";

export const ACCOUNT_HISTORY_MONTHS = 12;

export interface AccountBalanceLine {
  id: string;
  name: string;
  /** The size of each month-end balance, oldest first: a card owing 300 plots at 300. */
  balances: number[];
}

export interface AccountHistorySide {
  lines: AccountBalanceLine[];
  /** Per month, the sum of the lines. */
  totals: number[];
}

export interface AccountHistory {
  months: ReportMonth[];
  assets: AccountHistorySide;
  liabilities: AccountHistorySide;
}

export function computeAccountHistory(
  rows: ReportRows,
  accounts: readonly ReportAccount[],
  year: number,
  month: number,
  minorUnit: number,
): AccountHistory {
  const months = reportWindow(year, month, ACCOUNT_HISTORY_MONTHS);
  const balances = monthEndBalances(
    rows,
    accounts.map((a) => a.id),
    months,
  );
  const side = (asset: boolean): AccountHistorySide => {
    const totals = new Array<number>(months.length).fill(0);
    const lines = accounts
      .filter((a) => isAssetType(a.account_type) === asset)
      .map((a) => {
        const sizes = (balances.get(a.id) ?? []).map(Math.abs);
        sizes.forEach((minor, i) => (totals[i]! += minor));
        return { id: a.id, name: a.name, balances: sizes.map((m) => minorToMajor(m, minorUnit)) };
      });
    return { lines, totals: totals.map((m) => minorToMajor(m, minorUnit)) };
  };
  return { months, assets: side(true), liabilities: side(false) };
}
