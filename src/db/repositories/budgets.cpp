/*
 * Stores and reads budget rows, one per ledger, category, year and month, and sums the
 * transactions that count towards them. The list reads share one column order and pass through
 * read_all and map_row. Activity and available are derived figures: they are written from a
 * record, copied in bulk from category_month_sums, or set to 0 by an import until they are
 * computed. Before the bulk copy, first_row_without_sums tells whether the sums cover the rows
 * concerned. Transactions around several calls are the caller's.
 */
#include "db/repositories/budgets.h"

#include <fmt/format.h>

#include <array>
#include <cassert>
#include <string>
#include <utility>

#include "types/ids.h"
#include "types/timestamps.h"

namespace qm::db::repositories::budgets {
namespace {

using types::dto::BudgetDto;

// The four conditions are the key that the upserts name as their conflict target, so at most one
// row matches.
constexpr std::string_view get_sql =
    "SELECT id, ledger_id, category_id, year, month, budgeted_minor, activity_minor, "
    "available_minor, created_at, updated_at FROM budgets "
    "WHERE ledger_id = ?1 AND category_id = ?2 AND year = ?3 AND month = ?4";

// No ORDER BY: callers cannot rely on the order of the categories.
constexpr std::string_view list_for_month_sql =
    "SELECT id, ledger_id, category_id, year, month, budgeted_minor, activity_minor, "
    "available_minor, created_at, updated_at FROM budgets "
    "WHERE ledger_id = ?1 AND year = ?2 AND month = ?3";

constexpr std::string_view list_for_category_sql =
    "SELECT id, ledger_id, category_id, year, month, budgeted_minor, activity_minor, "
    "available_minor, created_at, updated_at FROM budgets "
    "WHERE ledger_id = ?1 AND category_id = ?2 ORDER BY year ASC, month ASC";

// Year and month are compared as a pair, with the start included. From 2024 and 11, the rows of
// 2024-12 and 2025-01 match while 2024-10 and 2023-12 do not; testing month >= 11 alone would lose
// 2025-01.
constexpr std::string_view list_for_category_from_month_sql =
    "SELECT id, ledger_id, category_id, year, month, budgeted_minor, activity_minor, "
    "available_minor, created_at, updated_at FROM budgets "
    "WHERE ledger_id = ?1 AND category_id = ?2 "
    "AND (year > ?3 OR (year = ?3 AND month >= ?4)) ORDER BY year ASC, month ASC";

// Both ends are included: 2024-11 to 2025-02 covers four months. A start after the end matches
// nothing.
constexpr std::string_view list_for_category_between_sql =
    "SELECT id, ledger_id, category_id, year, month, budgeted_minor, activity_minor, "
    "available_minor, created_at, updated_at FROM budgets "
    "WHERE ledger_id = ?1 AND category_id = ?2 "
    "AND (year > ?3 OR (year = ?3 AND month >= ?4)) "
    "AND (year < ?5 OR (year = ?5 AND month <= ?6)) ORDER BY year ASC, month ASC";

// Rows budgeted at 0 do not count, while negative amounts do.
constexpr std::string_view count_budget_assignments_sql =
    "SELECT COUNT(*) FROM budgets "
    "WHERE ledger_id = ?1 AND category_id = ?2 AND budgeted_minor != 0";

// On a conflict the stored row keeps its id and created_at; the ones passed in serve only a new
// row.
constexpr std::string_view upsert_sql =
    "INSERT INTO budgets (id, ledger_id, category_id, year, month, budgeted_minor, "
    "activity_minor, available_minor, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
    "ON CONFLICT(ledger_id, category_id, year, month) DO UPDATE SET "
    "budgeted_minor = ?6, activity_minor = ?7, available_minor = ?8, updated_at = ?10";

// The LEFT JOIN keeps budget rows that have no sums row, and the selected column is 1 for those
// and 0 where a sums row exists but holds NULL. Only the earliest such month comes back.
constexpr std::string_view first_row_without_sums_sql =
    "SELECT s.ledger_id IS NULL FROM budgets b LEFT JOIN category_month_sums s"
    " ON s.ledger_id = b.ledger_id AND s.category_id = b.category_id AND s.year = b.year"
    " AND s.month = b.month"
    " WHERE b.ledger_id = ?1 AND b.category_id = ?2 AND (b.year, b.month) >= (?3, ?4)"
    " AND (s.ledger_id IS NULL OR s.activity_minor IS NULL OR s.available_minor IS NULL)"
    " ORDER BY b.year, b.month LIMIT 1";

// A budget row without a sums row is left untouched, and a NULL figure would be copied as it is,
// which is why first_row_without_sums belongs before it. updated_at changes on every matched row,
// even where the figures stay the same.
constexpr std::string_view update_computed_from_sums_sql =
    "UPDATE budgets SET activity_minor = s.activity_minor, available_minor = s.available_minor,"
    " updated_at = ?5 FROM category_month_sums s"
    " WHERE budgets.ledger_id = ?1 AND budgets.category_id = ?2"
    " AND (budgets.year, budgets.month) >= (?3, ?4)"
    " AND s.ledger_id = budgets.ledger_id AND s.category_id = budgets.category_id"
    " AND s.year = budgets.year AND s.month = budgets.month";

constexpr std::string_view delete_for_category_sql =
    "DELETE FROM budgets WHERE ledger_id = ?1 AND category_id = ?2";

// Only transactions with budget_impact = 1 count as activity, here as in the other activity
// queries.
constexpr std::string_view earliest_activity_date_sql =
    "SELECT MIN(date) FROM transactions "
    "WHERE ledger_id = ?1 AND category_id = ?2 AND budget_impact = 1";

// The months are cut out of the date text as stored, so a malformed date still names a month.
constexpr std::string_view activity_month_texts_sql =
    "SELECT substr(date, 1, 4), substr(date, 6, 2) FROM transactions "
    "WHERE ledger_id = ?1 AND category_id = ?2 AND budget_impact = 1 "
    "GROUP BY 1, 2 ORDER BY MIN(date)";

// ?7 fills both timestamps of a new row. An existing row keeps its id and created_at, but its
// activity and available go back to 0 and stay so until they are computed again.
constexpr std::string_view upsert_imported_sql =
    "INSERT INTO budgets (id, ledger_id, category_id, year, month, budgeted_minor, "
    "activity_minor, available_minor, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, 0, ?7, ?7) "
    "ON CONFLICT (ledger_id, category_id, year, month) DO UPDATE SET "
    "budgeted_minor = excluded.budgeted_minor, activity_minor = 0, available_minor = 0, "
    "updated_at = excluded.updated_at";

// Imported entries written per statement, largest first (see insert_many of the transactions'
// repository: one statement of many rows journals each changed page once).
constexpr std::array<size_t, 3> imported_batch_sizes{128, 16, 1};

// Builds the text of upsert_imported_sql for several rows. The placeholders are unnumbered, so
// SQLite numbers them from left to right, eight to a row: 16 rows take 128 values. The timestamp
// therefore has to be bound twice per row, where the numbered form reuses ?7.
std::string upsert_imported_rows_sql(size_t rows) {
    std::string sql =
        "INSERT INTO budgets (id, ledger_id, category_id, year, month, budgeted_minor, "
        "activity_minor, available_minor, created_at, updated_at) VALUES ";
    for (size_t row = 0; row < rows; ++row) {
        sql += row == 0 ? "(?, ?, ?, ?, ?, ?, 0, 0, ?, ?)" : ", (?, ?, ?, ?, ?, ?, 0, 0, ?, ?)";
    }
    sql +=
        " ON CONFLICT (ledger_id, category_id, year, month) DO UPDATE SET "
        "budgeted_minor = excluded.budgeted_minor, activity_minor = 0, available_minor = 0, "
        "updated_at = excluded.updated_at";
    return sql;
}

constexpr std::string_view update_computed_sql =
    "UPDATE budgets SET activity_minor = ?2, available_minor = ?3, updated_at = ?4 WHERE id = ?1";

// Fields take the columns by position, so each SELECT that feeds it must list the ten columns in
// this order.
[[nodiscard]] Result<BudgetDto> map_row(const Statement& stmt) {
    RowReader row(stmt);
    BudgetDto budget{.id = row.text(),
                     .ledger_id = row.text(),
                     .category_id = row.text(),
                     .year = row.i32(),
                     .month = row.i32(),
                     .budgeted_minor = row.i64(),
                     .activity_minor = row.i64(),
                     .available_minor = row.i64(),
                     .created_at = row.text(),
                     .updated_at = row.text()};
    QM_TRY(row.finish());
    return budget;
}

// Expects a statement with its parameters already bound and steps it to the end. Rows keep the
// order of the query, no rows give an empty vector, and the first row that fails to read ends the
// call with its error.
[[nodiscard]] Result<std::vector<BudgetDto>> read_all(Statement& stmt) {
    std::vector<BudgetDto> out;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) break;
        QM_TRY_ASSIGN(BudgetDto budget, map_row(stmt));
        out.push_back(std::move(budget));
    }
    return out;
}

}  // namespace

