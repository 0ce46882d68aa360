#include "domain/budgets/monthly_summary.h"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <span>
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
using db::month_sums::carried_from;
using db::month_sums::DefinedMonth;
using db::month_sums::Wide;
using summary_repo::CategoryRow;

constexpr std::string_view out_of_range = "Budget available balance is out of range";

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

// What the summary needs of one category, exactly.
struct CategorySums {
    Wide budgeted_in_month = 0;
    Wide activity_in_month = 0;
    // Its available at the end of the month.
    Wide available = 0;
    // Its activity and budgeted amounts before the month.
    Wide activity_before = 0;
    Wide budgeted_before = 0;
    // The overspending that arose in it before the month, and before the previous month.
    Wide overspent_before = 0;
    Wide overspent_before_previous = 0;
};

struct Sums {
    std::unordered_map<std::string, CategorySums> categories;
    // Every budget row of the ledger before the month, of any category.
    Wide budgeted_before = 0;
};

// One category's sums from its months with activity or a budget row up to and including
// `current`, earliest first. Only the latest ones are read: the month itself, the latest one
// before it and the latest one before `previous`.
CategorySums category_sums(std::span<const DefinedMonth> months, Month current, Month previous) {
    CategorySums sums;
    const DefinedMonth* before = nullptr;
    const DefinedMonth* before_previous = nullptr;
    for (auto it = months.rbegin(); it != months.rend(); ++it) {
        if (it->month == current) {
            sums.budgeted_in_month = it->budgeted;
            sums.activity_in_month = it->activity;
            sums.available = it->standing.available;
        }
        if (before == nullptr && it->month < current) before = &*it;
        if (it->month < previous) {
            before_previous = &*it;
            break;
        }
    }
    if (before != nullptr) {
        sums.activity_before = before->activity_through;
        sums.budgeted_before = before->budgeted_through;
        sums.overspent_before = before->standing.overspent_through;
        // A month without activity or a budget row starts from what the one before carried.
        if (months.back().month != current) sums.available = carried_from(before->standing);
    }
    if (before_previous != nullptr) {
        sums.overspent_before_previous = before_previous->standing.overspent_through;
    }
    return sums;
}

// A stored row as the month it sums, or none when one of its figures does not fit 64 bits.
std::optional<DefinedMonth> defined(const db::month_sums::MonthRow& row) {
    if (!row.activity_minor || !row.activity_through_minor || !row.budgeted_through_minor ||
        !row.available_minor || !row.overspent_through_minor) {
        return std::nullopt;
    }
    return DefinedMonth{row.month,
                        *row.activity_minor,
                        row.budgeted_minor,
                        *row.activity_through_minor,
                        *row.budgeted_through_minor,
                        {*row.available_minor, *row.overspent_through_minor}};
}

// The sums from the stored month sums of every category that has any; none when one of them
// does not fit 64 bits.
Result<std::optional<Sums>> read_stored_sums(db::Connection& db, std::string_view ledger_id,
                                             Month current, Month previous) {
    // Months are distinct, so of the latest three at or before the month at most two are the
    // month and the one before; the third is the latest before the previous month. Only budget
    // rows of months outside 1 to 12 can lie between the two, and then it is looked up apart.
    constexpr int64_t limit = 3;
    QM_TRY(db::month_sums::refresh_for_read(db));
    QM_TRY_ASSIGN(std::vector<db::month_sums::CategoryRows> categories,
                  db::month_sums::latest_rows_by_category(db, ledger_id, current, limit));
    Sums sums;
    for (db::month_sums::CategoryRows& category : categories) {
        std::vector<DefinedMonth> months;
        bool reaches_before_previous = false;
        for (auto it = category.rows.rbegin(); it != category.rows.rend(); ++it) {
            std::optional<DefinedMonth> month = defined(*it);
            if (!month) return std::optional<Sums>();
            reaches_before_previous = reaches_before_previous || month->month < previous;
            months.push_back(*month);
        }
        if (!reaches_before_previous && static_cast<int64_t>(months.size()) == limit &&
            previous.month > std::numeric_limits<int64_t>::min()) {
            QM_TRY_ASSIGN(std::vector<db::month_sums::MonthRow> earlier,
                          db::month_sums::latest_rows(db, ledger_id, category.category_id,
                                                      Month{previous.year, previous.month - 1}, 1));
            if (!earlier.empty()) {
                std::optional<DefinedMonth> month = defined(earlier[0]);
                if (!month) return std::optional<Sums>();
                months.insert(months.begin(), *month);
            }
        }
        const CategorySums found = category_sums(months, current, previous);
        sums.budgeted_before += found.budgeted_before;
        sums.categories.emplace(std::move(category.category_id), found);
    }
    return std::optional(std::move(sums));
}

