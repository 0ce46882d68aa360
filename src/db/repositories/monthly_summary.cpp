#include "db/repositories/monthly_summary.h"

#include <utility>

namespace qm::db::repositories::monthly_summary {
namespace {

using types::months::first_day;
using types::months::next_month;

// Every category of the ledger with its group, in display order (groups sharing a sort order
// are kept apart by name and id, so each group's rows stay together). System categories come
// too: the inflow category gives the income, and the carried overspending takes every
// non-system category, also one outside the listed groups.
constexpr std::string_view category_rows_sql =
    "SELECT g.id, g.name, g.is_system_category_group, g.is_hidden,"
    " c.id, c.name, c.is_system_category, c.is_hidden, c.system_key"
    " FROM categories c JOIN category_groups g ON g.id = c.group_id"
    " WHERE c.ledger_id = ?1"
    " ORDER BY g.sort_order, g.name, g.id, c.sort_order, c.name, c.id";

// The definition's sums straight from the rows. The history before the previous month is one
// plain sum per category (served by the covering idx_txn_ledger_category_budget_date_amount, one
// seek per category); only the rows of the previous month and the month itself are told apart.
// ?2 the previous month's first day, ?3 the month's, ?4 the next month's.
constexpr std::string_view activity_history_sql =
    "SELECT c.id, SUM(t.amount_minor)"
    " FROM categories c CROSS JOIN transactions t"
    " ON t.ledger_id = ?1 AND t.category_id = c.id AND t.budget_impact = 1 AND t.date < ?2"
    " WHERE c.ledger_id = ?1"
    " GROUP BY c.id";

constexpr std::string_view activity_recent_sql =
    "SELECT c.id,"
    " SUM(CASE WHEN t.date < ?3 THEN t.amount_minor END),"
    " SUM(CASE WHEN t.date >= ?3 THEN t.amount_minor END)"
    " FROM categories c CROSS JOIN transactions t"
    " ON t.ledger_id = ?1 AND t.category_id = c.id AND t.budget_impact = 1"
    " AND t.date >= ?2 AND t.date < ?4"
    " WHERE c.ledger_id = ?1"
    " GROUP BY c.id";

constexpr std::string_view activity_rows_sql =
    "SELECT c.id, t.date, t.amount_minor"
    " FROM categories c CROSS JOIN transactions t"
    " ON t.ledger_id = ?1 AND t.category_id = c.id AND t.budget_impact = 1 AND t.date < ?4"
    " WHERE c.ledger_id = ?1";

// ?2, ?3 the previous year and month; ?4, ?5 the month's.
constexpr std::string_view budgeted_sums_sql =
    "SELECT c.id,"
    " SUM(CASE WHEN (b.year, b.month) < (?2, ?3) THEN b.budgeted_minor END),"
    " SUM(CASE WHEN (b.year, b.month) < (?4, ?5) THEN b.budgeted_minor END),"
    " SUM(CASE WHEN b.year = ?4 AND b.month = ?5 THEN b.budgeted_minor END),"
    " SUM(b.budgeted_minor)"
    " FROM categories c CROSS JOIN budgets b ON b.ledger_id = ?1 AND b.category_id = c.id"
    " AND (b.year, b.month) <= (?4, ?5)"
    " WHERE c.ledger_id = ?1"
    " GROUP BY c.id";

constexpr std::string_view budgeted_rows_sql =
    "SELECT c.id, b.year, b.month, b.budgeted_minor"
    " FROM categories c CROSS JOIN budgets b ON b.ledger_id = ?1 AND b.category_id = c.id"
    " AND (b.year, b.month) <= (?4, ?5)"
    " WHERE c.ledger_id = ?1";

// Every budget row of the ledger counts here, whatever its category.
constexpr std::string_view budgeted_before_sql =
    "SELECT SUM(budgeted_minor) FROM budgets WHERE ledger_id = ?1 AND (year, month) < (?2, ?3)";
constexpr std::string_view budgeted_before_rows_sql =
    "SELECT budgeted_minor FROM budgets WHERE ledger_id = ?1 AND (year, month) < (?2, ?3)";

bool is_sum_overflow(const AppError& error) {
    return error.kind == ErrorKind::StorageError && error.message == "integer overflow";
}

Result<Statement> prepare_sums(Connection& db, std::string_view sql, std::string_view ledger_id,
                               const Period& p, bool budgets) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(sql));
    if (budgets) {
        stmt.bind_all(ledger_id, p.previous.year, p.previous.month, p.current.year,
                      p.current.month);
    } else {
        stmt.bind_all(ledger_id, p.previous_start, p.current_start, p.next_start);
    }
    return stmt;
}