Result<BudgetDto> get_or_default(Connection& db, std::string_view ledger_id,
                                 std::string_view category_id, int32_t year, int32_t month) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(get_sql));
    stmt.bind_all(ledger_id, category_id, year, month);
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (has_row) return map_row(stmt);
    // One reading of the clock serves both timestamps, so they are equal in a fresh record.
    std::string now = types::timestamps::now_iso();
    // The default is not stored. Each call for an absent month makes another id, so a caller that
    // wants to keep the row must pass this same record to upsert.
    return BudgetDto{.id = types::ids::new_id(),
                     .ledger_id = std::string(ledger_id),
                     .category_id = std::string(category_id),
                     .year = year,
                     .month = month,
                     .budgeted_minor = 0,
                     .activity_minor = 0,
                     .available_minor = 0,
                     .created_at = now,
                     .updated_at = now};
}

Result<std::vector<BudgetDto>> list_for_month(Connection& db, std::string_view ledger_id,
                                              int32_t year, int32_t month) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(list_for_month_sql));
    stmt.bind_all(ledger_id, year, month);
    return read_all(stmt);
}

Result<std::vector<BudgetDto>> list_for_category(Connection& db, std::string_view ledger_id,
                                                 std::string_view category_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(list_for_category_sql));
    stmt.bind_all(ledger_id, category_id);
    return read_all(stmt);
}

