#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "errors.h"

namespace qm::types::months {

// A budget month with 64-bit parts, so that the neighbours of any 32-bit year and month exist
// without overflow.
struct Month {
    int64_t year = 0;
    int64_t month = 0;

    friend auto operator<=>(const Month&, const Month&) = default;
};

// The months a budget row may have, as every budget write checks them: months 1 to 12 of the
// years 2000 on, held in 32 bits. Validation "Month must be between 1 and 12", "Year must be
// 2000 or later", "Year is too large".
[[nodiscard]] inline Result<void> check_budget_month(int64_t year, int64_t month) {
    if (month < 1 || month > 12) {
        return fail(ErrorKind::Validation, "Month must be between 1 and 12");
    }
    if (year < 2000) return fail(ErrorKind::Validation, "Year must be 2000 or later");
    if (year > std::numeric_limits<int32_t>::max()) {
        return fail(ErrorKind::Validation, "Year is too large");
    }
    return {};
}

inline Month next_month(Month m) {
    return m.month == 12 ? Month{m.year + 1, 1} : Month{m.year, m.month + 1};
}

inline Month previous_month(Month m) {
    return m.month == 1 ? Month{m.year - 1, 12} : Month{m.year, m.month - 1};
}

// The text a month's dates begin at: stored dates compare with it as text, so a row dated d lies
// before month m exactly when d < first_day(m). For years 0 to 9999 and months 1 to 12 it is the
// month's first day as dates are written ("2024-03-01"). Every other month gets a text that keeps
// the month order against all texts, so that only the real months hold dates: a month below 1
// begins where its year's January does and one past 12 where the next year's does, years past
// 9999 begin after every date of 9999 (a plain "10000-01-01" would sort before December 9999's
// days and leave that month empty) and years below 0 before every date.
inline std::string first_day(Month m) {
    if (m.month < 1) m.month = 1;
    if (m.month > 12) m = {m.year + 1, 1};
    if (m.year < 0) return std::string();
    if (m.year > 9999) return "9999-13";
    return fmt::format("{:04}-{:02}-01", m.year, m.month);
}

// The month whose dates [first_day(m), first_day(next_month(m))) hold `date`, by the same text
// comparison: (year, month) of a valid "YYYY-MM-DD" date, December of year −1 for texts before
// "0000-01-01", and none for texts from "9999-13" on (no month counts them). Any other text falls
// in the real month whose bounds enclose it, as the first-day comparisons would place it; so for
// every month m, first_day(m) <= date exactly when month_of(date) >= m.
inline std::optional<Month> month_of(std::string_view date) {
    const auto digit = [&](size_t i) { return date[i] >= '0' && date[i] <= '9'; };
    if (date.size() >= 7 && digit(0) && digit(1) && digit(2) && digit(3) && date[4] == '-' &&
        digit(5) && digit(6)) {
        const Month m{
            (date[0] - '0') * 1000 + (date[1] - '0') * 100 + (date[2] - '0') * 10 + (date[3] - '0'),
            (date[5] - '0') * 10 + (date[6] - '0')};
        // The text shares "YYYY-MM" with the month's first day and sorts below the next
        // month's, so it lies in the month once it does not sort below "-01" after the prefix.
        if (m.month >= 1 && m.month <= 12 && date.substr(7) >= std::string_view("-01")) return m;
    }
    if (date < std::string_view("0000-01-01")) return Month{-1, 12};
    if (date >= std::string_view("9999-13")) return std::nullopt;
    // The last of the months 0000-01 to 9999-12 whose first day is not after the text.
    int64_t low = 0;
    int64_t high = 10000 * 12 - 1;
    while (low < high) {
        const int64_t mid = low + (high - low + 1) / 2;
        if (first_day({mid / 12, mid % 12 + 1}) <= date) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    return Month{low / 12, low % 12 + 1};
}

}  // namespace qm::types::months
