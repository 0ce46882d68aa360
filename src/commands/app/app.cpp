/*
 * Carries out the page's commands on the program and its data as a whole: paths, version, updates,
 * backups, restore, reset and exports. Commands that use the database take the state lock and keep
 * it until they return, so no other holder of the lock sees a half-finished restore or reset.
 * Restore and reset can exchange the connection inside the state, which is why they handle its
 * failure cases here, while the others pass on what the domain code returns.
 */
#include "commands/app/app.h"

#include <filesystem>

#include <fmt/format.h>

#include "app_env.h"
#include "db/connection.h"
#include "domain/app/backup/backup.h"
#include "domain/app/updates.h"
#include "files/private_files.h"
#include "services/native_services.h"
#include "types/text.h"

namespace qm::commands::app {
namespace {

// The data folder's text with one component appended, without doubling a trailing "/".
std::string join(const std::string& dir, std::string_view component) {
    std::string out = dir;
    if (out.empty() || out.back() != '/') out += '/';
    out += component;
    return out;
}

}  // namespace

Result<types::dto::StoragePathsDto> app_get_storage_paths(Context&) {
    QM_TRY_ASSIGN(std::filesystem::path dir, db::connection::get_data_dir());
    QM_TRY(files::create_private_dir(dir / "backups", "Failed to create backup dir"));
    QM_TRY(files::create_private_dir(dir / "exports", "Failed to create export dir"));
    // The text is for display and for the paths returned below; the folders above were created
    // from the path itself.
    std::string dir_text = text::path_text(dir);
    return types::dto::StoragePathsDto{
        .environment = app_env::current_environment(),
        .data_dir = dir_text,
        .db_path = join(dir_text, db::connection::database_file_name),
        .backup_dir = join(dir_text, "backups"),
        .export_dir = join(dir_text, "exports"),
    };
}

Result<types::dto::AppInfoDto> app_get_info(Context& context) {
    // Runs the whole storage path command, including the creation of its folders, and takes over
    // two of its strings.
    QM_TRY_ASSIGN(types::dto::StoragePathsDto paths, app_get_storage_paths(context));
    return types::dto::AppInfoDto{
        .version = domain::app::updates::current_version,
        .environment = app_env::current_environment(),
        .identifier = app_env::app_identifier(),
        .data_dir = std::move(paths.data_dir),
        .db_path = std::move(paths.db_path),
    };
}

Result<std::optional<std::string>> app_next_picked_file(Context& context) {
    if (context.picker == nullptr) return std::optional<std::string>{};
    return context.picker->next_picked_file();
}

Result<types::dto::AppUpdateStatusDto> app_check_for_updates(Context&) {
    return services::native_services::update_service()->check_for_updates();
}

Result<domain::app::backup::BackupResult> app_backup_now(Context& context,
                                                         std::optional<std::string> ledger_name) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    QM_TRY_ASSIGN(std::filesystem::path folder, domain::app::backup::backups_dir());
    // The label is a view into the argument, which lives until this call returns. A missing name
    // falls back to the default label.
    return domain::app::backup::create_backup_at(
        lock.db(),
        ledger_name ? std::string_view(*ledger_name) : domain::app::backup::default_label, folder);
}

Result<std::vector<domain::app::backup::BackupInfo>> app_list_backups(Context&) {
    // Takes no lock, as it does not use the open database.
    return domain::app::backup::list_backups();
}

Result<void> app_restore_from_backup(Context& context, std::string backup_path) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    auto restored = domain::app::backup::restore_backup(lock.db(), backup_path);
    // A recovery that could open no database leaves the empty stand-in: later commands say why
    // until the database opens again.
    if (!restored && !db::connection::holds_database_file(lock.db())) {
        // Stores the reason together with a way to open the default database, so the state can try
        // again later. A failed restore that still left a database file open skips this, and
        // commands go on with that database.
        lock.mark_unavailable(restored.error().message,
                              [] { return db::connection::open_default_connection(); });
    }
    return restored;
}

// Swaps an in-memory database into the state, closes the real one, deletes its files and opens a
// new one in its place. The order matters: the files may go only once the old connection has been
// closed and its log written back.
Result<void> app_reset_local_data(Context& context) {
    QM_TRY_ASSIGN(std::filesystem::path dir, db::connection::get_data_dir());
    const std::filesystem::path database = dir / db::connection::database_file_name;
    std::filesystem::path wal = database, shm = database;
    // Appended with += because "/" would add a path component; SQLite names these files by adding
    // the suffix to the database's own file name.
    wal += "-wal";
    shm += "-shm";

    QM_TRY_ASSIGN(auto lock, context.state.lock());
    // The state must hold some connection while the real one is closed. This one is opened first,
    // so a failure here leaves everything as it was.
    auto memory = db::Connection::open(":memory:");
    if (!memory) {
        return fail(ErrorKind::StorageError,
                    fmt::format("Failed to open temp connection: {}", memory.error().message));
    }
    db::Connection old = lock.replace(std::move(*memory));
    if (auto closed = db::connection::close_checkpointed(old); !closed) {
        // Nothing has been deleted yet, so putting the old connection back undoes the swap.
        lock.replace(std::move(old));
        return fail(closed.error());
    }
    // The log and the shared memory first: a database file left without them is whole (the log
    // was checkpointed into it), a log left beside a new database would be replayed into it.
    for (const std::filesystem::path& file : {wal, shm, database}) {
        std::error_code ec;
        // Looks at the entry itself without following a link, so a link is removed and its target
        // stays.
        auto status = std::filesystem::symlink_status(file, ec);
        if (ec || !std::filesystem::exists(status)) continue;
        std::filesystem::remove(file, ec);
        if (ec) {
            return fail(ErrorKind::StorageError, fmt::format("Failed to delete {}: {}",
                                                             text::path_text(file), ec.message()));
        }
    }
    QM_TRY_ASSIGN(db::Connection fresh, db::connection::open_default_connection());
    // The in-memory connection that this returns is dropped.
    lock.replace(std::move(fresh));
    return {};
}

// A folder named by the caller is used as given and not created here; only the default "exports"
// folder is created when missing.
Result<std::filesystem::path> resolve_export_dir(const std::optional<std::string>& export_dir) {
    if (export_dir) return std::filesystem::path(*export_dir);
    QM_TRY_ASSIGN(std::filesystem::path dir, db::connection::get_data_dir());
    std::filesystem::path exports = dir / "exports";
    QM_TRY(files::create_private_dir(exports, "Failed to create export dir"));
    return exports;
}

Result<std::string> app_export_data(Context& context, std::string ledger_id,
                                    std::optional<std::string> export_dir) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    // Resolved after the lock is taken, so a command refused by the lock creates no folder.
    QM_TRY_ASSIGN(std::filesystem::path folder, resolve_export_dir(export_dir));
    return domain::app::backup::export_data(lock.db(), ledger_id, folder);
}

Result<std::string> app_export_transactions_csv(Context& context, std::string ledger_id,
                                                std::optional<std::string> export_dir) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    QM_TRY_ASSIGN(std::filesystem::path folder, resolve_export_dir(export_dir));
    // Differs from app_export_data only in the writer it calls; lock and folder are handled alike.
    return domain::app::backup::export_transactions_csv_file(lock.db(), ledger_id, folder);
}

}  // namespace qm::commands::app
