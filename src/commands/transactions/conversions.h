#pragma once

#include <string>

#include "commands/context.h"
#include "errors.h"
#include "types/dto.h"
#include "types/inputs.h"

// Besides the errors named, each command fails with Internal "poisoned lock: another task failed
// inside" for a poisoned lock; a failed command has changed nothing and emits nothing.
namespace qm::commands::transactions {

// Replaces the regular row `id` by a transfer pair built from the input alone. Refuses, before
// the conversion, the error of reading the row, NotFound "Transaction not found" for a row of
// another ledger and Validation "Transaction is already a transfer"; then the errors of
// domain::transactions::convert_regular_to_transfer unchanged. Emits "transaction_deleted" for
// `id`, "transaction_created" for the outflow and then the inflow row, "running_balances_updated"
// for the old and both new accounts and "budgets_updated" for the month of each of the three
// rows that has budget impact.
[[nodiscard]] Result<types::dto::TransferResultDto> transaction_convert_to_transfer(
    Context& context, std::string ledger_id, std::string id, types::dto::CreateTransferInput input);

// Replaces either side of a transfer (and its counterpart) by one regular row. Refuses, before
// the conversion, the error of reading the row, NotFound "Transaction not found" for a row of
// another ledger, Validation "Transaction is not a transfer" and a counterpart read that fails
// otherwise than with NotFound; then the errors of domain::transactions::
// convert_transfer_to_regular unchanged. Emits "transaction_deleted" for `id` and then for the
// counterpart when there was one, "transaction_created" for the new row, then the accounts and
// the budget months of the old rows and the new one.
[[nodiscard]] Result<types::dto::TransactionDto> transaction_convert_to_regular(
    Context& context, std::string ledger_id, std::string id,
    types::dto::UpdateTransactionInput input);

}  // namespace qm::commands::transactions
