#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace qm::types::timestamps {

// The current UTC time as "YYYY-MM-DDTHH:MM:SS.mmmZ" (always 24 characters).
std::string now_iso();

// The same form for a given moment, truncated to milliseconds.
std::string format_iso(std::chrono::system_clock::time_point moment);

// Today's calendar date in the machine's local time zone, or the date a test has fixed.
std::chrono::year_month_day today_local();

// Fixes the date that today_local answers (every thread), or restores the machine's date with
// nullopt. For tests of whatever depends on the calendar day; the program never calls it.
void set_today_for_tests(std::optional<std::chrono::year_month_day> day);

// Fixes today's date for the lifetime of a scope.
class ScopedToday {
  public:
    explicit ScopedToday(std::chrono::year_month_day day) { set_today_for_tests(day); }
    ~ScopedToday() { set_today_for_tests(std::nullopt); }
    ScopedToday(const ScopedToday&) = delete;
    ScopedToday& operator=(const ScopedToday&) = delete;
};

}  // namespace qm::types::timestamps
