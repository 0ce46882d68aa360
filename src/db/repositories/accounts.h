#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "errors.h"
#include "types/dto.h"

namespace qm::db::repositories::accounts {

// The stored columns of an account, without its balance.
struct AccountRow {
    std::string id;
    std::string ledger_id;
    std::string name;
    std::string account_type;
    std::optional<std::string> closed_at;
    std::optional<std::string> transfer_category_id;
    std::string created_at;
    std::string updated_at;

    friend bool operator==(const AccountRow&, const AccountRow&) = default;
};

// The account with `current_balance_minor` the sum of all its transactions (0 without any).
// NotFound "Account not found: {}"; a sum beyond 64 bits is a StorageError.
[[nodiscard]] Result<types::dto::AccountDto> get(Connection& db, std::string_view id);

// The account's stored columns alone, for checks of its type, ledger or closed state that
// need no balance. NotFound "Account not found: {}".
[[nodiscard]] Result<AccountRow> get_row(Connection& db, std::string_view id);

// Every account of the ledger, closed ones included, oldest first, each with its balance.
[[nodiscard]] Result<std::vector<types::dto::AccountDto>> list(Connection& db,
                                                               std::string_view ledger_id);

// Deletes the account row alone. NotFound "Account not found: {}"; rows that still reference
// it without a cascade (transactions, recurring rules) fail it with the foreign-key error.
[[nodiscard]] Result<void> remove(Connection& db, std::string_view id);

// Stores the record; its balance is not stored. A duplicate id or a ledger id that names no
// ledger is the database's StorageError.
[[nodiscard]] Result<void> insert(Connection& db, const types::dto::AccountDto& account);

// Rewrites the name, the closing time and updated_at of the record's row; the type, the
// transfer category and created_at stay. NotFound "Account not found: {}" when no row has the
// id.
[[nodiscard]] Result<void> update(Connection& db, const types::dto::AccountDto& account);

}  // namespace qm::db::repositories::accounts
