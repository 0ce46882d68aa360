#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "errors.h"
#include "json/record.h"

namespace qm::domain::budgets::monthly_summary {

struct CategoryBudgetSummary {
    std::string category_id;
    std::string category_name;
    bool is_system = false;
    // The category's own flag, not its group's.
    bool is_hidden = false;
    int64_t budgeted_minor = 0;
    int64_t activity_minor = 0;
    int64_t available_minor = 0;

    friend bool operator==(const CategoryBudgetSummary&, const CategoryBudgetSummary&) = default;
};
QM_RECORD(CategoryBudgetSummary, category_id, category_name, is_system, is_hidden, budgeted_minor,
          activity_minor, available_minor)

struct GroupSummary {
    std::string group_id;
    std::string group_name;
    bool is_system = false;
    bool is_hidden = false;
    int64_t budgeted_minor = 0;
    int64_t activity_minor = 0;
    int64_t available_minor = 0;
    std::vector<CategoryBudgetSummary> categories;

    friend bool operator==(const GroupSummary&, const GroupSummary&) = default;
};
QM_RECORD(GroupSummary, group_id, group_name, is_system, is_hidden, budgeted_minor, activity_minor,
          available_minor, categories)

// Totals of the listed categories that are hidden themselves or belong to a hidden group.
struct HiddenCategoriesSummary {
    int64_t count = 0;
    int64_t budgeted_minor = 0;
    int64_t activity_minor = 0;
    int64_t available_minor = 0;

    friend bool operator==(const HiddenCategoriesSummary&,
                           const HiddenCategoriesSummary&) = default;
};
QM_RECORD(HiddenCategoriesSummary, count, budgeted_minor, activity_minor, available_minor)

struct MonthSummary {
    int32_t year = 0;
    int32_t month = 0;
    int64_t income_minor = 0;
    int64_t budgeted_minor = 0;
    int64_t activity_minor = 0;
    int64_t available_to_budget_minor = 0;
    int64_t overspent_minor = 0;
    int64_t not_budgeted_last_month_minor = 0;
    int64_t overspent_last_month_minor = 0;
    int64_t total_outflows_minor = 0;
    int64_t total_balance_minor = 0;
    std::vector<GroupSummary> groups;
    HiddenCategoriesSummary hidden_categories_summary;

    friend bool operator==(const MonthSummary&, const MonthSummary&) = default;
};
QM_RECORD(MonthSummary, year, month, income_minor, budgeted_minor, activity_minor,
          available_to_budget_minor, overspent_minor, not_budgeted_last_month_minor,
          overspent_last_month_minor, total_outflows_minor, total_balance_minor, groups,
          hidden_categories_summary)

// The budget screen's view of one month from the per-category month sums (db::month_sums), which
// equal the definitions over the transactions and budgeted amounts (never the stored activity
// and available columns of the budget rows). Lists every user category outside the system group,
// hidden ones included, grouped by group in sort order. A category's available is what it
// carried in (its available of the month before when that was positive, else 0) plus the
// month's budgeted amount and activity; overspending that arose in a month (the negative
// available of the non-system categories) is taken from the next month's Available to Budget:
// available to budget = inflows through the month − budgeted through the month − overspending
// that arose before the month. Validates neither the month nor the
// ledger: an unknown ledger gives a summary of zeros without groups, and any year or month is
// read as given. Every figure is exact: one that does not fit 64 bits fails the summary with
// Validation "Budget available balance is out of range" rather than wrapping. Otherwise the only
// error is a failing query's StorageError. Brings noted month sums up to date first, in its own
// transaction (a savepoint inside the caller's).
[[nodiscard]] Result<MonthSummary> get_month_summary(db::Connection& db, std::string_view ledger_id,
                                                     int32_t year, int32_t month);

// The same summary summed from the transactions and budget rows themselves, as the definitions
// read: what the stored month sums must reproduce to the unit. Reads only.
[[nodiscard]] Result<MonthSummary> get_month_summary_from_rows(db::Connection& db,
                                                               std::string_view ledger_id,
                                                               int32_t year, int32_t month);

// The overspending that arose before (year, month): over the ledger's non-system categories
// (hidden ones and those of any group included), the negative available each had at the end of
// each earlier month, as a positive number (0 when none); all of it is taken from Available to
// Budget by the month. Validation "Budget available balance is out of range" when that does not
// fit 64 bits. Takes 64-bit months so that the month before the smallest one can be asked for.
[[nodiscard]] Result<int64_t> calculate_cumulative_overspent(db::Connection& db,
                                                             std::string_view ledger_id,
                                                             int64_t year, int64_t month);

}  // namespace qm::domain::budgets::monthly_summary
