/*
 * Turns moments into fixed-width UTC text and answers today's local calendar date. format_iso does
 * the formatting, and now_iso passes it the current time. today_local first looks at a
 * process-wide atomic day number that set_today_for_tests writes, and asks the system clock when
 * the sentinel is there.
 */
#include "types/timestamps.h"

#include <fmt/format.h>

#include <cstdint>

#include <atomic>
#include <ctime>

namespace qm::types::timestamps {

std::string format_iso(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    // floor rounds toward the past, so moments before the epoch keep a non-negative time of day:
    // -1 ms becomes day -1 at 23:59:59.999.
    auto millis = floor<milliseconds>(moment);
    auto days = floor<std::chrono::days>(millis);
    year_month_day date{days};
    hh_mm_ss<milliseconds> time{millis - days};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count(),
                       time.subseconds().count());
}

std::string now_iso() {
    return format_iso(std::chrono::system_clock::now());
}

namespace {

// Days since the epoch of the fixed date; the sentinel means "the machine's date".
constexpr std::int64_t no_fixed_day = INT64_MIN;
std::atomic<std::int64_t> fixed_day{no_fixed_day};

}  // namespace

void set_today_for_tests(std::optional<std::chrono::year_month_day> day) {
    fixed_day.store(day ? std::chrono::sys_days{*day}.time_since_epoch().count() : no_fixed_day);
}

std::chrono::year_month_day today_local() {
    if (std::int64_t fixed = fixed_day.load(); fixed != no_fixed_day) {
        return std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{fixed}}};
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm counts years from 1900 and months from 0, so 124 and 0 mean January 2024.
    return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                       std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                       std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

}  // namespace qm::types::timestamps
