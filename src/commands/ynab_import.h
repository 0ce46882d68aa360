#pragma once

#include <optional>
#include <string>

#include "commands/context.h"
#include "domain/ynab_import/records.h"
#include "errors.h"

namespace qm::commands::imports {

// Reads the register export (and the plan export when a path is given) whole and parses them
// with the ledger's currency digits; "MDY" when no date format is sent. Writes nothing.
// ImportError "Failed to read register CSV: {}" / "Failed to read plan CSV: {}" for a file that
// cannot be read or is not UTF-8; the parsers' refusals; NotFound for the ledger.
[[nodiscard]] Result<domain::ynab_import::YnabParseResponse> import_ynab_parse(
    Context& context, std::string ledger_id, std::string register_csv_path,
    std::optional<std::string> plan_csv_path, std::optional<std::string> date_format);

// The guarded, recorded YNAB import into a pending ledger; emits "import_complete" only when
// the result's success is true. Collected problems are a normal reply with success false.
[[nodiscard]] Result<domain::ynab_import::YnabImportResult> import_ynab_execute(
    Context& context, domain::ynab_import::YnabExecuteInput input);

}  // namespace qm::commands::imports
