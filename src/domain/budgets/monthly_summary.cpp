#include "domain/budgets/monthly_summary.h"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "db/month_sums.h"
#include "db/repositories/monthly_summary.h"
#include "types/money.h"
#include "types/months.h"

namespace qm::domain::budgets::monthly_summary {
namespace {

namespace summary_repo = db::repositories::monthly_summary;
using summary_repo::CategoryRow;
using summary_repo::CategorySums;
using summary_repo::Period;
using summary_repo::period_of;
using summary_repo::Sums;
using summary_repo::Wide;

constexpr std::string_view out_of_range = "Budget available balance is out of range";

using types::months::first_day;
using types::months::Month;
using types::months::previous_month;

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
    return summary_repo::defined_sums(db, ledger_id, p);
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
    QM_TRY_ASSIGN(std::vector<CategoryRow> categories, summary_repo::category_rows(db, ledger_id));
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
    QM_TRY_ASSIGN(std::vector<CategoryRow> categories, summary_repo::category_rows(db, ledger_id));
    return fitted(overspent_carried(sums, categories, false));
}

Result<MonthSummary> get_month_summary(db::Connection& db, std::string_view ledger_id, int32_t year,
                                       int32_t month) {
    return summarize(db, ledger_id, year, month, read_sums);
}

Result<MonthSummary> get_month_summary_from_rows(db::Connection& db, std::string_view ledger_id,
                                                 int32_t year, int32_t month) {
    return summarize(db, ledger_id, year, month, summary_repo::defined_sums);
}

}  // namespace qm::domain::budgets::monthly_summary
