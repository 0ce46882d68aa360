#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "domain/transactions/bulk.h"
#include "errors.h"
#include "types/dto.h"

namespace qm::domain::transactions {

// The rows that one reconciliation locked, in the order date, created_at, id.
struct ReconcileResult {
    int64_t locked_count = 0;
    std::vector<types::dto::TransactionDto> transactions;
};

// Sets (true) or removes (false) the cleared mark of one row with one UPDATE and returns the
// row re-read; marking a cleared row again gives it a new cleared_at. Only the named row
// changes, never a transfer counterpart. Errors, in the order tested: NotFound "Transaction not
// found: {}"; NotFound "Transaction not found" for a row of another ledger; Validation
// "Automatically generated loan transactions cannot be cleared"; Validation "Reconciled
// transactions cannot be marked uncleared" (also when marking cleared).
[[nodiscard]] Result<types::dto::TransactionDto> set_cleared(db::Connection& db,
                                                             std::string_view ledger_id,
                                                             std::string_view transaction_id,
                                                             bool cleared);

// Marks the rows cleared in the given order, in one database transaction, with one timestamp;
// a row already cleared keeps its cleared_at but still takes the new updated_at and is listed.
// Missing ids, rows of another ledger, reconciled rows and loan-interest rows are passed over
// silently; a repeated id is listed once per occurrence. Never removes a mark. Only database
// errors fail it, and then nothing is written.
[[nodiscard]] Result<BulkUpdateResultDto> bulk_set_cleared(
    db::Connection& db, std::string_view ledger_id, std::span<const std::string> transaction_ids);

// Locks every cleared, unlocked row of the ledger (of the account, when given) that no
// loan-interest posting generated, all with one timestamp as reconciled_at and updated_at, in
// one database transaction, and returns the rows re-read. The account is checked before
// anything is written: NotFound "Account not found: {}", Validation "Account does not belong to
// this ledger".
[[nodiscard]] Result<ReconcileResult> reconcile_cleared(db::Connection& db,
                                                        std::string_view ledger_id,
                                                        std::optional<std::string_view> account_id);

}  // namespace qm::domain::transactions
