#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace qm::domain::months {

// A budget month with 64-bit parts, so that the neighbours of any 32-bit year and month exist
// without overflow.
struct Month {
    int64_t year = 0;
    int64_t month = 0;

    friend auto operator<=>(const Month&, const Month&) = default;
};

inline Month next_month(Month m) {
    return m.month == 12 ? Month{m.year + 1, 1} : Month{m.year, m.month + 1};
}

inline Month previous_month(Month m) {
    return m.month == 1 ? Month{m.year - 1, 12} : Month{m.year, m.month - 1};
}

// The month's first day as stored dates are written ("2024-03-01"); it compares with dates as
// text in calendar order while the year has four digits.
inline std::string first_day(Month m) {
    return fmt::format("{:04}-{:02}-01", m.year, m.month);
}

}  // namespace qm::domain::months
