#pragma once

#include <string_view>

#include "db/sqlite.h"
#include "domain/transactions/transfers.h"
#include "errors.h"
#include "types/dto.h"
#include "types/inputs.h"

// Turning a regular row into a transfer pair and a transfer back into one regular row. A
// conversion never edits in place: the old rows are deleted and new ones inserted with fresh
// ids and creation times. Of the old rows' links and marks only recurring_occurrence_id is
// kept; import_id, cleared_at and reconciled_at of the new rows are null. Nothing here emits
// events.
namespace qm::domain::transactions {

// Replaces `row` (read by the caller) by the pair built from `input` alone inside the caller's
// transaction, and recomputes nothing: the caller recomputes the accounts and budget rows of the
// old row and of both new rows. The errors, in the order checked: NotFound "Transaction not
// found" for a row of another ledger; Validation "Automatically generated loan transactions
// cannot be converted", "Transaction is already a transfer", "Starting Balance cannot be
// converted to a transfer"; then those of build_transfer_transactions. Returns the pair as
// inserted.
[[nodiscard]] Result<domain::transactions::transfers::TransferResult>
convert_regular_to_transfer_in_tx(db::Connection& db, std::string_view ledger_id,
                                  const types::dto::TransactionDto& row,
                                  const types::dto::CreateTransferInput& input);

// convert_regular_to_transfer_in_tx on the row with the id (NotFound "Transaction not found: {}")
// in its own transaction, with the running balances of the three accounts and the budget rows
// of every row with a category and budget impact recomputed before the commit; both new rows
// read again after the commit. On any error nothing is changed.
[[nodiscard]] Result<domain::transactions::transfers::TransferResult> convert_regular_to_transfer(
    db::Connection& db, std::string_view ledger_id, std::string_view id,
    const types::dto::CreateTransferInput& input);

// Replaces either side of a transfer, and its counterpart when there is one, by one regular row
// in its own transaction, with recomputation; the new row read again after the commit. Fields
// absent from the input come from the converted side (its amount keeps its sign); category_id
// is required. The errors, all checked before any write, in this order: NotFound "Transaction
// not found: {}" / "Transaction not found"; Validation "Automatically generated loan
// transactions cannot be converted", "Transaction is not a transfer"; a counterpart read that
// fails otherwise than with NotFound; NotFound "Account not found: {}"; Validation "Account
// does not belong to this ledger", "Cannot convert transfer to a transaction on a closed
// account", "convert_to_regular requires category_id"; NotFound "Category not found: {}";
// Validation "Category does not belong to this ledger", "Payee is required", "Date is
// required", the date messages of validate_date_format. On any error nothing is changed.
[[nodiscard]] Result<types::dto::TransactionDto> convert_transfer_to_regular(
    db::Connection& db, std::string_view ledger_id, std::string_view id,
    const types::dto::UpdateTransactionInput& input);

}  // namespace qm::domain::transactions
