/*
 * Answers whole-database questions with one-value queries and copies the database with a single
 * statement. The statements are prepared afresh for each call and not taken from the connection's
 * cache.
 */
#include "db/repositories/backup.h"

namespace qm::db::repositories::backup {
namespace {

constexpr std::string_view page_size_sql = "PRAGMA page_size";
constexpr std::string_view page_count_sql = "PRAGMA page_count";
constexpr std::string_view schema_version_sql =
    "SELECT COALESCE(MAX(version), 0) FROM schema_migrations";
constexpr std::string_view copy_into_sql = "VACUUM INTO ?1";

Result<int64_t> single_value(Connection& db, std::string_view sql) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare(sql));
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    // Guards the column read below: without a row there is no value to take.
    if (!has_row) return fail(AppError::storage("Query returned no rows"));
    return stmt.i64(0);
}

}  // namespace

Result<int64_t> page_size(Connection& db) {
    return single_value(db, page_size_sql);
}

Result<int64_t> page_count(Connection& db) {
    return single_value(db, page_count_sql);
}

Result<int64_t> schema_version(Connection& db) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare(schema_version_sql));
    // An aggregate without GROUP BY yields one row even over an empty table, so only an error
    // needs checking.
    QM_TRY(stmt.step());
    return stmt.i64(0);
}

Result<void> copy_into(Connection& db, std::string_view path) {
    // VACUUM INTO accepts an expression as its target, so the path is bound and needs no quoting.
    QM_TRY_ASSIGN(Statement vacuum, db.prepare(copy_into_sql));
    vacuum.bind(1, path);
    return vacuum.run();
}

}  // namespace qm::db::repositories::backup