Result<std::vector<BudgetDto>> list_for_category_from_month(Connection& db,
                                                            std::string_view ledger_id,
                                                            std::string_view category_id,
                                                            int32_t year, int32_t month) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(list_for_category_from_month_sql));
    stmt.bind_all(ledger_id, category_id, year, month);
    return read_all(stmt);
}

Result<std::vector<BudgetDto>> list_for_category_between(Connection& db, std::string_view ledger_id,
                                                         std::string_view category_id,
                                                         int32_t from_year, int32_t from_month,
                                                         int32_t to_year, int32_t to_month) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(list_for_category_between_sql));
    stmt.bind_all(ledger_id, category_id, from_year, from_month, to_year, to_month);
    return read_all(stmt);
}

Result<int64_t> count_budget_assignments(Connection& db, std::string_view ledger_id,
                                         std::string_view category_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(count_budget_assignments_sql));
    stmt.bind_all(ledger_id, category_id);
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    // COUNT yields a row even when nothing matches, so this branch only keeps the column read
    // below from running without one.
    if (!has_row) return fail(ErrorKind::StorageError, "Query returned no rows");
    return stmt.i64(0);
}

// Finds the row by id alone, so a default from get_or_default that was never stored ends in
// NotFound; upsert is the call for such a record. The budgeted amount is not written.
Result<void> update_computed(Connection& db, const BudgetDto& budget) {
    QM_TRY_ASSIGN(int64_t changed, db.execute(update_computed_sql, budget.id, budget.activity_minor,
                                              budget.available_minor, budget.updated_at));
    if (changed == 0)
        return fail(ErrorKind::NotFound, fmt::format("Budget not found: {}", budget.id));
    return {};
}

Result<void> upsert(Connection& db, const BudgetDto& budget) {
    QM_TRY(db.execute(upsert_sql, budget.id, budget.ledger_id, budget.category_id, budget.year,
                      budget.month, budget.budgeted_minor, budget.activity_minor,
                      budget.available_minor, budget.created_at, budget.updated_at));
    return {};
}

