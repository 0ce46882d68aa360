#include "db/month_sums.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

namespace qm::db::month_sums {
namespace {

using types::months::first_day;
using types::months::month_of;
using types::months::next_month;

constexpr std::string_view any_pending_sql =
    "SELECT EXISTS (SELECT 1 FROM category_month_sums_pending)";
constexpr std::string_view pending_sql =
    "SELECT ledger_id, category_id, from_date, from_year, from_month"
    " FROM category_month_sums_pending";
constexpr std::string_view clear_pending_sql = "DELETE FROM category_month_sums_pending";

// The categories are found by hopping from one to the next along the key, and each one's latest
// rows are picked by key, so the statement reads a few entries per category whatever the
// history's length. CROSS JOIN keeps the categories as the outer loop.
constexpr std::string_view latest_by_category_sql =
    "WITH RECURSIVE hops(id) AS ("
    " SELECT (SELECT category_id FROM category_month_sums WHERE ledger_id = ?1"
    " ORDER BY category_id LIMIT 1)"
    " UNION ALL"
    " SELECT (SELECT category_id FROM category_month_sums WHERE ledger_id = ?1"
    " AND category_id > hops.id ORDER BY category_id LIMIT 1) FROM hops WHERE hops.id IS NOT NULL)"
    " SELECT s.category_id, s.year, s.month, s.activity_minor, s.budgeted_minor,"
    " s.activity_through_minor, s.budgeted_through_minor, s.available_minor,"
    " s.overspent_through_minor"
    " FROM hops CROSS JOIN category_month_sums s"
    " ON s.ledger_id = ?1 AND s.category_id = hops.id AND (s.year, s.month) IN"
    " (SELECT year, month FROM category_month_sums WHERE ledger_id = ?1 AND category_id = hops.id"
    " AND (year, month) <= (?2, ?3) ORDER BY year DESC, month DESC LIMIT ?4)";
constexpr std::string_view latest_rows_sql =
    "SELECT year, month, activity_minor, budgeted_minor, activity_through_minor,"
    " budgeted_through_minor, available_minor, overspent_through_minor FROM category_month_sums"
    " WHERE ledger_id = ?1 AND category_id = ?2 AND (year, month) <= (?3, ?4)"
    " ORDER BY year DESC, month DESC LIMIT ?5";
constexpr std::string_view latest_before_sql =
    "SELECT year, month, activity_minor, budgeted_minor, activity_through_minor,"
    " budgeted_through_minor, available_minor, overspent_through_minor FROM category_month_sums"
    " WHERE ledger_id = ?1 AND category_id = ?2 AND (year, month) < (?3, ?4)"
    " ORDER BY year DESC, month DESC LIMIT 1";
constexpr std::string_view rows_from_sql =
    "SELECT year, month, activity_minor, budgeted_minor, activity_through_minor,"
    " budgeted_through_minor, available_minor, overspent_through_minor FROM category_month_sums"
    " WHERE ledger_id = ?1 AND category_id = ?2 AND (year, month) >= (?3, ?4)"
    " ORDER BY year, month";
constexpr std::string_view first_month_sql =
    "SELECT year, month FROM category_month_sums WHERE ledger_id = ?1 AND category_id = ?2"
    " ORDER BY year, month LIMIT 1";
constexpr std::string_view upsert_sql =
    "INSERT INTO category_month_sums (ledger_id, category_id, year, month, activity_minor,"
    " budgeted_minor, activity_through_minor, budgeted_through_minor, available_minor,"
    " overspent_through_minor)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"
    " ON CONFLICT (ledger_id, category_id, year, month) DO UPDATE SET"
    " activity_minor = excluded.activity_minor, budgeted_minor = excluded.budgeted_minor,"
    " activity_through_minor = excluded.activity_through_minor,"
    " budgeted_through_minor = excluded.budgeted_through_minor,"
    " available_minor = excluded.available_minor,"
    " overspent_through_minor = excluded.overspent_through_minor";
constexpr std::string_view delete_row_sql =
    "DELETE FROM category_month_sums"
    " WHERE ledger_id = ?1 AND category_id = ?2 AND year = ?3 AND month = ?4";

// The sources, as the month summary's definitions count them: budget-affecting rows of the
// ledger in the category by date, and the category's budget rows by month.
constexpr std::string_view activity_from_sql =
    "SELECT date, amount_minor FROM transactions"
    " WHERE ledger_id = ?1 AND category_id = ?2 AND budget_impact = 1 AND date >= ?3"
    " ORDER BY date";
constexpr std::string_view budgeted_from_sql =
    "SELECT year, month, budgeted_minor FROM budgets"
    " WHERE ledger_id = ?1 AND category_id = ?2 AND (year, month) >= (?3, ?4)"
    " ORDER BY year, month";

// Every category of an existing ledger with sums or a source of them, from its earliest month:
// the earliest date of its rows, its earliest budget month and its earliest month with sums.
constexpr const char* note_every_category_sql =
    "DELETE FROM category_month_sums_pending;"
    "INSERT INTO category_month_sums_pending (ledger_id, category_id, from_date)"
    " SELECT ledger_id, category_id, MIN(date) FROM transactions"
    " WHERE category_id IS NOT NULL AND budget_impact = 1"
    " AND ledger_id IN (SELECT id FROM ledgers) GROUP BY ledger_id, category_id;"
    "INSERT INTO category_month_sums_pending (ledger_id, category_id, from_year, from_month)"
    " SELECT ledger_id, category_id, year, month FROM budgets b"
    " WHERE ledger_id IN (SELECT id FROM ledgers) AND NOT EXISTS (SELECT 1 FROM budgets e"
    " WHERE e.ledger_id = b.ledger_id AND e.category_id = b.category_id"
    " AND (e.year, e.month) < (b.year, b.month));"
    "INSERT INTO category_month_sums_pending (ledger_id, category_id, from_year, from_month)"
    " SELECT ledger_id, category_id, year, month FROM category_month_sums s"
    " WHERE ledger_id IN (SELECT id FROM ledgers) AND NOT EXISTS (SELECT 1 FROM"
    " category_month_sums e WHERE e.ledger_id = s.ledger_id AND e.category_id = s.category_id"
    " AND (e.year, e.month) < (s.year, s.month));";
// The computed columns are not what the sums' triggers watch, so this notes nothing.
constexpr std::string_view budget_rows_from_sums_sql =
    "UPDATE budgets SET activity_minor = s.activity_minor, available_minor = s.available_minor"
    " FROM category_month_sums s"
    " WHERE s.ledger_id = budgets.ledger_id AND s.category_id = budgets.category_id"
    " AND s.year = budgets.year AND s.month = budgets.month"
    " AND s.activity_minor IS NOT NULL AND s.available_minor IS NOT NULL"
    " AND (budgets.activity_minor IS NOT s.activity_minor"
    " OR budgets.available_minor IS NOT s.available_minor)";

std::optional<int64_t> fitted(Wide value) {
    if (value > std::numeric_limits<int64_t>::max() ||
        value < std::numeric_limits<int64_t>::min()) {
        return std::nullopt;
    }
    return static_cast<int64_t>(value);
}

Result<MonthRow> read_row(const Statement& stmt, int first_column = 0) {
    RowReader row(stmt, first_column);
    MonthRow out{.month = {row.i64(), row.i64()},
                 .activity_minor = row.opt_i64(),
                 .budgeted_minor = row.i64(),
                 .activity_through_minor = row.opt_i64(),
                 .budgeted_through_minor = row.opt_i64(),
                 .available_minor = row.opt_i64(),
                 .overspent_through_minor = row.opt_i64()};
    QM_TRY(row.finish());
    return out;
}

Result<std::vector<MonthRow>> read_rows(Statement& stmt) {
    std::vector<MonthRow> rows;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return rows;
        QM_TRY_ASSIGN(MonthRow row, read_row(stmt));
        rows.push_back(row);
    }
}

// Everything a category's rows sum to through a month: the running totals and the standing.
struct Through {
    Wide activity = 0;
    Wide budgeted = 0;
    Standing standing;
};

// The totals a row holds, or none when one of them does not fit 64 bits.
std::optional<Through> through_of(const MonthRow& row) {
    if (!row.activity_through_minor || !row.budgeted_through_minor || !row.available_minor ||
        !row.overspent_through_minor) {
        return std::nullopt;
    }
    return Through{*row.activity_through_minor, *row.budgeted_through_minor,
                   Standing{*row.available_minor, *row.overspent_through_minor}};
}

struct MonthSources {
    Month month;
    Wide activity = 0;
    int64_t budgeted = 0;
};

// The months from `from` on whose activity is not 0, from the category's transactions.
Result<std::vector<MonthSources>> activity_from(Connection& db, const std::string& ledger_id,
                                                const std::string& category_id, Month from) {
    std::vector<MonthSources> activity;
    {
        QM_TRY_ASSIGN(Statement rows, db.prepare_cached(activity_from_sql));
        rows.bind_all(ledger_id, category_id, first_day(from));
        // Rows come by date, so a month's bounds are computed once for all its rows.
        std::string upper;
        while (true) {
            QM_TRY_ASSIGN(bool has_row, rows.step());
            if (!has_row) break;
            RowReader row(rows);
            const std::string date = row.text();
            const int64_t amount = row.i64();
            QM_TRY(row.finish());
            if (activity.empty() || date >= upper) {
                const std::optional<Month> month = month_of(date);
                // Texts from "9999-13" on lie in no month, and every later text with them.
                if (!month) break;
                activity.push_back({*month});
                upper = first_day(next_month(*month));
            }
            activity.back().activity += amount;
        }
    }
    std::erase_if(activity, [](const MonthSources& m) { return m.activity == 0; });
    return activity;
}

// The same months from the stored sums, when no transaction of the category changed: a row
// whose activity is not 0 is such a month. None when one of them does not fit 64 bits.
std::optional<std::vector<MonthSources>> stored_activity(const std::vector<MonthRow>& rows) {
    std::vector<MonthSources> activity;
    for (const MonthRow& row : rows) {
        if (!row.activity_minor) return std::nullopt;
        if (*row.activity_minor != 0) activity.push_back({row.month, *row.activity_minor});
    }
    return activity;
}

// The months from `from` on with activity or a budget row, with their sums, in order.
Result<std::vector<MonthSources>> sources_from(Connection& db, const std::string& ledger_id,
                                               const std::string& category_id, Month from,
                                               const std::vector<MonthSources>& activity) {
    QM_TRY_ASSIGN(Statement budgeted, db.prepare_cached(budgeted_from_sql));
    budgeted.bind_all(ledger_id, category_id, from.year, from.month);
    std::vector<MonthSources> merged;
    size_t next_activity = 0;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, budgeted.step());
        if (!has_row) break;
        RowReader row(budgeted);
        const Month month{row.i64(), row.i64()};
        const int64_t amount = row.i64();
        QM_TRY(row.finish());
        while (next_activity < activity.size() && activity[next_activity].month < month) {
            merged.push_back(activity[next_activity++]);
        }
        if (next_activity < activity.size() && activity[next_activity].month == month) {
            merged.push_back(activity[next_activity++]);
            merged.back().budgeted = amount;
        } else {
            merged.push_back({month, 0, amount});
        }
    }
    while (next_activity < activity.size()) merged.push_back(activity[next_activity++]);
    return merged;
}

