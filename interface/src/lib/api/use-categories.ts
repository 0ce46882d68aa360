import { useMutation, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useMemo } from "react";

import {
  categoryDeletionInfoKeys,
  categoryGroupDeletionInfoKeys,
  categoryGroupKeys,
} from "@/lib/query-keys";
import { markStaleAfterWrite, type WriteCommand, type WriteDetails } from "@/lib/stale-after-write";
import { toastFailure } from "@/lib/toast";
import { dataService, type CategoryGroupWithCategories } from "@/services/data-service";
import { useActiveLedgerId } from "@/stores/app-state";
import type { CategoryDto, SortOrderUpdate, VisibilityChange } from "@/types/api";

export interface CategoryWithGroup extends CategoryDto {
  group_name: string;
  group_sort_order: number;
  full_name: string;
}

export function useCategoryGroups(includeHidden = false) {
  const ledgerId = useActiveLedgerId();
  return useQuery({
    queryKey: categoryGroupKeys.list(ledgerId, includeHidden),
    queryFn: () => dataService.getCategoryGroups(ledgerId, includeHidden),
  });
}

export function flattenCategories(groups: CategoryGroupWithCategories[]): CategoryWithGroup[] {
  return [...groups]
    .sort((a, b) => a.sort_order - b.sort_order)
    .flatMap((g) =>
      [...g.categories]
        .sort((a, b) => a.sort_order - b.sort_order)
        .map((c) => ({
          ...c,
          group_name: g.name,
          group_sort_order: g.sort_order,
          full_name: `${g.name}: ${c.name}`,
        })),
    );
}

export function useCategoryList() {
  const groups = useCategoryGroups(false);
  const categories = useMemo(() => flattenCategories(groups.data ?? []), [groups.data]);
  return { categories, isLoading: groups.isLoading, error: groups.error };
}

export function useHiddenCategories() {
  const groups = useCategoryGroups(true);
  return useMemo(() => {
    const all = groups.data ?? [];
    return {
      hiddenGroups: all.filter((g) => g.is_hidden),
      hiddenCategories: all.flatMap((g) =>
        g.categories.filter((c) => c.is_hidden).map((c) => ({ ...c, group_name: g.name })),
      ),
      isLoading: groups.isLoading,
    };
  }, [groups.data, groups.isLoading]);
}

export function useCategoryDeletionInfo(id: string | undefined) {
  const ledgerId = useActiveLedgerId();
  return useQuery({
    queryKey: categoryDeletionInfoKeys.detail(ledgerId, id ?? ""),
    queryFn: () => dataService.getCategoryDeletionInfo(ledgerId, id!),
    enabled: typeof id === "string" && id.length > 0,
    staleTime: 0,
  });
}

export function useCategoryGroupDeletionInfo(id: string | undefined) {
  const ledgerId = useActiveLedgerId();
  return useQuery({
    queryKey: categoryGroupDeletionInfoKeys.detail(ledgerId, id ?? ""),
    queryFn: () => dataService.getCategoryGroupDeletionInfo(ledgerId, id!),
    enabled: typeof id === "string" && id.length > 0,
    staleTime: 0,
  });
}

// In the named group the listed categories come first, in list order, numbered from 1; the
// others follow in their own order and keep their numbers.
export function reorderGroupCategories(
  groups: CategoryGroupWithCategories[],
  groupId: string,
  categoryIds: string[],
): CategoryGroupWithCategories[] {
  return groups.map((g) => {
    if (g.id !== groupId) return g;
    const listed = new Map(categoryIds.map((id, i) => [id, i]));
    const first = categoryIds
      .map((id) => g.categories.find((c) => c.id === id))
      .filter((c): c is CategoryDto => c !== undefined)
      .map((c) => ({ ...c, sort_order: listed.get(c.id)! + 1 }));
    const rest = g.categories
      .filter((c) => !listed.has(c.id))
      .sort((a, b) => a.sort_order - b.sort_order);
    return { ...g, categories: [...first, ...rest] };
  });
}

