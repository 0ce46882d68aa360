/*
 * Carries the page's category and group commands to the database, each under the state lock for
 * its whole run. The two list commands read straight from the repositories, while the others go
 * through the domain operations. Most hand the operation's result back as it is. The two deletions
 * do more: they turn the optional target into a view, delete, and only then announce, so a failed
 * deletion returns before any event is sent.
 */
#include "commands/categories/categories.h"

#include <optional>
#include <string_view>
#include <utility>

#include "db/repositories/categories.h"
#include "db/repositories/category_groups.h"
#include "events/announce.h"

namespace qm::commands::categories {

namespace ops = qm::domain::categories;

Result<std::vector<types::dto::CategoryDto>> category_list(Context& context,
                                                           std::string ledger_id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    // The reply is built before the lock is released at the end of the function, so the rows are
    // read with no other holder of the lock writing between them.
    return db::repositories::categories::list(lock.db(), ledger_id);
}

Result<types::dto::CategoryDto> category_create(Context& context, std::string ledger_id,
                                                std::string group_id, std::string name) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return ops::create_category(lock.db(), ledger_id, group_id, name);
}

Result<types::dto::CategoryDto> category_update(Context& context, std::string id,
                                                types::dto::UpdateCategoryInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return ops::update_category(lock.db(), id, input);
}

Result<types::dto::CategoryDto> category_set_hidden(Context& context, std::string id,
                                                    bool is_hidden) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return ops::set_category_hidden(lock.db(), id, is_hidden);
}

Result<uint64_t> category_visibility_bulk(Context& context,
                                          std::vector<types::dto::VisibilityChange> changes) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return ops::visibility_bulk(lock.db(), changes);
}

Result<types::dto::CategoryDeletionInfo> category_deletion_info(Context& context, std::string id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return ops::category_deletion_info(lock.db(), id);
}

Result<std::vector<types::dto::CategoryGroupDto>> category_group_list(Context& context,
                                                                      std::string ledger_id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return db::repositories::category_groups::list_with_categories(lock.db(), ledger_id);
}

Result<types::dto::CategoryGroupDto> category_group_create(Context& context, std::string ledger_id,
                                                           std::string name) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return ops::create_category_group(lock.db(), ledger_id, name);
}

Result<types::dto::CategoryGroupDto> category_group_update(
    Context& context, std::string id, types::dto::UpdateCategoryGroupInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return ops::update_category_group(lock.db(), id, input);
}

Result<void> category_group_reorder_categories(Context& context, std::string group_id,
                                               std::vector<std::string> category_ids) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return ops::reorder_categories(lock.db(), group_id, category_ids);
}

Result<uint64_t> category_group_batch_update_sort_orders(
    Context& context, std::vector<types::dto::SortOrderUpdate> updates) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return ops::batch_update_sort_orders(lock.db(), updates);
}

Result<types::dto::CategoryGroupDeletionInfo> category_group_deletion_info(Context& context,
                                                                           std::string id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return ops::category_group_deletion_info(lock.db(), id);
}

Result<void> category_delete(Context& context, std::string id,
                             std::optional<std::string> reassign_to_category_id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    // A view into reassign_to_category_id, not a copy, so that string must stay untouched until
    // the deletion has returned.
    std::optional<std::string_view> target;
    // Only an absent value leaves the target unset; an empty text still counts as a target and is
    // passed on as one.
    if (reassign_to_category_id) target = *reassign_to_category_id;
    // Returns here on an error, which keeps the announcement below from reporting a category that
    // was not deleted.
    QM_TRY(ops::delete_category_with_optional_reassign(lock.db(), id, target));
    // The strings are moved only now that the deletion is done with them. From here on target may
    // point at moved-from text, so nothing after this line may read it. The lock is still held
    // because announce works on the same connection.
    events::announce(context.events, lock.db(),
                     ops::category_deleted(std::move(id), std::move(reassign_to_category_id)));
    return {};
}

Result<void> category_group_delete(Context& context, std::string id,
                                   std::optional<std::string> reassign_to_group_id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    // The same order as in category_delete: view, delete, then move the strings into the event.
    // Moving the target string any earlier would pull the text out from under this view.
    std::optional<std::string_view> target;
    if (reassign_to_group_id) target = *reassign_to_group_id;
    QM_TRY(ops::delete_category_group_with_optional_reassign(lock.db(), id, target));
    // Reached only after a successful deletion; id is given up here and must not be used below.
    events::announce(context.events, lock.db(),
                     ops::group_deleted(std::move(id), std::move(reassign_to_group_id)));
    return {};
}

}  // namespace qm::commands::categories
