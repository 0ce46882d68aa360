/*
 * Assigns money to many categories of one month as a single step, or lists every row that stands
 * in the way. The rows are all checked before anything is written; then one transaction reads the
 * month summary, writes the changed amounts, recomputes their categories and reads the summary
 * again. The two summaries give the before and after figures of the result. A dry run takes the
 * same path and differs at the end, where it rolls back.
 */
#include "domain/budgets/assignment.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "db/repositories/budgets.h"
#include "db/repositories/categories.h"
#include "db/repositories/category_groups.h"
#include "domain/budgets/budgets.h"
#include "domain/budgets/monthly_summary.h"
#include "types/timestamps.h"

namespace qm::domain::budgets {

// Flattens the summary's groups into one map keyed by category id, so that assign_budgets can look
// up single categories in both snapshots.
Result<CategoryStates> category_states(db::Connection& db, std::string_view ledger_id, int32_t year,
                                       int32_t month) {
    QM_TRY_ASSIGN(const auto summary,
                  domain::budgets::monthly_summary::get_month_summary(db, ledger_id, year, month));
    CategoryStates out;
    out.available_to_budget_minor = summary.available_to_budget_minor;
    for (const auto& group : summary.groups) {
        for (const auto& category : group.categories) {
            out.categories.insert_or_assign(
                category.category_id,
                NamedCategoryState{
                    category.category_name,
                    {category.budgeted_minor, category.activity_minor, category.available_minor}});
        }
    }
    return out;
}

Result<std::variant<AssignResult, AssignProblems>> assign_budgets(
    db::Connection& db, std::string_view ledger_id, int32_t year, int32_t month,
    const std::vector<AssignRow>& rows, bool dry_run) {
    if (rows.empty() || rows.size() > max_assign_rows) {
        return fail(ErrorKind::Validation,
                    fmt::format("rows must contain 1 to {} categories", max_assign_rows));
    }
    if (year < 2000 || month < 1 || month > 12) {
        return fail(ErrorKind::Validation, "month must be YYYY-MM from 2000-01");
    }

    std::vector<AssignProblem> problems;
    // Holds views into the ids in rows, which must stay unchanged while the set is in use.
    std::set<std::string_view> seen;
    for (size_t i = 0; i < rows.size(); ++i) {
        const AssignRow& row = rows[i];
        auto problem = [&](std::string text) {
            problems.push_back({i, row.category_id, std::move(text)});
        };
        // Only later occurrences are reported: with the ids A, B, A the problem is at index 2.
        if (!seen.insert(row.category_id).second) {
            problem("category_id appears twice in this batch");
            continue;
        }
        auto category = db::repositories::categories::get(db, row.category_id);
        // A failed lookup of whatever kind and a category of another ledger give the same problem
        // text. A failed group lookup below ends the whole call instead.
        if (!category || category->ledger_id != ledger_id) {
            problem("category_id not found; call get_budget_month");
            continue;
        }
        QM_TRY_ASSIGN(const auto group,
                      db::repositories::category_groups::get(db, category->group_id));
        if (category->is_system_category || group.is_system_category_group) {
            problem("built-in categories cannot be assigned money");
            continue;
        }
        if (category->is_hidden || group.is_hidden) {
            problem("category is hidden; unhide it in Quillmarsh first");
            continue;
        }
    }
    if (!problems.empty()) return AssignProblems{std::move(problems)};

    // The before states are read inside the transaction too: the summary may bring the stored
    // month sums up to date, and a failed call must leave even those as they were.
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    QM_TRY_ASSIGN(const CategoryStates before, category_states(db, ledger_id, year, month));
    const std::string now = types::timestamps::now_iso();
    std::vector<std::string_view> changed;
    for (const AssignRow& row : rows) {
        QM_TRY_ASSIGN(auto budget, db::repositories::budgets::get_or_default(
                                       db, ledger_id, row.category_id, year, month));
        // An equal amount is no change: the row keeps its updated_at and the category is left out
        // of the result.
        if (budget.budgeted_minor == row.assigned_minor) continue;
        budget.budgeted_minor = row.assigned_minor;
        budget.updated_at = now;
        QM_TRY(db::repositories::budgets::upsert(db, budget));
        // Runs right after the upsert because the new amount also moves the available balances of
        // this and later months.
        QM_TRY(recalculate_from(db, ledger_id, row.category_id, year, month));
        changed.push_back(row.category_id);
    }
    // Read before the transaction ends, so a dry run can report figures that the rollback then
    // discards.
    QM_TRY_ASSIGN(const CategoryStates after, category_states(db, ledger_id, year, month));
    // A call that changed nothing rolls back as well, because reading the summary may itself have
    // written month sums.
    if (dry_run || changed.empty()) {
        QM_TRY(tx.rollback());
    } else {
        QM_TRY(tx.commit());
    }

    AssignResult result;
    result.dry_run = dry_run;
    result.month = fmt::format("{:04}-{:02}", year, month);
    for (std::string_view id : changed) {
        auto was = before.categories.find(id);
        auto is = after.categories.find(id);
        // A category that the summary does not show has no figures to report. It is skipped, so
        // updated counts the reported changes and not the rows written.
        if (was == before.categories.end() || is == after.categories.end()) continue;
        result.changes.push_back(
            {std::string(id), was->second.name, was->second.state, is->second.state});
    }
    result.updated = result.changes.size();
    result.available_to_budget_before_minor = before.available_to_budget_minor;
    result.available_to_budget_after_minor = after.available_to_budget_minor;
    // Looks at every category in the summary, not just the assigned ones. Exactly 0 available is
    // not overspent.
    for (const auto& [id, category] : after.categories) {
        if (category.state.available_minor < 0) result.overspent_category_ids.push_back(id);
    }
    return result;
}

// A dry run or an empty set of changes gives an empty record, as there is nothing to announce.
ChangeRecord changes_of(std::string_view ledger_id, int32_t year, int32_t month,
                        const AssignResult& result) {
    if (result.dry_run || result.updated == 0) return {};
    return month_changed(ledger_id, year, month);
}

}  // namespace qm::domain::budgets
