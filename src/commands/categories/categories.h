#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/context.h"
#include "domain/categories/categories.h"
#include "errors.h"
#include "types/dto.h"
#include "types/inputs.h"

// The page commands of categories and category groups. Each locks the application state
// (Internal "poisoned lock: another task failed inside" when poisoned) and passes the
// operation's errors on unchanged; only the two deletions emit, and only on success.
namespace qm::commands::categories {

// Every category of the ledger, hidden and system ones included, by sort order, then name.
[[nodiscard]] Result<std::vector<types::dto::CategoryDto>> category_list(Context& context,
                                                                         std::string ledger_id);

[[nodiscard]] Result<types::dto::CategoryDto> category_create(Context& context,
                                                              std::string ledger_id,
                                                              std::string group_id,
                                                              std::string name);

[[nodiscard]] Result<types::dto::CategoryDto> category_update(
    Context& context, std::string id, types::dto::UpdateCategoryInput input);

[[nodiscard]] Result<types::dto::CategoryDto> category_set_hidden(Context& context, std::string id,
                                                                  bool is_hidden);

// The number of rows written.
[[nodiscard]] Result<uint64_t> category_visibility_bulk(
    Context& context, std::vector<types::dto::VisibilityChange> changes);

[[nodiscard]] Result<types::dto::CategoryDeletionInfo> category_deletion_info(Context& context,
                                                                              std::string id);

// Emits "category_deleted" with the id and the target (null without one). A merge of budget
// amounts sends no "budgets_updated": the page reloads its budget reads on the deletion event.
[[nodiscard]] Result<void> category_delete(Context& context, std::string id,
                                           std::optional<std::string> reassign_to_category_id);

// Every group of the ledger with its categories, hidden and system ones included.
[[nodiscard]] Result<std::vector<types::dto::CategoryGroupDto>> category_group_list(
    Context& context, std::string ledger_id);

[[nodiscard]] Result<types::dto::CategoryGroupDto> category_group_create(Context& context,
                                                                         std::string ledger_id,
                                                                         std::string name);

[[nodiscard]] Result<types::dto::CategoryGroupDto> category_group_update(
    Context& context, std::string id, types::dto::UpdateCategoryGroupInput input);

[[nodiscard]] Result<void> category_group_reorder_categories(Context& context, std::string group_id,
                                                             std::vector<std::string> category_ids);

// The number of groups written.
[[nodiscard]] Result<uint64_t> category_group_batch_update_sort_orders(
    Context& context, std::vector<types::dto::SortOrderUpdate> updates);

[[nodiscard]] Result<types::dto::CategoryGroupDeletionInfo> category_group_deletion_info(
    Context& context, std::string id);

// Emits "category_group_deleted" with the id and the target (null without one).
[[nodiscard]] Result<void> category_group_delete(Context& context, std::string id,
                                                 std::optional<std::string> reassign_to_group_id);

}  // namespace qm::commands::categories
