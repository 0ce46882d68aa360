/*
 * Reads a bank's CSV export, either to preview its rows or to store them as transactions of an
 * account. Both paths go through read_rows, which finds the columns from the header, then replaces
 * unreadable fields with defaults and counts each repair instead of rejecting the row. An import
 * first records a pending run, then holds all rows in memory, and inside one database transaction
 * attaches them to generated transactions or inserts them as new ones. The run's outcome is
 * recorded after that transaction has ended, so a failed import still leaves its entry.
 */
#include "domain/imports/csv.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "db/repositories/accounts.h"
#include "db/repositories/imports.h"
#include "db/repositories/ledgers.h"
#include "db/repositories/transactions.h"
#include "domain/imports/amount_text.h"
#include "domain/imports/csv_reader.h"
#include "domain/imports/generated_matches.h"
#include "domain/recurring/recurrence.h"
#include "domain/transactions/running_balances.h"
#include "domain/transactions/transactions.h"
#include "types/ids.h"
#include "types/money.h"
#include "types/text.h"
#include "types/timestamps.h"

namespace qm::domain::imports::csv {

namespace {

using types::dto::TransactionDto;

// Used twice: when the file has no header record, and when a valid header is followed by no row
// with content.
constexpr std::string_view empty_or_invalid = "CSV file appears to be empty or invalid";
constexpr std::string_view no_required_columns =
    "Cannot detect required columns (date, payee, amount) in CSV";

// New rows held in memory before they are written together.
constexpr size_t insert_batch_rows = 1024;

// The lists are indexed by role, so their order must match the `roles` array in detect_columns.
// Keywords must be lower case, because header_matches lowers only the header.
const std::vector<std::string_view>& role_keywords(size_t role) {
    static const std::vector<std::vector<std::string_view>> keywords = {
        {"date", "transaction date", "trans date", "posted date"},
        {"payee", "description", "merchant"},
        {"amount"},
        {"inflow", "credit", "deposit", "income"},
        {"outflow", "debit", "withdrawal", "expense"},
        {"memo", "note", "reference"},
    };
    return keywords[role];
}

// Changes A to Z only. Other bytes, such as those of UTF-8 letters, pass through untouched
// whatever the locale.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads one strftime-like pattern against the whole text: "%Y" exactly four digits, "%y", "%m"
// and "%d" one or two (taken greedily, as the date readers of bank exports do), every other
// character literally.
std::optional<std::chrono::year_month_day> match_pattern(std::string_view text,
                                                         std::string_view pattern) {
    // Month and day start at 0, which date.ok() refuses, so a pattern that fails to set them
    // cannot yield a date.
    int year = -1;
    unsigned month = 0;
    unsigned day = 0;
    size_t at = 0;
    // Consumes digits from `at` onwards and never gives one back. The maximum also keeps `value`
    // small enough not to overflow.
    auto digits = [&](size_t min, size_t max) -> std::optional<unsigned> {
        size_t n = 0;
        unsigned value = 0;
        while (n < max && at < text.size() && is_digit(text[at])) {
            value = value * 10 + static_cast<unsigned>(text[at] - '0');
            ++at;
            ++n;
        }
        if (n < min) return std::nullopt;
        return value;
    };
    for (size_t p = 0; p < pattern.size(); ++p) {
        if (pattern[p] != '%') {
            if (at >= text.size() || text[at] != pattern[p]) return std::nullopt;
            ++at;
            continue;
        }
        // Steps onto the letter after the percent sign, so a pattern must not end with a bare "%".
        const char directive = pattern[++p];
        std::optional<unsigned> value;
        switch (directive) {
            case 'Y':
                value = digits(4, 4);
                if (!value) return std::nullopt;
                year = static_cast<int>(*value);
                break;
            case 'y':
                value = digits(1, 2);
                if (!value) return std::nullopt;
                // Two-digit years split at 70: "69" becomes 2069 and "70" becomes 1970.
                year = static_cast<int>(*value < 70 ? 2000 + *value : 1900 + *value);
                break;
            case 'm':
                value = digits(1, 2);
                if (!value) return std::nullopt;
                month = *value;
                break;
            default:
                value = digits(1, 2);
                if (!value) return std::nullopt;
                day = *value;
                break;
        }
    }
    // The whole text must be used up. "%m/%d/%y" therefore refuses "01/02/2024": it reads 20 as
    // the year and leaves "24" over.
    if (at != text.size()) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month},
                                           std::chrono::day{day}};
    // Refuses impossible dates such as month 13 or 30 February, which lets parse_date go on to its
    // next pattern.
    if (!date.ok()) return std::nullopt;
    return date;
}

