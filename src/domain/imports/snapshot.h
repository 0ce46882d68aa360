#pragma once

// The safety snapshot that imports, import reverts and the assistant's batch edits take before
// they write: an ordinary backup archive in the backups folder, labelled with the ledger's name,
// so it appears in the backup list and can be restored like any other.

#include <filesystem>
#include <string_view>

#include "db/sqlite.h"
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

}  // namespace qm::domain::imports
