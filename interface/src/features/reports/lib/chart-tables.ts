import type { AccountHistorySide } from "@/features/reports/lib/account-history";
import type { BreakdownGroup, CashFlowMonth, HeatmapRow } from "@/features/reports/lib/cash-flow";
import type { Money } from "@/features/reports/lib/money";
import type { ReportMonth } from "@/features/reports/lib/months";
import type { NetWorthPoint } from "@/features/reports/lib/net-worth";
import type { DonutSlice } from "@/features/reports/lib/net-worth-charts";

// What a chart draws, as text for whoever cannot see the canvas: one row per month, account or
// category, its first cell naming the row. The figures are the full currency form, so the table
// holds what the chart rounds away.
export interface ChartTable {
  columns: string[];
  rows: string[][];
}

export function incomeExpensesTable(months: readonly CashFlowMonth[], money: Money): ChartTable {
  return {
    columns: ["Month", "Income", "Expenses", "Net Flow", "Savings Rate"],
    rows: months.map((m) => [
      m.label,
      money.full(m.income),
      money.full(m.expenses),
      money.full(m.net),
      money.percent(m.savingsRate),
    ]),
  };
}

export function heatmapTable(
  months: readonly CashFlowMonth[],
  rows: readonly HeatmapRow[],
  money: Money,
): ChartTable {
  return {
    columns: ["Category", ...months.map((m) => m.label)],
    rows: rows.map((row) => [row.name, ...row.months.map((amount) => money.full(amount))]),
  };
}

// A group's row, then one row per category, each naming its group: a row read alone still says
// where it belongs.
export function breakdownTable(
  groups: readonly BreakdownGroup[],
  total: number,
  money: Money,
): ChartTable {
  const share = (amount: number) => money.percent(total > 0 ? (amount / total) * 100 : 0, 1);
  return {
    columns: ["Group", "Category", "Amount", "% of Spending"],
    rows: groups.flatMap((group) => [
      [group.name, "All categories", money.full(group.amount), share(group.amount)],
      ...group.categories.map((category) => [
        group.name,
        category.name,
        money.full(category.amount),
        share(category.amount),
      ]),
    ]),
  };
}

export function netWorthTable(points: readonly NetWorthPoint[], money: Money): ChartTable {
  return {
    columns: ["Month", "Assets", "Liabilities", "Net Worth"],
    rows: points.map((p) => [
      p.label,
      money.full(p.assets),
      money.full(-p.liabilities),
      money.full(p.netWorth),
    ]),
  };
}

// The balances and shares as they are, not the slice sizes (a tiny balance is drawn at 1 %).
export function donutTable(slices: readonly DonutSlice[], money: Money): ChartTable {
  return {
    columns: ["Account", "Balance", "Share"],
    rows: slices.map((s) => [s.name, money.full(s.balance), money.percent(s.share, 1)]),
  };
}

export function accountHistoryTable(
  months: readonly ReportMonth[],
  side: AccountHistorySide,
  totalName: string,
  money: Money,
): ChartTable {
  return {
    columns: ["Month", ...side.lines.map((line) => line.name), totalName],
    rows: months.map((month, i) => [
      month.label,
      ...side.lines.map((line) => money.full(line.balances[i] ?? 0)),
      money.full(side.totals[i] ?? 0),
    ]),
  };
}