// The order is the precedence, since parse_date takes the first pattern that gives a real date.
// "03/04/2024" is 4 March under MDY and 3 April under DMY, while "13/02/2024" under MDY fails as
// month 13 and is then read day first. An unknown format name gets the list that starts with
// year-month-day.
const std::vector<std::string_view>& patterns_for(std::string_view upper_format) {
    static const std::vector<std::string_view> mdy = {"%m/%d/%Y", "%Y-%m-%d", "%m-%d-%Y",
                                                      "%d/%m/%Y", "%Y/%m/%d"};
    static const std::vector<std::string_view> dmy = {"%d/%m/%Y", "%Y-%m-%d", "%d-%m-%Y",
                                                      "%m/%d/%Y", "%Y/%m/%d"};
    static const std::vector<std::string_view> ymd = {"%Y-%m-%d", "%Y/%m/%d", "%m/%d/%Y",
                                                      "%d/%m/%Y"};
    static const std::vector<std::string_view> other = {"%Y-%m-%d", "%m/%d/%Y", "%d/%m/%Y",
                                                        "%Y/%m/%d"};
    if (upper_format == "MDY") return mdy;
    if (upper_format == "DMY") return dmy;
    if (upper_format == "YMD") return ymd;
    return other;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// A record shorter than the header gives none for its missing cells, the same as an unmapped
// column. The view points into `record` and ends with that cell's life.
std::optional<std::string_view> cell_at(const std::vector<std::string>& record,
                                        std::optional<uint64_t> index) {
    if (!index || *index >= record.size()) return std::nullopt;
    return std::string_view(record[*index]);
}

// One data row after repair, with every field usable. The flags say which fields hold a default,
// and stored_memo turns them into markers.
struct NormalizedRow {
    std::string date;
    std::string payee;
    std::optional<std::string> memo;
    int64_t amount_minor = 0;
    bool repaired_date = false;
    bool repaired_payee = false;
    bool repaired_amount = false;
};

// `rows` counts the rows handed on; blank rows are counted only in corrections.empty_rows.
struct FileSummary {
    ColumnMapping mapping;
    CsvCorrections corrections;
    uint64_t rows = 0;
};

std::unexpected<AppError> import_failure(std::string message) {
    return fail(ErrorKind::ImportError, std::move(message));
}

Result<std::string> read_whole_file(std::string_view path) {
    auto cannot_open = [](int code) {
        return import_failure(
            fmt::format("Cannot open CSV file: {}", std::generic_category().message(code)));
    };
    std::FILE* file = std::fopen(std::string(path).c_str(), "rb");
    if (file == nullptr) return cannot_open(errno);
    std::string content;
    char buffer[65536];
    for (;;) {
        // A short read means either the end of the file or an error; ferror below tells the two
        // apart.
        const size_t got = std::fread(buffer, 1, sizeof buffer, file);
        content.append(buffer, got);
        if (got < sizeof buffer) break;
    }
    const bool failed = std::ferror(file) != 0;
    // Saved before fclose, which may overwrite errno.
    const int code = errno;
    std::fclose(file);
    if (failed) return cannot_open(code);
    return content;
}

// Reads the file and hands every normalised non-blank row to `on_row`, in file order.
Result<FileSummary> read_rows(std::string_view path, std::string_view date_format,
                              uint32_t minor_unit,
                              const std::function<void(NormalizedRow&&)>& on_row) {
    QM_TRY_ASSIGN(const std::string content, read_whole_file(path));
    imports::CsvReader reader(content, imports::bank_csv_options());
    imports::CsvRecord record;
    auto header = reader.next(record);
    // The reader has three answers: an error for malformed text, false when no record is left, and
    // true with the record filled.
    if (!header)
        return import_failure(fmt::format("Cannot read CSV headers: {}", header.error().message));
    if (!*header) return import_failure(std::string(empty_or_invalid));

    FileSummary summary;
    summary.mapping = detect_columns(record.fields);
    if (!summary.mapping.valid) return import_failure(std::string(no_required_columns));

    // Taken once, so all repaired dates of one file agree even if the day changes during the read.
    const std::string today = today_str();
    const ColumnMapping& mapping = summary.mapping;
    CsvCorrections& counts = summary.corrections;
    for (;;) {
        auto more = reader.next(record);
        if (!more)
            return import_failure(fmt::format("Invalid CSV format: {}", more.error().message));
        if (!*more) break;
        const auto& cells = record.fields;
        // Cells holding only blanks count as empty. A record with no cells passes the test too and
        // is skipped.
        if (std::all_of(cells.begin(), cells.end(),
                        [](const std::string& c) { return text::trim(c).empty(); })) {
            ++counts.empty_rows;
            continue;
        }
        NormalizedRow row;
        // A missing cell becomes empty text, which parse_date refuses, so a short row gets today's
        // date and counts as a repair.
        if (auto date = parse_date(cell_at(cells, mapping.date).value_or(""), date_format)) {
            row.date = std::move(*date);
        } else {
            row.date = today;
            row.repaired_date = true;
            ++counts.invalid_dates;
        }
        const std::string_view payee = text::trim(cell_at(cells, mapping.payee).value_or(""));
        if (payee.empty()) {
            row.payee = "Unknown";
            row.repaired_payee = true;
            ++counts.empty_payees;
        } else {
            row.payee = std::string(payee);
        }
        const std::string_view memo = text::trim(cell_at(cells, mapping.memo).value_or(""));
        if (!memo.empty()) row.memo = std::string(memo);
        const AmountOutcome amount = resolve_amount_minor(cells, mapping, minor_unit);
        // An empty amount and an unreadable one are treated alike here: the amount stays 0 and the
        // repair is counted.
        if (amount.kind == AmountOutcome::Kind::value) {
            row.amount_minor = amount.value;
        } else {
            row.repaired_amount = true;
            ++counts.invalid_amounts;
        }
        ++summary.rows;
        // The row is moved out, so the callback may take its strings; nothing below uses it.
        on_row(std::move(row));
    }
    return summary;
}

// The memo stored for an imported row: the file's memo, then one marker per repaired field.
std::optional<std::string> stored_memo(const NormalizedRow& row) {
    // The memo "Rent" with a repaired date and amount becomes "Rent [Auto: date] [Auto: amount]".
    // Without text or repair no memo is stored, rather than an empty one.
    std::string memo = row.memo.value_or("");
    auto add = [&](std::string_view part) {
        if (!memo.empty()) memo.push_back(' ');
        memo.append(part);
    };
    if (row.repaired_date) add("[Auto: date]");
    if (row.repaired_payee) add("[Auto: payee]");
    if (row.repaired_amount) add("[Auto: amount]");
    if (memo.empty()) return std::nullopt;
    return memo;
}

// A window bound `days` away, or the date itself when that leaves four-digit years.
std::string shifted(const std::chrono::year_month_day& date, int days, const std::string& self) {
    // Counting in days carries over month ends: 2024-03-01 less 3 days is 2024-02-27.
    const std::chrono::year_month_day moved{std::chrono::sys_days{date} + std::chrono::days{days}};
    const int year = static_cast<int>(moved.year());
    // Dates are compared as text later on, which works only while each year has four digits.
    if (year < 0 || year > 9999) return self;
    return recurring::format_date(moved);
}

// Does the import for a run that execute_csv_import has already recorded under `import_id`.
// Ledger, currency, account and file are checked before the transaction opens, so these failures
// come before any write of transactions.
Result<CsvImportResult> run_import(db::Connection& db, std::string_view ledger_id,
                                   std::string_view account_id, std::string_view file_path,
                                   std::string_view date_format, const std::string& import_id) {
    std::string currency;
    {
        auto not_found = [&] {
            return fail(ErrorKind::NotFound, fmt::format("Ledger not found: {}", ledger_id));
        };
        // Whatever keeps the code from being read, the ledger counts as missing.
        auto stored = db::repositories::ledgers::currency(db, ledger_id);
        if (!stored) return not_found();
        currency = std::move(*stored);
    }
    QM_TRY_ASSIGN(const types::money::CurrencyInfo info, types::money::lookup_currency(currency));
    QM_TRY_ASSIGN(const types::dto::AccountDto account,
                  db::repositories::accounts::get(db, account_id));
    if (account.ledger_id != ledger_id) {
        return fail(ErrorKind::Validation, "Account does not belong to this ledger");
    }

    std::vector<NormalizedRow> rows;
    QM_TRY_ASSIGN(const FileSummary summary,
                  read_rows(file_path, date_format, info.minor_unit,
                            [&](NormalizedRow&& row) { rows.push_back(std::move(row)); }));
    // The set keeps each month once and in order, however many rows fall in it.
    std::set<AffectedMonth> months;
    for (const NormalizedRow& row : rows) {
        auto [year, month] = transactions::parse_year_month(row.date);
        months.insert({year, month});
    }
    // Besides reporting the empty file, this protects the min_element and max_element results
    // below, which are dereferenced without a check.
    if (rows.empty()) return import_failure(std::string(empty_or_invalid));
    // Year, month and day stand in that order with fixed widths, so the smallest text is the
    // earliest date. The balances are recalculated from there.
    const std::string earliest =
        std::min_element(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return a.date < b.date;
        })->date;

    // Opened only now, so the database transaction does not span the reading and parsing of the
    // file.
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    const std::string now = types::timestamps::now_iso();
    // Asked once, as all new rows go to the same account.
    QM_TRY_ASSIGN(const bool budget_impact,
                  transactions::regular_budget_impact(db, account_id, std::nullopt));
    namespace repo = db::repositories::transactions;

    // Every row's window, and the generated transactions of all of them in one read: rows the
    // run inserts are never candidates, so the candidates change only by the run's attachments.
    std::vector<imports::RowWindow> windows;
    windows.reserve(rows.size());
    for (const NormalizedRow& row : rows) {
        auto date = recurring::parse_date(row.date);
        if (!date) return import_failure(fmt::format("Invalid normalized date: {}", row.date));
        // The window reaches three days to each side: a row of 2024-03-10 covers 2024-03-07 to
        // 2024-03-13, because a bank may post a payment some days off its planned date.
        windows.push_back(
            {shifted(*date, -3, row.date), shifted(*date, 3, row.date), row.amount_minor});
    }
    auto by_first = [](const auto& a, const auto& b) { return a.first < b.first; };
    auto by_last = [](const auto& a, const auto& b) { return a.last < b.last; };
    // The range runs from the earliest window start to the latest window end, so it covers every
    // row's window with a single query.
    QM_TRY_ASSIGN(std::vector<TransactionDto> generated,
                  repo::list_import_match_candidates(
                      db, ledger_id, account_id,
                      std::min_element(windows.begin(), windows.end(), by_first)->first,
                      std::max_element(windows.begin(), windows.end(), by_last)->last));
    std::vector<imports::GeneratedCandidate> candidates;
    candidates.reserve(generated.size());
    // Candidates keep the order of `generated`, so an index into one is an index into the other.
    for (const TransactionDto& txn : generated) candidates.push_back({txn.date, txn.amount_minor});
    // Holds one entry per row: the index of the generated transaction it is attached to, or none
    // for a row to insert.
    const std::vector<std::optional<size_t>> matches =
        imports::match_generated(candidates, windows);

    // The writes keep the file's order: new rows gather in a batch that is written before each
    // attachment and at the end.
    std::vector<TransactionDto> batch;
    batch.reserve(std::min(rows.size(), insert_batch_rows));
    // Empties the batch after writing so it can be filled again. It is also called with an empty
    // batch, for instance between two matched rows in a row.
    auto write_batch = [&]() -> Result<void> {
        size_t written = 0;
        QM_TRY(repo::insert_many(db, batch, written));
        batch.clear();
        return {};
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        NormalizedRow& row = rows[i];
        if (matches[i]) {
            // The new rows gathered so far come earlier in the file, so they are written before
            // this update.
            QM_TRY(write_batch());
            // The stored transaction keeps its own payee, memo, date and amount. Only the import
            // id and the update time change, so the file row's text and repair markers are not
            // carried over.
            TransactionDto& attached = generated[*matches[i]];
            attached.import_id = import_id;
            attached.updated_at = now;
            QM_TRY(repo::update(db, attached));
            continue;
        }
        // The reference points into the batch and must not be used after write_batch clears it.
        TransactionDto& txn = batch.emplace_back();
        txn.id = types::ids::new_id();
        txn.ledger_id = std::string(ledger_id);
        txn.account_id = std::string(account_id);
        txn.memo = stored_memo(row);
        txn.payee = std::move(row.payee);
        txn.amount_minor = row.amount_minor;
        txn.date = std::move(row.date);
        txn.budget_impact = budget_impact;
        txn.import_id = import_id;
        txn.created_at = now;
        txn.updated_at = now;
        // With 2500 new rows and no match, the writes are of 1024, 1024 and 452 rows, the last by
        // the call after the loop.
        if (batch.size() == insert_batch_rows) QM_TRY(write_batch());
    }
    QM_TRY(write_batch());
    // Must follow the last batch, so that the new rows are stored when the balances are worked
    // out. Being inside the transaction, rows and balances are committed together.
    QM_TRY(domain::transactions::running_balances::recalculate(db, account_id, earliest));
    QM_TRY(tx.commit());

    CsvImportResult result;
    // Counts attached rows as well as inserted ones.
    result.imported_count = rows.size();
    result.skipped_count = summary.corrections.empty_rows;
    // Counts repairs, not rows: a row with both a bad date and a bad amount adds 2.
    result.corrected_count = summary.corrections.invalid_dates +
                             summary.corrections.invalid_amounts + summary.corrections.empty_payees;
    result.corrections = summary.corrections;
    result.import_id = import_id;
    result.correction_summary = build_correction_summary(summary.corrections);
    result.affected_months.assign(months.begin(), months.end());
    return result;
}

}  // namespace

