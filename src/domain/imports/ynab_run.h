#pragma once

#include <filesystem>
#include <string_view>

#include "db/sqlite.h"
#include "domain/ynab_import/records.h"
#include "errors.h"

namespace qm::domain::imports {

// The guarded YNAB import: the ledger must exist (NotFound "Ledger not found: {}"), still be
// "ynab_import_pending" and hold no accounts, user groups, user categories or budget rows
// (ImportError for each, nothing written); then a safety snapshot into `folder` and the
// recorded run.
[[nodiscard]] Result<ynab_import::YnabImportResult> ynab_import_with_snapshot(
    db::Connection& db, std::string_view ledger_id, const ynab_import::YnabImportData& data,
    const std::filesystem::path& folder);

}  // namespace qm::domain::imports
