/*
 * Builds a ledger's budget figures for one month: income, overspending carried in, group and
 * category figures, and the amount left to budget. Category sums are read once into a map keyed by
 * category id, and that map feeds both the carried overspending and the category rows, so the two
 * rest on the same reading. Sums are kept in 128 bits and narrowed to 64 when a figure is used,
 * while totals across categories use wrapping addition. The figures come from several statements
 * and no transaction is opened here, so they agree with each other only while no writer gets in
 * between.
 */
#include "domain/monthly_summary.h"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "domain/money.h"
#include "domain/months.h"

namespace qm::domain::monthly_summary {
namespace {

using money::wrapping_add;
using money::wrapping_sub;

// The category sums come from two grouped passes, one over the transactions (served by the
// covering idx_txn_ledger_category_budget_date_amount, one seek per category) and one over the
// budgets, each giving every figure the summary needs at once; CROSS JOIN keeps the categories
// as the outer loop, so each one seeks its own rows instead of the ledger being read whole and
// sorted. The inflow category is the ledger's own (its key is unique per ledger), which lets its
// lookup use the partial key index.
constexpr std::string_view inflow_sql =
    "SELECT COALESCE(SUM(CASE WHEN t.date >= ?2 THEN t.amount_minor END), 0),"
    " COALESCE(SUM(CASE WHEN t.date < ?2 THEN t.amount_minor END), 0)"
    " FROM transactions t"
    " WHERE t.ledger_id = ?1 AND t.category_id IN"
    " (SELECT c.id FROM categories c WHERE c.ledger_id = ?1 AND c.system_key = 'inflow')"
    " AND t.budget_impact = 1 AND t.date < ?3";

// The month bound is strict: for March 2024 every month of 2023 counts, then January and February
// 2024. The query reads budgets alone, so a row counts whatever kind of category it belongs to,
// unlike the per-category queries below.
constexpr std::string_view budgeted_before_sql =
    "SELECT COALESCE(SUM(budgeted_minor), 0) FROM budgets"
    " WHERE ledger_id = ?1 AND (year < ?2 OR (year = ?2 AND month < ?3))";

// The history before the previous month is one plain sum per category; only the rows of the
// previous month and the month itself are told apart. ?2 the previous month's first day, ?3 the
// month's, ?4 the next month's.
constexpr std::string_view activity_history_sql =
    "SELECT c.id, SUM(t.amount_minor)"
    " FROM categories c CROSS JOIN transactions t"
    " ON t.ledger_id = ?1 AND t.category_id = c.id AND t.budget_impact = 1 AND t.date < ?2"
    " WHERE c.ledger_id = ?1 AND c.is_system_category = 0"
    " GROUP BY c.id";

// The window is half open, from ?2 up to but not including ?4. For March 2024 it runs from
// 2024-02-01 to before 2024-04-01, and ?3 splits it at 2024-03-01. A CASE without ELSE makes SUM
// return NULL when a category has rows on one side only, so the reader must accept NULL in both
// columns.
constexpr std::string_view activity_recent_sql =
    "SELECT c.id,"
    " SUM(CASE WHEN t.date < ?3 THEN t.amount_minor END),"
    " SUM(CASE WHEN t.date >= ?3 THEN t.amount_minor END)"
    " FROM categories c CROSS JOIN transactions t"
    " ON t.ledger_id = ?1 AND t.category_id = c.id AND t.budget_impact = 1"
    " AND t.date >= ?2 AND t.date < ?4"
    " WHERE c.ledger_id = ?1 AND c.is_system_category = 0"
    " GROUP BY c.id";

// Selects the rows that the two activity queries above add up, without grouping them. Only ?1 and
// ?4 occur in the text; the upper bound keeps the number 4 so that `prepare_sums` can bind it with
// the same call as the grouped query.
constexpr std::string_view activity_rows_sql =
    "SELECT c.id, t.date, t.amount_minor"
    " FROM categories c CROSS JOIN transactions t"
    " ON t.ledger_id = ?1 AND t.category_id = c.id AND t.budget_impact = 1 AND t.date < ?4"
    " WHERE c.ledger_id = ?1 AND c.is_system_category = 0";

// ?2, ?3 the previous year and month; ?4, ?5 the month's.
constexpr std::string_view budgeted_sums_sql =
    "SELECT c.id,"
    " SUM(CASE WHEN b.year < ?2 OR (b.year = ?2 AND b.month < ?3) THEN b.budgeted_minor END),"
    " SUM(CASE WHEN b.year < ?4 OR (b.year = ?4 AND b.month < ?5) THEN b.budgeted_minor END),"
    " SUM(CASE WHEN b.year = ?4 AND b.month = ?5 THEN b.budgeted_minor END),"
    " SUM(b.budgeted_minor)"
    " FROM categories c CROSS JOIN budgets b ON b.ledger_id = ?1 AND b.category_id = c.id"
    " AND (b.year < ?4 OR (b.year = ?4 AND b.month <= ?5))"
    " WHERE c.ledger_id = ?1 AND c.is_system_category = 0"
    " GROUP BY c.id";

// The row-by-row counterpart of `budgeted_sums_sql`, with the same upper bound and the same
// parameter numbers, of which ?2 and ?3 do not occur. No order is asked for, because the reader
// sorts each row into its period by itself.
constexpr std::string_view budgeted_rows_sql =
    "SELECT c.id, b.year, b.month, b.budgeted_minor"
    " FROM categories c CROSS JOIN budgets b ON b.ledger_id = ?1 AND b.category_id = c.id"
    " AND (b.year < ?4 OR (b.year = ?4 AND b.month <= ?5))"
    " WHERE c.ledger_id = ?1 AND c.is_system_category = 0";

// Groups sharing a sort order are kept apart by name and id, so each group's rows stay together.
constexpr std::string_view category_rows_sql =
    "SELECT g.id, g.name, g.is_system_category_group, g.is_hidden,"
    " c.id, c.name, c.is_system_category, c.is_hidden"
    " FROM categories c JOIN category_groups g ON g.id = c.group_id"
    " WHERE c.ledger_id = ?1 AND c.is_system_category = 0 AND g.is_system_category_group = 0"
    " ORDER BY g.sort_order, g.name, g.id, c.sort_order, c.name, c.id";

using months::first_day;
using months::Month;
using months::next_month;
using months::previous_month;

// Reads two integer columns from the first row of a statement that is already bound. A missing row
// counts as two zeros.
Result<std::pair<int64_t, int64_t>> read_pair(db::Statement& stmt) {
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return std::pair<int64_t, int64_t>{0, 0};
    db::RowReader row(stmt);
    // Braced initialisers are evaluated left to right, so the first column lands in `first`. A
    // call with parentheses would leave the order of the two reads open.
    std::pair<int64_t, int64_t> out{row.i64(), row.i64()};
    QM_TRY(row.finish());
    return out;
}

// The total comes straight from the database's SUM. There is no exact second reading here as there
// is for the category sums, so an overflow in this query is returned to the caller.
Result<int64_t> budgeted_before(db::Connection& db, std::string_view ledger_id, Month m) {
    QM_TRY_ASSIGN(db::Statement stmt, db.prepare_cached(budgeted_before_sql));
    stmt.bind_all(ledger_id, m.year, m.month);
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return int64_t{0};
    return stmt.i64(0);
}

// Each amount fits 64 bits, so it would take about 2^64 rows to overflow a sum of this width. That
// is why the sums can use plain addition. `__extension__` keeps pedantic builds from warning about
// the non-standard type.
__extension__ typedef __int128 Wide;

// One category's exact sums: before the previous month, before the month, in the month and
// through the month.
struct CategorySums {
    // The periods overlap on purpose: "before" includes "before previous", and "through" is
    // "before" plus "in month". For March 2024, with -10 in January, -20 in February and -5 in
    // March, the four activity fields hold -10, -30, -5 and -35. Code that adds an amount must
    // update every field whose period covers it.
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

// The same boundaries in two forms: year and month numbers for the budgets table, date text for
// transactions. For March 2024 the months are 2024-2 and 2024-3, and the texts are 2024-02-01,
// 2024-03-01 and 2024-04-01. Each start also serves as the excluded end of the period before it.
struct Period {
    Month previous;
    Month current;
    std::string previous_start;
    std::string current_start;
    std::string next_start;
};

// Recognises the overflow by its exact message text. If that text changed, the exact reading would
// no longer be tried and the error would go straight to the caller.
bool is_sum_overflow(const AppError& error) {
    return error.kind == ErrorKind::StorageError && error.message == "integer overflow";
}

// A figure fails only when its exact value leaves 64 bits, which any order of the database's
// own SUM would have refused as well.
Result<int64_t> fitted(Wide value) {
    // The 64-bit limits are widened for the comparison, so it is exact and both ends are allowed:
    // 9223372036854775807 passes and one more fails. The check has to come before the cast, which
    // would otherwise drop the high bits without notice.
    if (value > std::numeric_limits<int64_t>::max() ||
        value < std::numeric_limits<int64_t>::min()) {
        return fail(ErrorKind::StorageError, "integer overflow");
    }
    return static_cast<int64_t>(value);
}

// Binds by position, so the order here must follow the parameter numbers in the SQL. `budgets`
// must match the query: budget queries take five values with months as numbers, activity queries
// take four with dates as text.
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

// Fills the map in three passes and expects it to be empty at the start. The history pass has to
// run before the recent one, since it assigns the fields that the recent pass adds to. When a pass
// fails, the entries written so far stay in `out`.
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
            // Everything in this pass is older than the previous month, so it is the starting
            // value of all three cumulative fields. With -100 here and then -30 and -20 from the
            // recent pass, the activity fields end as -100, -130, -20 and -150.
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
            // A category whose first transaction falls in the recent window has no entry yet. The
            // lookup creates one with zeros, so the additions below still start from the right
            // value.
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
        // This also creates entries for categories that have budgets but no transactions. The four
        // reads below must stay in the order of the SELECT columns, because the row reader hands
        // them out one after another.
        CategorySums& sums = out[std::move(id)];
        sums.budgeted_before_previous = row.opt_i64().value_or(0);
        sums.budgeted_before = row.opt_i64().value_or(0);
        sums.budgeted_in_month = row.opt_i64().value_or(0);
        sums.budgeted_through = row.opt_i64().value_or(0);
        QM_TRY(row.finish());
    }
    return {};
}

// Produces the same figures as the grouped reading by adding single rows in 128 bits, so no
// intermediate total can be refused. It only ever adds, so entries left in `out` from an earlier
// attempt would be counted twice.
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
        // Dates compare as text. With March 2024 as the month, a row of 2024-01-15 goes into both
        // "before" fields, one of 2024-02-10 only into `activity_before`, and one of 2024-03-05
        // into the month. The else branch needs no upper check because the query stops before the
        // next month.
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
        // Compares the year first and the month only within the same year, so December 2023 comes
        // before January 2024 although 12 is greater than 1.
        auto before = [&](Month other) {
            return m.year < other.year || (m.year == other.year && m.month < other.month);
        };
        if (before(p.previous)) sums.budgeted_before_previous += amount;
        if (before(p.current)) sums.budgeted_before += amount;
        if (m.year == p.current.year && m.month == p.current.month) {
            sums.budgeted_in_month += amount;
        }
        sums.budgeted_through += amount;
    }
    return {};
}