// Looks at the category's budget rows from the given month on and reports the earliest one whose
// sums cannot be copied. Later ones stay unreported: if March has a NULL figure and May has no
// sums row, the answer is OutOfRange.
Result<RowSums> first_row_without_sums(Connection& db, std::string_view ledger_id,
                                       std::string_view category_id, int32_t year, int32_t month) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(first_row_without_sums_sql));
    stmt.bind_all(ledger_id, category_id, year, month);
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    // The query returns only rows with a gap, so an empty result means every row has usable sums;
    // a category without budget rows from that month on counts as sound too.
    if (!has_row) return RowSums::Sound;
    QM_TRY_ASSIGN(int64_t missing, stmt.i64(0));
    return missing != 0 ? RowSums::Missing : RowSums::OutOfRange;
}

// Copies what category_month_sums holds at this moment, so noted changes must have been refreshed
// first. No matching row is not an error.
Result<void> update_computed_from_sums(Connection& db, std::string_view ledger_id,
                                       std::string_view category_id, int32_t year, int32_t month,
                                       std::string_view now) {
    QM_TRY(db.execute(update_computed_from_sums_sql, ledger_id, category_id, year, month, now));
    return {};
}

// Sums the category's activity over consecutive date ranges, where n bounds make n - 1 ranges and
// each inner bound ends one range and starts the next. With 2024-01-01, 2024-02-01 and 2024-03-01,
// a transaction of 2024-01-31 falls in range 0 and one of 2024-02-01 in range 1. The bounds must
// ascend, or a range comes out empty.
Result<std::vector<int64_t>> activity_by_ranges(Connection& db, std::string_view ledger_id,
                                                std::string_view category_id,
                                                std::span<const std::string> bounds) {
    // One bound makes no range, which would leave the VALUES list empty, and none would wrap the
    // unsigned subtraction below.
    assert(bounds.size() >= 2);
    const size_t ranges = bounds.size() - 1;
    // Each range is still its own sum over its own dates; one statement reads them all.
    std::string sql = "WITH bounds(k, start, stop) AS (VALUES ";
    for (size_t i = 0; i < ranges; ++i) {
        // ?1 and ?2 are the ledger and the category, so bound i is ?(i + 3). Three bounds give (0,
        // ?3, ?4), (1, ?4, ?5).
        sql += fmt::format("{}({}, ?{}, ?{})", i == 0 ? "" : ", ", i, i + 3, i + 4);
    }
    // The transaction conditions stand in ON, not WHERE, so a range without a match keeps its row
    // and COALESCE turns its sum into 0. Dates are compared as text, so the bounds must be written
    // in the same form as the stored dates.
    sql +=
        ") SELECT b.k, COALESCE(SUM(t.amount_minor), 0) FROM bounds b LEFT JOIN transactions t"
        " ON t.ledger_id = ?1 AND t.category_id = ?2 AND t.budget_impact = 1"
        " AND t.date >= b.start AND t.date < b.stop GROUP BY b.k ORDER BY b.k";
    // The text depends only on the number of bounds, so calls with equally many ranges can share a
    // cached statement.
    QM_TRY_ASSIGN(Statement activity, db.prepare_cached(sql));
    activity.bind(1, ledger_id);
    activity.bind(2, category_id);
    for (size_t i = 0; i < bounds.size(); ++i) {
        // An inner bound appears twice in the text under one number, so it is bound once.
        activity.bind(static_cast<int>(i) + 3, bounds[i]);
    }
    std::vector<int64_t> sums(ranges, 0);
    while (true) {
        QM_TRY_ASSIGN(bool has_row, activity.step());
        if (!has_row) break;
        RowReader row(activity);
        const int64_t k = row.i64();
        const int64_t sum = row.i64();
        QM_TRY(row.finish());
        // The range number, not the order of arrival, decides the slot; the check keeps the index
        // within the vector.
        if (k >= 0 && k < static_cast<int64_t>(ranges)) sums[static_cast<size_t>(k)] = sum;
    }
    return sums;
}

