import { minorToMajor } from "@/lib/format";

import type { ReportGroup } from "@/features/reports/lib/inputs";
import {
  monthIndex,
  reportWindow,
  rowMonths,
  type ReportMonth,
} from "@/features/reports/lib/months";
import type { ReportRows } from "@/features/reports/lib/report-rows";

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

// What the cash flow of any window is made of, summed once per list of rows and groups: per
// month the income and the expenses, and per category the spending of each month with the
// position of its first spending row there (which orders categories of equal totals as the rows
// list them). Every row of the ledger is read once; a window then only looks its months up.
// Slot k of each array is the month at place k of the ledger's months.
interface CategorySpending {
  sums: Float64Array;
  /** The position of the month's first spending row, -1 for none. */
  first: Int32Array;
}

interface CashFlowLedger {
  placeOf: Map<number, number>;
  income: Float64Array;
  expenses: Float64Array;
  spending: Map<string, CategorySpending>;
}

function sumLedger(rows: ReportRows, groups: readonly ReportGroup[]): CashFlowLedger {
  const { income: incomeCategories, visible, inflow } = categorySets(groups);
  const months = rowMonths(rows);
  const span = months.months.length;
  const income = new Float64Array(span);
  const expenses = new Float64Array(span);
  const spending = new Map<string, CategorySpending>();
  // What each category of the rows makes of a row: income when positive, spending of its own
  // when negative (a category outside the groups is neither).
  const kinds = rows.categories.map((id) =>
    visible.has(id)
      ? { id, income: incomeCategories.has(id), spends: id !== inflow, spent: undefined }
      : undefined,
  ) as ({ id: string; income: boolean; spends: boolean; spent?: CategorySpending } | undefined)[];
  for (let index = 0; index < rows.length; index++) {
    const at = months.place[index]!;
    if (!rows.budgetImpact[index] || at < 0) continue;
    const amount = rows.amountMinor[index]!;
    const category = rows.category[index]!;
    const kind = category < 0 ? undefined : kinds[category];
    if (amount > 0) {
      if (kind?.income) income[at]! += amount;
      continue;
    }
    if (amount === 0) continue;
    expenses[at]! -= amount;
    if (!kind?.spends) continue;
    let perMonth = kind.spent;
    if (!perMonth) {
      perMonth = { sums: new Float64Array(span), first: new Int32Array(span).fill(-1) };
      kind.spent = perMonth;
      spending.set(kind.id, perMonth);
    }
    perMonth.sums[at]! -= amount;
    if (perMonth.first[at] === -1) perMonth.first[at] = index;
  }
  return { placeOf: months.placeOf, income, expenses, spending };
}

const ledgers = new WeakMap<ReportRows, WeakMap<readonly ReportGroup[], CashFlowLedger>>();

function ledgerOf(rows: ReportRows, groups: readonly ReportGroup[]): CashFlowLedger {
  let byGroups = ledgers.get(rows);
  if (!byGroups) {
    byGroups = new WeakMap();
    ledgers.set(rows, byGroups);
  }
  let ledger = byGroups.get(groups);
  if (!ledger) {
    ledger = sumLedger(rows, groups);
    byGroups.set(groups, ledger);
  }
  return ledger;
}

export function computeCashFlow(
  rows: ReportRows,
  groups: readonly ReportGroup[],
  year: number,
  month: number,
  minorUnit: number,
): CashFlowFigures {
  const window = reportWindow(year, month, CASH_FLOW_MONTHS);
  const first = monthIndex(window[0]!.year, window[0]!.month);
  const ledger = ledgerOf(rows, groups);
  const { visible } = categorySets(groups);

  // The slot of each month of the window in the ledger's arrays: none for a month without rows.
  const slots = window.map((_, i) => ledger.placeOf.get(first + i) ?? -1);
  const read = (values: Float64Array, i: number) => values[slots[i]!] ?? 0;
  const income = window.map((_, i) => read(ledger.income, i));
  const expenses = window.map((_, i) => read(ledger.expenses, i));
  // The categories with spending in the window, in the order of their first such row.
  const spent: { category: string; perMonth: number[]; firstRow: number }[] = [];
  for (const [category, months] of ledger.spending) {
    let firstRow = Infinity;
    for (let i = 0; i < window.length; i++) {
      const at = months.first[slots[i]!] ?? -1;
      if (at >= 0 && at < firstRow) firstRow = at;
    }
    if (firstRow === Infinity) continue;
    const perMonth = window.map((_, i) => read(months.sums, i));
    spent.push({ category, perMonth, firstRow });
  }
  spent.sort((a, b) => a.firstRow - b.firstRow);
  const spending = new Map(spent.map((s) => [s.category, s.perMonth]));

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
