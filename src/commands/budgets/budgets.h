#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands/context.h"
#include "errors.h"
#include "types/dto.h"

// The page commands that write budgeted amounts.
namespace qm::commands::budgets {

// Sets one category's budgeted amount for a month; emits one "budgets_updated" for the month.
[[nodiscard]] Result<types::dto::BudgetDto> budget_update_amount(Context& context,
                                                                 std::string ledger_id,
                                                                 std::string category_id,
                                                                 int32_t year, int32_t month,
                                                                 int64_t budgeted_minor);

// Copies the previous month's non-zero amounts into the month; emits one "budgets_updated" for
// it, also when nothing was copied, and also before the error reply when a later category fails
// after earlier ones were committed.
[[nodiscard]] Result<std::vector<types::dto::BudgetDto>> budget_copy_from_previous(
    Context& context, std::string ledger_id, int32_t year, int32_t month);

}  // namespace qm::commands::budgets
