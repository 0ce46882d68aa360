#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "errors.h"
#include "types/dto.h"

namespace qm::db::repositories::categories {

// One of the four system categories every ledger owns, by its `system_key` text.
enum class SystemCategoryKey { Inflow, Transfer, AssetAdjustment, LoanInterestFees };

// "inflow", "transfer", "asset_adjustment" or "loan_interest_fees".
std::string_view to_text(SystemCategoryKey key);

// Reads the current row of a statement that selects the category column list (id, ledger_id,
// group_id, name, sort_order, is_hidden, is_system_category, system_key, created_at,
// updated_at); a StorageError names the first column that cannot be read.
[[nodiscard]] Result<types::dto::CategoryDto> map_category(const Statement& stmt);

// NotFound "Category not found: {}".
[[nodiscard]] Result<types::dto::CategoryDto> get(Connection& db, std::string_view id);

// Every category of the ledger across its groups, hidden and system ones included, by sort
// order and then name (byte order: upper case before lower case).
[[nodiscard]] Result<std::vector<types::dto::CategoryDto>> list(Connection& db,
                                                                std::string_view ledger_id);

// Every category of the group, hidden and system ones included, by sort order and then name.
[[nodiscard]] Result<std::vector<types::dto::CategoryDto>> list_by_group(Connection& db,
                                                                         std::string_view group_id);

// The ledger's category whose system_key is the key's text, whatever its name or flags.
// NotFound "System category '{}' not found for ledger {}" (key text, ledger id).
[[nodiscard]] Result<types::dto::CategoryDto> find_system_category(Connection& db,
                                                                   std::string_view ledger_id,
                                                                   SystemCategoryKey key);

// The number of transaction rows of the category, whatever their account or budget impact.
[[nodiscard]] Result<int64_t> count_transactions(Connection& db, std::string_view category_id);

// Whether any account, a closed one included, books its transfers to the category.
[[nodiscard]] Result<bool> is_used_as_transfer_category(Connection& db,
                                                        std::string_view category_id);

// Moves every transaction of `from_category_id` to `to_category_id`, stamping all of them with
// one `now_iso` time. Running balances and budget rows are the caller's; moving none is no
// error.
[[nodiscard]] Result<void> reassign_transactions(Connection& db, std::string_view from_category_id,
                                                 std::string_view to_category_id);

// Writes name, group_id, sort_order, is_hidden and updated_at of the record's row; the ledger,
// the system flag and key and created_at stay. NotFound "Category not found: {}".
[[nodiscard]] Result<void> update(Connection& db, const types::dto::CategoryDto& category);

// NotFound "Category not found: {}"; a category still referenced by transactions, budget rows,
// accounts or recurring rules fails with the foreign-key error.
[[nodiscard]] Result<void> remove(Connection& db, std::string_view id);

// Stores the record exactly as given.
[[nodiscard]] Result<void> insert(Connection& db, const types::dto::CategoryDto& category);

}  // namespace qm::db::repositories::categories
