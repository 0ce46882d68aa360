import {
  budgetBulkCalculateHistorical,
  budgetCalculateHistorical,
  budgetCopyFromPrevious,
  budgetGetMonthRange,
  budgetUpdateAmount,
} from "@/lib/api/budgets";
import {
  categoryCreate,
  categoryDelete,
  categoryDeletionInfo,
  categoryGroupBatchUpdateSortOrders,
  categoryGroupCreate,
  categoryGroupDelete,
  categoryGroupDeletionInfo,
  categoryGroupList,
  categoryGroupReorderCategories,
  categoryGroupUpdate,
  categoryList,
  categoryUpdate,
  categoryVisibilityBulk,
} from "@/lib/api/categories";
import { ledgerGet } from "@/lib/api/ledgers";
import { currencyFractionDigits, majorToMinor, minorToMajor } from "@/lib/format";
import type {
  BudgetDto,
  BulkBudgetResultDto,
  BulkBudgetResultEntry,
  CategoryDto,
  CategoryGroupDto,
  HistoricalCalculationDto,
  MonthSummary,
  SortOrderUpdate,
  VisibilityChange,
} from "@/types/api";

export interface CategoryGroupWithCategories extends CategoryGroupDto {
  categories: CategoryDto[];
}

export interface BudgetWithMajor extends BudgetDto {
  budgeted: number;
  activity: number;
  available: number;
}

export interface SummaryBudget {
  id: string;
  category_id: string;
  year: number;
  month: number;
  budgeted_minor: number;
  activity_minor: number;
  available_minor: number;
  budgeted: number;
  activity: number;
  available: number;
}

export interface SummaryCategory {
  category: {
    id: string;
    group_id: string;
    name: string;
    is_hidden: boolean;
    is_system_category: boolean;
  };
  budget: SummaryBudget;
  group_name: string;
}

export interface SummaryGroup {
  id: string;
  name: string;
  sort_order: number;
  totals: { budgeted: number; activity: number; available: number };
}

export interface ConvertedMonthSummary {
  month: number;
  year: number;
  total_budgeted: number;
  total_outflows: number;
  total_balance: number;
  available_to_budget: number;
  categories: SummaryCategory[];
  groups: SummaryGroup[];
  summary_stats: {
    income_this_month: number;
    total_budgeted: number;
    not_budgeted_last_month: number;
    overspent_last_month: number;
    available_to_budget: number;
  };
  hidden_categories_summary: {
    count: number;
    budgeted_minor: number;
    activity_minor: number;
    available_minor: number;
    budgeted: number;
    activity: number;
    available: number;
  };
}

export interface MultiMonthBudget {
  months: ConvertedMonthSummary[];
  start_year: number;
  start_month: number;
  month_count: number;
}

export interface HistoricalCalculation extends Omit<HistoricalCalculationDto, "month_breakdown"> {
  calculated_amount: number;
  month_breakdown: { year: number; month: number; value: number }[];
}

export interface BulkHistoricalResult extends Omit<BulkBudgetResultDto, "results"> {
  success: boolean;
  total_categories: number;
  successful_updates: number;
  failed_updates: number;
  calculation_type: string;
  target_period: string;
  results: (BulkBudgetResultEntry & { new_amount: number; error: string | null })[];
}

function normalizeCategory(c: CategoryDto): CategoryDto {
  return {
    ...c,
    is_hidden: c.is_hidden ?? false,
    is_system_category: c.is_system_category ?? false,
    system_key: c.system_key ?? null,
  };
}

function normalizeGroup(g: CategoryGroupDto): CategoryGroupDto {
  return {
    ...g,
    is_hidden: g.is_hidden ?? false,
    is_system_category_group: g.is_system_category_group ?? false,
  };
}

const bySortOrder = <T extends { sort_order: number }>(a: T, b: T) => a.sort_order - b.sort_order;

// Groups in display order with their categories; hidden ones only when asked for.
export function shapeCategoryGroups(
  groups: CategoryGroupDto[],
  separateCategories: CategoryDto[] | null,
  includeHidden: boolean,
): CategoryGroupWithCategories[] {
  const byGroup = new Map<string, CategoryDto[]>();
  if (separateCategories) {
    for (const c of separateCategories) {
      const list = byGroup.get(c.group_id) ?? [];
      list.push(c);
      byGroup.set(c.group_id, list);
    }
  }
  return groups
    .map(normalizeGroup)
    .filter((g) => includeHidden || !g.is_hidden)
    .sort(bySortOrder)
    .map((g) => ({
      ...g,
      categories: (separateCategories ? (byGroup.get(g.id) ?? []) : (g.categories ?? []))
        .map(normalizeCategory)
        .filter((c) => includeHidden || !c.is_hidden)
        .sort(bySortOrder),
    }));
}

