#include "domain/monthly_summary.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "domain/money.h"

namespace qm::domain::monthly_summary {
namespace {

using money::wrapping_add;
using money::wrapping_sub;

// Every amount sum below runs on idx_txn_ledger_category_budget_date (ledger, category, budget
// impact, date) or the budgets key, one seek per category, so a summary costs what the ledger's
// rows cost and never rows × categories.

// The inflow category is the ledger's own (its key is unique per ledger), which lets the lookup
// use the partial key index.
constexpr std::string_view inflow_sql =
    "SELECT COALESCE(SUM(CASE WHEN t.date >= ?2 THEN t.amount_minor END), 0),"
    " COALESCE(SUM(CASE WHEN t.date < ?2 THEN t.amount_minor END), 0)"
    " FROM transactions t"
    " WHERE t.ledger_id = ?1 AND t.category_id IN"
    " (SELECT c.id FROM categories c WHERE c.ledger_id = ?1 AND c.system_key = 'inflow')"
    " AND t.budget_impact = 1 AND t.date < ?3";

constexpr std::string_view budgeted_before_sql =
    "SELECT COALESCE(SUM(budgeted_minor), 0) FROM budgets"
    " WHERE ledger_id = ?1 AND (year < ?2 OR (year = ?2 AND month < ?3))";

constexpr std::string_view carried_sql =
    "SELECT"
    " (SELECT COALESCE(SUM(b.budgeted_minor), 0) FROM budgets b"
    "  WHERE b.ledger_id = ?1 AND b.category_id = c.id"
    "  AND (b.year < ?2 OR (b.year = ?2 AND b.month < ?3))),"
    " (SELECT COALESCE(SUM(t.amount_minor), 0) FROM transactions t"
    "  WHERE t.ledger_id = ?1 AND t.category_id = c.id AND t.budget_impact = 1 AND t.date < ?4)"
    " FROM categories c WHERE c.ledger_id = ?1 AND c.is_system_category = 0";

// Groups sharing a sort order are kept apart by name and id, so each group's rows stay together.
constexpr std::string_view category_rows_sql =
    "SELECT g.id, g.name, g.is_system_category_group, g.is_hidden,"
    " c.id, c.name, c.is_system_category, c.is_hidden,"
    " (SELECT COALESCE(SUM(b.budgeted_minor), 0) FROM budgets b"
    "  WHERE b.ledger_id = ?1 AND b.category_id = c.id AND b.year = ?2 AND b.month = ?3),"
    " (SELECT COALESCE(SUM(t.amount_minor), 0) FROM transactions t"
    "  WHERE t.ledger_id = ?1 AND t.category_id = c.id AND t.budget_impact = 1"
    "  AND t.date >= ?4 AND t.date < ?5),"
    " (SELECT COALESCE(SUM(t.amount_minor), 0) FROM transactions t"
    "  WHERE t.ledger_id = ?1 AND t.category_id = c.id AND t.budget_impact = 1 AND t.date < ?5),"
    " (SELECT COALESCE(SUM(b.budgeted_minor), 0) FROM budgets b"
    "  WHERE b.ledger_id = ?1 AND b.category_id = c.id"
    "  AND (b.year < ?2 OR (b.year = ?2 AND b.month <= ?3)))"
    " FROM categories c JOIN category_groups g ON g.id = c.group_id"
    " WHERE c.ledger_id = ?1 AND c.is_system_category = 0 AND g.is_system_category_group = 0"
    " ORDER BY g.sort_order, g.name, g.id, c.sort_order, c.name, c.id";

// Months are 64-bit: the summary takes any 32-bit year and month, and their neighbours must
// exist.
struct Month {
    int64_t year = 0;
    int64_t month = 0;
};

Month next_month(Month m) {
    return m.month == 12 ? Month{m.year + 1, 1} : Month{m.year, m.month + 1};
}

Month previous_month(Month m) {
    return m.month == 1 ? Month{m.year - 1, 12} : Month{m.year, m.month - 1};
}

std::string first_day(Month m) {
    return fmt::format("{:04}-{:02}-01", m.year, m.month);
}

Result<std::pair<int64_t, int64_t>> read_pair(db::Statement& stmt) {
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return std::pair<int64_t, int64_t>{0, 0};
    db::RowReader row(stmt);
    std::pair<int64_t, int64_t> out{row.i64(), row.i64()};
    QM_TRY(row.finish());
    return out;
}

Result<int64_t> budgeted_before(db::Connection& db, std::string_view ledger_id, Month m) {
    QM_TRY_ASSIGN(db::Statement stmt, db.prepare_cached(budgeted_before_sql));
    stmt.bind_all(ledger_id, m.year, m.month);
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return int64_t{0};
    return stmt.i64(0);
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
    int64_t budgeted = 0;
    int64_t activity = 0;
    int64_t available = 0;
};

Result<CategoryRow> read_category_row(const db::Statement& stmt) {
    db::RowReader row(stmt);
    CategoryRow out{.group_id = row.text(),
                    .group_name = row.text(),
                    .group_is_system = row.boolean(),
                    .group_is_hidden = row.boolean(),
                    .category_id = row.text(),
                    .category_name = row.text(),
                    .category_is_system = row.boolean(),
                    .category_is_hidden = row.boolean(),
                    .budgeted = row.i64(),
                    .activity = row.i64()};
    const int64_t spent_through_month = row.i64();
    const int64_t budgeted_through_month = row.i64();
    QM_TRY(row.finish());
    out.available = wrapping_add(spent_through_month, budgeted_through_month);
    return out;
}

void add_amounts(int64_t& budgeted, int64_t& activity, int64_t& available, const CategoryRow& row) {
    budgeted = wrapping_add(budgeted, row.budgeted);
    activity = wrapping_add(activity, row.activity);
    available = wrapping_add(available, row.available);
}

}  // namespace

Result<int64_t> calculate_cumulative_overspent(db::Connection& db, std::string_view ledger_id,
                                               int64_t year, int64_t month) {
    QM_TRY_ASSIGN(db::Statement stmt, db.prepare_cached(carried_sql));
    stmt.bind_all(ledger_id, year, month, first_day({year, month}));
    int64_t overspent = 0;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) break;
        db::RowReader row(stmt);
        const int64_t budgeted = row.i64();
        const int64_t activity = row.i64();
        QM_TRY(row.finish());
        const int64_t carried = wrapping_add(budgeted, activity);
        if (carried < 0) overspent = wrapping_add(overspent, money::saturating_abs(carried));
    }
    return overspent;
}