// The database's SUM refuses an intermediate total beyond 64 bits, so its verdict depends on the
// order it reads rows in. A refusal sends the sums through an exact reading of the rows instead,
// where a figure fails only when its own exact value does not fit (see `fitted`).
Result<SumsByCategory> read_category_sums(db::Connection& db, std::string_view ledger_id,
                                          const Period& p) {
    SumsByCategory sums;
    auto grouped = read_grouped_sums(db, ledger_id, p, sums);
    if (grouped) return sums;
    // Only an overflow is worth a second reading. Any other storage error is passed on as it is.
    if (!is_sum_overflow(grouped.error())) return fail(std::move(grouped.error()));
    // The failed attempt may have filled some categories already, and the exact reading adds to
    // whatever it finds.
    sums.clear();
    QM_TRY(read_exact_sums(db, ledger_id, p, sums));
    return sums;
}

// Adds up the shortfalls of overspent categories as a positive number. A category with money left
// does not offset another: with 100 budgeted and -130 spent in one, and 50 budgeted and -20 spent
// in the other, the result is 30, not 0. The flag selects the balance carried into the previous
// month instead of the one carried into the month itself.
Result<int64_t> overspent_carried(const SumsByCategory& sums, bool into_previous) {
    int64_t overspent = 0;
    for (const auto& [id, s] : sums) {
        // Both parts must fit 64 bits on their own. One that does not fit fails the whole
        // calculation, even if the other would bring the balance back into range.
        QM_TRY_ASSIGN(int64_t budgeted,
                      fitted(into_previous ? s.budgeted_before_previous : s.budgeted_before));
        QM_TRY_ASSIGN(int64_t activity,
                      fitted(into_previous ? s.activity_before_previous : s.activity_before));
        const int64_t carried = wrapping_add(budgeted, activity);
        if (carried < 0) overspent = wrapping_add(overspent, money::saturating_abs(carried));
    }
    return overspent;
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

// Joins a category's names and flags with its sums. The initialisers run in the order they are
// written, which has to remain the column order of `category_rows_sql`.
Result<CategoryRow> read_category_row(const db::Statement& stmt, const SumsByCategory& sums) {
    db::RowReader row(stmt);
    CategoryRow out{.group_id = row.text(),
                    .group_name = row.text(),
                    .group_is_system = row.boolean(),
                    .group_is_hidden = row.boolean(),
                    .category_id = row.text(),
                    .category_name = row.text(),
                    .category_is_system = row.boolean(),
                    .category_is_hidden = row.boolean()};
    QM_TRY(row.finish());
    auto found = sums.find(out.category_id);
    // A category without an entry has no budget and no counted transaction up to the end of the
    // month, so its amounts stay at zero.
    if (found == sums.end()) return out;
    const CategorySums& s = found->second;
    QM_TRY_ASSIGN(out.budgeted, fitted(s.budgeted_in_month));
    QM_TRY_ASSIGN(out.activity, fitted(s.activity_in_month));
    QM_TRY_ASSIGN(int64_t spent_through_month, fitted(s.activity_through));
    QM_TRY_ASSIGN(int64_t budgeted_through_month, fitted(s.budgeted_through));
    // The balance covers all history through the month, so leftovers and shortfalls of earlier
    // months are both in it. With 300 budgeted so far and activity of -250, 50 is available.
    out.available = wrapping_add(spent_through_month, budgeted_through_month);
    return out;
}

// Shared by the hidden, group and month totals. The three references have the same type, so
// arguments passed in the wrong order would still compile.
void add_amounts(int64_t& budgeted, int64_t& activity, int64_t& available, const CategoryRow& row) {
    budgeted = wrapping_add(budgeted, row.budgeted);
    activity = wrapping_add(activity, row.activity);
    available = wrapping_add(available, row.available);
}

}  // namespace

