#pragma once

// Reading the YNAB register and plan exports. Pure: whole text in, result record out. A file is
// refused (ImportError) only when its header row is unreadable or a required column is missing;
// every other fault of a row becomes a message in `errors` and the row is skipped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/imports/ynab/records.h"
#include "errors.h"

namespace qm::domain::imports::ynab {

// Tab, ';' or ',': the most frequent of the three in the first line, the later one on a tie
// (',' beats ';' beats tab); ',' when none occurs.
char detect_delimiter(std::string_view content);

// Lenient: currency signs, letters, spaces and parentheses are dropped, a '-' counts only before
// the first digit or separator, the last ',' or '.' is the decimal point; anything unreadable
// is 0.
int64_t parse_currency_amount(std::string_view text, uint32_t minor_unit);

// The date of a register cell under the user's date format, as "YYYY-MM-DD"; none when no
// pattern of that format reads the whole cell as a calendar date.
std::optional<std::string> parse_register_date(std::string_view cell, std::string_view date_format);

// The (year, month) of a plan month cell such as "Jan 2024" or "january 2024".
std::optional<AffectedMonth> parse_plan_month(std::string_view cell);

[[nodiscard]] Result<RegisterParseResult> parse_register(std::string_view content,
                                                         std::string_view date_format,
                                                         uint32_t minor_unit);

[[nodiscard]] Result<PlanParseResult> parse_plan(std::string_view content, uint32_t minor_unit);

}  // namespace qm::domain::imports::ynab