function withMajor(budget: BudgetDto, digits: number): BudgetWithMajor {
  return {
    ...budget,
    budgeted: minorToMajor(budget.budgeted_minor, digits),
    activity: minorToMajor(budget.activity_minor, digits),
    available: minorToMajor(budget.available_minor, digits),
  };
}

export function convertMonthSummary(s: MonthSummary, digits: number): ConvertedMonthSummary {
  const major = (minor: number | null | undefined) => minorToMajor(minor, digits);
  const categories: SummaryCategory[] = [];
  const groups: SummaryGroup[] = [];
  s.groups.forEach((g, position) => {
    groups.push({
      id: g.group_id,
      name: g.group_name,
      sort_order: position,
      totals: {
        budgeted: major(g.budgeted_minor),
        activity: major(g.activity_minor),
        available: major(g.available_minor),
      },
    });
    for (const c of g.categories) {
      const budgeted_minor = c.budgeted_minor ?? 0;
      const activity_minor = c.activity_minor ?? 0;
      const available_minor = c.available_minor ?? 0;
      categories.push({
        category: {
          id: c.category_id,
          group_id: g.group_id,
          name: c.category_name,
          is_hidden: c.is_hidden,
          is_system_category: c.is_system,
        },
        budget: {
          id: `${c.category_id}-${s.year}-${s.month}`,
          category_id: c.category_id,
          year: s.year,
          month: s.month,
          budgeted_minor,
          activity_minor,
          available_minor,
          budgeted: major(budgeted_minor),
          activity: major(activity_minor),
          available: major(available_minor),
        },
        group_name: g.group_name,
      });
    }
  });
  const hidden = s.hidden_categories_summary;
  const hiddenBudgeted = hidden?.budgeted_minor ?? 0;
  const hiddenActivity = hidden?.activity_minor ?? 0;
  const hiddenAvailable = hidden?.available_minor ?? 0;
  return {
    month: s.month,
    year: s.year,
    total_budgeted: major(s.budgeted_minor),
    total_outflows: major(s.total_outflows_minor ?? s.activity_minor),
    total_balance: major(s.total_balance_minor),
    available_to_budget: major(s.available_to_budget_minor),
    categories,
    groups,
    summary_stats: {
      income_this_month: major(s.income_minor),
      total_budgeted: major(s.budgeted_minor),
      not_budgeted_last_month: major(s.not_budgeted_last_month_minor),
      overspent_last_month: major(s.overspent_last_month_minor),
      available_to_budget: major(s.available_to_budget_minor),
    },
    hidden_categories_summary: {
      count: hidden?.count ?? 0,
      budgeted_minor: hiddenBudgeted,
      activity_minor: hiddenActivity,
      available_minor: hiddenAvailable,
      budgeted: major(hiddenBudgeted),
      activity: major(hiddenActivity),
      available: major(hiddenAvailable),
    },
  };
}

function monthsBetween(startYear: number, startMonth: number, endYear: number, endMonth: number) {
  return (endYear - startYear) * 12 + (endMonth - startMonth) + 1;
}

// Converts between the core's minor units and the major units that the budget, category and
// import screens show, with each ledger's own number of currency digits.
export class DataService {
  private readonly minorUnits = new Map<string, Promise<number>>();

  minorUnitFor(ledgerId: string): Promise<number> {
    let digits = this.minorUnits.get(ledgerId);
    if (!digits) {
      digits = ledgerGet(ledgerId).then((l) =>
        typeof l.currency_minor_unit === "number"
          ? l.currency_minor_unit
          : currencyFractionDigits(l.currency),
      );
      // A failed read is not remembered.
      digits.catch(() => this.minorUnits.delete(ledgerId));
      this.minorUnits.set(ledgerId, digits);
    }
    return digits;
  }

  // After a ledger's preferences change its currency may have other digits.
  forgetLedger(ledgerId: string): void {
    this.minorUnits.delete(ledgerId);
  }

  async getCategoryGroups(
    ledgerId: string,
    includeHidden = false,
  ): Promise<CategoryGroupWithCategories[]> {
    const groups = await categoryGroupList(ledgerId);
    const nested = groups.some((g) => Array.isArray(g.categories));
    const separate = nested ? null : await categoryList(ledgerId);
    return shapeCategoryGroups(groups, separate, includeHidden);
  }

  async createCategoryGroup(ledgerId: string, input: { name: string }) {
    return normalizeGroup(await categoryGroupCreate(ledgerId, input.name));
  }

  async updateCategoryGroup(
    _ledgerId: string,
    id: string,
    changes: { name?: string; sort_order?: number; is_hidden?: boolean },
  ) {
    return normalizeGroup(
      await categoryGroupUpdate(id, {
        name: changes.name,
        sort_order: changes.sort_order,
        is_hidden: changes.is_hidden,
      }),
    );
  }

