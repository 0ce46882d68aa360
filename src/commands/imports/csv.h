#pragma once

#include <optional>
#include <string>

#include "commands/context.h"
#include "domain/imports/csv.h"
#include "errors.h"

// The bank CSV dialog's two commands. Both hold the state lock for the whole call; the import
// announces itself with "import_complete" while still holding it, before its reply.
namespace qm::commands::imports {

// Reads the file with the ledger's currency digits and shows at most 100 rows; writes nothing.
// NotFound "Ledger not found: {}" before the file is opened.
[[nodiscard]] Result<domain::imports::csv::CsvPreviewResult> import_csv_preview(
    Context& context, std::string ledger_id, std::string file_path,
    std::optional<std::string> date_format);

// Takes the safety snapshot into the backups folder, then imports; a failed import leaves the
// snapshot and sends nothing.
[[nodiscard]] Result<domain::imports::csv::CsvImportResult> import_csv_execute(
    Context& context, std::string ledger_id, std::string account_id, std::string file_path,
    std::optional<std::string> date_format);

}  // namespace qm::commands::imports
