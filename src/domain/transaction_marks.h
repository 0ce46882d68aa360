#pragma once

#include <string_view>

#include "db/sqlite.h"
#include "errors.h"
#include "types/dto.h"

namespace qm::domain::transactions {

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

}  // namespace qm::domain::transactions