Result<void> write_row(Connection& db, const std::string& ledger_id, const std::string& category_id,
                       const MonthRow& row) {
    QM_TRY(db.execute(upsert_sql, ledger_id, category_id, row.month.year, row.month.month,
                      row.activity_minor, row.budgeted_minor, row.activity_through_minor,
                      row.budgeted_through_minor, row.available_minor,
                      row.overspent_through_minor));
    return {};
}

// Rows before `from` are left alone: nothing before it changed, so they still hold. When only
// budget rows changed, the months' activity is taken from the stored sums. When the latest row
// before `from` holds a total that does not fit 64 bits, the category is summed from its first
// month instead, as the standing cannot be carried across such a row.
Result<void> refresh_category(Connection& db, const std::string& ledger_id,
                              const std::string& category_id, Month from,
                              bool transactions_changed) {
    Through through;
    {
        QM_TRY_ASSIGN(Statement before_stmt, db.prepare_cached(latest_before_sql));
        before_stmt.bind_all(ledger_id, category_id, from.year, from.month);
        QM_TRY_ASSIGN(std::vector<MonthRow> before, read_rows(before_stmt));
        if (!before.empty()) {
            if (std::optional<Through> known = through_of(before[0])) {
                through = *known;
            } else {
                QM_TRY_ASSIGN(Statement first, db.prepare_cached(first_month_sql));
                first.bind_all(ledger_id, category_id);
                QM_TRY_ASSIGN(bool has_row, first.step());
                if (has_row) {
                    RowReader row(first);
                    from = Month{row.i64(), row.i64()};
                    QM_TRY(row.finish());
                }
                transactions_changed = true;
            }
        }
    }
    QM_TRY_ASSIGN(Statement existing_stmt, db.prepare_cached(rows_from_sql));
    existing_stmt.bind_all(ledger_id, category_id, from.year, from.month);
    QM_TRY_ASSIGN(std::vector<MonthRow> existing, read_rows(existing_stmt));
    std::optional<std::vector<MonthSources>> activity;
    if (!transactions_changed) activity = stored_activity(existing);
    if (!activity) {
        QM_TRY_ASSIGN(activity, activity_from(db, ledger_id, category_id, from));
    }
    QM_TRY_ASSIGN(std::vector<MonthSources> sources,
                  sources_from(db, ledger_id, category_id, from, *activity));

    size_t old_index = 0;
    for (const MonthSources& source : sources) {
        through.activity += source.activity;
        through.budgeted += source.budgeted;
        through.standing = standing_after(through.standing, source.budgeted, source.activity);
        const MonthRow row{.month = source.month,
                           .activity_minor = fitted(source.activity),
                           .budgeted_minor = source.budgeted,
                           .activity_through_minor = fitted(through.activity),
                           .budgeted_through_minor = fitted(through.budgeted),
                           .available_minor = fitted(through.standing.available),
                           .overspent_through_minor = fitted(through.standing.overspent_through)};
        while (old_index < existing.size() && existing[old_index].month < row.month) {
            const Month gone = existing[old_index++].month;
            QM_TRY(db.execute(delete_row_sql, ledger_id, category_id, gone.year, gone.month));
        }
        if (old_index < existing.size() && existing[old_index].month == row.month) {
            if (existing[old_index++] == row) continue;
        }
        QM_TRY(write_row(db, ledger_id, category_id, row));
    }
    for (; old_index < existing.size(); ++old_index) {
        const Month gone = existing[old_index].month;
        QM_TRY(db.execute(delete_row_sql, ledger_id, category_id, gone.year, gone.month));
    }
    return {};
}

}  // namespace

