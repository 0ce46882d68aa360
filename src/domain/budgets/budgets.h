#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "domain/changes.h"
#include "errors.h"
#include "types/dto.h"

namespace qm::domain::budgets {

// The available amount carried into (year, month): the category's available at the end of the
// month before when that is positive, else 0 (overspending is taken from Available to Budget
// instead), summed from its rows themselves. Validation "Budget available balance is out of
// range" when it does not fit 64 bits. Reads only.
[[nodiscard]] Result<int64_t> calculate_previous_available(db::Connection& db,
                                                           std::string_view ledger_id,
                                                           std::string_view category_id,
                                                           int32_t year, int32_t month);

// Rewrites activity_minor, available_minor and updated_at of every stored row of the category
// from (year, month) on, inside the caller's transaction, from the month sums (brought up to
// date first); creates and deletes no row. The activity of months without a stored row still
// carries into the later rows. Validation "Budget available balance is out of range" when a
// figure does not fit 64 bits (the caller must roll back).
[[nodiscard]] Result<void> recalculate_from(db::Connection& db, std::string_view ledger_id,
                                            std::string_view category_id, int32_t year,
                                            int32_t month);

// Sets the budgeted amount of one category and month and recomputes the category from that month
// on, in its own transaction; the row read again after the commit. Validation, in this order:
// "Month must be between 1 and 12", "Year must be 2000 or later", then NotFound "Category not
// found: {}" or "Category does not belong to this ledger"; nothing is written on any error.
[[nodiscard]] Result<types::dto::BudgetDto> set_budget_amount(db::Connection& db,
                                                              std::string_view ledger_id,
                                                              std::string_view category_id,
                                                              int32_t year, int32_t month,
                                                              int64_t budgeted_minor);

// What a copy committed, and the error that ended it early.
struct CopyOutcome {
    std::vector<types::dto::BudgetDto> copied;
    std::optional<AppError> error;
};

// Copies every non-zero budgeted amount of the previous month into (year, month) through
// set_budget_amount, one transaction per category, in the order the rows are stored. The first
// failure ends the copy; the categories copied before it stay committed and are in `copied`.
[[nodiscard]] CopyOutcome copy_from_previous_month_partial(db::Connection& db,
                                                           std::string_view ledger_id, int32_t year,
                                                           int32_t month);

// copy_from_previous_month_partial with its first error as the result.
[[nodiscard]] Result<std::vector<types::dto::BudgetDto>> copy_from_previous_month(
    db::Connection& db, std::string_view ledger_id, int32_t year, int32_t month);

// The month whose budgeted amounts a write set.
[[nodiscard]] ChangeRecord month_changed(std::string_view ledger_id, int32_t year, int32_t month);

// What a copy changed: the month, also when nothing was copied, unless it failed before copying
// anything.
[[nodiscard]] ChangeRecord changes_of(std::string_view ledger_id, int32_t year, int32_t month,
                                      const CopyOutcome& outcome);

}  // namespace qm::domain::budgets