// The group's categories go to the target group (when there is one) and the group goes.
export function removeGroupInto(
  groups: CategoryGroupWithCategories[],
  groupId: string,
  targetGroupId: string | null | undefined,
): CategoryGroupWithCategories[] {
  const moving = groups.find((g) => g.id === groupId)?.categories ?? [];
  return groups
    .filter((g) => g.id !== groupId)
    .map((g) =>
      g.id === targetGroupId
        ? {
            ...g,
            categories: [...g.categories, ...moving.map((c) => ({ ...c, group_id: g.id }))],
          }
        : g,
    );
}

type Snapshot = [readonly unknown[], CategoryGroupWithCategories[] | undefined][];

async function changeCachedGroups(
  client: QueryClient,
  ledgerId: string,
  which: "visible" | "both",
  change: (groups: CategoryGroupWithCategories[]) => CategoryGroupWithCategories[],
): Promise<Snapshot> {
  const keys =
    which === "visible"
      ? [categoryGroupKeys.list(ledgerId, false)]
      : [categoryGroupKeys.list(ledgerId, false), categoryGroupKeys.list(ledgerId, true)];
  const snapshot: Snapshot = [];
  for (const key of keys) {
    await client.cancelQueries({ queryKey: key, exact: true });
    const old = client.getQueryData<CategoryGroupWithCategories[]>(key);
    snapshot.push([key, old]);
    if (old) client.setQueryData(key, change(old));
  }
  return snapshot;
}

function restore(client: QueryClient, snapshot: Snapshot | undefined) {
  for (const [key, old] of snapshot ?? []) client.setQueryData(key, old);
}

