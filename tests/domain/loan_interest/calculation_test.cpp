/*
 * Fixes the behaviour of the monthly interest calculation for one loan: the amount, the split of
 * the month into rate segments, the JSON text of the breakdown and the error chosen for bad input.
 * Two tables drive most of it, each row handing a year, a month, an opening balance and a rate
 * list to calculate_monthly_interest_from_dtos and comparing the result with literals. Balances
 * are signed, with debt negative, and rates count millionths of a percent, so 5'000'000 is 5 %.
 * The expected amounts are debt × rate × days, summed over the segments and divided by 365, also
 * in leap years.
 */
#include "domain/loan_interest/calculation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace qm::domain::loan_interest::calculation {
namespace {

using types::dto::LoanInterestRateDto;

// Builds a rate row that varies only in its date and its rate. The date is passed on unchecked, so
// cases can supply impossible or badly written ones such as 2024-02-30.
LoanInterestRateDto rate(std::string date, int64_t micropct) {
    return {.account_id = "loan",
            .effective_date = std::move(date),
            .annual_rate_micropct = micropct,
            .created_at = {},
            .updated_at = {}};
}

// One successful calculation: the inputs, then the expected figures. Interest and segments are
// both listed because two different splits could round to the same amount.
struct Figure {
    const char* name;
    int32_t year;
    uint32_t month;
    // Negative means money is owed; zero and positive balances earn no interest.
    int64_t opening;
    // The order does not matter to the calculation: the mid-month case lists the newest first, and
    // StoredBreakdownText passes the same two rates oldest first and expects the same 10844.
    std::vector<LoanInterestRateDto> rates;
    int64_t interest;
    // The segments as "start..end:days@rate", joined by spaces.
    std::string segments;
    // Counts the whole month even when there are no segments, so the debt-free March cases still
    // expect 31.
    int64_t days_in_period;
};

// Flattens the segments in the order the calculation holds them, so a wrong order, a gap or an
// overlapping day shows up as a string difference. Both ends are inclusive: 2024-01-01..2024-01-15
// counts 15 days. No segments gives an empty string.
std::string segments_of(const LoanInterestCalculation& calculation) {
    std::string text;
    for (const LoanInterestSegment& s : calculation.segments) {
        if (!text.empty()) text += " ";
        text += format_date(s.period_start) + ".." + format_date(s.period_end) + ":" +
                std::to_string(s.days) + "@" + std::to_string(s.annual_rate_micropct);
    }
    return text;
}

// Rounding goes to the nearest minor unit, with halves going up: 1,825 at 10 % for 31 days is
// 182.5 × 31 / 365 = 15.5, which becomes 16, while 30 days gives exactly 15. In the mid-month
// change, 2,000,000 × (6.9 % × 15 + 5.9 % × 16) / 365 = 10,843.8, hence 10,844.
TEST(LoanInterestCalculation, Figures) {
    // A zero rate still yields a segment, whereas a month without debt yields none. The last row
    // pairs a negative rate with a duplicate date and still succeeds, because neither counts as an
    // error when nothing is owed.
    const Figure figures[] = {
        {"5 % on 10,000,000 for 31 days",
         2024,
         1,
         -10'000'000,
         {rate("2024-01-01", 5'000'000)},
         42'466,
         "2024-01-01..2024-01-31:31@5000000",
         31},
        {"a rate change in the middle of the month",
         2024,
         1,
         -2'000'000,
         {rate("2024-01-16", 5'900'000), rate("2023-06-01", 6'900'000)},
         10'844,
         "2024-01-01..2024-01-15:15@6900000 2024-01-16..2024-01-31:16@5900000",
         31},
        {"exactly half goes up",
         2024,
         1,
         -1'825,
         {rate("2024-01-01", 10'000'000)},
         16,
         "2024-01-01..2024-01-31:31@10000000",
         31},
        {"an exact quotient stays",
         2024,
         4,
         -1'825,
         {rate("2024-01-01", 10'000'000)},
         15,
         "2024-04-01..2024-04-30:30@10000000",
         30},
        // 304 × 10 % × 30 / 365 = 2.4986…
        {"just below half goes down",
         2024,
         4,
         -304,
         {rate("2024-01-01", 10'000'000)},
         2,
         "2024-04-01..2024-04-30:30@10000000",
         30},
        {"a rate on the 1st, one mid-month, one on the last day, one after the month",
         2024,
         3,
         -1'000'000,
         {rate("2024-04-01", 9'000'000), rate("2024-03-31", 6'000'000),
          rate("2024-03-10", 5'000'000), rate("2024-03-01", 4'000'000)},
         4'027,
         "2024-03-01..2024-03-09:9@4000000 2024-03-10..2024-03-30:21@5000000 "
         "2024-03-31..2024-03-31:1@6000000",
         31},
        {"February of a leap year has 29 days at 365 a year",
         2024,
         2,
         -10'000'000,
         {rate("2020-01-01", 5'000'000)},
         39'726,
         "2024-02-01..2024-02-29:29@5000000",
         29},
        {"February of a common year",
         2023,
         2,
         -10'000'000,
         {rate("2020-01-01", 5'000'000)},
         38'356,
         "2023-02-01..2023-02-28:28@5000000",
         28},
        {"December ends on the 31st",
         2023,
         12,
         -10'000'000,
         {rate("2020-01-01", 0)},
         0,
         "2023-12-01..2023-12-31:31@0",
         31},
        {"no debt needs no rates at all", 2024, 3, 0, {}, 0, "", 31},
        {"a positive balance ignores a broken history",
         2024,
         3,
         500,
         {rate("2024-01-01", -1), rate("2024-01-01", 5)},
         0,
         "",
         31},
    };
    for (const Figure& f : figures) {
        SCOPED_TRACE(f.name);
        auto result = calculate_monthly_interest_from_dtos(f.year, f.month, f.opening, f.rates);
        // Stops the test on an error, since the lines below dereference the result.
        ASSERT_TRUE(result.has_value()) << result.error().display();
        EXPECT_EQ(result->interest_amount_minor, f.interest);
        EXPECT_EQ(segments_of(*result), f.segments);
        EXPECT_EQ(result->days_in_period, f.days_in_period);
        // The magnitude is the debt as a non-negative number, so a positive balance of 500 gives 0
        // here while the opening balance keeps its 500.
        EXPECT_EQ(result->debt_magnitude_minor, f.opening < 0 ? -f.opening : 0);
        EXPECT_EQ(result->opening_balance_minor, f.opening);
    }
}

// Compares the complete JSON text, so key order, spacing and number format are fixed as well.
// Changing one of them, or calculation_version, breaks this test even when the interest is right.
TEST(LoanInterestCalculation, StoredBreakdownText) {
    auto debt = calculate_monthly_interest_from_dtos(
        2024, 1, -2'000'000,
        std::vector{rate("2023-06-01", 6'900'000), rate("2024-01-16", 5'900'000)});
    ASSERT_TRUE(debt.has_value());
    EXPECT_EQ(calculation_json(debt->to_dto()),
              R"({"year":2024,"month":1,"period_start":"2024-01-01","period_end":"2024-01-31",)"
              R"("opening_balance_minor":-2000000,"debt_magnitude_minor":2000000,)"
              R"("days_in_period":31,"interest_amount_minor":10844,"calculation_version":1,)"
              R"("segments":[{"period_start":"2024-01-01","period_end":"2024-01-15","days":15,)"
              R"("annual_rate_micropct":6900000},{"period_start":"2024-01-16",)"
              R"("period_end":"2024-01-31","days":16,"annual_rate_micropct":5900000}]})");

    // A month without debt keeps the same top-level keys, with an empty segments array.
    auto none =
        calculate_monthly_interest_from_dtos(2024, 2, 0, std::vector<LoanInterestRateDto>{});
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(calculation_json(none->to_dto()),
              R"({"year":2024,"month":2,"period_start":"2024-02-01","period_end":"2024-02-29",)"
              R"("opening_balance_minor":0,"debt_magnitude_minor":0,"days_in_period":29,)"
              R"("interest_amount_minor":0,"calculation_version":1,"segments":[]})");
}

// Several rows combine faults to show which one is reported. The order is: unreadable rate date,
// invalid period, smallest balance, negative rate, duplicate date, missing coverage. Swapping two
// neighbours in it changes the reported kind of the row that holds both faults.
TEST(LoanInterestCalculation, FailuresInTheirOrder) {
    // Has no positive counterpart in 64 bits, so no debt magnitude can be formed from it; -max is
    // the largest debt that has one.
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* name;
        int32_t year;
        uint32_t month;
        int64_t opening;
        std::vector<LoanInterestRateDto> rates;
        LoanInterestCalculationError::Kind kind;
        std::string text;
    };
    using K = LoanInterestCalculationError::Kind;
    // The two size failures differ in where they occur. A debt and a rate both near 2^63 over 31
    // days give about 2^131, too wide for 128 bits. A rate of 10,000 % keeps the product near 2.9
    // × 10^30, but the quotient is about 8.5 times the largest 64-bit value.
    const Case cases[] = {
        {"month 13 before the smallest balance",
         2024,
         13,
         min,
         {},
         K::InvalidPeriod,
         "invalid loan interest period: 2024-13"},
        {"month 0", 2024, 0, -1, {}, K::InvalidPeriod, "invalid loan interest period: 2024-0"},
        {"the smallest balance before the rates",
         2024,
         1,
         min,
         {rate("2024-01-01", -1)},
         K::ArithmeticOverflow,
         "interest calculation arithmetic overflow"},
        {"a negative rate after the month, before duplicates",
         2024,
         3,
         -100,
         {rate("2024-01-01", 1), rate("2024-01-01", 2), rate("2024-06-01", -1)},
         K::InvalidAnnualRate,
         "invalid annual rate on 2024-06-01: -1"},
        {"duplicates before coverage",
         2024,
         3,
         -100,
         {rate("2024-05-01", 1), rate("2024-05-01", 1)},
         K::DuplicateEffectiveDate,
         "duplicate interest rate effective date: 2024-05-01"},
        {"a rate later in the month does not cover its start",
         2024,
         3,
         -100,
         {rate("2024-03-10", 1)},
         K::MissingRateCoverage,
         "interest rate coverage is missing for 2024-03-01 through 2024-03-31"},
        {"debt × rate × days beyond 128 bits",
         2024,
         1,
         -max,
         {rate("2024-01-01", max)},
         K::ArithmeticOverflow,
         "interest calculation arithmetic overflow"},
        {"a result beyond 64 bits",
         2024,
         1,
         -max,
         {rate("2024-01-01", 10'000'000'000)},
         K::ResultOutOfRange,
         "interest result does not fit in ledger minor units"},
        {"an unreadable stored date comes first, even without debt",
         2024,
         13,
         0,
         {rate("2024-01-01", -5), rate("2024-02-30", 1)},
         K::InvalidRateDate,
         "invalid interest rate date: 2024-02-30"},
        {"a date that is not in the stored form",
         2024,
         1,
         -1,
         {rate("2024-1-01", 1)},
         K::InvalidRateDate,
         "invalid interest rate date: 2024-1-01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = calculate_monthly_interest_from_dtos(c.year, c.month, c.opening, c.rates);
        // Stops before error() is read on a result that holds a value.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, c.kind);
        // Materialization places this text inside its own messages, so a change of wording shows
        // up in its tests as well.
        EXPECT_EQ(result.error().display(), c.text);
    }
}

}  // namespace
}  // namespace qm::domain::loan_interest::calculation
