/*
 * Checks the calendar arithmetic behind recurring rules on plain values, without a database. Many
 * cases go through preview, which takes a start date as text, an interval, a unit and an optional
 * count and returns dates beginning with the start; the others call next_date, anchor_for and
 * normalize_optional_text directly. A step depends on an anchor, a day number plus a month-end
 * flag, so the fallback in a short month must not carry over to later dates. Refusals are compared
 * by kind and message, so rewording a message breaks these tests.
 */
#include "domain/recurring/recurrence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/matchers.h"

namespace qm::domain::recurring {
namespace {

using qm::testing::IsError;
using types::dto::RecurrencePreviewInput;

// Turns a refusal into a one-element list with the error message, so callers compare lists either
// way and a failure prints the reason.
std::vector<std::string> dates_of(const std::string& start, int64_t interval, const char* unit,
                                  int64_t count) {
    auto result = preview(
        {.start_date = start, .interval_count = interval, .interval_unit = unit, .count = count});
    if (!result) return {"error: " + result.error().message};
    return result->dates;
}

TEST(RecurrenceSchedule, PreviewDatesFollowTheAnchorAndTheMonthEndRule) {
    struct Case {
        const char* name;
        const char* start;
        int64_t interval;
        const char* unit;
        std::vector<std::string> dates;  // after the start date
    };
    // A start on the last day of its month stays on month-ends: 30 November every 3 months gives
    // 29 February, 31 May, 31 August. Another start keeps its day number and falls back where the
    // month is too short: 30 January gives 29 February, then 30 March again, not 29 March.
    const Case cases[] = {
        {"31st monthly is month-end",
         "2024-01-31",
         1,
         "month",
         {"2024-02-29", "2024-03-31", "2024-04-30", "2024-05-31"}},
        {"30th monthly falls back only in short months",
         "2024-01-30",
         1,
         "month",
         {"2024-02-29", "2024-03-30", "2024-04-30"}},
        {"29th monthly in a common year", "2023-01-29", 1, "month", {"2023-02-28", "2023-03-29"}},
        {"28 Feb of a common year is month-end",
         "2023-02-28",
         1,
         "month",
         {"2023-03-31", "2023-04-30"}},
        {"28 Feb of a leap year stays on the 28th",
         "2024-02-28",
         1,
         "month",
         {"2024-03-28", "2024-04-28"}},
        {"29 Feb yearly",
         "2024-02-29",
         1,
         "year",
         {"2025-02-28", "2026-02-28", "2027-02-28", "2028-02-29"}},
        {"30 Apr yearly is month-end", "2023-04-30", 1, "year", {"2024-04-30"}},
        {"31 Jan every 12 months", "2023-01-31", 12, "month", {"2024-01-31", "2025-01-31"}},
        {"every 3 months across February",
         "2023-11-30",
         3,
         "month",
         {"2024-02-29", "2024-05-31", "2024-08-31"}},
        {"every 2 months from the 31st",
         "2024-12-31",
         2,
         "month",
         {"2025-02-28", "2025-04-30", "2025-06-30"}},
        {"every 2 weeks", "2024-01-01", 2, "week", {"2024-01-15", "2024-01-29"}},
        {"weekly across a leap day", "2024-02-26", 1, "week", {"2024-03-04"}},
        {"every 3 days across the year end", "2024-12-30", 3, "day", {"2025-01-02"}},
        {"daily across a leap day", "2024-02-28", 1, "day", {"2024-02-29", "2024-03-01"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table omits the start date, so it is put in front and the resulting size is the
        // count to ask for. preview gives at most 12 dates, so a row can list no more than 11.
        std::vector<std::string> expected{c.start};
        expected.insert(expected.end(), c.dates.begin(), c.dates.end());
        EXPECT_EQ(dates_of(c.start, c.interval, c.unit, static_cast<int64_t>(expected.size())),
                  expected);
    }
}

TEST(RecurrenceSchedule, TwelveMonthsAndOneYearGiveTheSameDates) {
    for (const char* start : {"2024-02-29", "2023-01-31", "2024-08-15"}) {
        SCOPED_TRACE(start);
        // From 29 February the 8 dates run from 2024 to 2031, so both units must fall back in
        // common years and return to the 29th in 2028.
        EXPECT_EQ(dates_of(start, 12, "month", 8), dates_of(start, 1, "year", 8));
    }
}

TEST(RecurrenceSchedule, NextDateAimsAtTheAnchorNotAtTheCurrentDay) {
    // A schedule anchored on the 31st that stands on 30 April moves to 31 May.
    const Date april_30{std::chrono::year{2024}, std::chrono::April, std::chrono::day{30}};
    auto next = next_date(april_30, 1, RecurrenceIntervalUnit::Month, 31, false);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(format_date(*next), "2024-05-31");
    // The month-end flag outranks the anchor day: anchor 15 still lands on 31 May, not 15 May.
    auto month_end = next_date(april_30, 1, RecurrenceIntervalUnit::Month, 15, true);
    ASSERT_TRUE(month_end.has_value());
    EXPECT_EQ(format_date(*month_end), "2024-05-31");
}

TEST(RecurrenceSchedule, AnchorIsMonthEndOnlyOnTheLastDay) {
    struct Case {
        const char* date;
        Anchor anchor;
    };
    // The flag depends on the year too: 28 February is the last day in 2023 but not in 2024. The
    // anchor day stays the actual day and is not raised to 31.
    const Case cases[] = {
        {"2023-02-28", {28, true}}, {"2024-02-28", {28, false}}, {"2024-02-29", {29, true}},
        {"2024-04-30", {30, true}}, {"2024-05-30", {30, false}}, {"2024-05-01", {1, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        auto date = parse_date(c.date);
        ASSERT_TRUE(date.has_value());
        EXPECT_EQ(anchor_for(*date), c.anchor);
    }
}

TEST(RecurrenceSchedule, PreviewCountIsClampedAndDefaultsToThree) {
    struct Case {
        std::optional<int64_t> count;
        size_t dates;
    };
    // An absent count means 3. Other values are forced into 1 to 12 and not refused: 0 and
    // negatives give just the start date, 50 gives 12.
    const Case cases[] = {{std::nullopt, 3},
                          {0, 1},
                          {-5, 1},
                          {1, 1},
                          {12, 12},
                          {50, 12},
                          {std::numeric_limits<int64_t>::min(), 1}};
    for (const Case& c : cases) {
        // The absent count is traced as -999, a value no row uses.
        SCOPED_TRACE(c.count.value_or(-999));
        auto result = preview({.start_date = "2024-03-10",
                               .interval_count = 1,
                               .interval_unit = "day",
                               .count = c.count});
        ASSERT_TRUE(result.has_value());
        ASSERT_EQ(result->dates.size(), c.dates);
        EXPECT_EQ(result->dates.front(), "2024-03-10");
    }
}

TEST(RecurrenceSchedule, PreviewRefusalsInCheckOrder) {
    struct Case {
        const char* name;
        RecurrencePreviewInput input;
        const char* message;
    };
    // The first two rows also carry a bad date, yet report the interval, so that check has to stay
    // first. Units match case. One date past year 9999 fails the whole preview: from 9999-12-30
    // the second daily date is still valid, the third is not.
    const Case cases[] = {
        {"interval zero before a bad date",
         {"nonsense", 0, "weekly", 3},
         "Recurring interval must be greater than zero"},
        {"interval 1000 before a bad date",
         {"nonsense", 1000, "day", 3},
         "Recurring interval cannot be more than 999"},
        {"month 13", {"2024-13-01", 1, "month", 3}, "Invalid date: '2024-13-01'"},
        {"a word", {"tomorrow", 1, "month", 3}, "Invalid date: 'tomorrow'"},
        {"31 April", {"2024-04-31", 1, "month", 3}, "Invalid date: '2024-04-31'"},
        {"one-digit month", {"2024-3-01", 1, "month", 3}, "Invalid date: '2024-3-01'"},
        {"time appended", {"2024-03-01T00:00", 1, "month", 3}, "Invalid date: '2024-03-01T00:00'"},
        {"bad unit after a good date",
         {"2024-03-01", 1, "Month", 3},
         "Invalid recurrence interval unit: 'Month'"},
        {"past the last date", {"9999-12-30", 1, "day", 3}, "Recurring date is out of range"},
        {"yearly past the last year",
         {"9999-01-01", 1, "year", 2},
         "Recurring date is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(preview(c.input), IsError(ErrorKind::Validation, c.message));
    }
    // 999 is the largest interval accepted: 2024 + 999 = 3023.
    auto accepted = preview({"2024-03-01", 999, "year", 2});
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(accepted->dates.back(), "3023-03-01");
}

TEST(RecurrenceSchedule, NextDateRefusals) {
    const Date day{std::chrono::year{2024}, std::chrono::January, std::chrono::day{1}};
    const int64_t huge = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* name;
        int64_t interval;
        RecurrenceIntervalUnit unit;
        int64_t anchor_day;
        const char* message;
    };
    // next_date does not apply preview's limit of 999. huge / 7 + 1 and huge / 12 + 1 are the
    // smallest values whose product with 7 or 12 no longer fits in 64 bits, which has its own
    // message. Days and months need no such product, so huge itself is refused as a date out of
    // range.
    const Case cases[] = {
        {"zero interval", 0, RecurrenceIntervalUnit::Day, 1,
         "Recurring interval must be greater than zero"},
        {"anchor 0", 1, RecurrenceIntervalUnit::Month, 0,
         "Recurring anchor day must be between 1 and 31"},
        {"anchor 32", 1, RecurrenceIntervalUnit::Month, 32,
         "Recurring anchor day must be between 1 and 31"},
        {"weeks beyond 64 bits", huge / 7 + 1, RecurrenceIntervalUnit::Week, 1,
         "Recurring interval is too large"},
        {"years beyond 64 bits", huge / 12 + 1, RecurrenceIntervalUnit::Year, 1,
         "Recurring interval is too large"},
        {"days beyond 64 bits", huge, RecurrenceIntervalUnit::Day, 1,
         "Recurring date is out of range"},
        {"months beyond 64 bits", huge, RecurrenceIntervalUnit::Month, 1,
         "Recurring date is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(next_date(day, c.interval, c.unit, c.anchor_day, false),
                    IsError(ErrorKind::Validation, c.message));
    }
}

TEST(RecurrenceSchedule, NormalizeOptionalText) {
    // Blank text counts as absent: what is left empty after trimming both ends becomes nullopt,
    // not an empty string.
    EXPECT_EQ(normalize_optional_text(std::nullopt), std::nullopt);
    EXPECT_EQ(normalize_optional_text(std::string(" \t ")), std::nullopt);
    EXPECT_EQ(normalize_optional_text(std::string("  rent note \n")), "rent note");
}

}  // namespace
}  // namespace qm::domain::recurring