Result<void> refresh(Connection& db) {
    // Per ledger and category the earliest noted date and budget month. Months follow the
    // dates' text order, so the earliest date gives the earliest month.
    struct Noted {
        std::optional<std::string> date;
        std::optional<Month> budget_month;
    };
    std::map<std::pair<std::string, std::string>, Noted> earliest;
    {
        QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(pending_sql));
        while (true) {
            QM_TRY_ASSIGN(bool has_row, stmt.step());
            if (!has_row) break;
            RowReader row(stmt);
            std::string ledger_id = row.text();
            std::string category_id = row.text();
            std::optional<std::string> from_date = row.opt_text();
            const std::optional<int64_t> from_year = row.opt_i64();
            const std::optional<int64_t> from_month = row.opt_i64();
            QM_TRY(row.finish());
            Noted& noted = earliest[{std::move(ledger_id), std::move(category_id)}];
            if (from_date && (!noted.date || *from_date < *noted.date)) {
                noted.date = std::move(from_date);
            }
            if (from_year && from_month) {
                const Month month{*from_year, *from_month};
                if (!noted.budget_month || month < *noted.budget_month) noted.budget_month = month;
            }
        }
    }
    for (const auto& [key, noted] : earliest) {
        // A date from "9999-13" on lies in no month, so a change to such a row changes no sum.
        std::optional<Month> from = noted.date ? month_of(*noted.date) : std::nullopt;
        const bool transactions = from.has_value();
        if (noted.budget_month && (!from || *noted.budget_month < *from)) {
            from = noted.budget_month;
        }
        if (from) QM_TRY(refresh_category(db, key.first, key.second, *from, transactions));
    }
    QM_TRY(db.execute(clear_pending_sql));
    return {};
}