// The same sums from the transactions and budget rows themselves.
Result<Sums> defined_sums(db::Connection& db, std::string_view ledger_id, Month current,
                          Month previous, const std::vector<CategoryRow>& categories) {
    Sums sums;
    for (const CategoryRow& category : categories) {
        QM_TRY_ASSIGN(std::vector<DefinedMonth> months,
                      db::month_sums::defined_months(db, ledger_id, category.category_id, current));
        sums.categories.emplace(category.category_id, category_sums(months, current, previous));
    }
    QM_TRY_ASSIGN(sums.budgeted_before, summary_repo::budgeted_before(db, ledger_id, current));
    return sums;
}

Result<Sums> read_sums(db::Connection& db, std::string_view ledger_id, Month current,
                       Month previous, const std::vector<CategoryRow>& categories) {
    QM_TRY_ASSIGN(std::optional<Sums> stored, read_stored_sums(db, ledger_id, current, previous));
    if (stored) return std::move(*stored);
    return defined_sums(db, ledger_id, current, previous, categories);
}

const CategorySums& sums_of(const Sums& sums, const std::string& category_id) {
    static const CategorySums none;
    auto found = sums.categories.find(category_id);
    return found == sums.categories.end() ? none : found->second;
}

// The overspending that arose before the month (or, with `before_previous`, before the one
// before it) in the non-system categories, as a positive number.
Wide overspent_before(const Sums& sums, const std::vector<CategoryRow>& categories,
                      bool before_previous) {
    Wide overspent = 0;
    for (const CategoryRow& category : categories) {
        if (category.category_is_system) continue;
        const CategorySums& s = sums_of(sums, category.category_id);
        overspent += before_previous ? s.overspent_before_previous : s.overspent_before;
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
Result<MonthSummary> assemble(int32_t year, int32_t month, const Sums& sums,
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
    // Overspending that arose in a month is taken from the next month's Available to Budget,
    // in every year: the category itself starts that month at 0.
    const Wide overspent_before_previous = overspent_before(sums, categories, true);
    const Wide not_budgeted_last_month =
        inflow_before - (sums.budgeted_before + overspent_before_previous);
    const Wide overspent_last_month =
        overspent_before(sums, categories, false) - overspent_before_previous;

    Figures month_total;
    Figures hidden_total;
    Wide outflows = 0;
    Wide overspent = 0;
    std::optional<GroupSummary> group;
    Figures group_total;
    for (const CategoryRow& row : categories) {
        if (row.category_is_system || row.group_is_system) continue;
        const CategorySums& s = sums_of(sums, row.category_id);
        const Figures figures{s.budgeted_in_month, s.activity_in_month, s.available};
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
    QM_TRY_ASSIGN(std::vector<CategoryRow> categories, summary_repo::category_rows(db, ledger_id));
    QM_TRY_ASSIGN(Sums sums, read(db, ledger_id, current, previous_month(current), categories));
    return assemble(year, month, sums, categories);
}

}  // namespace

Result<int64_t> calculate_cumulative_overspent(db::Connection& db, std::string_view ledger_id,
                                               int64_t year, int64_t month) {
    // The month stands in for its neighbours too, so no month arithmetic can leave 64 bits.
    const Month current{year, month};
    QM_TRY_ASSIGN(std::vector<CategoryRow> categories, summary_repo::category_rows(db, ledger_id));
    QM_TRY_ASSIGN(Sums sums, read_sums(db, ledger_id, current, current, categories));
    return fitted(overspent_before(sums, categories, false));
}

Result<MonthSummary> get_month_summary(db::Connection& db, std::string_view ledger_id, int32_t year,
                                       int32_t month) {
    return summarize(db, ledger_id, year, month, read_sums);
}

Result<MonthSummary> get_month_summary_from_rows(db::Connection& db, std::string_view ledger_id,
                                                 int32_t year, int32_t month) {
    return summarize(db, ledger_id, year, month, defined_sums);
}

}  // namespace qm::domain::budgets::monthly_summary
