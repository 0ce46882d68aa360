#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "errors.h"
#include "json/record.h"
#include "types/dto.h"

namespace qm::domain::transactions {

struct BulkDeleteResult {
    // Requested rows deleted.
    int64_t deleted_count = 0;
    // Transfer counterparts deleted because their partner was requested.
    int64_t paired_deleted_count = 0;
    int64_t total_deleted = 0;

    friend bool operator==(const BulkDeleteResult&, const BulkDeleteResult&) = default;
};
QM_RECORD(BulkDeleteResult, deleted_count, paired_deleted_count, total_deleted)

struct BulkUpdateResultDto {
    // The length of updated_transactions.
    int64_t success_count = 0;
    std::vector<types::dto::TransactionDto> updated_transactions;

    friend bool operator==(const BulkUpdateResultDto&, const BulkUpdateResultDto&) = default;
};
QM_RECORD(BulkUpdateResultDto, success_count, updated_transactions)

struct BulkDeleteOutcome {
    BulkDeleteResult counts;
    // Every deleted row as read before the deletion; a counterpart comes directly before the
    // requested row that brought it in.
    std::vector<types::dto::TransactionDto> deleted_rows;
};

struct BulkUpdateOutcome {
    BulkUpdateResultDto result;
    // The row before its change, one per entry of result.updated_transactions, same order.
    std::vector<types::dto::TransactionDto> previous_rows;
};

// The changes of bulk_update; an absent field leaves the rows' value unchanged.
struct BulkChanges {
    std::optional<std::string_view> category_id;
    std::optional<std::string_view> account_id;
    std::optional<std::string_view> payee;
    std::optional<std::string_view> memo;
};

// Deletes the requested rows of the ledger, each transfer row with its counterpart, in one
// database transaction, then recomputes each touched account once from its earliest deleted
// date and each touched category once from its earliest month. Passed over without a count:
// repeated ids, ids whose row cannot be read, rows of another ledger and generated loan-interest
// rows; cleared, reconciled and opening rows are deleted. A counterpart lookup that fails other
// than by NotFound, and any failed deletion or recomputation, fails the call and nothing
// changes.
[[nodiscard]] Result<BulkDeleteOutcome> bulk_delete_rows(db::Connection& db,
                                                         std::string_view ledger_id,
                                                         std::span<const std::string> ids);

// bulk_delete_rows without the rows.
[[nodiscard]] Result<BulkDeleteResult> bulk_delete(db::Connection& db, std::string_view ledger_id,
                                                   std::span<const std::string> ids);

// Applies the changes to each requested row in the given order, in one database transaction
// (a repeated id is changed and listed again). Passed over: rows of another ledger, generated
// loan-interest rows, transfer rows when a category or account is given, opening rows when a
// category, account or payee is given, and rows whose new category is of another ledger or whose
// new account is of another ledger or closed. A blank payee leaves the payee; the memo is taken
// as given. Every row not passed over gets a new updated_at and, when regular, its budget impact
// anew. Running balances are recomputed only for moved rows (old and new account), budget rows
// for the old and new categories, each account and category once after all rows are written;
// the listed rows are re-read afterwards. Errors end the call with nothing changed: NotFound
// "Transaction not found: {}", "Category not found: {}", "Account not found: {}" (a category or
// account is read only when a row reaches its step), and recomputation failures.
[[nodiscard]] Result<BulkUpdateOutcome> bulk_update_rows(db::Connection& db,
                                                         std::string_view ledger_id,
                                                         std::span<const std::string> ids,
                                                         const BulkChanges& changes);

// bulk_update_rows without the previous rows.
[[nodiscard]] Result<BulkUpdateResultDto> bulk_update(db::Connection& db,
                                                      std::string_view ledger_id,
                                                      std::span<const std::string> ids,
                                                      const BulkChanges& changes);

// Replaces one regular row by a transfer of its absolute amount between its account and
// `to_account_id`, in one database transaction (a savepoint inside the caller's): the deletion
// of delete_transaction, then the creation of create_transfer, with their checks and
// recomputations. The money keeps its direction: a row out of its account (negative) becomes a
// transfer from that account to the target, a row into it (positive) a transfer from the target
// into it, so the row's account keeps its balance. A zero row is taken as out of its account and
// meets the transfer's "Amount must be positive". Validation "Transfer amount is out of range"
// for the smallest 64-bit amount. On any error the row stays as it was.
[[nodiscard]] Result<types::dto::TransferResultDto> replace_with_transfer(
    db::Connection& db, std::string_view ledger_id, const types::dto::TransactionDto& row,
    std::string_view to_account_id);

}  // namespace qm::domain::transactions