Result<void> refresh_for_read(Connection& db) {
    {
        QM_TRY_ASSIGN(Statement any, db.prepare_cached(any_pending_sql));
        QM_TRY_ASSIGN(bool has_row, any.step());
        if (!has_row) return {};
        QM_TRY_ASSIGN(int64_t noted, any.i64(0));
        if (noted == 0) return {};
    }
    QM_TRY_ASSIGN(Transaction tx, Transaction::begin(db));
    QM_TRY(refresh(db));
    return tx.commit();
}

Result<std::vector<DefinedMonth>> defined_months(Connection& db, std::string_view ledger_id,
                                                 std::string_view category_id, Month through) {
    // Below every month a date or a budget row can name.
    const Month lowest{std::numeric_limits<int64_t>::min(), 1};
    const std::string ledger(ledger_id);
    const std::string category(category_id);
    QM_TRY_ASSIGN(std::vector<MonthSources> activity, activity_from(db, ledger, category, lowest));
    QM_TRY_ASSIGN(std::vector<MonthSources> sources,
                  sources_from(db, ledger, category, lowest, activity));
    std::vector<DefinedMonth> out;
    Through sums;
    for (const MonthSources& source : sources) {
        if (through < source.month) break;
        sums.activity += source.activity;
        sums.budgeted += source.budgeted;
        sums.standing = standing_after(sums.standing, source.budgeted, source.activity);
        out.push_back({source.month, source.activity, source.budgeted, sums.activity, sums.budgeted,
                       sums.standing});
    }
    return out;
}

