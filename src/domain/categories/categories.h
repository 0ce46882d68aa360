#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "domain/changes.h"
#include "errors.h"
#include "json/record.h"
#include "types/dto.h"
#include "types/inputs.h"

namespace qm::types::dto {

// What deleting a category would touch.
struct CategoryDeletionInfo {
    int64_t transaction_count = 0;
    int64_t budget_assignment_count = 0;
    int64_t recurring_rule_count = 0;
    // A deletion then needs a target category.
    bool has_data_to_move = false;
    // Neither a system category nor any account's transfer category.
    bool can_delete = false;

    friend bool operator==(const CategoryDeletionInfo&, const CategoryDeletionInfo&) = default;
};
QM_RECORD(CategoryDeletionInfo, transaction_count, budget_assignment_count, recurring_rule_count,
          has_data_to_move, can_delete)

// What deleting a category group would touch.
struct CategoryGroupDeletionInfo {
    uint64_t category_count = 0;
    uint64_t visible_category_count = 0;
    uint64_t hidden_category_count = 0;
    int64_t total_transaction_count = 0;
    bool can_delete = false;

    friend bool operator==(const CategoryGroupDeletionInfo&,
                           const CategoryGroupDeletionInfo&) = default;
};
QM_RECORD(CategoryGroupDeletionInfo, category_count, visible_category_count, hidden_category_count,
          total_transaction_count, can_delete)

// One element of the `updates` argument of "category_group_batch_update_sort_orders".
struct SortOrderUpdate {
    std::string id;
    int32_t sort_order = 0;

    friend bool operator==(const SortOrderUpdate&, const SortOrderUpdate&) = default;
};
QM_RECORD(SortOrderUpdate, id, sort_order)

}  // namespace qm::types::dto

// Category groups and categories of a ledger. Every operation here but the deletions writes
// without a transaction of its own: each statement stands alone unless the caller holds one,
// so the list operations keep the items written before a failing one. The system group and
// its categories cannot be edited, but may be hidden and (the group) reordered.
namespace qm::domain::categories {

// A new visible user category at the end of the group (largest sort order + 1, or 0 in an empty
// group). Validation "Category name is required", "Category group must belong to the same
// ledger", "Sort order is out of range" (the group's largest sort order is already the
// largest 32-bit value); NotFound for a missing group.
[[nodiscard]] Result<types::dto::CategoryDto> create_category(db::Connection& db,
                                                              std::string_view ledger_id,
                                                              std::string_view group_id,
                                                              std::string_view name);

// Applies the given fields; moving to another group keeps the sort order. Validation "Cannot
// update system categories" (whatever the input), "Category name is required", "Target group
// must belong to the same ledger"; NotFound for a missing category or target group.
[[nodiscard]] Result<types::dto::CategoryDto> update_category(
    db::Connection& db, std::string_view id, const types::dto::UpdateCategoryInput& input);

// Sets the hidden flag, system categories included.
[[nodiscard]] Result<types::dto::CategoryDto> set_category_hidden(db::Connection& db,
                                                                  std::string_view id,
                                                                  bool is_hidden);

// Applies each change in order: type "category" or "cat" hides or shows that category; "group"
// or "category_group" the group and every category in it. Returns the rows written (a group
// counts once plus once per category). Validation "Invalid type: '{}'. Must be 'category' or
// 'group'" for any other type, with the changes before it kept.
[[nodiscard]] Result<uint64_t> visibility_bulk(
    db::Connection& db, std::span<const types::dto::VisibilityChange> changes);

// Gives the listed categories the sort orders 1, 2, … by list position; system categories are
// passed over but use up their position. Validation "Category {} does not belong to group {}",
// with the categories before it already written.
[[nodiscard]] Result<void> reorder_categories(db::Connection& db, std::string_view group_id,
                                              std::span<const std::string> category_ids);

// A new visible user group after the ledger's others (largest sort order + 1, or 0). Validation
// "Category group name is required", "Sort order is out of range"; a ledger that does not
// exist is the database's foreign-key StorageError.
[[nodiscard]] Result<types::dto::CategoryGroupDto> create_category_group(db::Connection& db,
                                                                         std::string_view ledger_id,
                                                                         std::string_view name);

// Applies the given fields to the group alone (its categories keep their hidden flags).
// Validation "Cannot update system category groups", "Category group name is required".
[[nodiscard]] Result<types::dto::CategoryGroupDto> update_category_group(
    db::Connection& db, std::string_view id, const types::dto::UpdateCategoryGroupInput& input);

// Sets each group's sort order in list order, the system group included; returns how many were
// written. A missing group ends the call with NotFound, the earlier ones kept.
[[nodiscard]] Result<uint64_t> batch_update_sort_orders(
    db::Connection& db, std::span<const types::dto::SortOrderUpdate> updates);

// Reads only.
[[nodiscard]] Result<types::dto::CategoryDeletionInfo> category_deletion_info(db::Connection& db,
                                                                              std::string_view id);
[[nodiscard]] Result<types::dto::CategoryGroupDeletionInfo> category_group_deletion_info(
    db::Connection& db, std::string_view id);

// Deletes the category in one transaction; a failure leaves nothing changed. Without a target
// only a category without transactions, budgeted amounts and recurring rules goes (with its
// zero budget rows). With a target, its budgeted amounts are added to the target's month by
// month, its transactions and rules (revisions raised) move to the target, the target gets a
// stored budget row for every month with budget-affecting rows, and its budget rows are
// recomputed. Validation "Cannot delete system categories", "Select a category to move this
// category's data before deleting it", "Cannot reassign to the same category", "Target
// category must belong to the same ledger", "Cannot reassign to a system category",
// "Budgeted amount is out of range" and those of the budget recomputation; Conflict "Cannot
// delete category used as a transfer category by an account" (with or without a target);
// NotFound for a missing category or target.
[[nodiscard]] Result<void> delete_category_with_optional_reassign(
    db::Connection& db, std::string_view id, std::optional<std::string_view> target_id);

// Deletes the group in one transaction, first moving its categories (in their order, to the
// end of the target group, keeping everything else of them) when a target is given; a failure
// leaves nothing changed. Validation "Cannot delete system category groups", "Select a group to
// move this group's categories before deleting it", "Cannot reassign categories to the group
// being deleted", "Target group must belong to the same ledger", "Cannot reassign to a system
// category group", "Sort order is out of range"; NotFound for a missing group or target.
[[nodiscard]] Result<void> delete_category_group_with_optional_reassign(
    db::Connection& db, std::string_view id, std::optional<std::string_view> target_id);

// What a deletion changed: the category, or the group, and where its rows and budgets went.
[[nodiscard]] ChangeRecord category_deleted(std::string id,
                                            std::optional<std::string> reassigned_to);
[[nodiscard]] ChangeRecord group_deleted(std::string id, std::optional<std::string> reassigned_to);
// What a new category changed: the ledger's category list.
[[nodiscard]] ChangeRecord category_created(std::string_view ledger_id);

}  // namespace qm::domain::categories