Result<int64_t> calculate_cumulative_overspent(db::Connection& db, std::string_view ledger_id,
                                               int64_t year, int64_t month) {
    // The month stands in for its neighbours too, so no month arithmetic can leave 64 bits.
    const Month current{year, month};
    const std::string start = first_day(current);
    // With three equal dates the recent window is empty, and the history pass alone supplies all
    // activity before the month. Only the "before" fields are meaningful for this period, which is
    // why the call below passes false.
    const Period period{current, current, start, start, start};
    QM_TRY_ASSIGN(SumsByCategory sums, read_category_sums(db, ledger_id, period));
    return overspent_carried(sums, false);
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
    // Income is the inflow dated within the month. Earlier inflow is kept apart, because it enters
    // the result only through the amount left unbudgeted before this month.
    summary.income_minor = income;

    QM_TRY_ASSIGN(int64_t budgeted_before_month, budgeted_before(db, ledger_id, current));

    // Before 2000 there are no budget months, so no overspending can carry from them. Both
    // terms use the same carried amount of the previous month: the lock keeps writers out, so
    // reading it twice could only give the same value.
    const Period period{previous, current, first_day(previous), current_start, next_start};
    QM_TRY_ASSIGN(SumsByCategory sums, read_category_sums(db, ledger_id, period));
    int64_t overspent_into_previous = 0;
    int64_t overspent_into_current = 0;
    // For January 2000 the previous month is December 1999, so both amounts stay zero. February
    // 2000 is the first month that can carry overspending.
    if (previous.year >= 2000) {
        QM_TRY_ASSIGN(overspent_into_previous, overspent_carried(sums, true));
        QM_TRY_ASSIGN(overspent_into_current, overspent_carried(sums, false));
    }
    // With 5000 of earlier inflow, 4500 budgeted before the month and 100 of overspending carried
    // into the previous month, 400 was left unbudgeted.
    summary.not_budgeted_last_month_minor =
        wrapping_sub(inflow_before, wrapping_add(budgeted_before_month, overspent_into_previous));
    // The difference is what the previous month alone changed: 150 now against 100 before gives
    // 50. It turns negative when that month covered older overspending, for example 60 against 100
    // gives -40.
    summary.overspent_last_month_minor =
        wrapping_sub(overspent_into_current, overspent_into_previous);

    QM_TRY_ASSIGN(db::Statement rows, db.prepare_cached(category_rows_sql));
    rows.bind(1, ledger_id);
    // Holds the group being filled. It is moved into the summary when a row with another group id
    // arrives, so the query must return each group's rows together; otherwise one group would
    // appear several times.
    std::optional<GroupSummary> group;
    HiddenCategoriesSummary& hidden = summary.hidden_categories_summary;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, rows.step());
        if (!has_row) break;
        QM_TRY_ASSIGN(CategoryRow row, read_category_row(rows, sums));

        // Only categories with a negative net activity count, so the total is zero or negative.
        // `overspent_minor` below is negative in the same way, unlike the positive amounts from
        // `overspent_carried`.
        if (row.activity < 0) {
            summary.total_outflows_minor = wrapping_add(summary.total_outflows_minor, row.activity);
        }
        if (row.available < 0) {
            summary.overspent_minor = wrapping_add(summary.overspent_minor, row.available);
        }
        // Hidden categories are counted here in addition, not instead: they still go into their
        // group and the month totals. One that is hidden itself and also sits in a hidden group
        // counts once.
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
    // No later row closes the last group, so it is added here. A ledger without matching
    // categories leaves the list empty.
    if (group) summary.groups.push_back(std::move(*group));

    // With income of 1000, 400 left from before, 900 budgeted and 50 newly overspent, 450 is
    // available. The overspending carried into the previous month cancels out between the two
    // carried terms, so the result depends only on the amount carried into this month.
    summary.available_to_budget_minor = wrapping_sub(
        wrapping_sub(wrapping_add(summary.income_minor, summary.not_budgeted_last_month_minor),
                     summary.budgeted_minor),
        summary.overspent_last_month_minor);
    return summary;
}

}  // namespace qm::domain::monthly_summary
