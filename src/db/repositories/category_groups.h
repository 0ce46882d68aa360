#pragma once

#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "errors.h"
#include "types/dto.h"

namespace qm::db::repositories::category_groups {

// Every group of the ledger, hidden and system ones included, by sort order and name, each with
// all of its categories by sort order and name (an empty list for a group without any). Read
// in one join; the first unreadable column fails the whole call.
[[nodiscard]] Result<std::vector<types::dto::CategoryGroupDto>> list_with_categories(
    Connection& db, std::string_view ledger_id);

// The group with `categories` absent. NotFound "Category group not found: {}".
[[nodiscard]] Result<types::dto::CategoryGroupDto> get(Connection& db, std::string_view id);

// Every group of the ledger, hidden and system ones included, by sort order and name, each
// with `categories` absent.
[[nodiscard]] Result<std::vector<types::dto::CategoryGroupDto>> list(Connection& db,
                                                                     std::string_view ledger_id);

// Deletes the group and, by cascade, its categories. NotFound "Category group not found: {}";
// a category of it that is still referenced fails the delete with the foreign-key error.
[[nodiscard]] Result<void> remove(Connection& db, std::string_view id);

// Stores the record exactly as given (its categories are not stored).
[[nodiscard]] Result<void> insert(Connection& db, const types::dto::CategoryGroupDto& group);

// Rewrites the name, the sort order, the hidden flag and updated_at of the record's row.
// NotFound "Category group not found: {}" when no row has the id.
[[nodiscard]] Result<void> update(Connection& db, const types::dto::CategoryGroupDto& group);

}  // namespace qm::db::repositories::category_groups
