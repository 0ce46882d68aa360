/*
 * Checks generated ids against the UUID text form and timestamps against a fixed-width UTC form,
 * then checks the local date and its scoped override.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>

#include "types/ids.h"
#include "types/timestamps.h"

namespace qm {
namespace {

TEST(NewId, LowerCaseVersionFourUuids) {
    // The fixed 4 is the UUID version digit, and [89ab] is the variant digit, whose top two bits
    // must be 10.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string id = types::ids::new_id();
        ASSERT_EQ(id.size(), 36U);
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        ASSERT_TRUE(seen.insert(id).second) << "repeated " << id;
    }
}

TEST(Timestamps, MillisecondFormAlsoAtZeroMilliseconds) {
    using namespace std::chrono;
    sys_days day = year{2024} / March / 5;
    EXPECT_EQ(types::timestamps::format_iso(day + 14h + 7min + 9s + 42ms),
              "2024-03-05T14:07:09.042Z");
    EXPECT_EQ(types::timestamps::format_iso(day), "2024-03-05T00:00:00.000Z");
    // Sub-millisecond parts are cut, not rounded.
    EXPECT_EQ(types::timestamps::format_iso(day + 999999us), "2024-03-05T00:00:00.999Z");

    const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
    std::string now = types::timestamps::now_iso();
    EXPECT_EQ(now.size(), 24U);
    EXPECT_TRUE(std::regex_match(now, form)) << now;
}

TEST(Timestamps, TodayLocalIsAValidDateNearNow) {
    using namespace std::chrono;
    auto today = types::timestamps::today_local();
    ASSERT_TRUE(today.ok());
    auto utc_today = floor<days>(system_clock::now());
    auto distance = sys_days(today) - utc_today;
    // Local time can be on the calendar day before or after UTC, so a difference of one day is
    // accepted.
    EXPECT_LE(std::abs(distance.count()), 1);

    {
        // The override lasts as long as this object. The inner braces end it, so that the check
        // after them sees the real date again.
        types::timestamps::ScopedToday fixed{2024y / February / 29d};
        EXPECT_EQ(types::timestamps::today_local(), 2024y / February / 29d);
    }
    EXPECT_EQ(types::timestamps::today_local(), today);
}

}  // namespace
}  // namespace qm
