/*
 * Stores recurring transaction rules and reads them back joined with the names and closed state of
 * their accounts and the name of their category. Edits and stops are optimistic: they carry the
 * revision the caller last saw and fail with Conflict when the row has moved on. Advancing the
 * next date is guarded by the expected date instead. Each update statement here raises the
 * revision, so any of them makes an older copy of the rule stale for update and stop.
 */
#include "db/repositories/recurring_transactions.h"

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "db/sql_text.h"

namespace qm::db::repositories::recurring_transactions {
namespace {

// The source account is inner-joined: a rule without its source account row is invisible.
constexpr char select_rule_sql[] =
    "SELECT r.id, r.ledger_id, r.rule_kind, r.source_account_id, r.destination_account_id, "
    "r.category_id, r.payee, r.memo, r.amount_minor, r.start_date, r.next_date, "
    "r.interval_count, r.interval_unit, r.anchor_day, r.anchor_is_month_end, r.stopped_at, "
    "r.revision, source.name AS source_account_name, "
    "destination.name AS destination_account_name, "
    "CASE WHEN r.category_id IS NULL THEN NULL "
    "WHEN category.id IS NULL THEN 'Unknown category' "
    "ELSE category.name END AS category_display, "
    "CASE WHEN source.closed_at IS NULL THEN 0 ELSE 1 END AS source_account_is_closed, "
    "CASE WHEN destination.id IS NULL THEN NULL "
    "WHEN destination.closed_at IS NULL THEN 0 ELSE 1 END AS destination_account_is_closed, "
    "r.created_at, r.updated_at "
    "FROM recurring_transactions r "
    "JOIN accounts source ON source.id = r.source_account_id "
    "LEFT JOIN accounts destination ON destination.id = r.destination_account_id "
    "LEFT JOIN categories category ON category.id = r.category_id ";

// Both lists filter and sort along the partial index idx_recurring_transactions_due.
constexpr auto list_active_sql = join_sql(select_rule_sql,
                                          "WHERE r.ledger_id = ?1 AND r.stopped_at IS NULL "
                                          "ORDER BY r.next_date ASC, r.id ASC");

// The as-of day itself is included: with 2024-03-05, a rule due on 2024-03-05 is listed and one
// due on 2024-03-06 is not. Dates compare as text, and the id settles the order of rules due on
// the same day.
constexpr auto list_due_sql =
    join_sql(select_rule_sql,
             "WHERE r.ledger_id = ?1 AND r.stopped_at IS NULL AND r.next_date <= ?2 "
             "ORDER BY r.next_date ASC, r.id ASC");

constexpr auto get_sql = join_sql(select_rule_sql, "WHERE r.id = ?1");

constexpr std::string_view insert_sql =
    "INSERT INTO recurring_transactions (id, ledger_id, rule_kind, source_account_id, "
    "destination_account_id, category_id, payee, memo, amount_minor, start_date, next_date, "
    "interval_count, interval_unit, anchor_day, anchor_is_month_end, stopped_at, revision, "
    "created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)";

// The guard sits in the WHERE, so check and write are one step. If two editors both opened
// revision 4, the first update matches and leaves 5; the second still asks for 4 and changes
// nothing. ledger_id and rule_kind are not in the list, so an edit cannot alter them.
constexpr std::string_view update_sql =
    "UPDATE recurring_transactions SET source_account_id = ?2, destination_account_id = ?3, "
    "category_id = ?4, payee = ?5, memo = ?6, amount_minor = ?7, start_date = ?8, "
    "next_date = ?9, interval_count = ?10, interval_unit = ?11, anchor_day = ?12, "
    "anchor_is_month_end = ?13, revision = revision + 1, updated_at = ?14 "
    "WHERE id = ?1 AND revision = ?15 AND stopped_at IS NULL";

// ?3 fills both stopped_at and updated_at. Because a stopped rule no longer matches, a second stop
// cannot overwrite the first time.
constexpr std::string_view stop_sql =
    "UPDATE recurring_transactions SET stopped_at = ?3, revision = revision + 1, "
    "updated_at = ?3 WHERE id = ?1 AND revision = ?2 AND stopped_at IS NULL";

// Matching on the old next_date lets one advance from a given date succeed; a repeat finds the
// date already moved. The caller needs no revision, but the revision still rises, so an edit
// opened before the advance ends in a Conflict.
constexpr std::string_view advance_next_date_sql =
    "UPDATE recurring_transactions SET next_date = ?3, revision = revision + 1, "
    "updated_at = ?4 WHERE id = ?1 AND next_date = ?2 AND stopped_at IS NULL";

// Has no stopped_at condition: stopped rules move to the new category as well, so none is left
// pointing at the old one.
constexpr std::string_view reassign_category_sql =
    "UPDATE recurring_transactions SET category_id = ?2, revision = revision + 1, "
    "updated_at = ?3 WHERE category_id = ?1";

// Stopped rules count too. The OR counts a rule once even if the account stands on both of its
// sides.
constexpr std::string_view count_for_account_sql =
    "SELECT COUNT(*) FROM recurring_transactions "
    "WHERE source_account_id = ?1 OR destination_account_id = ?1";

constexpr std::string_view count_for_category_sql =
    "SELECT COUNT(*) FROM recurring_transactions WHERE category_id = ?1";

constexpr std::string_view delete_for_account_sql =
    "DELETE FROM recurring_transactions WHERE source_account_id = ?1 "
    "OR destination_account_id = ?1";

constexpr std::string_view changed_since_opened =
    "Recurring transaction changed since it was opened";
constexpr std::string_view next_date_changed =
    "Recurring transaction next date changed during materialization";

// Expects bound parameters and reads until no row is left. One row that cannot be mapped fails the
// whole list.
[[nodiscard]] Result<std::vector<RecurringRuleDto>> read_rules(Statement& stmt) {
    std::vector<RecurringRuleDto> rules;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return rules;
        QM_TRY_ASSIGN(RecurringRuleDto rule, map_row(stmt));
        rules.push_back(std::move(rule));
    }
}

// Shared by both counts, so sql must take the id as its only parameter and return the number in
// its first column.
[[nodiscard]] Result<int64_t> read_count(Connection& db, std::string_view sql,
                                         std::string_view id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(sql));
    stmt.bind(1, id);
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return fail(ErrorKind::StorageError, "Query returned no rows");
    return stmt.i64(0);
}

