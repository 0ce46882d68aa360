#include "types/months.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace qm::types::months {
namespace {

constexpr int64_t max32 = std::numeric_limits<int32_t>::max();
constexpr int64_t min32 = std::numeric_limits<int32_t>::min();

std::string name(Month m) {
    return std::to_string(m.year) + "-" + std::to_string(m.month);
}

// Each month's first day sorts after every date of the months before it and not after any date
// of its own or later ones, across the ends of the four-digit years and for months no date can
// have.
TEST(Months, FirstDaysKeepTheMonthOrderAgainstEveryDate) {
    struct Case {
        Month month;
        std::string first_day;
        std::string last_date_before;
        std::string first_date_in_or_after;
    };
    const Case cases[] = {
        {{2024, 3}, "2024-03-01", "2024-02-29", "2024-03-01"},
        {{2025, 1}, "2025-01-01", "2024-12-31", "2025-01-01"},
        {{10000, 1}, "9999-13", "9999-12-31", ""},
        {{max32 + 1, 1}, "9999-13", "9999-12-31", ""},
        {{0, 1}, "0000-01-01", "", "0000-01-01"},
        {{-1, 12}, "", "", "0000-01-01"},
        {{min32 - 1, 12}, "", "", "0000-01-01"},
        {{2024, 0}, "2024-01-01", "2023-12-31", "2024-01-01"},
        {{2024, min32}, "2024-01-01", "2023-12-31", "2024-01-01"},
        {{2024, 13}, "2025-01-01", "2024-12-31", "2025-01-01"},
        {{2024, max32 + 1}, "2025-01-01", "2024-12-31", "2025-01-01"},
        {{9999, 13}, "9999-13", "9999-12-31", ""},
        {{-1, 13}, "0000-01-01", "", "0000-01-01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(name(c.month));
        EXPECT_EQ(first_day(c.month), c.first_day);
        if (!c.last_date_before.empty()) {
            EXPECT_LT(c.last_date_before, first_day(c.month));
        }
        if (!c.first_date_in_or_after.empty()) {
            EXPECT_LE(first_day(c.month), c.first_date_in_or_after);
        }
    }
}

// A date belongs to the month whose first-day bounds enclose it; texts that are no date fall
// where those comparisons put them.
TEST(Months, MonthOfADateIsTheMonthWhoseBoundsEncloseIt) {
    struct Case {
        std::string date;
        std::optional<Month> month;
    };
    const Case cases[] = {
        {"2024-03-15", Month{2024, 3}},
        {"2024-12-31", Month{2024, 12}},
        {"9999-12-31", Month{9999, 12}},
        {"0000-01-01", Month{0, 1}},
        {"2024-03", Month{2024, 2}},
        {"2024-03-00", Month{2024, 2}},
        {"2024-3-5", Month{2024, 12}},
        {"2024-13-01", Month{2024, 12}},
        {"2024", Month{2023, 12}},
        {"", Month{-1, 12}},
        {"-5", Month{-1, 12}},
        {"9999-13", std::nullopt},
        {"x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        const std::optional<Month> found = month_of(c.date);
        EXPECT_EQ(found, c.month);
        if (found) {
            EXPECT_LE(first_day(*found), c.date);
            EXPECT_LT(c.date, first_day(next_month(*found)));
        }
    }
}

}  // namespace
}  // namespace qm::types::months