// A keyword may stand anywhere in the trimmed header, so "Credit Amount" matches both "amount" and
// "credit". The role order in detect_columns decides between them.
bool header_matches(std::string_view header, const std::vector<std::string_view>& keywords) {
    const std::string lowered = ascii_lower(text::trim(header));
    return std::any_of(keywords.begin(), keywords.end(), [&](std::string_view keyword) {
        return lowered.find(keyword) != std::string::npos;
    });
}

// Gives each role the first header that matches it, and each column at most one role in this pass.
// Position then fills in a missing date or payee.
ColumnMapping detect_columns(const std::vector<std::string>& headers) {
    ColumnMapping mapping;
    // Same order as the lists in role_keywords; the two must change together.
    std::optional<uint64_t>* roles[] = {&mapping.date,   &mapping.payee,   &mapping.amount,
                                        &mapping.inflow, &mapping.outflow, &mapping.memo};
    for (size_t index = 0; index < headers.size(); ++index) {
        for (size_t role = 0; role < std::size(roles); ++role) {
            // A taken role is passed over, so a column can fall to a later one. With "Amount" and
            // "Credit Amount", the first becomes the amount and the second the inflow.
            if (roles[role]->has_value()) continue;
            if (header_matches(headers[index], role_keywords(role))) {
                *roles[role] = index;
                break;
            }
        }
    }
    // These fallbacks go by position alone and do not look at whether the column already has
    // another role.
    if (!headers.empty() && !mapping.date) mapping.date = 0;
    if (headers.size() >= 2 && !mapping.payee) mapping.payee = 1;
    // Amounts have no fallback by position. Inflow or outflow alone is enough.
    mapping.valid =
        mapping.date && mapping.payee && (mapping.amount || mapping.inflow || mapping.outflow);
    return mapping;
}

