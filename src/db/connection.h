#pragma once

#include <filesystem>
#include <string>

#include "db/sqlite.h"
#include "errors.h"

namespace qm::db::connection {

inline constexpr const char* database_file_name = "quillmarsh.db";
// How long a statement of the program's connection waits for a lock another process holds.
inline constexpr int busy_timeout_ms = 5000;

// The data folder: the test override when there is one, otherwise
// $HOME/Library/Application Support/<data_dir_name> ("." when HOME is unset or not UTF-8).
// Creates it with every missing parent on each call, private to its owner (mode 0700);
// StorageError "Failed to create data directory: {}" when that fails.
[[nodiscard]] Result<std::filesystem::path> get_data_dir();

// Opens `path` read-write (created when missing) with extended result codes, a 5-second busy
// timeout and foreign keys, write-ahead logging and synchronous NORMAL switched on. A database
// file and its -wal and -shm files are private to their owner (mode 0600); StorageError
// "Failed to open database: {}" when that cannot be made so.
[[nodiscard]] Result<Connection> open_connection(const std::filesystem::path& path);

// "quillmarsh.db" in the data folder, migrated to the current schema.
[[nodiscard]] Result<Connection> open_default_connection();

// Closes `db` for good before its files are moved or deleted: the write-ahead log is
// checkpointed into the database file and truncated, every cached statement is finalized and the
// close is checked. A connection that does not close would keep committed rows in a -wal file
// that the caller is about to delete. StorageError "Failed to close database: {}" (the
// connection then stays open and usable).
[[nodiscard]] Result<void> close_checkpointed(Connection& db);

// Whether `db` is open on a database file, not on the empty in-memory stand-in that a restore or
// a reset holds while the file is replaced.
bool holds_database_file(const Connection& db);

}  // namespace qm::db::connection
