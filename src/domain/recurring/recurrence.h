#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "json/record.h"
#include "types/enums.h"
#include "types/inputs.h"

// The calendar of recurring schedules: pure arithmetic on dates, no database. Dates are the
// years 0000 to 9999, the ones that have a four-digit "YYYY-MM-DD" text, so that every date
// computed here can be stored and compared as text. Every failure is a Validation error whose
// message the page shows unchanged.
namespace qm::domain::recurring {

using Date = std::chrono::year_month_day;
using types::enums::RecurrenceIntervalUnit;

struct RecurrencePreviewDto {
    std::vector<std::string> dates;

    friend bool operator==(const RecurrencePreviewDto&, const RecurrencePreviewDto&) = default;
};
QM_RECORD(RecurrencePreviewDto, dates)

// The day of the month that month and year steps aim at, and whether they always land on the
// last day of the month instead.
struct Anchor {
    int64_t day = 1;
    bool is_month_end = false;

    friend bool operator==(const Anchor&, const Anchor&) = default;
};

// The anchor a schedule starting on `date` keeps: its day of the month, and month-end exactly
// when that day is the last of its month (28 February 2023 is, 28 February 2024 is not).
Anchor anchor_for(Date date);

// The date `months` months after `date`, on the anchor day, or on the last day of the target
// month when the anchor is month-end or that month is too short. The day of `date` plays no
// part. "Recurring date is out of range" beyond the years 0000 to 9999.
[[nodiscard]] Result<Date> date_after_months(Date date, int64_t months, int64_t anchor_day,
                                             bool anchor_is_month_end);

// One interval after `date`. Checked in this order: "Recurring interval must be greater than
// zero", "Recurring anchor day must be between 1 and 31", "Recurring interval is too large" (a
// week or year count whose day or month count leaves 64 bits), "Recurring date is out of
// range".
[[nodiscard]] Result<Date> next_date(Date date, int64_t interval_count, RecurrenceIntervalUnit unit,
                                     int64_t anchor_day, bool anchor_is_month_end);

// Only the canonical "YYYY-MM-DD" text of a real date is read (the text that is stored and
// compared); anything else fails with "Invalid date: '{text}'".
[[nodiscard]] Result<Date> parse_date(std::string_view text);
std::string format_date(Date date);

// Absent stays absent; a present text is trimmed, and absent when nothing remains.
std::optional<std::string> normalize_optional_text(const std::optional<std::string>& text);

// `count` dates: the start date, then one interval after the previous one each, all aimed at
// the given anchor. The first failure of next_date instead of a partial list.
[[nodiscard]] Result<std::vector<Date>> preview_dates(Date start, int64_t interval_count,
                                                      RecurrenceIntervalUnit unit,
                                                      int64_t anchor_day, bool anchor_is_month_end,
                                                      int64_t count);

// The first dates of a schedule while the page edits it: 3 without a count, else the count
// brought into 1 to 12. Checked in this order: the interval ("Recurring interval must be greater
// than zero", "Recurring interval cannot be more than 999"), the start date, the unit ("Invalid
// recurrence interval unit: '{}'").
[[nodiscard]] Result<RecurrencePreviewDto> preview(const types::dto::RecurrencePreviewInput& input);

// The largest interval count a stored rule may have.
inline constexpr int64_t max_interval_count = 999;

}  // namespace qm::domain::recurring