// Returns the date in one canonical form whichever pattern matched, or none for blank or
// unreadable text. The format name may be in any letter case.
std::optional<std::string> parse_date(std::string_view cell, std::string_view date_format) {
    const std::string_view text = text::trim(cell);
    if (text.empty()) return std::nullopt;
    for (std::string_view pattern : patterns_for(ascii_upper(date_format))) {
        if (auto date = match_pattern(text, pattern)) return recurring::format_date(*date);
    }
    // Reached only when no four-digit pattern fits. "25/12/24" fails the first as month 25 and is
    // read by the second as 2024-12-25.
    for (std::string_view pattern : {"%m/%d/%y", "%d/%m/%y"}) {
        if (auto date = match_pattern(text, pattern)) return recurring::format_date(*date);
    }
    return std::nullopt;
}

// Keeps a blank cell apart from one whose text gives no number, which resolve_amount_minor needs.
// "(1,234.56)" loses its parentheses, becomes "1234.56" and, in a currency with two decimals, ends
// as -123456.
AmountOutcome parse_amount_field(std::optional<std::string_view> cell, uint32_t minor_unit) {
    if (!cell) return AmountOutcome::nothing();
    std::string_view text = text::trim(*cell);
    if (text.empty()) return AmountOutcome::nothing();
    // Parentheses around an amount are the accounting form of a negative number.
    const bool parenthesized = text.size() >= 2 && text.front() == '(' && text.back() == ')';
    if (parenthesized) {
        text = text.substr(1, text.size() - 2);
        if (text.empty()) return AmountOutcome::unreadable();
    }
    std::string kept;
    std::optional<size_t> last_separator;
    // Characters without a branch here, such as currency signs, letters and spaces, are dropped:
    // "$ 12.50" leaves "12.50".
    for (const char c : text) {
        if (is_digit(c)) {
            kept.push_back(c);
        } else if (c == '-') {
            // Kept only ahead of every digit and separator, so "-$5" and "$-5" both leave "-5" and
            // the minus can stand only at index 0.
            if (kept.empty()) kept.push_back(c);
        } else if (c == ',' || c == '.') {
            // The index is into `kept`, as normalize_amount_chars expects, and not into the cell:
            // in "$1,234.56" the point is at 6 in the text but at 5 in `kept`.
            last_separator = kept.size();
            kept.push_back(c);
        }
    }
    if (kept.empty() || kept == "-") return AmountOutcome::unreadable();
    const std::string canonical = imports::normalize_amount_chars(kept, last_separator);
    auto value = types::money::parse_canonical_amount_to_minor(canonical, minor_unit);
    if (!value) return AmountOutcome::unreadable();
    // Taking the absolute value first makes "(5.00)" and "(-5.00)" both negative. It saturates
    // because the lowest 64-bit value has no positive counterpart.
    if (parenthesized) return AmountOutcome::of(-types::money::saturating_abs(*value));
    return AmountOutcome::of(*value);
}

