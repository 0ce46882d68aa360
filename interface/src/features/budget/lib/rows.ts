import type { CategoryGroupWithCategories } from "@/services/data-service";
import type { CategoryDto, CategoryGroupDto } from "@/types/api";

import type { BudgetMonth } from "@/features/budget/lib/month-data";
import { monthKey } from "@/features/budget/lib/months";

export interface CellValue {
  budgeted: number;
  activity: number;
  available: number;
  year: number;
  month: number;
}

export interface GridRow {
  id: string;
  type: "group" | "category";
  group: CategoryGroupDto;
  category?: CategoryDto;
  groupId?: string;
  /** By month key ("2025-1"). */
  budgetData: Record<string, CellValue>;
  sortOrder: number;
}

export const HIDDEN_GROUP_ID = "hidden-categories";
export const HIDDEN_ROW_ID = `group-${HIDDEN_GROUP_ID}`;
export const HIDDEN_GROUP_NAME = "Hidden Categories";

const HIDDEN_GROUP: CategoryGroupDto = {
  id: HIDDEN_GROUP_ID,
  ledger_id: "",
  name: HIDDEN_GROUP_NAME,
  sort_order: 9999,
  is_hidden: false,
  is_system_category_group: false,
  created_at: "",
  updated_at: "",
};

export function isHiddenRow(row: GridRow): boolean {
  return row.id === HIDDEN_ROW_ID;
}

export function hasHiddenItems(groups: CategoryGroupWithCategories[]): boolean {
  return groups.some((g) => g.is_hidden || g.categories.some((c) => c.is_hidden));
}

const shown = <T extends { is_hidden: boolean }>(item: T) => !item.is_hidden;
const bySortOrder = <T extends { sort_order: number }>(a: T, b: T) => a.sort_order - b.sort_order;

function cell(year: number, month: number, amounts?: Omit<CellValue, "year" | "month">): CellValue {
  return {
    budgeted: amounts?.budgeted ?? 0,
    activity: amounts?.activity ?? 0,
    available: amounts?.available ?? 0,
    year,
    month,
  };
}

function groupCell(group: CategoryGroupDto, m: BudgetMonth): CellValue {
  const entry = m.groups.find((g) => g.id === group.id);
  if (entry) return cell(m.year, m.month, entry.totals);
  // A placeholder month has no group totals: its category entries add up instead.
  const sums = { budgeted: 0, activity: 0, available: 0 };
  for (const c of m.categories) {
    if (c.group_name !== group.name || c.category.is_hidden) continue;
    sums.budgeted += c.budget.budgeted;
    sums.activity += c.budget.activity;
    sums.available += c.budget.available;
  }
  return cell(m.year, m.month, sums);
}

// One row per shown group and category, the hidden-categories row last when anything is
// hidden. Rows are kept in group order first, so that two groups sharing a sort order (or a
// category numbered past 1000) can never interleave their categories.
export function buildRows(
  groups: CategoryGroupWithCategories[],
  summaries: BudgetMonth[],
  showHiddenRow: boolean,
): GridRow[] {
  const entries = summaries.map((m) => new Map(m.categories.map((c) => [c.category.id, c])));
  const rows: { row: GridRow; rank: number[] }[] = [];
  const groupsShown = groups.filter((g) => shown(g) && !g.is_system_category_group);
  [...groupsShown].sort(bySortOrder).forEach((group, groupIndex) => {
    const groupData: Record<string, CellValue> = {};
    for (const m of summaries) groupData[monthKey(m.year, m.month)] = groupCell(group, m);
    rows.push({
      row: {
        id: `group-${group.id}`,
        type: "group",
        group,
        budgetData: groupData,
        sortOrder: group.sort_order * 1000,
      },
      rank: [group.sort_order, groupIndex, 0, 0, 0],
    });
    const categories = group.categories.filter((c) => shown(c) && !c.is_system_category);
    [...categories].sort(bySortOrder).forEach((category, categoryIndex) => {
      const data: Record<string, CellValue> = {};
      summaries.forEach((m, i) => {
        data[monthKey(m.year, m.month)] = cell(
          m.year,
          m.month,
          entries[i]?.get(category.id)?.budget,
        );
      });
      rows.push({
        row: {
          id: `category-${category.id}`,
          type: "category",
          group,
          category,
          groupId: group.id,
          budgetData: data,
          sortOrder: group.sort_order * 1000 + category.sort_order,
        },
        rank: [group.sort_order, groupIndex, 1, category.sort_order, categoryIndex],
      });
    });
  });
  rows.sort((a, b) => {
    for (let i = 0; i < a.rank.length; i++) {
      const d = a.rank[i]! - b.rank[i]!;
      if (d !== 0) return d;
    }
    return 0;
  });
  const result = rows.map((r) => r.row);
  if (showHiddenRow) {
    const data: Record<string, CellValue> = {};
    for (const m of summaries) {
      data[monthKey(m.year, m.month)] = cell(m.year, m.month, m.hidden_categories_summary);
    }
    result.push({
      id: HIDDEN_ROW_ID,
      type: "group",
      group: HIDDEN_GROUP,
      budgetData: data,
      sortOrder: HIDDEN_GROUP.sort_order,
    });
  }
  return result;
}

// Keeps the previous object of every row whose content did not change, so that memoised rows
// redraw only when their own figures or names do.
export function reuseUnchangedRows(
  previous: Map<string, { row: GridRow; signature: string }>,
  rows: GridRow[],
): { rows: GridRow[]; index: Map<string, { row: GridRow; signature: string }> } {
  const index = new Map<string, { row: GridRow; signature: string }>();
  const result = rows.map((row) => {
    const signature = JSON.stringify(row);
    const old = previous.get(row.id);
    const kept = old && old.signature === signature ? old.row : row;
    index.set(row.id, { row: kept, signature });
    return kept;
  });
  return { rows: result, index };
}