  deleteCategoryGroup(_ledgerId: string, id: string, target?: string | null) {
    return categoryGroupDelete(id, target);
  }

  batchUpdateCategoryGroupSortOrders(_ledgerId: string, updates: SortOrderUpdate[]) {
    return categoryGroupBatchUpdateSortOrders(updates);
  }

  reorderCategoryGroupCategories(_ledgerId: string, groupId: string, ids: string[]) {
    return categoryGroupReorderCategories(groupId, ids);
  }

  getCategoryGroupDeletionInfo(_ledgerId: string, id: string) {
    return categoryGroupDeletionInfo(id);
  }

  getCategoryDeletionInfo(_ledgerId: string, id: string) {
    return categoryDeletionInfo(id);
  }

  async createCategory(ledgerId: string, input: { group_id: string; name: string }) {
    return normalizeCategory(await categoryCreate(ledgerId, input.group_id, input.name));
  }

  async updateCategory(
    _ledgerId: string,
    id: string,
    changes: { name?: string; group_id?: string; sort_order?: number; is_hidden?: boolean },
  ) {
    return normalizeCategory(
      await categoryUpdate(id, {
        name: changes.name,
        group_id: changes.group_id,
        sort_order: changes.sort_order,
        is_hidden: changes.is_hidden,
      }),
    );
  }

  deleteCategory(_ledgerId: string, id: string, target?: string | null) {
    return categoryDelete(id, target);
  }

  updateCategoriesVisibility(_ledgerId: string, changes: VisibilityChange[]) {
    return categoryVisibilityBulk(
      changes.map((c) => (c.type === "group" ? { ...c, type: "category_group" as const } : c)),
    );
  }

  async getMultiMonthBudget(
    ledgerId: string,
    startYear: number,
    startMonth: number,
    endYear: number,
    endMonth: number,
  ): Promise<MultiMonthBudget> {
    const [digits, months] = await Promise.all([
      this.minorUnitFor(ledgerId),
      budgetGetMonthRange(ledgerId, {
        start_year: startYear,
        start_month: startMonth,
        end_year: endYear,
        end_month: endMonth,
      }),
    ]);
    return {
      months: months.map((m) => convertMonthSummary(m, digits)),
      start_year: startYear,
      start_month: startMonth,
      month_count: monthsBetween(startYear, startMonth, endYear, endMonth),
    };
  }

  async updateBudgetAmount(
    ledgerId: string,
    year: number,
    month: number,
    categoryId: string,
    amount: number,
  ): Promise<{ budget: BudgetWithMajor }> {
    const digits = await this.minorUnitFor(ledgerId);
    const budget = await budgetUpdateAmount(
      ledgerId,
      categoryId,
      year,
      month,
      majorToMinor(amount, digits),
    );
    return { budget: withMajor(budget, digits) };
  }

  async copyBudgetFromPrevious(ledgerId: string, year: number, month: number) {
    const [digits, budgets] = await Promise.all([
      this.minorUnitFor(ledgerId),
      budgetCopyFromPrevious(ledgerId, year, month),
    ]);
    return { copied_count: budgets.length, budgets: budgets.map((b) => withMajor(b, digits)) };
  }

  async calculateHistoricalBudget(
    ledgerId: string,
    categoryId: string,
    type: string,
    year: number,
    month: number,
  ): Promise<HistoricalCalculation> {
    const [digits, reply] = await Promise.all([
      this.minorUnitFor(ledgerId),
      budgetCalculateHistorical(ledgerId, categoryId, type, year, month),
    ]);
    const value = minorToMajor(reply.result_value, digits);
    return {
      ...reply,
      result_value: value,
      calculated_amount: value,
      month_breakdown: reply.month_breakdown.map((m) => ({
        ...m,
        value: minorToMajor(m.value, digits),
      })),
    };
  }

  async bulkCalculateHistorical(
    ledgerId: string,
    type: string,
    year: number,
    month: number,
  ): Promise<BulkHistoricalResult> {
    const [digits, reply] = await Promise.all([
      this.minorUnitFor(ledgerId),
      budgetBulkCalculateHistorical(ledgerId, type, year, month),
    ]);
    return {
      ...reply,
      success: reply.failed_count === 0,
      total_categories: reply.results.length,
      successful_updates: reply.updated_count,
      failed_updates: reply.failed_count,
      calculation_type: type,
      target_period: `${year}-${String(month).padStart(2, "0")}`,
      results: reply.results.map((r) => ({
        ...r,
        new_amount: minorToMajor(r.budgeted_minor ?? 0, digits),
        error: r.error ?? null,
      })),
    };
  }
}

export const dataService = new DataService();
