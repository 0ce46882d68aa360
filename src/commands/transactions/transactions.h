#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/context.h"
#include "errors.h"
#include "types/dto.h"
#include "types/inputs.h"

// The page commands that add, edit and delete single transaction rows.
namespace qm::commands::transactions {

// The (year, month) that names a row's budget event: the first two "-"-separated pieces of the
// date, each read as a signed 32-bit decimal (an optional sign, then digits), 0 when a piece is
// missing or does not read. Ranges are not checked ("2024" gives 2024, 0).
std::pair<int32_t, int32_t> year_month_from_date(std::string_view date);

// Adds the month of a row with budget impact to the months a command announces.
void add_budget_month(std::vector<std::pair<int32_t, int32_t>>& months,
                      const types::dto::TransactionDto& row);

// The other side of a transfer row, or none for a regular row or a missing counterpart. A
// failing read is an error, so that a change is never made without its announcement.
[[nodiscard]] Result<std::optional<types::dto::TransactionDto>> find_counterpart(
    db::Connection& db, const types::dto::TransactionDto& row);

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
