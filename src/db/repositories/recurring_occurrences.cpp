/*
 * Records on which dates a recurring rule has been generated, and answers questions about those
 * records. The pair of rule and scheduled date is the key that matters: insert_if_absent relies on
 * it to make a repeated insert harmless, and get_by_rule_and_date finds the row already there.
 * Rows are read by position through map_row.
 */
#include "db/repositories/recurring_occurrences.h"

#include <utility>

namespace qm::db::repositories::recurring_occurrences {
namespace {

constexpr std::string_view exists_sql =
    "SELECT EXISTS (SELECT 1 FROM recurring_occurrences WHERE id = ?1)";

constexpr std::string_view get_by_rule_and_date_sql =
    "SELECT id, ledger_id, recurring_transaction_id, scheduled_date, created_at "
    "FROM recurring_occurrences WHERE recurring_transaction_id = ?1 AND scheduled_date = ?2";

constexpr std::string_view latest_scheduled_date_sql =
    "SELECT MAX(scheduled_date) FROM recurring_occurrences WHERE recurring_transaction_id = ?1";

// Only a clash on rule and date is ignored. Other constraint failures, such as a missing required
// value, still come back as errors.
constexpr std::string_view insert_if_absent_sql =
    "INSERT INTO recurring_occurrences (id, ledger_id, recurring_transaction_id, scheduled_date, "
    "created_at) VALUES (?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(recurring_transaction_id, scheduled_date) DO NOTHING";

}  // namespace

Result<bool> insert_if_absent(Connection& db, const RecurringOccurrenceDto& occurrence) {
    QM_TRY_ASSIGN(int64_t inserted,
                  db.execute(insert_if_absent_sql, occurrence.id, occurrence.ledger_id,
                             occurrence.recurring_transaction_id, occurrence.scheduled_date,
                             occurrence.created_at));
    // False means that the date was already recorded: the stored row is untouched and its id can
    // differ from occurrence.id.
    return inserted > 0;
}

// The columns must come in the order of the SELECT in get_by_rule_and_date_sql; all five are read
// as required text.
Result<RecurringOccurrenceDto> map_row(const Statement& stmt) {
    RowReader row(stmt);
    RecurringOccurrenceDto occurrence{
        .id = row.text(),
        .ledger_id = row.text(),
        .recurring_transaction_id = row.text(),
        .scheduled_date = row.text(),
        .created_at = row.text(),
    };
    QM_TRY(row.finish());
    return occurrence;
}

Result<std::optional<RecurringOccurrenceDto>> get_by_rule_and_date(
    Connection& db, std::string_view rule_id, std::string_view scheduled_date) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(get_by_rule_and_date_sql));
    stmt.bind_all(rule_id, scheduled_date);
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return std::optional<RecurringOccurrenceDto>{};
    QM_TRY_ASSIGN(RecurringOccurrenceDto occurrence, map_row(stmt));
    return std::optional<RecurringOccurrenceDto>(std::move(occurrence));
}

Result<std::optional<std::string>> latest_scheduled_date(Connection& db, std::string_view rule_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(latest_scheduled_date_sql));
    stmt.bind(1, rule_id);
    // An aggregate without GROUP BY always yields one row, NULL when the rule has none.
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return fail(ErrorKind::StorageError, "Query returned no rows");
    // The NULL of a rule without occurrences becomes an empty optional here.
    return stmt.opt_text(0);
}

Result<bool> exists(Connection& db, std::string_view id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(exists_sql));
    stmt.bind(1, id);
    QM_TRY_ASSIGN(const bool stepped, stmt.step());
    // EXISTS itself gives 0 or 1 in a single row; a step without a row is treated as not found.
    QM_TRY_ASSIGN(const int64_t found, stepped ? stmt.i64(0) : Result<int64_t>(0));
    return found != 0;
}

}  // namespace qm::db::repositories::recurring_occurrences
