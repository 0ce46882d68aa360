#pragma once

// The safety snapshot that imports, import reverts and the assistant's batch edits take before
// they write: an ordinary backup archive in the backups folder, labelled with the ledger's name,
// so it appears in the backup list and can be restored like any other.

#include <filesystem>
#include <string_view>

#include "db/sqlite.h"
#include "domain/imports/statement.h"
#include "errors.h"

namespace qm::domain::imports {

// The data folder's "backups", created when missing. StorageError
// "Failed to create backups dir: {}", or the data folder's own failure.
[[nodiscard]] Result<std::filesystem::path> default_snapshot_dir();

// Writes a backup of the whole database into `folder` labelled with the ledger's name; the
// archive's path is not returned (it is never reported to the assistant). NotFound
// "Ledger not found: {}" before anything is written; the backup's own failures otherwise.
[[nodiscard]] Result<void> snapshot_before_import(db::Connection& db, std::string_view ledger_id,
                                                  const std::filesystem::path& folder);

// The assistant's statement import behind its safety snapshot. A dry run is run as asked and
// takes no snapshot. A committing call first runs the same input as a dry run (its failure is
// returned), refuses with WarningsUnacknowledged when rows carry warnings and the input does
// not acknowledge them, takes the snapshot into `folder` (its failure is an App error), and then
// runs the input for real.
[[nodiscard]] domain::imports::statement::ImportResult<
    domain::imports::statement::StatementImportResult>
statement_import_with_snapshot(db::Connection& db, std::string_view ledger_id,
                               domain::imports::statement::StatementImportInput input,
                               const std::filesystem::path& folder);

}  // namespace qm::domain::imports
