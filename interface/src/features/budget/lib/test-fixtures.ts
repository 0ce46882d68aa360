// Small builders for the budget tests: groups, categories and converted month summaries.
import type { CategoryGroupWithCategories, ConvertedMonthSummary } from "@/services/data-service";
import type { CategoryDto } from "@/types/api";

export function category(
  id: string,
  groupId: string,
  name: string,
  sortOrder: number,
  overrides: Partial<CategoryDto> = {},
): CategoryDto {
  return {
    id,
    ledger_id: "ledger-1",
    group_id: groupId,
    name,
    sort_order: sortOrder,
    is_hidden: false,
    is_system_category: false,
    system_key: null,
    created_at: "",
    updated_at: "",
    ...overrides,
  };
}

export function group(
  id: string,
  name: string,
  sortOrder: number,
  categories: CategoryDto[],
  overrides: Partial<CategoryGroupWithCategories> = {},
): CategoryGroupWithCategories {
  return {
    id,
    ledger_id: "ledger-1",
    name,
    sort_order: sortOrder,
    is_hidden: false,
    is_system_category_group: false,
    created_at: "",
    updated_at: "",
    categories,
    ...overrides,
  };
}

export interface EntrySpec {
  id: string;
  group: string;
  groupName?: string;
  hidden?: boolean;
  /** Minor units (two digits). */
  budgeted?: number;
  activity?: number;
  available?: number;
}

// A month as the data service hands it over, with group totals summed from the entries.
export function summary(year: number, month: number, entries: EntrySpec[]): ConvertedMonthSummary {
  const major = (minor: number) => minor / 100;
  const groups = new Map<string, { budgeted: number; activity: number; available: number }>();
  for (const e of entries) {
    const t = groups.get(e.group) ?? { budgeted: 0, activity: 0, available: 0 };
    t.budgeted += major(e.budgeted ?? 0);
    t.activity += major(e.activity ?? 0);
    t.available += major(e.available ?? 0);
    groups.set(e.group, t);
  }
  const total = (k: "budgeted" | "activity" | "available") =>
    entries.reduce((sum, e) => sum + major(e[k] ?? 0), 0);
  return {
    year,
    month,
    total_budgeted: total("budgeted"),
    total_outflows: 0,
    total_balance: total("available"),
    available_to_budget: 0,
    categories: entries.map((e) => ({
      category: {
        id: e.id,
        group_id: e.group,
        name: e.id,
        is_hidden: e.hidden ?? false,
        is_system_category: false,
      },
      budget: {
        id: `${e.id}-${year}-${month}`,
        category_id: e.id,
        year,
        month,
        budgeted_minor: e.budgeted ?? 0,
        activity_minor: e.activity ?? 0,
        available_minor: e.available ?? 0,
        budgeted: major(e.budgeted ?? 0),
        activity: major(e.activity ?? 0),
        available: major(e.available ?? 0),
      },
      group_name: e.groupName ?? e.group,
    })),
    groups: [...groups].map(([id, totals], i) => ({ id, name: id, sort_order: i, totals })),
    summary_stats: {
      income_this_month: 0,
      total_budgeted: total("budgeted"),
      not_budgeted_last_month: 0,
      overspent_last_month: 0,
      available_to_budget: 0,
    },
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
