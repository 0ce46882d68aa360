/*
 * Runs the queries behind spending totals, generated recurring rows and posted loan interest, and
 * turns their rows into plain structs and maps. Each function prepares a fixed SQL text through
 * the connection's statement cache, binds its arguments and steps until no row is left; a failing
 * step or column read ends the call with that error and drops the rows gathered so far. Values are
 * read by column position, so a SELECT list and the code reading it must change together. Nothing
 * here writes to the database, and a query without rows gives an empty result, not an error.
 */
#include "db/repositories/reports.h"

#include <utility>

#include "db/sql_text.h"

namespace qm::db::repositories::reports {
namespace {

// The shared tail of the three spending queries. It opens with a comma because a list of five key
// columns comes before it, and it ends at GROUP BY so that each query can append its own key.
// Dates compare as text and the end is excluded: 2024-01-01 to 2024-04-01 covers January to March,
// and 2024-03-15 falls under month_key 2024-03. The inner joins drop rows without a category.
constexpr char grouped_from_sql[] =
    ", substr(t.date, 1, 7) AS month_key, SUM(t.amount_minor)"
    " FROM transactions t"
    " JOIN categories c ON c.id = t.category_id"
    " JOIN category_groups cg ON cg.id = c.group_id"
    " WHERE t.ledger_id = ?1 AND t.budget_impact = 1 AND t.date >= ?2 AND t.date < ?3"
    " AND c.is_system_category = 0 AND cg.is_system_category_group = 0"
    // The id list travels as one JSON array text; "[]" means every category.
    " AND (?4 = '[]' OR c.id IN (SELECT value FROM json_each(?4)))"
    " GROUP BY ";

// All three variants put five key columns before the month and the sum, with NULL for those a
// grouping does not have, so one reader serves them all. The names need no place in GROUP BY
// because c.id already fixes them.
constexpr auto by_category_sql =
    db::join_sql("SELECT c.id, c.name, cg.id, cg.name, NULL", grouped_from_sql, "c.id, month_key");
constexpr auto by_group_sql =
    db::join_sql("SELECT NULL, NULL, cg.id, cg.name, NULL", grouped_from_sql, "cg.id, month_key");
// Rows with the same payee text are summed together across categories, so no category or group
// column could hold a single value here.
constexpr auto by_payee_sql =
    db::join_sql("SELECT NULL, NULL, NULL, NULL, t.payee", grouped_from_sql, "t.payee, month_key");

// The key is ?4, after the two dates, although the C++ function takes it before them.
constexpr std::string_view system_category_sums_sql =
    "SELECT substr(t.date, 1, 7) AS month_key, SUM(t.amount_minor)"
    " FROM transactions t JOIN categories c ON c.id = t.category_id"
    " WHERE t.ledger_id = ?1 AND t.budget_impact = 1 AND t.date >= ?2 AND t.date < ?3"
    " AND c.system_key = ?4"
    " GROUP BY month_key";

// These rows have no category to join, so the spending queries above cannot count them.
constexpr std::string_view uncategorized_sums_sql =
    "SELECT substr(t.date, 1, 7) AS month_key, SUM(t.amount_minor)"
    " FROM transactions t"
    " WHERE t.ledger_id = ?1 AND t.category_id IS NULL AND t.budget_impact = 1"
    " AND t.date >= ?2 AND t.date < ?3"
    " GROUP BY month_key";

// For a transfer stored as -5000 in one account and 5000 in another, a NULL ?4 lists only the
// -5000 row, while naming the second account lists its 5000 row. Rows outside a transfer have no
// pair id and pass without a filter whatever their sign.
constexpr std::string_view entered_sql =
    "SELECT t.id, t.date, t.account_id, t.payee, t.amount_minor, t.transfer_account_id, "
    "t.category_id, r.id, r.interval_count, r.interval_unit, r.start_date "
    // From the ledger's occurrences to their transactions: a ledger has far fewer generated
    // rows than rows, and CROSS JOIN keeps SQLite from walking every row of the ledger instead.
    "FROM recurring_occurrences o "
    "CROSS JOIN transactions t ON t.recurring_occurrence_id = o.id "
    "JOIN recurring_transactions r ON r.id = o.recurring_transaction_id "
    "WHERE o.ledger_id = ?1 AND t.ledger_id = ?1 AND t.date BETWEEN ?2 AND ?3 "
    // A transfer is listed once without a filter: by its outflow row.
    "AND (CASE WHEN ?4 IS NULL THEN t.transfer_pair_id IS NULL OR t.amount_minor < 0 "
    "ELSE t.account_id = ?4 END) "
    "ORDER BY t.date ASC, t.id ASC";

// The LEFT JOIN keeps a posted month whose transaction no longer exists. The id is taken from t,
// not from the posting, so it is NULL in that case too, along with the other transaction columns.
constexpr std::string_view postings_sql =
    "SELECT p.year, p.month, t.id, t.date, t.amount_minor, t.payee, t.category_id "
    "FROM loan_interest_postings p "
    "LEFT JOIN transactions t ON t.id = p.transaction_id "
    "WHERE p.account_id = ?1 "
    "ORDER BY p.year ASC, p.month ASC";

// Reads (month, sum) rows from a statement that is already bound. GROUP BY month_key gives each
// label once, so the assignment never replaces an earlier sum.
Result<MonthSums> month_sums(Statement& stmt) {
    MonthSums sums;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return sums;
        RowReader row(stmt);
        std::string label = row.text();
        const int64_t sum = row.i64();
        // Checked before the row enters the map, so a column that could not be read ends the call
        // instead of being stored as a sum.
        QM_TRY(row.finish());
        sums[std::move(label)] = sum;
    }
}

}  // namespace