Result<MonthSummary> get_month_summary(db::Connection& db, std::string_view ledger_id, int32_t year,
                                       int32_t month) {
    const Month current{year, month};
    const Month next = next_month(current);
    const Month previous = previous_month(current);
    const std::string current_start = first_day(current);
    const std::string next_start = first_day(next);

    MonthSummary summary;
    summary.year = year;
    summary.month = month;

    QM_TRY_ASSIGN(db::Statement inflow, db.prepare_cached(inflow_sql));
    inflow.bind_all(ledger_id, current_start, next_start);
    QM_TRY_ASSIGN(auto inflow_sums, read_pair(inflow));
    const auto [income, inflow_before] = inflow_sums;
    summary.income_minor = income;

    QM_TRY_ASSIGN(int64_t budgeted_before_month, budgeted_before(db, ledger_id, current));

    // Before 2000 there are no budget months, so no overspending can carry from them. Both
    // terms use the same carried amount of the previous month: the lock keeps writers out, so
    // reading it twice could only give the same value.
    int64_t overspent_into_previous = 0;
    int64_t overspent_into_current = 0;
    if (previous.year >= 2000) {
        QM_TRY_ASSIGN(overspent_into_previous,
                      calculate_cumulative_overspent(db, ledger_id, previous.year, previous.month));
        QM_TRY_ASSIGN(overspent_into_current,
                      calculate_cumulative_overspent(db, ledger_id, current.year, current.month));
    }
    summary.not_budgeted_last_month_minor =
        wrapping_sub(inflow_before, wrapping_add(budgeted_before_month, overspent_into_previous));
    summary.overspent_last_month_minor =
        wrapping_sub(overspent_into_current, overspent_into_previous);

    QM_TRY_ASSIGN(db::Statement rows, db.prepare_cached(category_rows_sql));
    rows.bind_all(ledger_id, current.year, current.month, current_start, next_start);
    std::optional<GroupSummary> group;
    HiddenCategoriesSummary& hidden = summary.hidden_categories_summary;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, rows.step());
        if (!has_row) break;
        QM_TRY_ASSIGN(CategoryRow row, read_category_row(rows));

        if (row.activity < 0) {
            summary.total_outflows_minor = wrapping_add(summary.total_outflows_minor, row.activity);
        }
        if (row.available < 0) {
            summary.overspent_minor = wrapping_add(summary.overspent_minor, row.available);
        }
        if (row.category_is_hidden || row.group_is_hidden) {
            hidden.count = wrapping_add(hidden.count, 1);
            add_amounts(hidden.budgeted_minor, hidden.activity_minor, hidden.available_minor, row);
        }
        if (!group || group->group_id != row.group_id) {
            if (group) summary.groups.push_back(std::move(*group));
            group = GroupSummary{.group_id = row.group_id,
                                 .group_name = row.group_name,
                                 .is_system = row.group_is_system,
                                 .is_hidden = row.group_is_hidden};
        }
        add_amounts(group->budgeted_minor, group->activity_minor, group->available_minor, row);
        group->categories.push_back(CategoryBudgetSummary{.category_id = row.category_id,
                                                          .category_name = row.category_name,
                                                          .is_system = row.category_is_system,
                                                          .is_hidden = row.category_is_hidden,
                                                          .budgeted_minor = row.budgeted,
                                                          .activity_minor = row.activity,
                                                          .available_minor = row.available});
        add_amounts(summary.budgeted_minor, summary.activity_minor, summary.total_balance_minor,
                    row);
    }
    if (group) summary.groups.push_back(std::move(*group));

    summary.available_to_budget_minor = wrapping_sub(
        wrapping_sub(wrapping_add(summary.income_minor, summary.not_budgeted_last_month_minor),
                     summary.budgeted_minor),
        summary.overspent_last_month_minor);
    return summary;
}

}  // namespace qm::domain::monthly_summary
