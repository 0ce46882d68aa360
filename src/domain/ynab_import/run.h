#pragma once

#include <string_view>

#include "db/sqlite.h"
#include "domain/ynab_import/records.h"
#include "errors.h"

namespace qm::domain::ynab_import {

// One recorded run: refuses a ledger that already had a successful run (ImportError), opens a
// "pending" ynab_imports entry outside the write-out's transaction, runs the write-out and marks
// the entry "success" (with the stats as JSON) or "failed" (with the error's display text, or
// the collected messages one per line). The write-out's outcome comes back unchanged.
[[nodiscard]] Result<YnabImportResult> execute_ynab_import(db::Connection& db,
                                                           std::string_view ledger_id,
                                                           const YnabImportData& data);

}  // namespace qm::domain::ynab_import