Result<std::vector<SpendingCell>> spending_cells(Connection& db, std::string_view ledger_id,
                                                 SpendingGrouping grouping, std::string_view start,
                                                 std::string_view end,
                                                 std::string_view category_ids_json) {
    // Category is the default and the other two groupings replace it. Choosing among fixed texts
    // keeps the set of cached statements small.
    std::string_view sql = sql_text(by_category_sql);
    if (grouping == SpendingGrouping::Group) sql = sql_text(by_group_sql);
    if (grouping == SpendingGrouping::Payee) sql = sql_text(by_payee_sql);
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(sql));
    stmt.bind_all(ledger_id, start, end, category_ids_json);
    std::vector<SpendingCell> cells;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return cells;
        RowReader reader(stmt);
        // Braced initializers run in the order written, and each read takes the next column. The
        // fields must therefore stay in SELECT order, or values would land in the wrong ones.
        SpendingCell cell{.category_id = reader.opt_text(),
                          .category_name = reader.opt_text(),
                          .group_id = reader.opt_text(),
                          .group_name = reader.opt_text(),
                          .payee = reader.opt_text(),
                          .month = reader.text(),
                          .sum = reader.i64()};
        QM_TRY(reader.finish());
        cells.push_back(std::move(cell));
    }
}

Result<MonthSums> system_category_month_sums(Connection& db, std::string_view ledger_id,
                                             std::string_view system_key, std::string_view start,
                                             std::string_view end) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(system_category_sums_sql));
    // system_key goes last here to match ?4 in the SQL.
    stmt.bind_all(ledger_id, start, end, system_key);
    return month_sums(stmt);
}

Result<MonthSums> uncategorized_month_sums(Connection& db, std::string_view ledger_id,
                                           std::string_view start, std::string_view end) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(uncategorized_sums_sql));
    stmt.bind_all(ledger_id, start, end);
    return month_sums(stmt);
}

Result<std::vector<EnteredRow>> entered_rows(Connection& db, std::string_view ledger_id,
                                             std::string_view from, std::string_view to,
                                             const std::optional<std::string>& account_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(entered_sql));
    // Without an account the fourth parameter has to be NULL, which is what the CASE in the SQL
    // tests for.
    stmt.bind_all(ledger_id, from, to, account_id);
    std::vector<EnteredRow> rows;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return rows;
        // Positions 0 to 6 come from the transaction and 7 to 10 from its rule. Only the transfer
        // account and the category may be NULL.
        EnteredRow row;
        QM_TRY_ASSIGN(row.transaction_id, stmt.text(0));
        QM_TRY_ASSIGN(row.date, stmt.text(1));
        QM_TRY_ASSIGN(row.account_id, stmt.text(2));
        QM_TRY_ASSIGN(row.payee, stmt.text(3));
        QM_TRY_ASSIGN(row.amount_minor, stmt.i64(4));
        QM_TRY_ASSIGN(row.transfer_account_id, stmt.opt_text(5));
        QM_TRY_ASSIGN(row.category_id, stmt.opt_text(6));
        QM_TRY_ASSIGN(row.rule_id, stmt.text(7));
        QM_TRY_ASSIGN(row.interval_count, stmt.i64(8));
        QM_TRY_ASSIGN(row.interval_unit, stmt.text(9));
        QM_TRY_ASSIGN(row.start_date, stmt.text(10));
        rows.push_back(std::move(row));
    }
}

Result<std::vector<PostedMonth>> posted_months(Connection& db, std::string_view account_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(postings_sql));
    stmt.bind(1, account_id);
    std::vector<PostedMonth> months;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return months;
        // Year and month belong to the posting itself and must be present; the five columns after
        // them come from the outer join and are read as optional.
        PostedMonth posting;
        QM_TRY_ASSIGN(posting.year, stmt.i64(0));
        QM_TRY_ASSIGN(posting.month, stmt.i64(1));
        QM_TRY_ASSIGN(posting.transaction_id, stmt.opt_text(2));
        QM_TRY_ASSIGN(posting.date, stmt.opt_text(3));
        QM_TRY_ASSIGN(posting.amount_minor, stmt.opt_i64(4));
        QM_TRY_ASSIGN(posting.payee, stmt.opt_text(5));
        QM_TRY_ASSIGN(posting.category_id, stmt.opt_text(6));
        months.push_back(std::move(posting));
    }
}

}  // namespace qm::db::repositories::reports
