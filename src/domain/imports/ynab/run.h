#pragma once

#include <filesystem>
#include <string_view>

#include "db/sqlite.h"
#include "domain/changes.h"
#include "domain/imports/ynab/records.h"
#include "errors.h"

namespace qm::domain::imports::ynab {

// One recorded run: refuses a ledger that already had a successful run (ImportError), opens a
// "pending" ynab_imports entry outside the write-out's transaction, runs the write-out and marks
// the entry "success" (with the stats as JSON) or "failed" (with the error's display text, or
// the collected messages one per line). The write-out's outcome comes back unchanged.
[[nodiscard]] Result<YnabImportResult> execute_ynab_import(db::Connection& db,
                                                           std::string_view ledger_id,
                                                           const YnabImportData& data);

// The guarded YNAB import: the ledger must exist (NotFound "Ledger not found: {}"), still be
// "ynab_import_pending" and hold no accounts, user groups, user categories or budget rows
// (ImportError for each, nothing written); then a safety snapshot into `folder` and the
// recorded run.
[[nodiscard]] Result<YnabImportResult> ynab_import_with_snapshot(
    db::Connection& db, std::string_view ledger_id, const YnabImportData& data,
    const std::filesystem::path& folder);

// What an import changed: the months of its rows and budgets; nothing when it did not succeed.
[[nodiscard]] ChangeRecord changes_of(std::string_view ledger_id, const YnabImportResult& result);

}  // namespace qm::domain::imports::ynab
