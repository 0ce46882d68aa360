#pragma once

// Setting the assigned amounts of up to 200 categories of one month as one all-or-nothing step,
// for the assistant, with the figures before and after taken from the month summary.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/sqlite.h"
#include "domain/changes.h"
#include "errors.h"
#include "json/record.h"

namespace qm::domain::budgets {

inline constexpr size_t max_assign_rows = 200;

struct AssignRow {
    std::string category_id;
    int64_t assigned_minor = 0;
};
QM_RECORD(AssignRow, category_id, assigned_minor)

struct AssignProblem {
    uint64_t index = 0;
    std::string category_id;
    std::string problem;

    friend bool operator==(const AssignProblem&, const AssignProblem&) = default;
};
QM_RECORD(AssignProblem, index, category_id, problem)

struct CategoryMonthState {
    int64_t assigned_minor = 0;
    int64_t activity_minor = 0;
    int64_t available_minor = 0;

    friend bool operator==(const CategoryMonthState&, const CategoryMonthState&) = default;
};
QM_RECORD(CategoryMonthState, assigned_minor, activity_minor, available_minor)

struct AssignChange {
    std::string category_id;
    std::string category_name;
    CategoryMonthState before;
    CategoryMonthState after;
};
QM_RECORD(AssignChange, category_id, category_name, before, after)

struct AssignResult {
    bool dry_run = false;
    std::string month;
    uint64_t updated = 0;
    std::vector<AssignChange> changes;
    int64_t available_to_budget_before_minor = 0;
    int64_t available_to_budget_after_minor = 0;
    std::vector<std::string> overspent_category_ids;
};
QM_RECORD(AssignResult, dry_run, month, updated, changes, available_to_budget_before_minor,
          available_to_budget_after_minor, overspent_category_ids)

struct NamedCategoryState {
    std::string name;
    CategoryMonthState state;
};

// One month of the ledger as the month summary shows it: every category of its groups (the
// non-system categories of non-system groups, hidden ones included).
struct CategoryStates {
    int64_t available_to_budget_minor = 0;
    std::map<std::string, NamedCategoryState, std::less<>> categories;
};

[[nodiscard]] Result<CategoryStates> category_states(db::Connection& db, std::string_view ledger_id,
                                                     int32_t year, int32_t month);

// Every rejected row, in row order; nothing was written.
struct AssignProblems {
    std::vector<AssignProblem> rows;
};

// Validation "rows must contain 1 to 200 categories" and "month must be YYYY-MM from 2000-01";
// then every row checked (problems "category_id appears twice in this batch", "category_id not
// found; call get_budget_month", "built-in categories cannot be assigned money", "category is
// hidden; unhide it in Quillmarsh first"); then every changed amount written and its category
// recomputed from the month, in one transaction committed only for a real call that changed
// something.
[[nodiscard]] Result<std::variant<AssignResult, AssignProblems>> assign_budgets(
    db::Connection& db, std::string_view ledger_id, int32_t year, int32_t month,
    const std::vector<AssignRow>& rows, bool dry_run);

// What a committed assignment changed: the month, when it set any amount.
[[nodiscard]] ChangeRecord changes_of(std::string_view ledger_id, int32_t year, int32_t month,
                                      const AssignResult& result);

}  // namespace qm::domain::budgets