Result<void> read_grouped_sums(Connection& db, std::string_view ledger_id, const Period& p,
                               SumsByCategory& out) {
    {
        QM_TRY_ASSIGN(Statement history, db.prepare_cached(activity_history_sql));
        history.bind_all(ledger_id, p.previous_start);
        while (true) {
            QM_TRY_ASSIGN(bool has_row, history.step());
            if (!has_row) break;
            RowReader row(history);
            std::string id = row.text();
            const Wide before_previous = row.opt_i64().value_or(0);
            QM_TRY(row.finish());
            CategorySums& sums = out[std::move(id)];
            sums.activity_before_previous = before_previous;
            sums.activity_before = before_previous;
            sums.activity_through = before_previous;
        }
    }
    {
        QM_TRY_ASSIGN(Statement recent, prepare_sums(db, activity_recent_sql, ledger_id, p, false));
        while (true) {
            QM_TRY_ASSIGN(bool has_row, recent.step());
            if (!has_row) break;
            RowReader row(recent);
            std::string id = row.text();
            const Wide previous_month = row.opt_i64().value_or(0);
            const Wide in_month = row.opt_i64().value_or(0);
            QM_TRY(row.finish());
            CategorySums& sums = out[std::move(id)];
            sums.activity_before += previous_month;
            sums.activity_in_month = in_month;
            sums.activity_through += previous_month + in_month;
        }
    }
    QM_TRY_ASSIGN(Statement budgeted, prepare_sums(db, budgeted_sums_sql, ledger_id, p, true));
    while (true) {
        QM_TRY_ASSIGN(bool has_row, budgeted.step());
        if (!has_row) break;
        RowReader row(budgeted);
        std::string id = row.text();
        CategorySums& sums = out[std::move(id)];
        sums.budgeted_before_previous = row.opt_i64().value_or(0);
        sums.budgeted_before = row.opt_i64().value_or(0);
        sums.budgeted_in_month = row.opt_i64().value_or(0);
        sums.budgeted_through = row.opt_i64().value_or(0);
        QM_TRY(row.finish());
    }
    return {};
}

Result<void> read_exact_sums(Connection& db, std::string_view ledger_id, const Period& p,
                             SumsByCategory& out) {
    QM_TRY_ASSIGN(Statement activity, prepare_sums(db, activity_rows_sql, ledger_id, p, false));
    while (true) {
        QM_TRY_ASSIGN(bool has_row, activity.step());
        if (!has_row) break;
        RowReader row(activity);
        std::string id = row.text();
        const std::string date = row.text();
        const Wide amount = row.opt_i64().value_or(0);
        QM_TRY(row.finish());
        CategorySums& sums = out[std::move(id)];
        if (date < p.previous_start) sums.activity_before_previous += amount;
        if (date < p.current_start) {
            sums.activity_before += amount;
        } else {
            sums.activity_in_month += amount;
        }
        sums.activity_through += amount;
    }
    QM_TRY_ASSIGN(Statement budgeted, prepare_sums(db, budgeted_rows_sql, ledger_id, p, true));
    while (true) {
        QM_TRY_ASSIGN(bool has_row, budgeted.step());
        if (!has_row) break;
        RowReader row(budgeted);
        std::string id = row.text();
        const Month m{row.i64(), row.i64()};
        const Wide amount = row.opt_i64().value_or(0);
        QM_TRY(row.finish());
        CategorySums& sums = out[std::move(id)];
        if (m < p.previous) sums.budgeted_before_previous += amount;
        if (m < p.current) sums.budgeted_before += amount;
        if (m == p.current) sums.budgeted_in_month += amount;
        sums.budgeted_through += amount;
    }
    return {};
}

Result<Wide> read_budgeted_before(Connection& db, std::string_view ledger_id, Month m) {
    {
        QM_TRY_ASSIGN(Statement sum, db.prepare_cached(budgeted_before_sql));
        sum.bind_all(ledger_id, m.year, m.month);
        auto has_row = sum.step();
        if (has_row) {
            if (!*has_row) return Wide{0};
            QM_TRY_ASSIGN(std::optional<int64_t> value, sum.opt_i64(0));
            return Wide{value.value_or(0)};
        }
        if (!is_sum_overflow(has_row.error())) return fail(std::move(has_row.error()));
    }
    QM_TRY_ASSIGN(Statement rows, db.prepare_cached(budgeted_before_rows_sql));
    rows.bind_all(ledger_id, m.year, m.month);
    Wide total = 0;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, rows.step());
        if (!has_row) return total;
        QM_TRY_ASSIGN(int64_t amount, rows.i64(0));
        total += amount;
    }
}

}  // namespace

Result<Sums> defined_sums(Connection& db, std::string_view ledger_id, const Period& p) {
    Sums sums;
    auto grouped = read_grouped_sums(db, ledger_id, p, sums.categories);
    if (!grouped) {
        if (!is_sum_overflow(grouped.error())) return fail(std::move(grouped.error()));
        sums.categories.clear();
        QM_TRY(read_exact_sums(db, ledger_id, p, sums.categories));
    }
    QM_TRY_ASSIGN(sums.budgeted_before, read_budgeted_before(db, ledger_id, p.current));
    return sums;
}

Period period_of(Month previous, Month current) {
    return Period{previous, current, first_day(previous), first_day(current),
                  first_day(next_month(current))};
}

Result<std::vector<CategoryRow>> category_rows(Connection& db, std::string_view ledger_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(category_rows_sql));
    stmt.bind(1, ledger_id);
    std::vector<CategoryRow> rows;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return rows;
        RowReader row(stmt);
        CategoryRow out{.group_id = row.text(),
                        .group_name = row.text(),
                        .group_is_system = row.boolean(),
                        .group_is_hidden = row.boolean(),
                        .category_id = row.text(),
                        .category_name = row.text(),
                        .category_is_system = row.boolean(),
                        .category_is_hidden = row.boolean(),
                        .system_key = row.opt_text()};
        QM_TRY(row.finish());
        rows.push_back(std::move(out));
    }
}

}  // namespace qm::db::repositories::monthly_summary
