#pragma once

#include <string>
#include <vector>

#include "commands/context.h"
#include "domain/transactions/bulk.h"
#include "errors.h"
#include "types/dto.h"
#include "types/inputs.h"

// The page commands that act on a selection of rows of one ledger. Besides the errors named,
// each fails with Internal "poisoned lock: another task failed inside" for a poisoned lock.
namespace qm::commands::transactions {

// Deletes the selection (domain::transactions::bulk_delete, its errors unchanged). Emits
// "transaction_deleted" for every deleted row (a counterpart before the selected row that
// brought it in), then "running_balances_updated" per account of those rows and
// "budgets_updated" per month of those with budget impact; nothing on an error.
[[nodiscard]] Result<domain::transactions::BulkDeleteResult> transaction_bulk_delete(
    Context& context, std::string ledger_id, std::vector<std::string> transaction_ids);

// Changes the selection (domain::transactions::bulk_update, its errors unchanged). Emits
// "transaction_updated" per listed row, then "running_balances_updated" per account the rows
// have after the change, then "budgets_updated" per month of a listed row that has or had
// budget impact; nothing on an error.
[[nodiscard]] Result<domain::transactions::BulkUpdateResultDto> transaction_bulk_update(
    Context& context, std::string ledger_id, types::dto::BulkTransactionUpdateInput input);

// Replaces each regular row of the selection, in request order, by a transfer between its
// account and `to_account_id` (domain::transactions::replace_with_transfer), one database
// transaction per row; missing rows, rows of another ledger and transfer rows are passed over.
// After each row's commit emits "transaction_deleted" (the old row) and "transaction_created"
// for the outflow and then the inflow row. The first failing row ends the command with its
// error: the rows before it stay converted, their row events stay sent, and nothing more is
// emitted. Otherwise emits "running_balances_updated" per touched account and
// "budgets_updated" per touched month and returns one result per converted row.
[[nodiscard]] Result<std::vector<types::dto::TransferResultDto>> transaction_bulk_make_transfer(
    Context& context, std::string ledger_id, std::vector<std::string> transaction_ids,
    std::string to_account_id);

}  // namespace qm::commands::transactions