// A mapped amount column decides alone, even when its cell is blank; inflow and outflow are then
// ignored. Otherwise the result is inflow less outflow, so 100.00 in and 30.00 out give 7000 with
// two decimals.
AmountOutcome resolve_amount_minor(const std::vector<std::string>& record,
                                   const ColumnMapping& mapping, uint32_t minor_unit) {
    if (mapping.amount) return parse_amount_field(cell_at(record, mapping.amount), minor_unit);
    const AmountOutcome inflow = parse_amount_field(cell_at(record, mapping.inflow), minor_unit);
    const AmountOutcome outflow = parse_amount_field(cell_at(record, mapping.outflow), minor_unit);
    using Kind = AmountOutcome::Kind;
    // One unreadable side spoils the row, so that the other is not taken for the full amount.
    if (inflow.kind == Kind::unreadable || outflow.kind == Kind::unreadable) {
        return AmountOutcome::unreadable();
    }
    if (inflow.kind == Kind::none && outflow.kind == Kind::none) return AmountOutcome::nothing();
    // Outside input: a difference that does not fit is unreadable, never a wrapped value.
    auto difference = types::money::checked_sub(inflow.value, outflow.value);
    if (!difference) return AmountOutcome::unreadable();
    return AmountOutcome::of(*difference);
}

