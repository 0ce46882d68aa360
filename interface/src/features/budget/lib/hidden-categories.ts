import type { CategoryGroupWithCategories } from "@/services/data-service";
import type { CategoryDto, VisibilityChange } from "@/types/api";

export interface HiddenListing {
  /** Hidden groups, each with all its categories. */
  hidden_groups: CategoryGroupWithCategories[];
  /** Hidden categories of groups that are not hidden themselves. */
  individual_categories: (CategoryDto & { group_name: string })[];
}

export type ItemKind = "group" | "category";
export type ItemKey = `${ItemKind}_${string}`;
export type PendingChanges = Record<string, boolean>;

export const itemKey = (kind: ItemKind, id: string): ItemKey => `${kind}_${id}`;

export function listHidden(
  groups: CategoryGroupWithCategories[],
  hiddenCategories?: (CategoryDto & { group_name?: string })[],
): HiddenListing {
  const byId = new Map(groups.map((g) => [g.id, g]));
  const candidates: (CategoryDto & { group_name?: string })[] =
    hiddenCategories ?? groups.flatMap((g) => g.categories.filter((c) => c.is_hidden));
  return {
    hidden_groups: groups.filter((g) => g.is_hidden),
    individual_categories: candidates
      .filter((c) => c.is_hidden && byId.get(c.group_id)?.is_hidden !== true)
      .map((c) => ({
        ...c,
        group_name: byId.get(c.group_id)?.name ?? c.group_name ?? "Unknown Group",
      })),
  };
}

// A listed group keeps all its categories; only the groups and the individual categories are
// matched against the search.
export function filterHidden(listing: HiddenListing, search: string): HiddenListing {
  const text = search.trim().toLowerCase();
  if (text === "") return listing;
  const matches = (name: string) => name.toLowerCase().includes(text);
  return {
    hidden_groups: listing.hidden_groups.filter((g) => matches(g.name)),
    individual_categories: listing.individual_categories.filter((c) => matches(c.name)),
  };
}

export function allItemKeys(listing: HiddenListing): ItemKey[] {
  return [
    ...listing.hidden_groups.flatMap((g) => [
      itemKey("group", g.id),
      ...g.categories.map((c) => itemKey("category", c.id)),
    ]),
    ...listing.individual_categories.map((c) => itemKey("category", c.id)),
  ];
}

export function effectiveHidden(pending: PendingChanges, key: ItemKey, stored: boolean): boolean {
  return pending[key] ?? stored;
}

// A key is "group_" or "category_" followed by the id; ids may themselves hold underscores.
export function pendingToChanges(pending: PendingChanges): VisibilityChange[] {
  return Object.entries(pending).map(([key, isHidden]) => {
    const split = key.indexOf("_");
    const type = key.slice(0, split) === "group" ? "group" : "category";
    return { id: key.slice(split + 1), type, is_hidden: isHidden };
  });
}
