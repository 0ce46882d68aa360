#include "db/connection.h"

#include "app_env.h"
#include "db/migrations.h"
#include "files/private_files.h"

namespace qm::db::connection {

Result<std::filesystem::path> get_data_dir() {
    std::filesystem::path dir;
    if (auto override_dir = app_env::test_data_dir_override()) {
        dir = *override_dir;
    } else {
        std::filesystem::path base = ".";
        if (auto home = app_env::read_env("HOME")) {
            base = std::filesystem::path(*home) / "Library" / "Application Support";
        }
        dir = base / app_env::data_dir_name();
    }
    QM_TRY(files::create_private_dir(dir, "Failed to create data directory"));
    return dir;
}

Result<Connection> open_connection(const std::filesystem::path& path) {
    // ":memory:", "" (a temporary database) and URIs name no file of ours to prepare.
    const std::string& text = path.native();
    if (!text.empty() && !text.starts_with(':') && !text.starts_with("file:")) {
        QM_TRY(files::prepare_private_database(path));
    }
    QM_TRY_ASSIGN(Connection db, Connection::open(path.string()));
    sqlite3_busy_timeout(db.handle(), busy_timeout_ms);
    auto configured = db.execute_batch(
        "PRAGMA foreign_keys = ON;"
        "PRAGMA journal_mode = WAL;"
        "PRAGMA synchronous = NORMAL;"
        // A large ledger's file is far beyond the default 2 MiB cache; 64 MiB keeps the hot
        // indexes of a 100,000-row ledger resident between commands.
        "PRAGMA cache_size = -65536;"
        // A statement that fires triggers or writes many rows keeps a journal of the pages it
        // changes, to be undone alone; beyond 64 KiB SQLite moves it to a temporary file, one
        // write call per page, which for a row written with its indexes and triggers was most
        // of the statement's cost. Kept in memory, it lives only until the statement ends.
        "PRAGMA temp_store = MEMORY;");
    if (!configured) return fail(configured.error());  // `db` closes as it goes out of scope
    return db;
}

Result<Connection> open_default_connection() {
    QM_TRY_ASSIGN(std::filesystem::path dir, get_data_dir());
    QM_TRY_ASSIGN(Connection db, open_connection(dir / database_file_name));
    QM_TRY(migrations::run_all(db));
    return db;
}

bool holds_database_file(const Connection& db) {
    if (!db.is_open()) return false;
    const char* file = sqlite3_db_filename(db.handle(), "main");
    return file != nullptr && *file != '\0';
}

Result<void> close_checkpointed(Connection& db) {
    if (!db.is_open()) return {};
    {
        auto checkpoint = db.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
        if (!checkpoint) {
            return fail(ErrorKind::StorageError,
                        "Failed to close database: " + checkpoint.error().message);
        }
        auto row = checkpoint->step();
        if (!row)
            return fail(ErrorKind::StorageError,
                        "Failed to close database: " + row.error().message);
        // The first column is 1 when another connection kept the checkpoint from finishing.
        if (*row && checkpoint->column_type(0) == SQLITE_INTEGER &&
            sqlite3_column_int64(checkpoint->handle(), 0) != 0) {
            return fail(ErrorKind::StorageError, "Failed to close database: database is locked");
        }
    }
    if (auto closed = db.close(); !closed) {
        return fail(ErrorKind::StorageError, "Failed to close database: " + closed.error().message);
    }
    return {};
}

}  // namespace qm::db::connection