// Writes one sentence for each counter above zero, such as "2 transactions corrected with today's
// date". The list is empty when there was nothing to correct or skip.
std::vector<std::string> build_correction_summary(const CsvCorrections& corrections) {
    std::vector<std::string> out;
    auto plural = [](uint64_t n) { return n == 1 ? "" : "s"; };
    if (corrections.empty_payees > 0) {
        out.push_back(fmt::format("{} transaction{} corrected with payee 'Unknown'",
                                  corrections.empty_payees, plural(corrections.empty_payees)));
    }
    if (corrections.invalid_dates > 0) {
        out.push_back(fmt::format("{} transaction{} corrected with today's date",
                                  corrections.invalid_dates, plural(corrections.invalid_dates)));
    }
    if (corrections.invalid_amounts > 0) {
        out.push_back(fmt::format("{} transaction{} corrected with 0 amount",
                                  corrections.invalid_amounts,
                                  plural(corrections.invalid_amounts)));
    }
    if (corrections.empty_rows > 0) {
        out.push_back(fmt::format("{} empty row{} skipped", corrections.empty_rows,
                                  plural(corrections.empty_rows)));
    }
    return out;
}

// Uses the local calendar day, which can differ from the UTC day of the timestamps.
std::string today_str() {
    return recurring::format_date(types::timestamps::today_local());
}

