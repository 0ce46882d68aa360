#pragma once

#include <cstdint>
#include <string_view>

#include "db/sqlite.h"
#include "errors.h"

// The reads and the copy a backup makes of the database as a whole.
namespace qm::db::repositories::backup {

// The page size and the page count of the main database, as SQLite reports them; inside a read
// transaction both describe the same state of the file.
[[nodiscard]] Result<int64_t> page_size(Connection& db);
[[nodiscard]] Result<int64_t> page_count(Connection& db);

// The highest applied migration, 0 for none.
[[nodiscard]] Result<int64_t> schema_version(Connection& db);

// Writes a compacted copy of the whole database to `path` (VACUUM INTO); not inside an open
// transaction. The database's error unchanged.
[[nodiscard]] Result<void> copy_into(Connection& db, std::string_view path);

}  // namespace qm::db::repositories::backup