Result<void> rebuild(Connection& db) {
    QM_TRY(db.execute_batch(std::string(note_every_category_sql)));
    return refresh_with_budget_rows(db);
}

Result<void> refresh_with_budget_rows(Connection& db) {
    QM_TRY(refresh(db));
    QM_TRY(db.execute(budget_rows_from_sums_sql));
    return {};
}

Result<std::vector<CategoryRows>> latest_rows_by_category(Connection& db,
                                                          std::string_view ledger_id, Month at,
                                                          int64_t limit) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(latest_by_category_sql));
    stmt.bind_all(ledger_id, at.year, at.month, limit);
    std::vector<CategoryRows> out;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) break;
        QM_TRY_ASSIGN(std::string_view category_id, stmt.text_view(0));
        if (out.empty() || out.back().category_id != category_id) {
            out.push_back({std::string(category_id), {}});
        }
        QM_TRY_ASSIGN(MonthRow row, read_row(stmt, 1));
        out.back().rows.push_back(row);
    }
    // The rows of each category come in the order the key lookups took; latest first here.
    for (CategoryRows& category : out) {
        std::sort(category.rows.begin(), category.rows.end(),
                  [](const MonthRow& a, const MonthRow& b) { return b.month < a.month; });
    }
    return out;
}

Result<std::vector<MonthRow>> latest_rows(Connection& db, std::string_view ledger_id,
                                          std::string_view category_id, Month at, int64_t limit) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(latest_rows_sql));
    stmt.bind_all(ledger_id, category_id, at.year, at.month, limit);
    return read_rows(stmt);
}

Result<std::vector<MonthRow>> rows_from(Connection& db, std::string_view ledger_id,
                                        std::string_view category_id, Month from) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(rows_from_sql));
    stmt.bind_all(ledger_id, category_id, from.year, from.month);
    return read_rows(stmt);
}

}  // namespace qm::db::month_sums
