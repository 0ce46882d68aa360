#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "errors.h"
#include "types/dto.h"
#include "types/inputs.h"

namespace qm::domain::transfers {

// The two rows of a transfer pair.
using TransferResult = types::dto::TransferResultDto;

// Checks and inserts both rows inside the caller's transaction; recomputes nothing. Returns the
// rows as built (not re-read).
[[nodiscard]] Result<TransferResult> insert_transfer(
    db::Connection& db, std::string_view ledger_id, const types::dto::CreateTransferInput& input,
    std::optional<std::string_view> recurring_occurrence_id);

// A transfer in its own transaction, with recomputation; both rows read again after the commit.
[[nodiscard]] Result<TransferResult> create_transfer(db::Connection& db, std::string_view ledger_id,
                                                     const types::dto::CreateTransferInput& input);

}  // namespace qm::domain::transfers
