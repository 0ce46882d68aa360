import { minorToMajor } from "@/lib/format";

import type { ReportGroup, ReportRow } from "@/features/reports/lib/inputs";
import {
  monthIndex,
  monthIndexOfDate,
  reportWindow,
  type ReportMonth,
} from "@/features/reports/lib/months";

export const CASH_FLOW_MONTHS = 12;

export interface CashFlowMonth extends ReportMonth {
  income: number;
  expenses: number;
  net: number;
  /** Whole-number percent is for display; this is the exact ratio × 100, 0 without income. */
  savingsRate: number;
}

export interface HeatmapRow {
  categoryId: string;
  name: string;
  total: number;
  /** One amount per month of the window, oldest first. */
  months: number[];
}

export interface BreakdownCategory {
  id: string;
  name: string;
  amount: number;
}

export interface BreakdownGroup {
  id: string;
  name: string;
  amount: number;
  categories: BreakdownCategory[];
}

export interface CashFlowFigures {
  months: CashFlowMonth[];
  totalIncome: number;
  totalExpenses: number;
  netCashFlow: number;
  /** Categories with spending in the window, largest 12-month total first. */
  heatmap: HeatmapRow[];
  heatmapMax: number;
  breakdown: BreakdownGroup[];
  totalSpending: number;
}

export function savingsRate(income: number, expenses: number): number {
  return income > 0 ? ((income - expenses) / income) * 100 : 0;
}

// Income counts only in the categories of the system group and of groups named as inflows; the
// inflow category itself is no spending (a negative row there is taking money back from income).
function categorySets(groups: readonly ReportGroup[]) {
  const income = new Set<string>();
  const visible = new Map<string, { name: string; groupId: string }>();
  let inflow: string | null = null;
  for (const group of groups) {
    const isIncomeGroup = group.is_system_category_group || group.name.includes("Inflow");
    for (const category of group.categories) {
      visible.set(category.id, { name: category.name, groupId: group.id });
      if (isIncomeGroup) income.add(category.id);
      if (category.system_key === "inflow") inflow = category.id;
    }
  }
  return { income, visible, inflow };
}

export function computeCashFlow(
  rows: readonly ReportRow[],
  groups: readonly ReportGroup[],
  year: number,
  month: number,
  minorUnit: number,
): CashFlowFigures {
  const window = reportWindow(year, month, CASH_FLOW_MONTHS);
  const first = monthIndex(window[0]!.year, window[0]!.month);
  const { income: incomeCategories, visible, inflow } = categorySets(groups);

  const income = new Array<number>(window.length).fill(0);
  const expenses = new Array<number>(window.length).fill(0);
  const spending = new Map<string, number[]>();

  for (const row of rows) {
    if (!row.budget_impact || !row.date) continue;
    const at = monthIndexOfDate(row.date) - first;
    if (!(at >= 0 && at < window.length)) continue;
    const amount = row.amount_minor;
    if (amount > 0) {
      if (row.category_id !== null && incomeCategories.has(row.category_id)) income[at]! += amount;
      continue;
    }
    if (amount === 0) continue;
    expenses[at]! -= amount;
    const category = row.category_id;
    if (category === null || category === inflow || !visible.has(category)) continue;
    let perMonth = spending.get(category);
    if (!perMonth) {
      perMonth = new Array<number>(window.length).fill(0);
      spending.set(category, perMonth);
    }
    perMonth[at]! -= amount;
  }

  const major = (minor: number) => minorToMajor(minor, minorUnit);
  const months = window.map((m, i) => {
    const inc = income[i]!;
    const exp = expenses[i]!;
    return {
      ...m,
      income: major(inc),
      expenses: major(exp),
      net: major(inc - exp),
      savingsRate: savingsRate(inc, exp),
    };
  });
  const totalIncomeMinor = income.reduce((a, b) => a + b, 0);
  const totalExpensesMinor = expenses.reduce((a, b) => a + b, 0);

  const heatmap: HeatmapRow[] = [];
  let heatmapMax = 0;
  const totalsByCategory = new Map<string, number>();
  for (const [categoryId, perMonth] of spending) {
    const total = perMonth.reduce((a, b) => a + b, 0);
    totalsByCategory.set(categoryId, total);
    for (const cell of perMonth) heatmapMax = Math.max(heatmapMax, cell);
    heatmap.push({
      categoryId,
      name: visible.get(categoryId)!.name,
      total: major(total),
      months: perMonth.map(major),
    });
  }
  heatmap.sort((a, b) => b.total - a.total);

  const breakdown: BreakdownGroup[] = [];
  let totalSpendingMinor = 0;
  for (const group of groups) {
    const categories: (BreakdownCategory & { minor: number })[] = [];
    for (const category of group.categories) {
      const minor = totalsByCategory.get(category.id);
      if (minor === undefined) continue;
      categories.push({ id: category.id, name: category.name, amount: major(minor), minor });
    }
    if (categories.length === 0) continue;
    categories.sort((a, b) => b.minor - a.minor);
    const groupMinor = categories.reduce((sum, c) => sum + c.minor, 0);
    totalSpendingMinor += groupMinor;
    breakdown.push({
      id: group.id,
      name: group.name,
      amount: major(groupMinor),
      categories: categories.map(({ id, name, amount }) => ({ id, name, amount })),
    });
  }
  breakdown.sort((a, b) => b.amount - a.amount);

  return {
    months,
    totalIncome: major(totalIncomeMinor),
    totalExpenses: major(totalExpensesMinor),
    netCashFlow: major(totalIncomeMinor - totalExpensesMinor),
    heatmap,
    heatmapMax: major(heatmapMax),
    breakdown,
    totalSpending: major(totalSpendingMinor),
  };
}
