#include "domain/budgets/monthly_summary.h"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "db/month_sums.h"
#include "types/money.h"
#include "types/months.h"

namespace qm::domain::budgets::monthly_summary {
namespace {

__extension__ typedef __int128 Wide;

constexpr std::string_view out_of_range = "Budget available balance is out of range";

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

using types::months::first_day;
using types::months::Month;
using types::months::next_month;
using types::months::previous_month;

// One category's exact sums: before the previous month, before the month, in the month and
// through the month.
struct CategorySums {
    Wide activity_before_previous = 0;
    Wide activity_before = 0;
    Wide activity_in_month = 0;
    Wide activity_through = 0;
    Wide budgeted_before_previous = 0;
    Wide budgeted_before = 0;
    Wide budgeted_in_month = 0;
    Wide budgeted_through = 0;
};
using SumsByCategory = std::unordered_map<std::string, CategorySums>;

struct Sums {
    SumsByCategory categories;
    // Every budget row of the ledger before the month, of any category.
    Wide budgeted_before = 0;
};

struct Period {
    Month previous;
    Month current;
    std::string previous_start;
    std::string current_start;
    std::string next_start;
};

Period period_of(Month previous, Month current) {
    return Period{previous, current, first_day(previous), first_day(current),
                  first_day(next_month(current))};
}

bool is_sum_overflow(const AppError& error) {
    return error.kind == ErrorKind::StorageError && error.message == "integer overflow";
}

std::unexpected<AppError> overflow() {
    return fail(ErrorKind::Validation, std::string(out_of_range));
}

// A figure is reported only when its exact value fits 64 bits.
Result<int64_t> fitted(Wide value) {
    if (value > std::numeric_limits<int64_t>::max() ||
        value < std::numeric_limits<int64_t>::min()) {
        return overflow();
    }
    return static_cast<int64_t>(value);
}

Result<db::Statement> prepare_sums(db::Connection& db, std::string_view sql,
                                   std::string_view ledger_id, const Period& p, bool budgets) {
    QM_TRY_ASSIGN(db::Statement stmt, db.prepare_cached(sql));
    if (budgets) {
        stmt.bind_all(ledger_id, p.previous.year, p.previous.month, p.current.year,
                      p.current.month);
    } else {
        stmt.bind_all(ledger_id, p.previous_start, p.current_start, p.next_start);
    }
    return stmt;
}

Result<void> read_grouped_sums(db::Connection& db, std::string_view ledger_id, const Period& p,
                               SumsByCategory& out) {
    {
        QM_TRY_ASSIGN(db::Statement history, db.prepare_cached(activity_history_sql));
        history.bind_all(ledger_id, p.previous_start);
        while (true) {
            QM_TRY_ASSIGN(bool has_row, history.step());
            if (!has_row) break;
            db::RowReader row(history);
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
        QM_TRY_ASSIGN(db::Statement recent,
                      prepare_sums(db, activity_recent_sql, ledger_id, p, false));
        while (true) {
            QM_TRY_ASSIGN(bool has_row, recent.step());
            if (!has_row) break;
            db::RowReader row(recent);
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
    QM_TRY_ASSIGN(db::Statement budgeted, prepare_sums(db, budgeted_sums_sql, ledger_id, p, true));
    while (true) {
        QM_TRY_ASSIGN(bool has_row, budgeted.step());
        if (!has_row) break;
        db::RowReader row(budgeted);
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

Result<void> read_exact_sums(db::Connection& db, std::string_view ledger_id, const Period& p,
                             SumsByCategory& out) {
    QM_TRY_ASSIGN(db::Statement activity, prepare_sums(db, activity_rows_sql, ledger_id, p, false));
    while (true) {
        QM_TRY_ASSIGN(bool has_row, activity.step());
        if (!has_row) break;
        db::RowReader row(activity);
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
    QM_TRY_ASSIGN(db::Statement budgeted, prepare_sums(db, budgeted_rows_sql, ledger_id, p, true));
    while (true) {
        QM_TRY_ASSIGN(bool has_row, budgeted.step());
        if (!has_row) break;
        db::RowReader row(budgeted);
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

Result<Wide> read_budgeted_before(db::Connection& db, std::string_view ledger_id, Month m) {
    {
        QM_TRY_ASSIGN(db::Statement sum, db.prepare_cached(budgeted_before_sql));
        sum.bind_all(ledger_id, m.year, m.month);
        auto has_row = sum.step();
        if (has_row) {
            if (!*has_row) return Wide{0};
            QM_TRY_ASSIGN(std::optional<int64_t> value, sum.opt_i64(0));
            return Wide{value.value_or(0)};
        }
        if (!is_sum_overflow(has_row.error())) return fail(std::move(has_row.error()));
    }
    QM_TRY_ASSIGN(db::Statement rows, db.prepare_cached(budgeted_before_rows_sql));
    rows.bind_all(ledger_id, m.year, m.month);
    Wide total = 0;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, rows.step());
        if (!has_row) return total;
        QM_TRY_ASSIGN(int64_t amount, rows.i64(0));
        total += amount;
    }
}

// The database's SUM refuses an intermediate total beyond 64 bits, so its verdict depends on the
// order it reads rows in. A refusal sends the sums through an exact reading of the rows instead.
Result<Sums> read_defined_sums(db::Connection& db, std::string_view ledger_id, const Period& p) {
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

// One category's sums from its latest stored month sums up to the month, or none when one of
// them does not fit 64 bits. Months strictly between the previous month and the month hold rows
// only when budget rows name such months; the row before the previous month is then looked up
// by itself.
Result<std::optional<CategorySums>> stored_category_sums(
    db::Connection& db, std::string_view ledger_id, const db::month_sums::CategoryRows& category,
    const Period& p, int64_t limit) {
    using Row = db::month_sums::MonthRow;
    const std::vector<Row>& rows = category.rows;
    CategorySums sums;
    auto through = [](const Row& row, Wide& activity, Wide& budgeted) {
        if (!row.activity_through_minor || !row.budgeted_through_minor) return false;
        activity = *row.activity_through_minor;
        budgeted = *row.budgeted_through_minor;
        return true;
    };
    if (rows.empty()) return std::optional(sums);
    if (!through(rows[0], sums.activity_through, sums.budgeted_through)) return std::nullopt;
    if (rows[0].month == p.current) {
        if (!rows[0].activity_minor) return std::nullopt;
        sums.activity_in_month = *rows[0].activity_minor;
        sums.budgeted_in_month = rows[0].budgeted_minor;
    }
    bool before_found = false;
    bool before_previous_found = false;
    for (const Row& row : rows) {
        if (!before_found && row.month < p.current) {
            before_found = true;
            if (!through(row, sums.activity_before, sums.budgeted_before)) return std::nullopt;
        }
        if (row.month < p.previous) {
            before_previous_found = true;
            if (!through(row, sums.activity_before_previous, sums.budgeted_before_previous)) {
                return std::nullopt;
            }
            break;
        }
    }
    if (!before_previous_found && static_cast<int64_t>(rows.size()) == limit) {
        // The latest row before the previous month: at or before the month just below it.
        const Month below{p.previous.year, p.previous.month - 1};
        QM_TRY_ASSIGN(std::vector<Row> earlier,
                      db::month_sums::latest_rows(db, ledger_id, category.category_id, below, 1));
        if (!earlier.empty() &&
            !through(earlier[0], sums.activity_before_previous, sums.budgeted_before_previous)) {
            return std::nullopt;
        }
    }
    return std::optional(sums);
}

// The same sums from the stored month sums of every category that has any; none when one of
// them does not fit 64 bits.
Result<std::optional<Sums>> read_stored_sums(db::Connection& db, std::string_view ledger_id,
                                             const Period& p) {
    // The month, the one before and the one carried into the month before.
    constexpr int64_t limit = 3;
    QM_TRY(db::month_sums::refresh_for_read(db));
    QM_TRY_ASSIGN(std::vector<db::month_sums::CategoryRows> categories,
                  db::month_sums::latest_rows_by_category(db, ledger_id, p.current, limit));
    Sums sums;
    for (db::month_sums::CategoryRows& category : categories) {
        QM_TRY_ASSIGN(std::optional<CategorySums> found,
                      stored_category_sums(db, ledger_id, category, p, limit));
        if (!found) return std::optional<Sums>();
        sums.budgeted_before += found->budgeted_before;
        sums.categories.emplace(std::move(category.category_id), *found);
    }
    return std::optional(std::move(sums));
}

Result<Sums> read_sums(db::Connection& db, std::string_view ledger_id, const Period& p) {
    QM_TRY_ASSIGN(std::optional<Sums> stored, read_stored_sums(db, ledger_id, p));
    if (stored) return std::move(*stored);
    return read_defined_sums(db, ledger_id, p);
}

struct CategoryRow {
    std::string group_id;
    std::string group_name;
    bool group_is_system = false;
    bool group_is_hidden = false;
    std::string category_id;
    std::string category_name;
    bool category_is_system = false;
    bool category_is_hidden = false;
    std::optional<std::string> system_key;
};

Result<std::vector<CategoryRow>> read_categories(db::Connection& db, std::string_view ledger_id) {
    QM_TRY_ASSIGN(db::Statement stmt, db.prepare_cached(category_rows_sql));
    stmt.bind(1, ledger_id);
    std::vector<CategoryRow> rows;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return rows;
        db::RowReader row(stmt);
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

const CategorySums& sums_of(const Sums& sums, const std::string& category_id) {
    static const CategorySums none;
    auto found = sums.categories.find(category_id);
    return found == sums.categories.end() ? none : found->second;
}

// The overspending carried into the month (or, with `into_previous`, into the one before):
// over the non-system categories, the negative parts of their carried amounts, as a positive
// number.
Wide overspent_carried(const Sums& sums, const std::vector<CategoryRow>& categories,
                       bool into_previous) {
    Wide overspent = 0;
    for (const CategoryRow& category : categories) {
        if (category.category_is_system) continue;
        const CategorySums& s = sums_of(sums, category.category_id);
        const Wide carried = into_previous ? s.activity_before_previous + s.budgeted_before_previous
                                           : s.activity_before + s.budgeted_before;
        if (carried < 0) overspent -= carried;
    }
    return overspent;
}

struct Figures {
    Wide budgeted = 0;
    Wide activity = 0;
    Wide available = 0;

    void add(const Figures& other) {
        budgeted += other.budgeted;
        activity += other.activity;
        available += other.available;
    }
};

Result<void> fill(const Figures& figures, int64_t& budgeted, int64_t& activity,
                  int64_t& available) {
    QM_TRY_ASSIGN(budgeted, fitted(figures.budgeted));
    QM_TRY_ASSIGN(activity, fitted(figures.activity));
    QM_TRY_ASSIGN(available, fitted(figures.available));
    return {};
}

// Every figure is worked out exactly and reported only when it fits 64 bits.
Result<MonthSummary> assemble(int32_t year, int32_t month, Month previous, const Sums& sums,
                              const std::vector<CategoryRow>& categories) {
    MonthSummary summary;
    summary.year = year;
    summary.month = month;

    Wide income = 0;
    Wide inflow_before = 0;
    for (const CategoryRow& category : categories) {
        if (category.system_key != "inflow") continue;
        const CategorySums& s = sums_of(sums, category.category_id);
        income = s.activity_in_month;
        inflow_before = s.activity_before;
    }
    // Before 2000 there are no budget months, so no overspending can carry from them.
    Wide overspent_into_previous = 0;
    Wide overspent_into_current = 0;
    if (previous.year >= 2000) {
        overspent_into_previous = overspent_carried(sums, categories, true);
        overspent_into_current = overspent_carried(sums, categories, false);
    }
    const Wide not_budgeted_last_month =
        inflow_before - (sums.budgeted_before + overspent_into_previous);
    const Wide overspent_last_month = overspent_into_current - overspent_into_previous;

    Figures month_total;
    Figures hidden_total;
    Wide outflows = 0;
    Wide overspent = 0;
    std::optional<GroupSummary> group;
    Figures group_total;
    for (const CategoryRow& row : categories) {
        if (row.category_is_system || row.group_is_system) continue;
        const CategorySums& s = sums_of(sums, row.category_id);
        const Figures figures{s.budgeted_in_month, s.activity_in_month,
                              s.activity_through + s.budgeted_through};
        if (figures.activity < 0) outflows += figures.activity;
        if (figures.available < 0) overspent += figures.available;
        if (row.category_is_hidden || row.group_is_hidden) {
            ++summary.hidden_categories_summary.count;
            hidden_total.add(figures);
        }
        if (!group || group->group_id != row.group_id) {
            if (group) {
                QM_TRY(fill(group_total, group->budgeted_minor, group->activity_minor,
                            group->available_minor));
                summary.groups.push_back(std::move(*group));
            }
            group = GroupSummary{.group_id = row.group_id,
                                 .group_name = row.group_name,
                                 .is_system = row.group_is_system,
                                 .is_hidden = row.group_is_hidden};
            group_total = Figures{};
        }
        group_total.add(figures);
        CategoryBudgetSummary entry{.category_id = row.category_id,
                                    .category_name = row.category_name,
                                    .is_system = row.category_is_system,
                                    .is_hidden = row.category_is_hidden};
        QM_TRY(fill(figures, entry.budgeted_minor, entry.activity_minor, entry.available_minor));
        group->categories.push_back(std::move(entry));
        month_total.add(figures);
    }
    if (group) {
        QM_TRY(fill(group_total, group->budgeted_minor, group->activity_minor,
                    group->available_minor));
        summary.groups.push_back(std::move(*group));
    }
    HiddenCategoriesSummary& hidden = summary.hidden_categories_summary;
    QM_TRY(
        fill(hidden_total, hidden.budgeted_minor, hidden.activity_minor, hidden.available_minor));
    QM_TRY(fill(month_total, summary.budgeted_minor, summary.activity_minor,
                summary.total_balance_minor));
    QM_TRY_ASSIGN(summary.income_minor, fitted(income));
    QM_TRY_ASSIGN(summary.not_budgeted_last_month_minor, fitted(not_budgeted_last_month));
    QM_TRY_ASSIGN(summary.overspent_last_month_minor, fitted(overspent_last_month));
    QM_TRY_ASSIGN(summary.overspent_minor, fitted(overspent));
    QM_TRY_ASSIGN(summary.total_outflows_minor, fitted(outflows));
    QM_TRY_ASSIGN(
        summary.available_to_budget_minor,
        fitted(income + not_budgeted_last_month - month_total.budgeted - overspent_last_month));
    return summary;
}

template <class ReadSums>
Result<MonthSummary> summarize(db::Connection& db, std::string_view ledger_id, int32_t year,
                               int32_t month, ReadSums&& read) {
    const Month current{year, month};
    const Month previous = previous_month(current);
    QM_TRY_ASSIGN(Sums sums, read(db, ledger_id, period_of(previous, current)));
    QM_TRY_ASSIGN(std::vector<CategoryRow> categories, read_categories(db, ledger_id));
    return assemble(year, month, previous, sums, categories);
}

}  // namespace

Result<int64_t> calculate_cumulative_overspent(db::Connection& db, std::string_view ledger_id,
                                               int64_t year, int64_t month) {
    // The month stands in for its neighbours too, so no month arithmetic can leave 64 bits.
    const Month current{year, month};
    const std::string start = first_day(current);
    const Period period{current, current, start, start, start};
    QM_TRY_ASSIGN(Sums sums, read_sums(db, ledger_id, period));
    QM_TRY_ASSIGN(std::vector<CategoryRow> categories, read_categories(db, ledger_id));
    return fitted(overspent_carried(sums, categories, false));
}

Result<MonthSummary> get_month_summary(db::Connection& db, std::string_view ledger_id, int32_t year,
                                       int32_t month) {
    return summarize(db, ledger_id, year, month, read_sums);
}

Result<MonthSummary> get_month_summary_from_rows(db::Connection& db, std::string_view ledger_id,
                                                 int32_t year, int32_t month) {
    return summarize(db, ledger_id, year, month, read_defined_sums);
}

}  // namespace qm::domain::budgets::monthly_summary
