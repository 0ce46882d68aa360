#pragma once

// The transaction writes as the page makes them, each with what it changed: the rows, the
// accounts whose running balances moved and the budget months whose figures moved. The checks
// and the recomputations are those of the writes they call.

#include <string>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "db/sqlite.h"
#include "domain/changes.h"
#include "domain/transactions/bulk.h"
#include "domain/transactions/clearing.h"
#include "errors.h"
#include "types/dto.h"
#include "types/inputs.h"

namespace qm::domain::transactions::recorded {

// A new regular row: its account, the row, and its month when it counts in the budget.
[[nodiscard]] Result<Changed<types::dto::TransactionDto>> create(
    db::Connection& db, std::string_view ledger_id,
    const types::dto::CreateTransactionInput& input);

// One row edited (regular, or one side of a transfer, whose counterpart follows): the old and
// new accounts and months of the row and of its counterpart, the row and the counterpart.
[[nodiscard]] Result<Changed<types::dto::TransferUpdateResultDto>> update(
    db::Connection& db, std::string_view ledger_id, std::string_view id,
    const types::dto::UpdateTransactionInput& input);

// A row deleted with its counterpart: the deletions first, then both accounts and months.
[[nodiscard]] Result<Changed<std::monostate>> remove(db::Connection& db, std::string_view ledger_id,
                                                     std::string_view id);

// A transfer created: both accounts, both rows, the outflow's month when either side counts.
[[nodiscard]] Result<Changed<types::dto::TransferResultDto>> create_transfer(
    db::Connection& db, std::string_view ledger_id, const types::dto::CreateTransferInput& input);

// One row's cleared mark: the row only.
[[nodiscard]] Result<Changed<types::dto::TransactionDto>> set_cleared(db::Connection& db,
                                                                      std::string_view ledger_id,
                                                                      std::string_view id,
                                                                      bool cleared);

[[nodiscard]] Result<Changed<BulkUpdateResultDto>> bulk_set_cleared(
    db::Connection& db, std::string_view ledger_id, std::span<const std::string> ids);

[[nodiscard]] Result<Changed<ReconcileResult>> reconcile_cleared(
    db::Connection& db, std::string_view ledger_id, std::optional<std::string_view> account_id);

// The gathered rows' deletions, then their accounts and months.
[[nodiscard]] Result<Changed<BulkDeleteResult>> bulk_delete(db::Connection& db,
                                                            std::string_view ledger_id,
                                                            std::span<const std::string> ids);

// The rows edited, then their accounts and the months of rows that count, or counted, in the
// budget.
[[nodiscard]] Result<Changed<BulkUpdateResultDto>> bulk_update(db::Connection& db,
                                                               std::string_view ledger_id,
                                                               std::span<const std::string> ids,
                                                               const BulkChanges& changes);

// Each row replaced by a transfer in a database transaction of its own. `changes` grows as the
// rows commit, so that what was committed before a failure is still announced.
[[nodiscard]] Result<std::vector<types::dto::TransferResultDto>> bulk_make_transfer(
    db::Connection& db, std::string_view ledger_id, std::span<const std::string> ids,
    std::string_view to_account_id, ChangeRecord& changes);

// A regular row replaced by a transfer: the deletion, the two new rows, then the accounts and
// months. Validation "Transaction is already a transfer"; NotFound "Transaction not found" for
// a row of another ledger.
[[nodiscard]] Result<Changed<types::dto::TransferResultDto>> convert_to_transfer(
    db::Connection& db, std::string_view ledger_id, std::string_view id,
    const types::dto::CreateTransferInput& input);

// A transfer replaced by one regular row: both deletions, the new row, then the accounts and
// months. Validation "Transaction is not a transfer".
[[nodiscard]] Result<Changed<types::dto::TransactionDto>> convert_to_regular(
    db::Connection& db, std::string_view ledger_id, std::string_view id,
    const types::dto::UpdateTransactionInput& input);

}  // namespace qm::domain::transactions::recorded
