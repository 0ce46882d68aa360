import { formatDecimal } from "@/lib/format";
import type { CategoryGroupWithCategories } from "@/services/data-service";
import type {
  CategoryDeletionInfo,
  CategoryDto,
  CategoryGroupDeletionInfo,
  CategoryGroupDto,
} from "@/types/api";

const usable = (g: CategoryGroupDto) => !g.is_hidden && !g.is_system_category_group;

export interface CategoryTargetGroup {
  id: string;
  name: string;
  categories: CategoryDto[];
}

// Where a deleted category's data may go: visible user categories of visible user groups,
// grouped by group; groups left with none are not offered.
export function categoryTargets(
  groups: CategoryGroupWithCategories[],
  deletingId: string,
): CategoryTargetGroup[] {
  return groups.filter(usable).flatMap((g) => {
    const categories = g.categories.filter(
      (c) => !c.is_hidden && !c.is_system_category && c.id !== deletingId,
    );
    return categories.length > 0 ? [{ id: g.id, name: g.name, categories }] : [];
  });
}

export function groupTargets(
  groups: CategoryGroupWithCategories[],
  deletingId: string,
): CategoryGroupDto[] {
  return groups.filter((g) => usable(g) && g.id !== deletingId);
}

// What is assumed until the core has answered: nothing may be deleted yet, and there is data
// to move.
export function categoryInfoOrDefaults(
  info: CategoryDeletionInfo | undefined,
): CategoryDeletionInfo {
  return (
    info ?? {
      can_delete: false,
      transaction_count: 0,
      budget_assignment_count: 0,
      recurring_rule_count: 0,
      has_data_to_move: true,
    }
  );
}

export function categoryDeletionLine(info: CategoryDeletionInfo | undefined): string {
  if (info && !info.can_delete) return "This category cannot be deleted.";
  if (!info || info.has_data_to_move) {
    return "Choose a category to move transactions, budget assignments, and recurring schedules to before deletion.";
  }
  return "This category has no transactions, budget assignments, or recurring schedules, so it can be deleted directly.";
}

export interface GroupDeletionFacts {
  hasCategories: boolean;
  onlyHidden: boolean;
  count: number;
  hidden: number;
}

export function groupDeletionFacts(info: CategoryGroupDeletionInfo): GroupDeletionFacts {
  const count = info.category_count;
  const hidden = info.hidden_category_count;
  const visible =
    typeof info.visible_category_count === "number"
      ? info.visible_category_count
      : Math.max(0, count - hidden);
  const hasCategories = count > 0;
  const onlyHidden = hasCategories && visible === 0 && hidden > 0;
  return { hasCategories, onlyHidden, count, hidden };
}

// "3", "2 hidden", "1,500 (1 hidden)", grouped as the ledger writes numbers.
export function groupCountText(facts: GroupDeletionFacts, numberFormat: string): string {
  const n = (value: number) => formatDecimal(value, numberFormat, 0);
  if (facts.hidden === 0) return n(facts.count);
  if (facts.onlyHidden) return `${n(facts.hidden)} hidden`;
  return `${n(facts.count)} (${n(facts.hidden)} hidden)`;
}

export function groupDeletionLine(info: CategoryGroupDeletionInfo | undefined): string {
  if (!info) return "Checking group contents before deletion.";
  if (!info.can_delete) return "This group cannot be deleted.";
  const facts = groupDeletionFacts(info);
  if (facts.onlyHidden) {
    return "This group only contains hidden categories. Choose a group to move them to before deletion.";
  }
  if (facts.hasCategories) return "Choose a group to move the categories to before deletion.";
  return "This group has no categories, so it can be deleted directly.";
}
