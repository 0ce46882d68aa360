#pragma once

#include <string>

#include "commands/context.h"
#include "errors.h"
#include "types/dto.h"
#include "types/inputs.h"

// The page commands that add, edit and delete single transaction rows.
namespace qm::commands::transactions {

// Creates a regular row; emits "running_balances_updated" for its account, "transaction_created"
// and, when the row has budget impact, "budgets_updated" for its month.
[[nodiscard]] Result<types::dto::TransactionDto> transaction_create_regular(
    Context& context, std::string ledger_id, types::dto::CreateTransactionInput input);

// Edits one row (regular, or one side of a transfer, whose counterpart follows). Announces the
// old and new accounts, the row, and the old and new months where the row had budget impact;
// for a transfer side the counterpart's account, row and months as well.
[[nodiscard]] Result<types::dto::TransactionDto> transaction_update_regular(
    Context& context, std::string ledger_id, std::string id,
    types::dto::UpdateTransactionInput input);

// Deletes a row and, for a transfer, its counterpart; emits "transaction_deleted" for each, then
// the accounts and the months of the rows that had budget impact.
[[nodiscard]] Result<void> transaction_delete(Context& context, std::string ledger_id,
                                              std::string id);

}  // namespace qm::commands::transactions
