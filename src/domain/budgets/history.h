#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "domain/changes.h"
#include "errors.h"
#include "json/record.h"
#include "types/dto.h"

// Budget suggestions computed from a category's own history.
namespace qm::domain::budgets {

// The calculation types, matched byte for byte, in the order the refusal lists them.
inline constexpr std::array<std::string_view, 16> calculation_types = {
    "reset_to_zero",   "cover_spending",  "budgeted_last_month", "spent_last_month",
    "avg_budgeted_3m", "avg_budgeted_6m", "avg_budgeted_12m",    "avg_spent_3m",
    "avg_spent_6m",    "avg_spent_12m",   "average_spent",       "median_spent",
    "highest_spent",   "lowest_spent",    "last_month_spent",    "last_month_budgeted"};

// One month of a category's history: its activity (spending negative) and budgeted amount.
struct PreviousMonthEntry {
    int64_t activity_minor = 0;
    int32_t year = 0;
    int32_t month = 0;
    int64_t budgeted_minor = 0;

    friend bool operator==(const PreviousMonthEntry&, const PreviousMonthEntry&) = default;
};

using types::dto::MonthBreakdownEntry;

struct HistoricalCalculationDto {
    std::string calculation_type;
    int64_t result_value = 0;
    // The months the suggestion was computed from, oldest first.
    std::vector<MonthBreakdownEntry> month_breakdown;

    friend bool operator==(const HistoricalCalculationDto&,
                           const HistoricalCalculationDto&) = default;
};
QM_RECORD(HistoricalCalculationDto, calculation_type, result_value, month_breakdown)

// An entry's `error` is the failure's display text ("Validation error: …"); its amount is 0
// for a failure.
using types::dto::BulkBudgetResultEntry;

struct BulkBudgetResultDto {
    int64_t updated_count = 0;
    int64_t failed_count = 0;
    std::vector<BulkBudgetResultEntry> results;

    friend bool operator==(const BulkBudgetResultDto&, const BulkBudgetResultDto&) = default;
};
QM_RECORD(BulkBudgetResultDto, updated_count, failed_count, results)

// The `count` months before (year, month), oldest first, each with the category's activity and
// budgeted amount (two reads per month). A count below 1 gives no months. Validation
// "Invalid month: {}" or "Invalid year: {}" when the months before would leave 32 bits.
[[nodiscard]] Result<std::vector<PreviousMonthEntry>> previous_month_entries(
    db::Connection& db, std::string_view ledger_id, std::string_view category_id, int32_t year,
    int32_t month, int32_t count);

// "avg_spent_{count}m": the mean of the absolute activities of the `count` months before, rounded
// half away from zero; the breakdown holds each month's absolute activity.
[[nodiscard]] Result<HistoricalCalculationDto> average_spent(db::Connection& db,
                                                             std::string_view ledger_id,
                                                             std::string_view category_id,
                                                             int32_t year, int32_t month,
                                                             int32_t count);

// "avg_budgeted_{count}m": the same over the budgeted amounts, signs kept.
[[nodiscard]] Result<HistoricalCalculationDto> average_budgeted(db::Connection& db,
                                                                std::string_view ledger_id,
                                                                std::string_view category_id,
                                                                int32_t year, int32_t month,
                                                                int32_t count);

// The suggestion of one calculation type for the category and month; reads only. Validation, in
// this order: "Invalid month: {}", "Invalid year: {}" (before 2000), then
// "Invalid calculation type: '{}'. Valid: [...]" listing every key (the type echoed up to 64
// characters, then "…"). An id that names no category
// reads as a category without history. Results that would not fit 64 bits saturate.
[[nodiscard]] Result<HistoricalCalculationDto> calculate_historical(
    db::Connection& db, std::string_view ledger_id, std::string_view category_id,
    std::string_view calculation_type, int32_t year, int32_t month);

// What a bulk run wrote, and the error that ended it early.
struct BulkOutcome {
    BulkBudgetResultDto result;
    std::optional<AppError> error;
};

// Writes the suggestion of `calculation_type` as the budgeted amount of every visible user
// category of the month (not hidden, group not hidden, neither category nor group a system one),
// in category list order, each in its own transaction through set_budget_amount. A category
// whose calculation or write fails gets a failure entry and the run goes on. The month and year
// are checked first as calculate_historical checks them, then the calculation type, once, with
// calculate_historical's error; a failure to list the categories or to
// read a category's group ends the run, keeping what was written before (counted in `result`).
[[nodiscard]] BulkOutcome bulk_calculate_historical_partial(db::Connection& db,
                                                            std::string_view ledger_id,
                                                            std::string_view calculation_type,
                                                            int32_t year, int32_t month);

// bulk_calculate_historical_partial with its error as the result.
[[nodiscard]] Result<BulkBudgetResultDto> bulk_calculate_historical(
    db::Connection& db, std::string_view ledger_id, std::string_view calculation_type, int32_t year,
    int32_t month);

// What a run over every category changed: the month, unless it failed before writing any
// amount.
[[nodiscard]] ChangeRecord changes_of(std::string_view ledger_id, int32_t year, int32_t month,
                                      const BulkOutcome& outcome);

}  // namespace qm::domain::budgets
