import {
  TRANSFER_CATEGORY_SETTINGS,
  type TransferAccountType,
} from "@/features/accounts/lib/account-types";
import type { CategoryGroupWithCategories } from "@/services/data-service";
import type { CategoryDto } from "@/types/api";

// Group and category names are compared in this form, so "Debt  payments " is "debt payments".
export function normalizeName(name: string): string {
  return name.trim().replace(/\s+/g, " ").toLowerCase();
}

// The core refuses hidden and system categories as transfer categories, so the picker never
// offers them.
export function eligibleGroups(
  groups: readonly CategoryGroupWithCategories[],
): CategoryGroupWithCategories[] {
  return groups
    .filter((g) => !g.is_hidden && !g.is_system_category_group)
    .map((g) => ({
      ...g,
      categories: g.categories.filter((c) => !c.is_hidden && !c.is_system_category),
    }));
}

export function suggestedCategoryName(type: TransferAccountType, accountName: string): string {
  const settings = TRANSFER_CATEGORY_SETTINGS[type];
  const name = accountName.trim();
  return name === "" ? settings.fallbackName : `${name} ${settings.suffix}`;
}

export function defaultGroupId(
  groups: readonly CategoryGroupWithCategories[],
  type: TransferAccountType,
): string | null {
  const preferred = normalizeName(TRANSFER_CATEGORY_SETTINGS[type].preferredGroup);
  const match = groups.find((g) => normalizeName(g.name) === preferred);
  return (match ?? groups[0])?.id ?? null;
}

export function findCategoryByName(
  group: CategoryGroupWithCategories,
  name: string,
): CategoryDto | undefined {
  const wanted = normalizeName(name);
  return group.categories.find((c) => normalizeName(c.name) === wanted);
}

// A category matches when "<group> <name>", normalised, contains the normalised search text:
// "payments car" finds Car Payment in Debt Payments.
export function filterCategories(
  groups: readonly CategoryGroupWithCategories[],
  search: string,
): CategoryGroupWithCategories[] {
  const wanted = normalizeName(search);
  return groups
    .map((g) => ({
      ...g,
      categories: g.categories.filter((c) =>
        `${normalizeName(g.name)} ${normalizeName(c.name)}`.includes(wanted),
      ),
    }))
    .filter((g) => g.categories.length > 0);
}

export function categoryLabel(groupName: string, categoryName: string): string {
  return `${groupName} / ${categoryName}`;
}

// "Group / Category" for a category id among the groups, or undefined when it is in none.
export function findCategoryLabel(
  groups: readonly CategoryGroupWithCategories[],
  categoryId: string | null | undefined,
): string | undefined {
  if (!categoryId) return undefined;
  for (const g of groups) {
    const c = g.categories.find((x) => x.id === categoryId);
    if (c) return categoryLabel(g.name, c.name);
  }
  return undefined;
}
