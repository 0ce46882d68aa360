/*
 * Reads budget months and works out amounts from history, with the state lock held for the whole
 * of each command. The three reading commands hand back what the domain functions give them, and
 * the range command adds its own checks and a month-by-month walk. The bulk command is the one
 * that writes, so it alone announces a change, and it does so before it looks at the outcome's
 * error.
 */
#include "commands/budgets/summaries.h"

#include <utility>

#include "events/announce.h"

namespace qm::commands::budgets {

using domain::budgets::monthly_summary::MonthSummary;

Result<MonthSummary> budget_get_month(Context& context, std::string ledger_id, int32_t year,
                                      int32_t month) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return domain::budgets::monthly_summary::get_month_summary(lock.db(), ledger_id, year, month);
}

Result<std::vector<MonthSummary>> budget_get_month_range(Context& context, std::string ledger_id,
                                                         types::dto::MonthRangeInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    const auto valid_month = [](int32_t month) { return month >= 1 && month <= 12; };
    // Checked before the index is built, because a month 13 would otherwise pass as January of the
    // next year: 2024 * 12 + 13 equals 2025 * 12 + 1.
    if (!valid_month(input.start_month) || !valid_month(input.end_month)) {
        return fail(ErrorKind::Validation, "Month must be between 1 and 12");
    }
    // 64-bit, so that the extreme years neither overflow the index nor the step past December.
    const int64_t start = int64_t{input.start_year} * 12 + input.start_month;
    // November 2024 gives 24299 and January 2025 gives 24301, so a range across the year end is a
    // plain difference: 24301 - 24299 + 1 = 3 months, just allowed.
    const int64_t end = int64_t{input.end_year} * 12 + input.end_month;
    if (end < start) {
        return fail(ErrorKind::Validation, "End month must be on or after start month");
    }
    if (end - start + 1 > 3) {
        return fail(ErrorKind::Validation,
                    "Maximum 3 months per request for performance. Use multiple requests for "
                    "larger ranges.");
    }
    std::vector<MonthSummary> summaries;
    int32_t year = input.start_year;
    int32_t month = input.start_month;
    for (int64_t index = start; index <= end; ++index) {
        // One month that fails ends the whole request; the summaries gathered so far are dropped,
        // not returned in part.
        QM_TRY_ASSIGN(MonthSummary summary, domain::budgets::monthly_summary::get_month_summary(
                                                lock.db(), ledger_id, year, month));
        summaries.push_back(std::move(summary));
        // Leaves before stepping on: with the largest int32_t year and month 12 as the end, ++year
        // would overflow.
        if (index == end) break;
        if (month == 12) {
            ++year;
            month = 1;
        } else {
            ++month;
        }
    }
    return summaries;
}

Result<domain::budgets::HistoricalCalculationDto> budget_calculate_historical(
    Context& context, std::string ledger_id, std::string category_id, std::string calculation_type,
    int32_t year, int32_t month) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return domain::budgets::calculate_historical(lock.db(), ledger_id, category_id,
                                                 calculation_type, year, month);
}

Result<domain::budgets::BulkBudgetResultDto> budget_bulk_calculate_historical(
    Context& context, std::string ledger_id, std::string calculation_type, int32_t year,
    int32_t month) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    domain::budgets::BulkOutcome outcome = domain::budgets::bulk_calculate_historical_partial(
        lock.db(), ledger_id, calculation_type, year, month);
    // Amounts written before a failure stay committed, so the page must still hear of them.
    events::announce(context.events, lock.db(),
                     domain::budgets::changes_of(ledger_id, year, month, outcome));
    if (outcome.error) return fail(std::move(*outcome.error));
    // Moved explicitly, since a member of a local is not moved by return on its own; changes_of
    // has already read it above.
    return std::move(outcome.result);
}

}  // namespace qm::commands::budgets
