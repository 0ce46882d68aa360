/*
 * Turns the text of a YNAB register export or plan export into typed rows, sorted name lists and
 * row counts. Both parsers start the same way: the delimiter is guessed from the first line, the
 * header names are mapped to column positions, and the required columns are looked up; a failure
 * in these steps fails the whole parse. After that the rows are read one by one, and a row that
 * cannot be used is counted as skipped while reading goes on. Cells are trimmed views into the
 * current record, so whatever outlives the row is copied into the result.
 */
#include "domain/imports/ynab/parse.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "domain/imports/amount_text.h"
#include "domain/imports/csv_reader.h"
#include "types/money.h"
#include "types/starting_balance.h"
#include "types/text.h"

namespace qm::domain::imports::ynab {
namespace {

using imports::CsvReader;
using imports::CsvRecord;

// The UTF-8 mark some programs put at the start of a text file. Left in place, it would become
// part of the first header name and that column would not be found.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
// The trailing space is part of the prefix, so a trimmed payee with nothing after the colon does
// not count as a transfer.
constexpr std::string_view transfer_prefix = "Transfer : ";

// Changes A to Z and leaves other bytes alone, so UTF-8 text stays intact and the result has the
// same length as the input. read_month_name relies on that length when it moves its position.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// An opened export: the reader positioned after the header row, and the header's columns.
struct OpenedExport {
    std::string_view text;
    std::unique_ptr<CsvReader> reader;
    // Keys are trimmed and lower-cased header names, so lookups must use lower-case names; values
    // are zero-based field positions.
    std::unordered_map<std::string, size_t> columns;
};

// Consumes the header record, so the next read from the returned reader gives the first data row.
// Empty content is not an error here: the column map stays empty and required_columns then reports
// the first name it wants as missing.
Result<OpenedExport> open_export(std::string_view content) {
    if (content.size() >= 3 && content.starts_with(byte_order_mark)) content.remove_prefix(3);
    OpenedExport opened;
    opened.text = content;
    opened.reader =
        std::make_unique<CsvReader>(content, imports::ynab_csv_options(detect_delimiter(content)));
    CsvRecord header;
    auto read = opened.reader->next(header);
    if (!read) {
        return fail(ErrorKind::ImportError,
                    fmt::format("Failed to read CSV headers: {}", read.error().message));
    }
    if (*read) {
        for (size_t i = 0; i < header.fields.size(); ++i) {
            // When two headers differ only in case or outer spaces, the later column replaces the
            // earlier one.
            opened.columns.insert_or_assign(ascii_lower(text::trim(header.fields[i])), i);
        }
    }
    return opened;
}

// Positions come back in the order of the names asked for, not in file order; the parsers index
// the result by that order, so the list and the indexes must change together. The error names the
// first missing column.
Result<std::vector<size_t>> required_columns(const OpenedExport& opened,
                                             std::initializer_list<std::string_view> names) {
    std::vector<size_t> positions;
    for (std::string_view name : names) {
        auto found = opened.columns.find(std::string(name));
        if (found == opened.columns.end()) {
            return fail(ErrorKind::ImportError, fmt::format("Missing required column: '{}'", name));
        }
        positions.push_back(found->second);
    }
    return positions;
}

std::optional<size_t> optional_column(const OpenedExport& opened, std::string_view name) {
    auto found = opened.columns.find(std::string(name));
    if (found == opened.columns.end()) return std::nullopt;
    return found->second;
}

// A record shorter than the header gives an empty view for the absent cells instead of reading
// past the end. The view points into the record, so it must be copied before the next record is
// read into it.
std::string_view cell(const CsvRecord& record, size_t column) {
    return column < record.fields.size() ? text::trim(record.fields[column]) : std::string_view();
}

// Folds three cases into no value: the export lacks the column, the row is too short, or the cell
// is blank.
std::optional<std::string> optional_cell(const CsvRecord& record, std::optional<size_t> column) {
    if (!column) return std::nullopt;
    std::string_view value = cell(record, *column);
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

// Hash sets have no defined order; sorting by bytes makes the name lists the same on every run.
template <class Set>
std::vector<std::string> sorted(const Set& names) {
    std::vector<std::string> out(names.begin(), names.end());
    std::sort(out.begin(), out.end());
    return out;
}

// Reads up to `max_digits` digits (at least `min_digits`) at `pos`.
std::optional<int> read_number(std::string_view text, size_t& pos, size_t min_digits,
                               size_t max_digits) {
    size_t digits = 0;
    int value = 0;
    // Stops at the digit limit even when more digits follow, so the caller's next literal or end
    // check rejects the excess. With a limit of 4, as used here, the value cannot overflow.
    while (digits < max_digits && pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++digits;
    }
    // The position may already have moved when this fails; read_pattern gives up on the pattern at
    // that point, so it is never reused.
    if (digits < min_digits) return std::nullopt;
    return value;
}

constexpr std::array<std::string_view, 12> month_names = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};

// Reads an English month name at `pos`, in any letter case: the three-letter form, or with
// `full_allowed` also the whole name (tried first, so "march" is not read as "mar" + "ch").
std::optional<int> read_month_name(std::string_view text, size_t& pos, bool full_allowed) {
    const std::string rest = ascii_lower(text.substr(pos));
    for (size_t i = 0; i < month_names.size(); ++i) {
        if (full_allowed && rest.starts_with(month_names[i])) {
            pos += month_names[i].size();
            return static_cast<int>(i + 1);
        }
    }
    for (size_t i = 0; i < month_names.size(); ++i) {
        // A longer abbreviation such as "sept" is read as "sep" and leaves the "t", which then
        // fails against the space the pattern expects.
        if (rest.starts_with(month_names[i].substr(0, 3))) {
            pos += 3;
            return static_cast<int>(i + 1);
        }
    }
    return std::nullopt;
}

// Zero means not read yet. A zero month or day is no calendar date, so a pattern that set neither
// would fail the final check.
struct ReadDate {
    int year = 0;
    int month = 0;
    int day = 0;
};

// strftime-style reading of the whole text: %d and %m take one or two digits, %Y exactly four,
// %b a three-letter month name, %B a full or three-letter one; other characters are literal.
std::optional<ReadDate> read_pattern(std::string_view text, std::string_view pattern) {
    ReadDate date;
    size_t pos = 0;
    for (size_t p = 0; p < pattern.size(); ++p) {
        if (pattern[p] == '%' && p + 1 < pattern.size()) {
            const char directive = pattern[++p];
            std::optional<int> value;
            switch (directive) {
                case 'd':
                    value = read_number(text, pos, 1, 2);
                    if (value) date.day = *value;
                    break;
                case 'm':
                    value = read_number(text, pos, 1, 2);
                    if (value) date.month = *value;
                    break;
                case 'Y':
                    value = read_number(text, pos, 4, 4);
                    if (value) date.year = *value;
                    break;
                case 'b':
                case 'B':
                    value = read_month_name(text, pos, directive == 'B');
                    if (value) date.month = *value;
                    break;
                default:
                    return std::nullopt;
            }
            if (!value) return std::nullopt;
        } else {
            if (pos >= text.size() || text[pos] != pattern[p]) return std::nullopt;
            ++pos;
        }
    }
    // The whole text must be used up: "01/02/2024 10:00" does not match "%m/%d/%Y".
    if (pos != text.size()) return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year{date.year},
                                          std::chrono::month{static_cast<unsigned>(date.month)},
                                          std::chrono::day{static_cast<unsigned>(date.day)}};
    // Two digits can still be out of range, so the calendar decides: 02/30/2024 and month 13 are
    // refused here, while 02/29/2024 passes as a leap day.
    if (!ymd.ok()) return std::nullopt;
    return date;
}

// The patterns to try for a format name, in order; the first that fits wins, so order settles
// ambiguous dates. For an unknown name, "03/04/2024" is read as March 4, while "25/04/2024" fails
// as month 25 and falls through to day first, April 25. The short names also accept ISO dates,
// while the spelled-out names accept one layout each.
const std::vector<std::string_view>& date_patterns(std::string_view date_format) {
    static const std::vector<std::string_view> mdy = {"%m/%d/%Y", "%Y-%m-%d", "%m-%d-%Y"};
    static const std::vector<std::string_view> dmy = {"%d/%m/%Y", "%Y-%m-%d", "%d-%m-%Y",
                                                      "%d.%m.%Y"};
    static const std::vector<std::string_view> ymd = {"%Y-%m-%d", "%Y/%m/%d"};
    static const std::vector<std::string_view> us = {"%m/%d/%Y"};
    static const std::vector<std::string_view> european = {"%d/%m/%Y"};
    static const std::vector<std::string_view> iso = {"%Y-%m-%d"};
    static const std::vector<std::string_view> other = {"%m/%d/%Y", "%Y-%m-%d", "%d/%m/%Y"};
    if (date_format == "MDY") return mdy;
    if (date_format == "DMY") return dmy;
    if (date_format == "YMD") return ymd;
    if (date_format == "MM/DD/YYYY") return us;
    if (date_format == "DD/MM/YYYY") return european;
    if (date_format == "YYYY-MM-DD") return iso;
    return other;
}

}  // namespace