// Keeps three states apart: no value for a rule without a destination account row, false for an
// open destination and true for a closed one. Folding the first into false would make a missing
// destination look open.
std::optional<bool> flag(std::optional<int32_t> value) {
    if (!value) return std::nullopt;
    return *value != 0;
}

}  // namespace

// Reads the columns in the order of select_rule_sql, joined ones included, so a column added there
// needs its field at the same place here. A category id whose category row is gone still gives a
// display text, while a rule without a category gives none.
Result<RecurringRuleDto> map_row(const Statement& stmt) {
    RowReader row(stmt);
    RecurringRuleDto rule{
        .id = row.text(),
        .ledger_id = row.text(),
        .rule_kind = row.text(),
        .source_account_id = row.text(),
        .destination_account_id = row.opt_text(),
        .category_id = row.opt_text(),
        .payee = row.text(),
        .memo = row.opt_text(),
        .amount_minor = row.i64(),
        .start_date = row.text(),
        .next_date = row.text(),
        .interval_count = row.i64(),
        .interval_unit = row.text(),
        .anchor_day = row.i64(),
        .anchor_is_month_end = row.i32() != 0,
        .stopped_at = row.opt_text(),
        .revision = row.i64(),
        .source_account_name = row.opt_text(),
        .destination_account_name = row.opt_text(),
        .category_display = row.opt_text(),
        .source_account_is_closed = row.i32() != 0,
        .destination_account_is_closed = flag(row.opt_i32()),
        .created_at = row.text(),
        .updated_at = row.text(),
    };
    QM_TRY(row.finish());
    return rule;
}

Result<std::vector<RecurringRuleDto>> list_active(Connection& db, std::string_view ledger_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(sql_text(list_active_sql)));
    stmt.bind(1, ledger_id);
    return read_rules(stmt);
}

