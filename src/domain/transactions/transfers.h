#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/repositories/accounts.h"
#include "db/sqlite.h"
#include "errors.h"
#include "types/dto.h"
#include "types/enums.h"
#include "types/inputs.h"

namespace qm::domain::transactions::transfers {

// The two rows of a transfer pair.
using TransferResult = types::dto::TransferResultDto;

using types::enums::TransferCategorySource;

// Checks the input and builds both rows (outflow first) with fresh ids, one timestamp and the
// categories, budget impacts and payees of the transfer type; writes nothing. The errors, in
// the order checked: NotFound "Account not found: {}"; Validation "Accounts must belong to this
// ledger", "Amount must be positive", "Cannot transfer to the same account", "Cannot transfer
// from closed account", "Cannot transfer to closed account", "Date is required", "Invalid date
// format: '{}'. Expected YYYY-MM-DD", the account-type refusal; then those of
// validate_category_source for the outflow and the inflow row; then NotFound "System category
// 'transfer' not found for ledger {}".
[[nodiscard]] Result<TransferResult> build_transfer_transactions(
    db::Connection& db, std::string_view ledger_id, const types::dto::CreateTransferInput& input);

// Nothing to check for SystemTransfer. Otherwise the chosen account needs a transfer category
// (Validation "{type} account '{name}' must have a transfer category") that exists (NotFound
// "Category not found: {}") and belongs to the ledger (Validation "Transfer category does not
// belong to this ledger").
[[nodiscard]] Result<void> validate_category_source(
    db::Connection& db, std::string_view ledger_id,
    const db::repositories::accounts::AccountRow& from,
    const db::repositories::accounts::AccountRow& to, TransferCategorySource source);

// The category id of a row whose source passed validate_category_source.
std::string resolve_category(const db::repositories::accounts::AccountRow& from,
                             const db::repositories::accounts::AccountRow& to,
                             TransferCategorySource source,
                             std::string_view system_transfer_category_id);

// Checks and inserts both rows inside the caller's transaction; recomputes nothing. Returns the
// rows as built (not re-read).
[[nodiscard]] Result<TransferResult> insert_transfer(
    db::Connection& db, std::string_view ledger_id, const types::dto::CreateTransferInput& input,
    std::optional<std::string_view> recurring_occurrence_id);

// A transfer in its own transaction, with recomputation; both rows read again after the commit.
[[nodiscard]] Result<TransferResult> create_transfer(db::Connection& db, std::string_view ledger_id,
                                                     const types::dto::CreateTransferInput& input);

}  // namespace qm::domain::transactions::transfers
