#pragma once

#include <optional>
#include <string>

#include "commands/context.h"
#include "errors.h"
#include "json/record.h"
#include "types/dto.h"
#include "types/inputs.h"

// Besides the errors named, each command fails with Internal "poisoned lock: another task failed
// inside" for a poisoned lock; a failed command emits nothing.
namespace qm::commands::transactions {

// Creates the pair (domain::transactions::transfers::create_transfer, its errors unchanged), then
// emits "running_balances_updated" for the outflow and then the inflow account,
// "transaction_created" for the outflow and then the inflow row, and one "budgets_updated" for the
// transfer's month when either row has budget impact.
[[nodiscard]] Result<types::dto::TransferResultDto> transaction_create_transfer(
    Context& context, std::string ledger_id, types::dto::CreateTransferInput input);

// Edits one row and lets update_transaction carry amount, date and memo to its counterpart.
// NotFound "Transaction not found: {}" before any change when the id names no row; the errors of
// update_transaction unchanged; a counterpart lookup that fails otherwise than with NotFound
// fails the command. Announces every account and budget month of the old and new row and of the
// old and new counterpart, and "transaction_updated" for the row and then its counterpart.
[[nodiscard]] Result<types::dto::TransferUpdateResultDto> transaction_update_transfer(
    Context& context, std::string ledger_id, std::string id,
    types::dto::UpdateTransactionInput input);

// domain::transactions::set_cleared (its errors unchanged), then "transaction_updated" alone:
// the mark enters neither running balances nor budget rows.
[[nodiscard]] Result<types::dto::TransactionDto> transaction_set_cleared(Context& context,
                                                                         std::string ledger_id,
                                                                         std::string id,
                                                                         bool cleared);

}  // namespace qm::commands::transactions
