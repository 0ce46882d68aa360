#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands/context.h"
#include "domain/budgets/history.h"
#include "domain/budgets/monthly_summary.h"
#include "errors.h"
#include "types/inputs.h"

// The page commands that read budget months and compute suggestions from history.
namespace qm::commands::budgets {

// The month summary of any year and month (nothing is checked). Emits nothing.
[[nodiscard]] Result<domain::budgets::monthly_summary::MonthSummary> budget_get_month(
    Context& context, std::string ledger_id, int32_t year, int32_t month);

// One to three summaries, oldest first. Validation, in this order: "Month must be between 1 and
// 12", "End month must be on or after start month", "Maximum 3 months per request for
// performance. Use multiple requests for larger ranges."; years are not checked. Emits nothing.
[[nodiscard]] Result<std::vector<domain::budgets::monthly_summary::MonthSummary>>
budget_get_month_range(Context& context, std::string ledger_id, types::dto::MonthRangeInput input);

// One suggestion; writes and emits nothing.
[[nodiscard]] Result<domain::budgets::HistoricalCalculationDto> budget_calculate_historical(
    Context& context, std::string ledger_id, std::string category_id, std::string calculation_type,
    int32_t year, int32_t month);

// Writes the suggestion into every visible user category of the month and emits one
// "budgets_updated" for it, also when nothing was updated, and also before the error reply when
// the run ended early after it had written a category.
[[nodiscard]] Result<domain::budgets::BulkBudgetResultDto> budget_bulk_calculate_historical(
    Context& context, std::string ledger_id, std::string calculation_type, int32_t year,
    int32_t month);

}  // namespace qm::commands::budgets
