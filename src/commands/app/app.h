#pragma once

#include <optional>
#include <string>

#include "commands/context.h"
#include "domain/app/backup/backup.h"
#include "errors.h"
#include "types/app_dto.h"

// The shell's own page commands and the commands on the stored data as a whole (backup, restore,
// reset, export). None emits an event; the page reads again after each of them.
namespace qm::commands::app {

// The data folder (created when missing) and the paths derived from it; creates "backups" and
// then "exports" in it. StorageError from get_data_dir unchanged, then
// "Failed to create backup dir: {}" (exports is then not tried) or
// "Failed to create export dir: {}".
[[nodiscard]] Result<types::dto::StoragePathsDto> app_get_storage_paths(Context& context);

// Version, environment and identifier with the data folder and database path; the same work
// and errors as app_get_storage_paths.
[[nodiscard]] Result<types::dto::AppInfoDto> app_get_info(Context& context);

// The file-picker service's next path; none without a service. Never fails.
[[nodiscard]] Result<std::optional<std::string>> app_next_picked_file(Context& context);

// The update status from the service of the current mode (chosen anew at every call). Never
// fails: problems are an "error" status.
[[nodiscard]] Result<types::dto::AppUpdateStatusDto> app_check_for_updates(Context& context);

// ---- The stored data as a whole. Each of these but the list holds the state lock throughout.

// Writes a backup archive into the backups folder, labelled `ledger_name` unchanged (an empty
// text stays empty) or "Quillmarsh" when absent.
[[nodiscard]] Result<domain::app::backup::BackupResult> app_backup_now(
    Context& context, std::optional<std::string> ledger_name);

// The archives in the backups folder, newest first; reads files only, without the lock.
[[nodiscard]] Result<std::vector<domain::app::backup::BackupInfo>> app_list_backups(
    Context& context);

// Replaces the live database with the archive's; later commands use the new connection. On
// failure the previous database stays (or is put back) and stays live.
[[nodiscard]] Result<void> app_restore_from_backup(Context& context, std::string backup_path);

// Starts again with an empty, fully migrated database; backups, exports and the assistant's
// files stay. The old connection is closed for real (WAL checkpointed) before any file is
// deleted, and the -wal and -shm files go before the database file, so a failure part-way never
// leaves a stale log beside a new database. StorageError "Failed to open temp connection: {}",
// "Failed to close database: {}" (nothing deleted), "Failed to delete {}: {}".
[[nodiscard]] Result<void> app_reset_local_data(Context& context);

// `export_dir` unchanged when given; otherwise the data folder's "exports", created when missing
// (StorageError "Failed to create export dir: {}").
[[nodiscard]] Result<std::filesystem::path> resolve_export_dir(
    const std::optional<std::string>& export_dir);

// One ledger's data as a ZIP of CSV files; the archive's path.
[[nodiscard]] Result<std::string> app_export_data(Context& context, std::string ledger_id,
                                                  std::optional<std::string> export_dir);

// One ledger's transactions as one CSV file; the file's path.
[[nodiscard]] Result<std::string> app_export_transactions_csv(
    Context& context, std::string ledger_id, std::optional<std::string> export_dir);

}  // namespace qm::commands::app
