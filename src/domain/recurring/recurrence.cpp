/*
 * Steps dates through recurring schedules and converts them to and from text. next_date picks the
 * arithmetic by unit: days and weeks are added to a day number, while months and years are counted
 * in months and the day is then placed by the anchor. The preview starts from one date and takes
 * each further one from the date before it, with the anchor unchanged. Results outside the
 * supported years come back as errors, and no state is kept between calls.
 */
#include "domain/recurring/recurrence.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "types/text.h"

namespace qm::domain::recurring {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

constexpr int64_t first_year = 0;
constexpr int64_t last_year = 9999;

// Day numbers count from 1 January 1970, so this lower bound is negative. Both bounds are
// themselves allowed.
const int64_t first_day_number =
    sys_days{std::chrono::year{0} / std::chrono::January / 1}.time_since_epoch().count();
const int64_t last_day_number =
    sys_days{std::chrono::year{9999} / std::chrono::December / 31}.time_since_epoch().count();

std::unexpected<AppError> out_of_range() {
    return fail(ErrorKind::Validation, "Recurring date is out of range");
}

std::unexpected<AppError> too_large() {
    return fail(ErrorKind::Validation, "Recurring interval is too large");
}

Result<Date> add_days(Date date, int64_t count) {
    const int64_t from = sys_days{date}.time_since_epoch().count();
    int64_t to = 0;
    // The bounds are checked on the day number: a count far outside them is never turned into
    // a calendar date.
    if (__builtin_add_overflow(from, count, &to)) return out_of_range();
    if (to < first_day_number || to > last_day_number) return out_of_range();
    return Date{sys_days{days{to}}};
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Leap years are handled by the calendar type: February has 29 days in 2024 and 28 in 2023. The
// year is narrowed to int, so the caller has to check its range first.
unsigned last_day_of(int64_t year, unsigned month) {
    const std::chrono::year_month_day_last last{
        std::chrono::year{static_cast<int>(year)},
        std::chrono::month_day_last{std::chrono::month{month}}};
    return static_cast<unsigned>(last.day());
}

}  // namespace

Anchor anchor_for(Date date) {
    const unsigned day = static_cast<unsigned>(date.day());
    const unsigned last = static_cast<unsigned>(std::chrono::year_month_day_last{
        date.year(),
        std::chrono::month_day_last{date.month()}}.day());
    return Anchor{.day = static_cast<int64_t>(day), .is_month_end = day == last};
}

Result<Date> date_after_months(Date date, int64_t months, int64_t anchor_day,
                               bool anchor_is_month_end) {
    const int64_t year = static_cast<int>(date.year());
    const int64_t month = static_cast<unsigned>(date.month());
    int64_t total = 0;
    // Counts months from January of year 0. November 2024 is 2024 * 12 + 10 = 24298; three months
    // later is 24301, which splits into year 2025 and remainder 1, February.
    if (__builtin_mul_overflow(year, int64_t{12}, &total) ||
        __builtin_add_overflow(total, month - 1, &total) ||
        __builtin_add_overflow(total, months, &total)) {
        return out_of_range();
    }
    int64_t target_year = total / 12;
    int64_t target_month = total % 12;
    // Division rounds toward zero, so a total of -1 gives year 0 and remainder -1. The correction
    // makes it December of year -1, which the range check then refuses; without it the year would
    // pass as 0.
    if (target_month < 0) {
        target_month += 12;
        target_year -= 1;
    }
    if (target_year < first_year || target_year > last_year) return out_of_range();
    const unsigned month_number = static_cast<unsigned>(target_month + 1);
    const int64_t last = last_day_of(target_year, month_number);
    // With anchor day 30, February 2023 gives the 28th and March the 30th again. With a month-end
    // anchor taken from 28 February 2023, March gives the 31st.
    const int64_t day = anchor_is_month_end || last < anchor_day ? last : anchor_day;
    if (day < 1) return out_of_range();
    const Date result{std::chrono::year{static_cast<int>(target_year)},
                      std::chrono::month{month_number},
                      std::chrono::day{static_cast<unsigned>(day)}};
    if (!result.ok()) return out_of_range();
    return result;
}

Result<Date> next_date(Date date, int64_t interval_count, RecurrenceIntervalUnit unit,
                       int64_t anchor_day, bool anchor_is_month_end) {
    if (interval_count < 1) {
        return fail(ErrorKind::Validation, "Recurring interval must be greater than zero");
    }
    // Checked for day and week units too, although only month and year steps use the anchor.
    if (anchor_day < 1 || anchor_day > 31) {
        return fail(ErrorKind::Validation, "Recurring anchor day must be between 1 and 31");
    }
    switch (unit) {
        case RecurrenceIntervalUnit::Day:
            return add_days(date, interval_count);
        case RecurrenceIntervalUnit::Week: {
            int64_t count = 0;
            // Only a product beyond 64 bits is reported as too large; one that fits but leads past
            // the last year is reported by add_days as out of range.
            if (__builtin_mul_overflow(interval_count, int64_t{7}, &count)) return too_large();
            return add_days(date, count);
        }
        case RecurrenceIntervalUnit::Month:
            return date_after_months(date, interval_count, anchor_day, anchor_is_month_end);
        case RecurrenceIntervalUnit::Year: {
            // A year is twelve months, so the anchor applies here as well: 29 February 2024 is
            // month-end and leads to 28 February 2025, and in 2028 to the 29th again.
            int64_t months = 0;
            if (__builtin_mul_overflow(interval_count, int64_t{12}, &months)) return too_large();
            return date_after_months(date, months, anchor_day, anchor_is_month_end);
        }
    }
    return fail(ErrorKind::Internal, "unknown recurrence interval unit");
}

Result<Date> parse_date(std::string_view text) {
    // The length is tested first, which keeps the indexing below inside the text.
    const bool shaped = text.size() == 10 && text[4] == '-' && text[7] == '-' &&
                        std::all_of(text.begin(), text.begin() + 4, is_digit) &&
                        is_digit(text[5]) && is_digit(text[6]) && is_digit(text[8]) &&
                        is_digit(text[9]);
    if (shaped) {
        auto number = [&](size_t from, size_t length) {
            unsigned value = 0;
            for (size_t i = from; i < from + length; ++i) value = value * 10 + (text[i] - '0');
            return value;
        };
        const Date date{std::chrono::year{static_cast<int>(number(0, 4))},
                        std::chrono::month{number(5, 2)}, std::chrono::day{number(8, 2)}};
        // Well-shaped text may still name no real day, such as 2023-02-29 or a month 13.
        if (date.ok()) return date;
    }
    return fail(ErrorKind::Validation, fmt::format("Invalid date: '{}'", text));
}

std::string format_date(Date date) {
    // The padding makes text order equal date order, which the comparisons in lifecycle.cpp rely
    // on: year 45 is written as 0045.
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::optional<std::string> normalize_optional_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view trimmed = qm::text::trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

Result<std::vector<Date>> preview_dates(Date start, int64_t interval_count,
                                        RecurrenceIntervalUnit unit, int64_t anchor_day,
                                        bool anchor_is_month_end, int64_t count) {
    std::vector<Date> dates;
    if (count < 1) return dates;
    // The cap limits only the memory reserved up front; a larger count still gets all its dates as
    // the vector grows.
    dates.reserve(static_cast<size_t>(std::min<int64_t>(count, 64)));
    dates.push_back(start);
    while (static_cast<int64_t>(dates.size()) < count) {
        // The anchor is passed unchanged at each step, so a short month does not shift the later
        // ones: 31 January 2023, 28 February, 31 March.
        QM_TRY_ASSIGN(Date following, next_date(dates.back(), interval_count, unit, anchor_day,
                                                anchor_is_month_end));
        dates.push_back(following);
    }
    return dates;
}

Result<RecurrencePreviewDto> preview(const types::dto::RecurrencePreviewInput& input) {
    if (input.interval_count < 1) {
        return fail(ErrorKind::Validation, "Recurring interval must be greater than zero");
    }
    if (input.interval_count > max_interval_count) {
        return fail(ErrorKind::Validation,
                    fmt::format("Recurring interval cannot be more than {}", max_interval_count));
    }
    QM_TRY_ASSIGN(const Date start, parse_date(input.start_date));
    QM_TRY_ASSIGN(const RecurrenceIntervalUnit unit,
                  types::enums::parse_recurrence_interval_unit(input.interval_unit));
    // Taken from the start date just as build_rule does, so the preview follows the same month-end
    // rule as a stored schedule.
    const Anchor anchor = anchor_for(start);
    const int64_t count = input.count ? std::clamp<int64_t>(*input.count, 1, 12) : 3;
    QM_TRY_ASSIGN(
        const std::vector<Date> dates,
        preview_dates(start, input.interval_count, unit, anchor.day, anchor.is_month_end, count));
    RecurrencePreviewDto result;
    result.dates.reserve(dates.size());
    for (const Date& date : dates) result.dates.push_back(format_date(date));
    return result;
}

}  // namespace qm::domain::recurring
