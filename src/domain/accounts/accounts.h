#pragma once

#include <cstdint>
#include <string_view>

#include "db/sqlite.h"
#include "domain/changes.h"
#include "errors.h"
#include "json/record.h"
#include "types/dto.h"
#include "types/inputs.h"

namespace qm::types::dto {

// What a permanent deletion of an account would remove.
struct AccountDeletionInfo {
    // Rows of the deletion set in the account itself.
    int64_t transaction_count = 0;
    // Rows of the deletion set in other accounts (the other sides of its transfers).
    int64_t paired_transaction_count = 0;
    // Recurring rules with the account as source or destination.
    int64_t recurring_rule_count = 0;

    friend bool operator==(const AccountDeletionInfo&, const AccountDeletionInfo&) = default;
};
QM_RECORD(AccountDeletionInfo, transaction_count, paired_transaction_count, recurring_rule_count)

}  // namespace qm::types::dto

// Accounts: creation with the opening row, renaming, closing and reopening, the deletion
// report and the deletion. The operations that take only an account id do not check a ledger.
// Every account returned carries its balance (the sum of all its rows).
namespace qm::domain::accounts {

// Validates the name ("Account name is required"), the type (AccountType's message) and the
// transfer category ("{type} accounts require a transfer_category_id", "{type} accounts must
// not have a transfer_category_id", "Transfer category must belong to the same ledger",
// "Transfer category must be a user category", "Transfer category must be visible") in this
// order before writing; then, in one transaction, inserts the account and its opening row with
// the recomputation the row needs. A ledger id that names no ledger is the database's
// foreign-key StorageError; a ledger without the needed system category is NotFound.
[[nodiscard]] Result<types::dto::AccountDto> create_account(
    db::Connection& db, std::string_view ledger_id, const types::dto::CreateAccountInput& input);

// The "Starting Balance" row of a new account, dated today, in "Available to Budget" with
// budget impact for cash and credit accounts and in "Asset Adjustment" without for loan and
// tracking accounts, with the running balance and budget rows it touches recomputed. Inside the
// creation transaction.
[[nodiscard]] Result<void> create_starting_balance_transaction(
    db::Connection& db, const types::dto::AccountDto& account, int64_t opening_balance_minor);

// Renames the account (trimmed; "Account name is required") and, when the name changed,
// rewrites the payee of every transfer row that names it or lies in it, in one transaction:
// a failure part-way leaves nothing changed. updated_at changes even when the name does not.
[[nodiscard]] Result<types::dto::AccountDto> update_account(
    db::Connection& db, std::string_view id, const types::dto::UpdateAccountInput& input);

// Closes the account and, for a loan account with interest settings, switches its interest off,
// both in one transaction. Conflict "Account is already closed".
[[nodiscard]] Result<types::dto::AccountDto> close_account(db::Connection& db, std::string_view id);

// Reopens the account; interest settings stay as they are. Conflict "Account is not closed".
[[nodiscard]] Result<types::dto::AccountDto> reopen_account(db::Connection& db,
                                                            std::string_view id);

// Reads only. NotFound "Account not found: {}".
[[nodiscard]] Result<types::dto::AccountDeletionInfo> account_deletion_info(db::Connection& db,
                                                                            std::string_view id);

// Permanently deletes the account, open or closed, with its recurring rules, every row of its
// deletion set (both halves of its transfers) and the statement-import journals that touched
// them, and recomputes the other accounts of those transfers and the touched categories' budget
// rows, all in one transaction: a failure leaves nothing changed. Validation "Cannot
// permanently delete this account because a transaction has an invalid date" before anything
// is written; NotFound "Account not found: {}".
[[nodiscard]] Result<void> delete_account(db::Connection& db, std::string_view id);

// What a created account changed: its balance, when it opened with an amount other than zero.
[[nodiscard]] ChangeRecord changes_of_created(const types::dto::AccountDto& account,
                                              const types::dto::CreateAccountInput& input);

}  // namespace qm::domain::accounts
