#pragma once

// The data folder holds a person's whole financial history: on a shared machine nobody else may
// read it. Everything the program creates there goes through these helpers, so folders are
// 0700 and files 0600 whatever the umask.

#include <filesystem>
#include <string_view>

#include "errors.h"

namespace qm::files {

inline constexpr unsigned private_dir_mode = 0700;
inline constexpr unsigned private_file_mode = 0600;

// Creates `dir` and every missing parent with mode 0700, and takes the group's and others'
// permissions away from `dir` itself when it already existed with them (a folder made by an
// earlier build). StorageError "{what}: {the system's error text}" when that fails.
[[nodiscard]] Result<void> create_private_dir(const std::filesystem::path& dir,
                                              std::string_view what);

// Makes sure `path` exists as a regular file of mode 0600 without writing to it: creates it
// empty when missing, and takes the group's and others' permissions away from an existing one.
// StorageError "{what}: {the system's error text}" when that fails.
[[nodiscard]] Result<void> ensure_private_file(const std::filesystem::path& path,
                                               std::string_view what);

// The database at `path` and the write-ahead log and shared-memory files SQLite keeps beside
// it: the database is made private before SQLite opens it (SQLite gives the -wal and -shm files
// the database's own mode), and -wal and -shm files left with looser modes are tightened.
[[nodiscard]] Result<void> prepare_private_database(const std::filesystem::path& path);

}  // namespace qm::files