Result<std::vector<RecurringRuleDto>> list_due(Connection& db, std::string_view ledger_id,
                                               std::string_view as_of) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(sql_text(list_due_sql)));
    stmt.bind_all(ledger_id, as_of);
    return read_rules(stmt);
}

Result<RecurringRuleDto> get(Connection& db, std::string_view id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(sql_text(get_sql)));
    stmt.bind(1, id);
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) {
        return fail(ErrorKind::NotFound, fmt::format("Recurring transaction not found: {}", id));
    }
    return map_row(stmt);
}

Result<void> insert(Connection& db, const RecurringRuleDto& rule) {
    QM_TRY(db.execute(insert_sql, rule.id, rule.ledger_id, rule.rule_kind, rule.source_account_id,
                      rule.destination_account_id, rule.category_id, rule.payee, rule.memo,
                      rule.amount_minor, rule.start_date, rule.next_date, rule.interval_count,
                      rule.interval_unit, rule.anchor_day, rule.anchor_is_month_end,
                      rule.stopped_at, rule.revision, rule.created_at, rule.updated_at));
    return {};
}

// The revision checked is expected_revision; rule.revision is not used, nor are the record's
// stopped_at and joined names.
Result<RecurringRuleDto> update(Connection& db, const RecurringRuleDto& rule,
                                int64_t expected_revision) {
    QM_TRY_ASSIGN(
        int64_t changed,
        db.execute(update_sql, rule.id, rule.source_account_id, rule.destination_account_id,
                   rule.category_id, rule.payee, rule.memo, rule.amount_minor, rule.start_date,
                   rule.next_date, rule.interval_count, rule.interval_unit, rule.anchor_day,
                   rule.anchor_is_month_end, rule.updated_at, expected_revision));
    // No matching row can mean an unknown id, an older revision or a stopped rule; these are not
    // told apart and all give the same Conflict.
    if (changed == 0) return fail(ErrorKind::Conflict, std::string(changed_since_opened));
    // Read again because the row now holds a raised revision, which the caller needs for its next
    // edit, and perhaps other account or category names.
    return get(db, rule.id);
}

// Works like update, with the same Conflict for an unknown id, and returns the rule with its new
// revision and stop time.
Result<RecurringRuleDto> stop(Connection& db, std::string_view id, int64_t expected_revision,
                              std::string_view stopped_at) {
    QM_TRY_ASSIGN(int64_t changed, db.execute(stop_sql, id, expected_revision, stopped_at));
    if (changed == 0) return fail(ErrorKind::Conflict, std::string(changed_since_opened));
    return get(db, id);
}

Result<void> advance_next_date(Connection& db, std::string_view id,
                               std::string_view expected_next_date, std::string_view new_next_date,
                               std::string_view updated_at) {
    QM_TRY_ASSIGN(int64_t changed, db.execute(advance_next_date_sql, id, expected_next_date,
                                              new_next_date, updated_at));
    // Reached when the date was already advanced or edited, or when the rule was stopped or
    // removed meanwhile. The caller should not treat the expected date as handled by this call.
    if (changed == 0) return fail(ErrorKind::Conflict, std::string(next_date_changed));
    return {};
}

// Returns the number of rules moved; 0 is a normal result when no rule uses the category.
Result<int64_t> reassign_category(Connection& db, std::string_view from_category_id,
                                  std::string_view to_category_id, std::string_view updated_at) {
    return db.execute(reassign_category_sql, from_category_id, to_category_id, updated_at);
}

Result<int64_t> count_for_account(Connection& db, std::string_view account_id) {
    return read_count(db, count_for_account_sql, account_id);
}

Result<int64_t> count_for_category(Connection& db, std::string_view category_id) {
    return read_count(db, count_for_category_sql, category_id);
}

// Removes the rules with the account on either side, stopped ones included, which are the same
// rows that count_for_account counts.
Result<int64_t> remove_for_account(Connection& db, std::string_view account_id) {
    return db.execute(delete_for_account_sql, account_id);
}

}  // namespace qm::db::repositories::recurring_transactions
