/*
 * Stores import runs as rows of ynab_imports: a run is inserted as pending, later updated by id to
 * its final status, and successes are counted per ledger.
 */
#include "db/repositories/ynab_imports.h"

namespace qm::db::repositories::ynab_imports {
namespace {

constexpr std::string_view count_successes_sql =
    "SELECT COUNT(*) FROM ynab_imports WHERE ledger_id = ?1 AND status = 'success'";
// ?3 appears twice, so created_at and updated_at start out equal from one bound value.
constexpr std::string_view insert_pending_sql =
    "INSERT INTO ynab_imports (id, ledger_id, status, stats, error_message, created_at, "
    "updated_at) VALUES (?1, ?2, 'pending', NULL, NULL, ?3, ?3)";
// An id that matches no row updates nothing, which SQLite does not report as an error.
constexpr std::string_view finish_sql =
    "UPDATE ynab_imports SET status = ?2, stats = ?3, error_message = ?4, updated_at = ?5 "
    "WHERE id = ?1";

}  // namespace

Result<int64_t> count_successes(Connection& db, std::string_view ledger_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(count_successes_sql));
    stmt.bind(1, ledger_id);
    // COUNT(*) without GROUP BY yields one row even for a ledger with no runs, so the row flag
    // goes unchecked.
    QM_TRY(stmt.step());
    QM_TRY_ASSIGN(const int64_t successes, stmt.i64(0));
    stmt.reset();
    return successes;
}

Result<void> insert_pending(Connection& db, std::string_view id, std::string_view ledger_id,
                            std::string_view now) {
    QM_TRY(db.execute(insert_pending_sql, id, ledger_id, now));
    return {};
}

Result<void> finish(Connection& db, std::string_view id, std::string_view status,
                    const std::optional<std::string>& stats,
                    const std::optional<std::string>& message, std::string_view now) {
    QM_TRY(db.execute(finish_sql, id, status, stats, message, now));
    return {};
}

}  // namespace qm::db::repositories::ynab_imports
