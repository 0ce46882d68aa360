#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "errors.h"

// The record of YNAB import runs, one entry per run of a ledger.
namespace qm::db::repositories::ynab_imports {

// How many runs of the ledger succeeded.
[[nodiscard]] Result<int64_t> count_successes(Connection& db, std::string_view ledger_id);

// Opens the entry of a run as "pending", created and updated at `now`.
[[nodiscard]] Result<void> insert_pending(Connection& db, std::string_view id,
                                          std::string_view ledger_id, std::string_view now);

// Closes the entry with its status ("success" or "failed"), the stats text of a success or the
// message of a failure.
[[nodiscard]] Result<void> finish(Connection& db, std::string_view id, std::string_view status,
                                  const std::optional<std::string>& stats,
                                  const std::optional<std::string>& message, std::string_view now);

}  // namespace qm::db::repositories::ynab_imports
