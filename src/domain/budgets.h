#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "errors.h"
#include "types/dto.h"

namespace qm::domain::budgets {

// The available amount carried into (year, month): budgeted before it plus the activity of the
// category's budget-impact rows dated before its first day. Validation "Budget available
// balance is out of range" on overflow. Reads only.
[[nodiscard]] Result<int64_t> calculate_previous_available(db::Connection& db,
                                                           std::string_view ledger_id,
                                                           std::string_view category_id,
                                                           int32_t year, int32_t month);

// Recomputes the category's stored budget rows from (year, month) on, inside the caller's
// transaction.
[[nodiscard]] Result<void> recalculate_from(db::Connection& db, std::string_view ledger_id,
                                            std::string_view category_id, int32_t year,
                                            int32_t month);

// Sets the budgeted amount of one category and month in its own transaction; the row read
// again after the commit.
[[nodiscard]] Result<types::dto::BudgetDto> set_budget_amount(db::Connection& db,
                                                              std::string_view ledger_id,
                                                              std::string_view category_id,
                                                              int32_t year, int32_t month,
                                                              int64_t budgeted_minor);

// Copies the previous month's budgeted amounts into (year, month), one transaction per category.
[[nodiscard]] Result<std::vector<types::dto::BudgetDto>> copy_from_previous_month(
    db::Connection& db, std::string_view ledger_id, int32_t year, int32_t month);

}  // namespace qm::domain::budgets
