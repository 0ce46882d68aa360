#pragma once

#include <chrono>
#include <string>

namespace qm::domain::timestamps {

// The current UTC time as "YYYY-MM-DDTHH:MM:SS.mmmZ" (always 24 characters).
std::string now_iso();

// The same form for a given moment, truncated to milliseconds.
std::string format_iso(std::chrono::system_clock::time_point moment);

// Today's calendar date in the machine's local time zone.
std::chrono::year_month_day today_local();

}  // namespace qm::domain::timestamps