Result<void> remove_for_category(Connection& db, std::string_view ledger_id,
                                 std::string_view category_id) {
    QM_TRY(db.execute(delete_for_category_sql, ledger_id, category_id));
    return {};
}

Result<std::optional<std::string>> earliest_activity_date(Connection& db,
                                                          std::string_view ledger_id,
                                                          std::string_view category_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(earliest_activity_date_sql));
    stmt.bind_all(ledger_id, category_id);
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    // MIN gives one row holding NULL when no transaction matches, so the usual empty answer comes
    // from opt_text below and not from here.
    if (!has_row) return std::optional<std::string>{};
    return stmt.opt_text(0);
}

// Gives each distinct year and month text once, ordered by the earliest date filed under it. A
// date of 2024-03-15 gives "2024" and "03", still as text, so turning them into numbers and
// rejecting bad ones is left to the caller.
Result<std::vector<std::pair<std::string, std::string>>> activity_month_texts(
    Connection& db, std::string_view ledger_id, std::string_view category_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(activity_month_texts_sql));
    stmt.bind_all(ledger_id, category_id);
    std::vector<std::pair<std::string, std::string>> months;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return months;
        QM_TRY_ASSIGN(std::string year, stmt.text(0));
        QM_TRY_ASSIGN(std::string month, stmt.text(1));
        months.emplace_back(std::move(year), std::move(month));
    }
}

// The new id is used only if the month has no row yet; otherwise the stored id stays.
Result<void> upsert_imported(Connection& db, std::string_view ledger_id, const ImportedBudget& row,
                             std::string_view now) {
    QM_TRY(db.execute(upsert_imported_sql, types::ids::new_id(), ledger_id, row.category_id,
                      row.year, row.month, row.budgeted_minor, now));
    return {};
}

// Writes the entries in order, with as many large batches as fit before the smaller ones: 150 rows
// go out as one batch of 128, one of 16 and six of 1. The size 1 must stay last in the list, or a
// remainder could be left unwritten. If a month occurs twice, the later entry wins, as SQLite
// applies the rows one after another.
Result<void> upsert_imported_many(Connection& db, std::string_view ledger_id,
                                  std::span<const ImportedBudget> rows, std::string_view now,
                                  size_t& written) {
    // Built once, on the first call, and shared by later ones, so the long texts are not put
    // together for each import.
    static const std::array<std::string, imported_batch_sizes.size()> statements = [] {
        std::array<std::string, imported_batch_sizes.size()> texts;
        for (size_t i = 0; i < imported_batch_sizes.size(); ++i) {
            texts[i] = upsert_imported_rows_sql(imported_batch_sizes[i]);
        }
        return texts;
    }();
    // Counts the entries of finished batches. After a failure it is the index of the first entry
    // of the batch that failed, and earlier batches have run.
    written = 0;
    for (size_t size_index = 0; size_index < imported_batch_sizes.size(); ++size_index) {
        const size_t size = imported_batch_sizes[size_index];
        // written never passes rows.size(), so the unsigned difference cannot wrap. Skipping here
        // also avoids preparing a statement that would not run.
        if (rows.size() - written < size) continue;
        QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(statements[size_index]));
        for (; rows.size() - written >= size; written += size) {
            // SQLite refuses new bindings on a statement that has run and not been reset, so this
            // comes before the binds in each round.
            stmt.reset();
            // Runs on across the rows of the batch, so the binds below must keep the column order
            // of the VALUES list: id, ledger, category, year, month, amount, then both timestamps.
            int index = 1;
            for (size_t i = written; i < written + size; ++i) {
                const ImportedBudget& row = rows[i];
                stmt.bind(index++, types::ids::new_id());
                stmt.bind(index++, ledger_id);
                stmt.bind(index++, row.category_id);
                stmt.bind(index++, row.year);
                stmt.bind(index++, row.month);
                stmt.bind(index++, row.budgeted_minor);
                stmt.bind(index++, now);
                stmt.bind(index++, now);
            }
            // A failure returns before the loop adds this batch to written.
            QM_TRY(stmt.run());
        }
    }
    return {};
}

}  // namespace qm::db::repositories::budgets