export function useCategoryMutations() {
  const ledgerId = useActiveLedgerId();
  const client = useQueryClient();

  // A refused write has the lists it drew ahead of the reply read again.
  const settle =
    (command: WriteCommand, details: WriteDetails = {}) =>
    (_reply: unknown, error: unknown) =>
      markStaleAfterWrite(client, command, ledgerId, { ...details, failed: error !== null });

  const failed = (title: string) => (error: unknown) => toastFailure(title, error);

  const createGroup = useMutation({
    mutationFn: (input: { name: string }) => dataService.createCategoryGroup(ledgerId, input),
    onMutate: (input) =>
      changeCachedGroups(client, ledgerId, "visible", (groups) => {
        const now = new Date().toISOString();
        const highest = groups.reduce((max, g) => Math.max(max, g.sort_order), 0);
        return [
          ...groups,
          {
            id: `temp-${Date.now()}`,
            ledger_id: ledgerId,
            name: input.name,
            sort_order: groups.length === 0 ? 1 : highest + 1,
            is_hidden: false,
            is_system_category_group: false,
            created_at: now,
            updated_at: now,
            categories: [],
          },
        ];
      }),
    onError: (error, _input, snapshot) => {
      restore(client, snapshot);
      failed("Failed to create category group. Please try again.")(error);
    },
    onSettled: settle("category_group_create"),
  });

  const updateGroup = useMutation({
    mutationFn: ({
      id,
      changes,
    }: {
      id: string;
      changes: { name?: string; sort_order?: number; is_hidden?: boolean };
    }) => dataService.updateCategoryGroup(ledgerId, id, changes),
    onMutate: ({ id, changes }) =>
      changeCachedGroups(client, ledgerId, "visible", (groups) =>
        groups.map((g) => (g.id === id ? { ...g, ...changes } : g)),
      ),
    onError: (error, _v, snapshot) => {
      restore(client, snapshot);
      failed("Failed to update category group. Please try again.")(error);
    },
    onSettled: settle("category_group_update"),
  });

  const deleteGroup = useMutation({
    mutationFn: ({ id, target }: { id: string; target?: string | null }) =>
      dataService.deleteCategoryGroup(ledgerId, id, target),
    onMutate: ({ id, target }) =>
      changeCachedGroups(client, ledgerId, "both", (groups) => removeGroupInto(groups, id, target)),
    onError: (error, _v, snapshot) => {
      restore(client, snapshot);
      failed("Failed to delete category group. Please try again.")(error);
    },
    onSettled: settle("category_group_delete"),
  });

  const createCategory = useMutation({
    mutationFn: (input: { group_id: string; name: string }) =>
      dataService.createCategory(ledgerId, input),
    onError: failed("Failed to create category. Please try again."),
    onSettled: settle("category_create"),
  });

  const updateCategory = useMutation({
    mutationFn: ({
      id,
      changes,
    }: {
      id: string;
      changes: { name?: string; group_id?: string; sort_order?: number; is_hidden?: boolean };
    }) => dataService.updateCategory(ledgerId, id, changes),
    onError: failed("Failed to update category. Please try again."),
    onSettled: (reply, error, { changes }) =>
      settle("category_update", { renamesCategory: changes.name !== undefined })(reply, error),
  });

  const deleteCategory = useMutation({
    mutationFn: ({ id, target }: { id: string; target?: string | null }) =>
      dataService.deleteCategory(ledgerId, id, target),
    onError: failed("Failed to delete category. Please try again."),
    onSettled: settle("category_delete"),
  });

  const updateVisibility = useMutation({
    mutationFn: (changes: VisibilityChange[]) =>
      dataService.updateCategoriesVisibility(ledgerId, changes),
    onError: failed("Failed to update visibility. Please try again."),
    onSettled: settle("category_visibility_bulk"),
  });

  const reorderCategories = useMutation({
    mutationFn: ({ groupId, categoryIds }: { groupId: string; categoryIds: string[] }) =>
      dataService.reorderCategoryGroupCategories(ledgerId, groupId, categoryIds),
    onMutate: ({ groupId, categoryIds }) =>
      changeCachedGroups(client, ledgerId, "both", (groups) =>
        reorderGroupCategories(groups, groupId, categoryIds),
      ),
    onError: (error, _v, snapshot) => {
      restore(client, snapshot);
      failed("Failed to reorder categories. Please try again.")(error);
    },
    onSettled: settle("category_group_reorder_categories"),
  });

  const reorderGroups = useMutation({
    mutationFn: (updates: SortOrderUpdate[]) =>
      dataService.batchUpdateCategoryGroupSortOrders(ledgerId, updates),
    onError: failed("Failed to reorder groups. Please try again."),
    onSettled: settle("category_group_batch_update_sort_orders"),
  });

  return {
    createCategoryGroup: createGroup.mutateAsync,
    updateCategoryGroup: (
      id: string,
      changes: Parameters<typeof updateGroup.mutateAsync>[0]["changes"],
    ) => updateGroup.mutateAsync({ id, changes }),
    deleteCategoryGroup: (id: string, target?: string | null) =>
      deleteGroup.mutateAsync({ id, target }),
    createCategory: createCategory.mutateAsync,
    updateCategory: (
      id: string,
      changes: Parameters<typeof updateCategory.mutateAsync>[0]["changes"],
    ) => updateCategory.mutateAsync({ id, changes }),
    deleteCategory: (id: string, target?: string | null) =>
      deleteCategory.mutateAsync({ id, target }),
    updateCategoriesVisibility: updateVisibility.mutateAsync,
    batchUpdateCategorySortOrder: reorderCategories.mutateAsync,
    batchUpdateCategoryGroupSortOrder: reorderGroups.mutateAsync,
    isCreatingGroup: createGroup.isPending,
    isUpdatingGroup: updateGroup.isPending,
    isDeletingGroup: deleteGroup.isPending,
    isCreatingCategory: createCategory.isPending,
    isUpdatingCategory: updateCategory.isPending,
    isDeletingCategory: deleteCategory.isPending,
    isUpdatingVisibility: updateVisibility.isPending,
    isReorderingCategories: reorderCategories.isPending,
    isReorderingGroups: reorderGroups.isPending,
  };
}
