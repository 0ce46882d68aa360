import { minorToMajor } from "@/lib/format";
import type {
  CategoryGroupWithCategories,
  ConvertedMonthSummary,
  MultiMonthBudget,
} from "@/services/data-service";

import type { MonthSet, YearMonth } from "@/features/budget/lib/months";

// A month as the screen shows it. A placeholder stands for a month that has no data yet (or
// whose read failed): it has no group totals and no summary figures.
export type BudgetMonth = Omit<ConvertedMonthSummary, "summary_stats"> & {
  summary_stats?: ConvertedMonthSummary["summary_stats"];
};

export function placeholderMonth(
  year: number,
  month: number,
  groups: CategoryGroupWithCategories[],
): BudgetMonth {
  return {
    year,
    month,
    total_budgeted: 0,
    total_outflows: 0,
    total_balance: 0,
    available_to_budget: 0,
    categories: groups.flatMap((g) =>
      g.categories.map((c) => ({
        category: {
          id: c.id,
          group_id: g.id,
          name: c.name,
          is_hidden: c.is_hidden,
          is_system_category: c.is_system_category,
        },
        budget: {
          id: `${c.id}-${year}-${month}`,
          category_id: c.id,
          year,
          month,
          budgeted_minor: 0,
          activity_minor: 0,
          available_minor: 0,
          budgeted: 0,
          activity: 0,
          available: 0,
        },
        group_name: g.name,
      })),
    ),
    groups: [],
    hidden_categories_summary: {
      count: 0,
      budgeted_minor: 0,
      activity_minor: 0,
      available_minor: 0,
      budgeted: 0,
      activity: 0,
      available: 0,
    },
  };
}

export function singleMonthResult(summary: ConvertedMonthSummary): MultiMonthBudget {
  return {
    months: [summary],
    start_year: summary.year,
    start_month: summary.month,
    month_count: 1,
  };
}

export function isMonthResult(value: unknown): value is MultiMonthBudget {
  return (
    typeof value === "object" &&
    value !== null &&
    Array.isArray((value as { months?: unknown }).months)
  );
}

function findMonth(result: MultiMonthBudget | undefined, { year, month }: YearMonth) {
  return result?.months.find((m) => m.year === year && m.month === month);
}

export interface AssembledMonths {
  budgetSummaries: BudgetMonth[];
  loadingMonths: YearMonth[];
}

// A month comes from the set's own result, else from what an earlier read left under its own
// key, else it is a placeholder; while the set loads, the months found neither way are loading.
export function assembleMonths(
  set: MonthSet,
  range: MultiMonthBudget | undefined,
  singles: (MultiMonthBudget | undefined)[],
  groups: CategoryGroupWithCategories[],
  loading: boolean,
): AssembledMonths {
  const loadingMonths: YearMonth[] = [];
  const budgetSummaries = set.months.map((ym, index) => {
    const found = findMonth(range, ym) ?? findMonth(singles[index], ym);
    if (found) return found;
    if (loading) loadingMonths.push(ym);
    return placeholderMonth(ym.year, ym.month, groups);
  });
  return { budgetSummaries, loadingMonths };
}

// The category's entry in that month takes the new budgeted amount, and its available moves by
// the same difference; totals and other months wait for the core's figures. Returns the result
// unchanged when it does not hold that entry.
export function applyBudgetedChange(
  result: MultiMonthBudget,
  categoryId: string,
  year: number,
  month: number,
  budgetedMinor: number,
  digits: number,
): MultiMonthBudget {
  let changed = false;
  const months = result.months.map((m) => {
    if (m.year !== year || m.month !== month) return m;
    const categories = m.categories.map((entry) => {
      if (entry.category.id !== categoryId) return entry;
      changed = true;
      const availableMinor =
        entry.budget.available_minor + budgetedMinor - entry.budget.budgeted_minor;
      return {
        ...entry,
        budget: {
          ...entry.budget,
          budgeted_minor: budgetedMinor,
          available_minor: availableMinor,
          budgeted: minorToMajor(budgetedMinor, digits),
          available: minorToMajor(availableMinor, digits),
        },
      };
    });
    return { ...m, categories };
  });
  return changed ? { ...result, months } : result;
}
