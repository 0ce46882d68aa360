/*
 * Computes one month's loan interest with integers and no outside state. The month is cut into
 * segments of days that share one rate; debt × rate × days is summed over them in 128 bits and
 * divided once at the end, so the rounding does not depend on how often the rate changed. The
 * entry point for stored rates first turns their text dates into calendar dates and then calls the
 * same calculation. Results and errors are plain values, with helpers that turn them into transfer
 * objects, JSON or message text.
 */
#include "domain/loan_interest/calculation.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <limits>

#include "json/record.h"

namespace qm::domain::loan_interest::calculation {
namespace {

// A GCC and Clang type outside ISO C++; __extension__ keeps pedantic builds from warning about it.
__extension__ typedef __int128 Wide;

using std::chrono::days;
using std::chrono::sys_days;

// 365 days × 100 (percent) × 1,000,000 (micro-percent).
constexpr Wide divisor = 36'500'000'000;

// Plain ASCII test: std::isdigit is undefined for negative char values, which non-ASCII bytes can
// have.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Does no checks of its own; read_date has made sure that the text holds digits, four at most.
int digits_value(std::string_view text) {
    int value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    return value;
}

using Error = LoanInterestCalculationError;
using Kind = LoanInterestCalculationError::Kind;

std::unexpected<Error> failure(Error error) {
    return std::unexpected<Error>(std::move(error));
}

}  // namespace

// Checks the shape, then the digits, then the calendar: "2024-2-5" fails on length, "2024-02-30"
// on date.ok().
std::optional<Date> read_date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!is_digit(text[i])) return std::nullopt;
    }
    Date date{std::chrono::year{digits_value(text.substr(0, 4))},
              std::chrono::month{static_cast<unsigned>(digits_value(text.substr(5, 2)))},
              std::chrono::day{static_cast<unsigned>(digits_value(text.substr(8, 2)))}};
    if (!date.ok()) return std::nullopt;
    return date;
}

// Zero padding makes the text readable by read_date again and lets years 0 to 9999 sort as text in
// date order: 5 March 2024 gives "2024-03-05".
std::string format_date(Date date) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

// Each case uses just the fields that belong to its kind; the others still hold their defaults.
std::string LoanInterestCalculationError::display() const {
    switch (kind) {
        case Kind::InvalidPeriod:
            return fmt::format("invalid loan interest period: {}-{}", year, month);
        case Kind::InvalidAnnualRate:
            return fmt::format("invalid annual rate on {}: {}", format_date(date), rate);
        case Kind::DuplicateEffectiveDate:
            return fmt::format("duplicate interest rate effective date: {}", format_date(date));
        case Kind::MissingRateCoverage:
            return fmt::format("interest rate coverage is missing for {} through {}",
                               format_date(date), format_date(through));
        case Kind::ArithmeticOverflow:
            return "interest calculation arithmetic overflow";
        case Kind::ResultOutOfRange:
            return "interest result does not fit in ledger minor units";
        case Kind::InvalidRateDate:
            return fmt::format("invalid interest rate date: {}", text);
    }
    // Reached only if kind holds a value outside the enum. Having no default case lets the
    // compiler warn when a new kind lacks a text.
    return {};
}

// Turns dates into text and keeps the segment order. The version written here must agree with the
// calculation_version that the posting run stores beside this breakdown.
types::dto::LoanInterestCalculationBreakdownDto LoanInterestCalculation::to_dto() const {
    types::dto::LoanInterestCalculationBreakdownDto dto{
        .year = year,
        .month = static_cast<int32_t>(month),
        .period_start = format_date(period_start),
        .period_end = format_date(period_end),
        .opening_balance_minor = opening_balance_minor,
        .debt_magnitude_minor = debt_magnitude_minor,
        .days_in_period = days_in_period,
        .interest_amount_minor = interest_amount_minor,
        .calculation_version = 1,
        .segments = {},
    };
    dto.segments.reserve(segments.size());
    for (const LoanInterestSegment& segment : segments) {
        dto.segments.push_back({.period_start = format_date(segment.period_start),
                                .period_end = format_date(segment.period_end),
                                .days = segment.days,
                                .annual_rate_micropct = segment.annual_rate_micropct});
    }
    return dto;
}