// Counts the candidates in the first line and takes the most frequent. Because the comparison lets
// an equal count replace the earlier choice, ties go to the later candidate and comma beats the
// others: "a;b,c" gives a comma, "a;b;c,d" a semicolon. A line with none of them also gives a
// comma.
char detect_delimiter(std::string_view content) {
    std::string_view line = content.substr(0, content.find('\n'));
    if (line.ends_with('\r') && line.size() < content.size()) line.remove_suffix(1);
    if (line.empty()) return ',';
    char best = ',';
    size_t best_count = 0;
    for (char candidate : {'\t', ';', ','}) {
        const auto found = static_cast<size_t>(std::count(line.begin(), line.end(), candidate));
        if (found > 0 && found >= best_count) {
            best = candidate;
            best_count = found;
        }
    }
    return best;
}

// Keeps digits, separators and a leading minus and drops the rest, such as currency signs and
// spaces. "-$1,234.56" becomes "-1,234.56" with the last separator at index 6, which is handed to
// normalize_amount_chars along with the text. Blank text, text without usable characters and
// amounts the money parser refuses all give 0.
int64_t parse_currency_amount(std::string_view text, uint32_t minor_unit) {
    text = text::trim(text);
    if (text.empty()) return 0;
    std::string kept;
    std::optional<size_t> last_separator;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            kept.push_back(c);
        } else if (c == ',' || c == '.') {
            // Taken before the push, so it is the separator's own index in the kept text, not in
            // the original cell.
            last_separator = kept.size();
            // A minus counts only before the first kept character, so "$-5" is negative and a dash
            // further on is dropped.
            kept.push_back(c);
        } else if (c == '-' && kept.empty()) {
            kept.push_back(c);
        }
    }
    if (kept.empty() || kept == "-") return 0;
    const std::string canonical = imports::normalize_amount_chars(kept, last_separator);
    auto amount = types::money::parse_canonical_amount_to_minor(canonical, minor_unit);
    return amount ? *amount : 0;
}

