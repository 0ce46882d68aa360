#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/dto.h"

// The monthly interest of a loan account: the debt at the month's opening, the actual days at the
// rate in force on each day, 365 days a year (leap years too), exact integer arithmetic and one
// rounding, half away from zero. Pure: no database, clock or state.
namespace qm::domain::loan_interest::calculation {

using Date = std::chrono::year_month_day;

// The only method there is; stored in the settings.
inline constexpr std::string_view method_name = "monthly_opening_actual_365";

// "YYYY-MM-DD" naming a real calendar day, and nothing else: dates that are stored and compared
// as text must be in this one form.
std::optional<Date> read_date(std::string_view text);
std::string format_date(Date date);

struct LoanInterestRatePoint {
    int64_t annual_rate_micropct = 0;
    Date effective_date;
};

struct LoanInterestSegment {
    int64_t days = 0;
    int64_t annual_rate_micropct = 0;
    Date period_start;
    Date period_end;
};

struct LoanInterestCalculation {
    std::vector<LoanInterestSegment> segments;
    int64_t opening_balance_minor = 0;
    int64_t debt_magnitude_minor = 0;
    int64_t days_in_period = 0;
    int64_t interest_amount_minor = 0;
    Date period_start;
    Date period_end;
    int32_t year = 0;
    uint32_t month = 0;

    [[nodiscard]] types::dto::LoanInterestCalculationBreakdownDto to_dto() const;
};

struct LoanInterestCalculationError {
    enum class Kind {
        InvalidPeriod,
        InvalidAnnualRate,
        DuplicateEffectiveDate,
        MissingRateCoverage,
        ArithmeticOverflow,
        ResultOutOfRange,
        InvalidRateDate,
    };
    Kind kind = Kind::ArithmeticOverflow;
    int32_t year = 0;    // InvalidPeriod
    uint32_t month = 0;  // InvalidPeriod
    Date date;           // InvalidAnnualRate, DuplicateEffectiveDate, MissingRateCoverage (from)
    Date through;        // MissingRateCoverage
    int64_t rate = 0;    // InvalidAnnualRate
    std::string text;    // InvalidRateDate: the stored text unchanged

    // The user-visible text of the kind, e.g. "duplicate interest rate effective date: 2024-01-01".
    [[nodiscard]] std::string display() const;
};

template <class T>
using CalculationResult = std::expected<T, LoanInterestCalculationError>;

// The interest of one month. Rates may come in any order and include rates outside the month;
// a balance of 0 or above carries no debt and never looks at the rates. Failures in this order:
// period, smallest balance, then (with debt) negative rate, duplicate date, missing coverage,
// overflow, result range.
[[nodiscard]] CalculationResult<LoanInterestCalculation> calculate_monthly_interest(
    int32_t year, uint32_t month, int64_t opening_balance_minor,
    std::span<const LoanInterestRatePoint> rates);

// The same over stored rates; the first effective date that does not read as "YYYY-MM-DD" fails
// with InvalidRateDate before anything else is checked, with or without debt.
[[nodiscard]] CalculationResult<LoanInterestCalculation> calculate_monthly_interest_from_dtos(
    int32_t year, uint32_t month, int64_t opening_balance_minor,
    std::span<const types::dto::LoanInterestRateDto> rates);

// The stored form of a breakdown: compact JSON with the keys in declaration order.
[[nodiscard]] std::string calculation_json(const types::dto::LoanInterestCalculationBreakdownDto&);

}  // namespace qm::domain::loan_interest::calculation
