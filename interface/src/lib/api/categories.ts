import { invokeCommand } from "@/lib/invoke";
import type {
  CategoryDeletionInfo,
  CategoryDto,
  CategoryGroupDeletionInfo,
  CategoryGroupDto,
  SortOrderUpdate,
  UpdateCategoryGroupInput,
  UpdateCategoryInput,
  VisibilityChange,
} from "@/types/api";

export const categoryGroupList = (ledgerId: string) =>
  invokeCommand<CategoryGroupDto[]>("category_group_list", { ledgerId });

export const categoryGroupCreate = (ledgerId: string, name: string) =>
  invokeCommand<CategoryGroupDto>("category_group_create", { ledgerId, name });

export const categoryGroupUpdate = (id: string, input: UpdateCategoryGroupInput) =>
  invokeCommand<CategoryGroupDto>("category_group_update", { id, input });

export const categoryGroupDelete = (id: string, reassignToGroupId?: string | null) =>
  invokeCommand<null>("category_group_delete", {
    id,
    reassignToGroupId: reassignToGroupId ?? null,
  });

export const categoryGroupReorderCategories = (groupId: string, categoryIds: string[]) =>
  invokeCommand<null>("category_group_reorder_categories", { groupId, categoryIds });

export const categoryGroupBatchUpdateSortOrders = (updates: SortOrderUpdate[]) =>
  invokeCommand<number>("category_group_batch_update_sort_orders", { updates });

export const categoryGroupDeletionInfo = (id: string) =>
  invokeCommand<CategoryGroupDeletionInfo>("category_group_deletion_info", { id });

export const categoryList = (ledgerId: string) =>
  invokeCommand<CategoryDto[]>("category_list", { ledgerId });

export const categoryCreate = (ledgerId: string, groupId: string, name: string) =>
  invokeCommand<CategoryDto>("category_create", { ledgerId, groupId, name });

export const categoryUpdate = (id: string, input: UpdateCategoryInput) =>
  invokeCommand<CategoryDto>("category_update", { id, input });

export const categoryDelete = (id: string, reassignToCategoryId?: string | null) =>
  invokeCommand<null>("category_delete", {
    id,
    reassignToCategoryId: reassignToCategoryId ?? null,
  });

export const categoryVisibilityBulk = (changes: VisibilityChange[]) =>
  invokeCommand<number>("category_visibility_bulk", { changes });

export const categoryDeletionInfo = (id: string) =>
  invokeCommand<CategoryDeletionInfo>("category_deletion_info", { id });