// Normalises to zero-padded ISO form: "3/4/2024" under MDY becomes "2024-03-04". The text must
// already be trimmed, since the patterns allow no outer spaces.
std::optional<std::string> parse_register_date(std::string_view cell_text,
                                               std::string_view date_format) {
    for (std::string_view pattern : date_patterns(date_format)) {
        if (auto date = read_pattern(cell_text, pattern)) {
            return fmt::format("{:04}-{:02}-{:02}", date->year, date->month, date->day);
        }
    }
    return std::nullopt;
}

std::optional<AffectedMonth> parse_plan_month(std::string_view cell_text) {
    // A day is put in front so that the month passes through the same full-date reader and
    // calendar check: "Jan 2024" is read as "01 Jan 2024" and gives year 2024, month 1.
    const std::string text = fmt::format("01 {}", cell_text);
    for (std::string_view pattern : {"%d %b %Y", "%d %B %Y"}) {
        if (auto date = read_pattern(text, pattern)) return AffectedMonth{date->year, date->month};
    }
    return std::nullopt;
}

// Bad rows do not fail the call; their messages are collected in the result's errors. Each record
// read adds one to the total and one to either the parsed or the skipped count, so the two always
// sum to the total.
Result<RegisterParseResult> parse_register(std::string_view content, std::string_view date_format,
                                           uint32_t minor_unit) {
    QM_TRY_ASSIGN(OpenedExport opened, open_export(content));
    QM_TRY_ASSIGN(auto required,
                  required_columns(opened, {"account", "date", "payee", "outflow", "inflow"}));
    const size_t account_column = required[0];
    const size_t date_column = required[1];
    const size_t payee_column = required[2];
    const size_t outflow_column = required[3];
    const size_t inflow_column = required[4];
    const auto group_column = optional_column(opened, "category group");
    const auto category_column = optional_column(opened, "category");
    const auto memo_column = optional_column(opened, "memo");

    RegisterParseResult result;
    std::unordered_set<std::string> accounts;
    CsvRecord record;
    while (true) {
        auto read = opened.reader->next(record);
        if (!read) {
            ++result.stats.total_rows;
            ++result.stats.skipped_rows;
            result.errors.push_back(fmt::format("Row {}: CSV parse error: {}", read.error().record,
                                                read.error().message));
            // The loop ends only when the reader reports the end, so this relies on the reader
            // having moved past the broken record.
            continue;
        }
        if (!*read) break;
        ++result.stats.total_rows;
        const uint64_t row = record.number;
        // Only counts and records the message; the caller must follow it with continue, or the row
        // would be counted twice.
        auto skip = [&](std::string message) {
            ++result.stats.skipped_rows;
            result.errors.push_back(std::move(message));
        };

        const std::string_view account = cell(record, account_column);
        if (account.empty()) {
            skip(fmt::format("Row {}: Empty account name", row));
            continue;
        }
        const std::string_view date_cell = cell(record, date_column);
        auto date = parse_register_date(date_cell, date_format);
        if (!date) {
            skip(fmt::format("Row {}: Invalid date '{}' for format '{}'", row, date_cell,
                             date_format));
            continue;
        }
        YnabTransaction transaction;
        transaction.row_number = row;
        transaction.account = std::string(account);
        transaction.date = std::move(*date);
        transaction.payee = std::string(cell(record, payee_column));
        transaction.category_group = optional_cell(record, group_column);
        transaction.category = optional_cell(record, category_column);
        transaction.memo = optional_cell(record, memo_column);
        const int64_t outflow = parse_currency_amount(cell(record, outflow_column), minor_unit);
        const int64_t inflow = parse_currency_amount(cell(record, inflow_column), minor_unit);
        // Outflow is positive in its own column, so it is subtracted: outflow 4510 and inflow 0
        // minor units give -4510. A difference that does not fit in 64 bits skips the row instead
        // of wrapping.
        auto amount = types::money::checked_sub(inflow, outflow);
        if (!amount) {
            skip(fmt::format("Row {}: Amount is out of range", row));
            continue;
        }
        transaction.amount_minor = *amount;
        if (transaction.payee.starts_with(transfer_prefix)) {
            transaction.is_transfer = true;
            std::string_view target = transaction.payee;
            // Repeated prefixes are all removed, so "Transfer : Transfer : Savings" targets
            // "Savings". The payee itself keeps its text.
            while (target.starts_with(transfer_prefix))
                target.remove_prefix(transfer_prefix.size());
            transaction.transfer_to_account = std::string(target);
        }
        transaction.is_starting_balance = transaction.payee == types::starting_balance::payee;
        // An absent category group compares as unequal, so such a row is not an inflow.
        transaction.is_inflow = transaction.category_group == "Inflow";

        if (transaction.is_transfer) ++result.stats.transfer_count;
        if (transaction.is_starting_balance) ++result.stats.starting_balance_count;
        ++result.stats.parsed_rows;
        // Reached only after every check has passed, so a skipped row adds no account. The name
        // must be copied here, before the transaction is moved into the result.
        accounts.insert(transaction.account);
        result.transactions.push_back(std::move(transaction));
    }
    result.accounts = sorted(accounts);
    result.stats.account_count = result.accounts.size();
    return result;
}

