#pragma once

#include <span>
#include <string_view>

#include "db/sqlite.h"
#include "errors.h"

namespace qm::db::migrations {

struct Migration {
    int version;
    std::string_view sql;  // one batch
    // Run after the batch in the same transaction, for content that SQL alone cannot compute.
    Result<void> (*fill)(Connection&) = nullptr;
};

// Every migration, in ascending version order.
std::span<const Migration> all();

inline constexpr int current_version = 24;

// Brings the database to the current schema. Each version is checked by itself in
// `schema_migrations` and applied in its own transaction; a failure rolls that version back,
// keeps the earlier ones and returns StorageError with the engine's text.
[[nodiscard]] Result<void> run_all(Connection& db);

// Applies the migrations up to and including `version` only (for tests of upgrades).
[[nodiscard]] Result<void> run_up_to(Connection& db, int version);

}  // namespace qm::db::migrations