CalculationResult<LoanInterestCalculation> calculate_monthly_interest(
    int32_t year, uint32_t month, int64_t opening_balance_minor,
    std::span<const LoanInterestRatePoint> rates) {
    const Error invalid_period{.kind = Kind::InvalidPeriod, .year = year, .month = month};
    // Outside this range a chrono year holds an unspecified value.
    if (month < 1 || month > 12 || year < -32767 || year > 32767) return failure(invalid_period);
    const Date period_start{std::chrono::year{year}, std::chrono::month{month},
                            std::chrono::day{1}};
    // The following month must exist too, or the period has no end: the last month the
    // calendar types hold counts as no period at all.
    const std::chrono::year_month next =
        std::chrono::year_month{period_start.year(), period_start.month()} + std::chrono::months{1};
    // Going through the next month's first day avoids a table of month lengths: for February 2024
    // the end is 2024-03-01 minus one day, 2024-02-29.
    const Date next_start{next.year(), next.month(), std::chrono::day{1}};
    if (!period_start.ok() || !next_start.ok()) return failure(invalid_period);
    const Date period_end{sys_days{next_start} - days{1}};
    // Both end days count, hence the added one: 1 to 29 February is 28 days apart but 29 days
    // long.
    const int64_t days_in_period = (sys_days{period_end} - sys_days{period_start}).count() + 1;

    // This value has no positive counterpart in 64 bits, so the negation below would overflow.
    if (opening_balance_minor == std::numeric_limits<int64_t>::min()) {
        return failure({.kind = Kind::ArithmeticOverflow});
    }

    LoanInterestCalculation result{.segments = {},
                                   .opening_balance_minor = opening_balance_minor,
                                   .debt_magnitude_minor = 0,
                                   .days_in_period = days_in_period,
                                   .interest_amount_minor = 0,
                                   .period_start = period_start,
                                   .period_end = period_end,
                                   .year = year,
                                   .month = month};
    // Returns zero interest and no segments, even if the rates are missing or invalid.
    if (opening_balance_minor >= 0) return result;
    const int64_t debt = -opening_balance_minor;
    result.debt_magnitude_minor = debt;

    std::vector<LoanInterestRatePoint> sorted(rates.begin(), rates.end());
    // Later steps rely on this order: equal dates become neighbours, and the last match in a
    // forward scan is the latest rate.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return sys_days{a.effective_date} < sys_days{b.effective_date};
    });
    for (const LoanInterestRatePoint& rate : sorted) {
        if (rate.annual_rate_micropct < 0) {
            return failure({.kind = Kind::InvalidAnnualRate,
                            .date = rate.effective_date,
                            .rate = rate.annual_rate_micropct});
        }
    }
    for (size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i].effective_date == sorted[i - 1].effective_date) {
            return failure(
                {.kind = Kind::DuplicateEffectiveDate, .date = sorted[i].effective_date});
        }
    }

    const sys_days start_day{period_start};
    const sys_days end_day{period_end};
    // Ends up at the latest rate effective on or before the first day. It points into sorted,
    // which must not change size from here on.
    const LoanInterestRatePoint* in_force = nullptr;
    for (const LoanInterestRatePoint& rate : sorted) {
        if (sys_days{rate.effective_date} <= start_day) in_force = &rate;
    }
    // A rate that starts later in the month does not help, because the first days would still have
    // none.
    if (in_force == nullptr) {
        return failure(
            {.kind = Kind::MissingRateCoverage, .date = period_start, .through = period_end});
    }

    sys_days segment_start = start_day;
    int64_t segment_rate = in_force->annual_rate_micropct;
    // Adds the days from segment_start through segment_end, both included, at the current
    // segment_rate. The caller must move start and rate on afterwards.
    auto close_segment = [&](sys_days segment_end) {
        result.segments.push_back({.days = (segment_end - segment_start).count() + 1,
                                   .annual_rate_micropct = segment_rate,
                                   .period_start = Date{segment_start},
                                   .period_end = Date{segment_end}});
    };
    for (const LoanInterestRatePoint& rate : sorted) {
        const sys_days effective{rate.effective_date};
        // Rates up to the first day are already represented by in_force. Skipping them also keeps
        // segments from being empty, as the day before the change then still lies in the month.
        if (effective <= start_day || effective > end_day) continue;
        // The old rate ends the day before the new one starts: a change on 2024-03-15 gives 14
        // days at the old rate and 17 at the new.
        close_segment(effective - days{1});
        segment_start = effective;
        segment_rate = rate.annual_rate_micropct;
    }
    // Closes the stretch up to the month's end; without any change inside the month this is the
    // single segment.
    close_segment(end_day);

    Wide sum = 0;
    for (const LoanInterestSegment& segment : result.segments) {
        // debt × rate always fits in 128 bits; the day count and the sum may not.
        const Wide rate_product = static_cast<Wide>(debt) * segment.annual_rate_micropct;
        Wide product = 0;
        if (__builtin_mul_overflow(rate_product, static_cast<Wide>(segment.days), &product) ||
            __builtin_add_overflow(sum, product, &sum)) {
            return failure({.kind = Kind::ArithmeticOverflow});
        }
    }
    Wide quotient = sum / divisor;
    // Rounds half away from zero. A debt of 1,000,000 at 5,000,000 micro-percent for 31 days sums
    // to 155,000,000,000,000; divided, that is 4,246 with a remainder of 21,000,000,000, more than
    // half the divisor, so the result is 4,247.
    const Wide remainder = sum % divisor;
    const Wide magnitude = remainder < 0 ? -remainder : remainder;
    if (magnitude * 2 >= divisor) quotient += sum < 0 ? -1 : 1;
    // The narrowing cast below would otherwise silently change a value beyond 64 bits.
    if (quotient > std::numeric_limits<int64_t>::max() ||
        quotient < std::numeric_limits<int64_t>::min()) {
        return failure({.kind = Kind::ResultOutOfRange});
    }
    result.interest_amount_minor = static_cast<int64_t>(quotient);
    return result;
}

// Converts every date before calculating, so one unreadable date fails the call even when its rate
// would not matter for this month.
CalculationResult<LoanInterestCalculation> calculate_monthly_interest_from_dtos(
    int32_t year, uint32_t month, int64_t opening_balance_minor,
    std::span<const types::dto::LoanInterestRateDto> rates) {
    std::vector<LoanInterestRatePoint> points;
    points.reserve(rates.size());
    for (const types::dto::LoanInterestRateDto& rate : rates) {
        std::optional<Date> date = read_date(rate.effective_date);
        if (!date) return failure({.kind = Kind::InvalidRateDate, .text = rate.effective_date});
        points.push_back(
            {.annual_rate_micropct = rate.annual_rate_micropct, .effective_date = *date});
    }
    return calculate_monthly_interest(year, month, opening_balance_minor, points);
}

// Callers report errors through result values, so a serialisation exception is not let out; the
// text is then an empty object.
std::string calculation_json(const types::dto::LoanInterestCalculationBreakdownDto& breakdown) {
    try {
        return json::to_json_text(breakdown);
    } catch (const std::exception&) {
        return "{}";
    }
}

}  // namespace qm::domain::loan_interest::calculation
