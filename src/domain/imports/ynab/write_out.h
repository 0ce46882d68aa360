#pragma once

#include <string>
#include <string_view>

#include "db/repositories/accounts.h"
#include "db/sqlite.h"
#include "domain/imports/ynab/records.h"
#include "errors.h"
#include "types/enums.h"

namespace qm::domain::imports::ynab {

using types::enums::TransferCategorySource;

// The category id of one side: the Transfer system category, or the named account's transfer
// category (ImportError "Account '{}' is missing a transfer category" when it has none).
[[nodiscard]] Result<std::string> resolve_transfer_category(
    const db::repositories::accounts::AccountRow& from,
    const db::repositories::accounts::AccountRow& to, TransferCategorySource source,
    std::string_view system_transfer_category_id);

// Writes the reviewed export into the pending ledger in one database transaction. Problems with
// single items are collected and the run goes on; at the end any collected message rolls
// everything back (success false, zero counts, no months), otherwise the ledger's setup_status
// becomes "ready" (only if it still is "ynab_import_pending": ImportError "Budget setup state
// changed before the YNAB import could commit." otherwise) and the work commits. An error return
// is an abort: nothing was kept.
[[nodiscard]] Result<YnabImportResult> execute_ynab_import_inner(db::Connection& db,
                                                                 std::string_view ledger_id,
                                                                 const YnabImportData& data);

}  // namespace qm::domain::imports::ynab
