#pragma once

#include <optional>
#include <string>

#include "commands/context.h"
#include "domain/imports/ynab/records.h"
#include "errors.h"

namespace qm::commands::imports {

// Reads the register export (and the plan export when a path is given) whole and parses them
// with the ledger's currency digits; "MDY" when no date format is sent. Writes nothing.
// ImportError "Failed to read register CSV: {}" / "Failed to read plan CSV: {}" for a file that
// cannot be read or is not UTF-8; the parsers' refusals; NotFound for the ledger.
[[nodiscard]] Result<domain::imports::ynab::YnabParseResponse> import_ynab_parse(
    Context& context, std::string ledger_id, std::string register_csv_path,
    std::optional<std::string> plan_csv_path, std::optional<std::string> date_format);

// The guarded, recorded YNAB import into a pending ledger; emits "import_complete" only when
// the result's success is true. Collected problems are a normal reply with success false.
[[nodiscard]] Result<domain::imports::ynab::YnabImportResult> import_ynab_execute(
    Context& context, domain::imports::ynab::YnabExecuteInput input);

}  // namespace qm::commands::imports