// Follows the same row loop and counting as parse_register, but rows outside the user's budget are
// skipped without a message, so the skipped count can exceed the number of errors.
Result<PlanParseResult> parse_plan(std::string_view content, uint32_t minor_unit) {
    QM_TRY_ASSIGN(OpenedExport opened, open_export(content));
    QM_TRY_ASSIGN(auto required,
                  required_columns(opened, {"month", "category group", "category", "assigned"}));
    const size_t month_column = required[0];
    const size_t group_column = required[1];
    const size_t category_column = required[2];
    const size_t assigned_column = required[3];

    PlanParseResult result;
    // Groups mapped to their distinct category names; the set absorbs the repeats that come from
    // one category appearing in many months.
    std::unordered_map<std::string, std::unordered_set<std::string>> categories;
    CsvRecord record;
    while (true) {
        auto read = opened.reader->next(record);
        if (!read) {
            ++result.stats.total_rows;
            ++result.stats.skipped_rows;
            result.errors.push_back(fmt::format("Row {}: CSV parse error: {}", read.error().record,
                                                read.error().message));
            continue;
        }
        if (!*read) break;
        ++result.stats.total_rows;
        const std::string_view group = cell(record, group_column);
        const std::string_view category = cell(record, category_column);
        // Rows that are no user budget: YNAB's own bookkeeping categories and blank lines.
        if (group.empty() || category.empty() || group == "Credit Card Payments" ||
            category == "Inflow: Ready to Assign" || group == "Internal Master Category") {
            ++result.stats.skipped_rows;
            continue;
        }
        // Read after the bookkeeping filter, so a filtered row with an odd month raises no error.
        const std::string_view month_cell = cell(record, month_column);
        auto month = parse_plan_month(month_cell);
        if (!month) {
            ++result.stats.skipped_rows;
            result.errors.push_back(
                fmt::format("Row {}: Invalid month format '{}'", record.number, month_cell));
            continue;
        }
        categories[std::string(group)].insert(std::string(category));
        result.budgets.push_back(YnabBudgetEntry{
            .category_group = std::string(group),
            .category = std::string(category),
            .year = month->year,
            .month = month->month,
            .budgeted_minor = parse_currency_amount(cell(record, assigned_column), minor_unit)});
        ++result.stats.parsed_rows;
    }
    for (const auto& [group, names] : categories) {
        result.category_groups.push_back(group);
        // Adds up distinct names per group: Rent under Bills for January and February is two
        // budget entries but one category, and the same name under two groups counts twice.
        result.stats.category_count += names.size();
        result.categories.emplace(group, sorted(names));
    }
    // The map was walked in no defined order, so the group list is put in order afterwards.
    std::sort(result.category_groups.begin(), result.category_groups.end());
    result.stats.group_count = result.category_groups.size();
    result.stats.budget_entry_count = result.budgets.size();
    return result;
}

}  // namespace qm::domain::imports::ynab