Result<CsvPreviewResult> preview_csv(std::string_view file_path, std::string_view date_format,
                                     uint64_t limit, uint32_t minor_unit) {
    CsvPreviewResult preview;
    QM_TRY_ASSIGN(const FileSummary summary,
                  read_rows(file_path, date_format, minor_unit, [&](NormalizedRow&& row) {
                      // The limit shortens only the list. Reading goes on to the end of the file,
                      // so the total and the corrections cover every row.
                      if (preview.transactions.size() >= limit) return;
                      preview.transactions.push_back({std::move(row.date), std::move(row.payee),
                                                      row.memo.value_or(""), row.amount_minor});
                  }));
    if (summary.rows == 0) return import_failure(std::string(empty_or_invalid));
    preview.total_count = summary.rows;
    preview.column_mapping = summary.mapping;
    preview.corrections = summary.corrections;
    return preview;
}

// The pending entry is written before run_import opens its transaction, so it does not depend on
// how that transaction ends. Errors of the import itself are recorded there and also returned to
// the caller.
Result<CsvImportResult> execute_csv_import(db::Connection& db, std::string_view ledger_id,
                                           std::string_view account_id, std::string_view file_path,
                                           std::string_view date_format) {
    const std::string import_id = types::ids::new_id();
    const std::string started = types::timestamps::now_iso();
    std::string filename = std::filesystem::path(std::string(file_path)).filename().string();
    // A path that ends in a separator has no file name, so the full path is recorded instead.
    if (filename.empty()) filename = std::string(file_path);
    {
        auto inserted =
            db::repositories::imports::insert_pending(db, import_id, ledger_id, filename, started);
        // Without its entry the run has nothing to record an outcome on, so the import does not
        // start.
        if (!inserted) return fail(AppError::storage(inserted.error().message));
    }

    Result<CsvImportResult> outcome =
        run_import(db, ledger_id, account_id, file_path, date_format, import_id);

    const std::string finished = types::timestamps::now_iso();
    if (outcome) {
        // The rows are committed by now, so a failure to update the entry is ignored and does not
        // turn the import into an error. The total is imported plus skipped rows, with repaired
        // rows among the imported.
        const CsvImportResult& r = *outcome;
        (void)db::repositories::imports::finish_success(
            db, import_id,
            {.total_rows = static_cast<int64_t>(r.imported_count + r.skipped_count),
             .imported = static_cast<int64_t>(r.imported_count),
             .skipped = static_cast<int64_t>(r.skipped_count),
             .corrected = static_cast<int64_t>(r.corrected_count),
             .correction_details = json::to_json_text(r.corrections)},
            finished);
    } else {
        (void)db::repositories::imports::finish_failure(db, import_id, outcome.error().display(),
                                                        finished);
    }
    return outcome;
}

// Fills the import notice alone; the record's rows, accounts and budget_months stay empty.
ChangeRecord changes_of(std::string_view ledger_id, const CsvImportResult& result) {
    ChangeRecord changes;
    changes.import = ImportChange{std::string(ledger_id), {}};
    for (const auto& month : result.affected_months) {
        changes.import->months.emplace_back(month.year, month.month);
    }
    return changes;
}

}  // namespace qm::domain::imports::csv
