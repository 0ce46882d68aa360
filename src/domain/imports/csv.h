#pragma once

// Bank CSV files into regular transactions of one account. Cells the import cannot read are
// repaired rather than refused (today's date, the payee "Unknown", the amount 0), counted, and
// marked in the stored memo; a row attaches to a transaction a recurring rule generated when
// exactly one such row fits, and is inserted otherwise. Every run leaves an `imports` row.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "domain/changes.h"
#include "errors.h"
#include "json/record.h"

namespace qm::domain::imports::csv {

struct ColumnMapping {
    std::optional<uint64_t> date;
    std::optional<uint64_t> payee;
    std::optional<uint64_t> amount;
    std::optional<uint64_t> inflow;
    std::optional<uint64_t> outflow;
    std::optional<uint64_t> memo;
    bool valid = false;

    friend bool operator==(const ColumnMapping&, const ColumnMapping&) = default;
};
QM_RECORD(ColumnMapping, date, payee, amount, inflow, outflow, memo, valid)

struct CsvPreviewRow {
    std::string date;
    std::string payee;
    std::string memo;
    int64_t amount_minor = 0;

    friend bool operator==(const CsvPreviewRow&, const CsvPreviewRow&) = default;
};
QM_RECORD(CsvPreviewRow, date, payee, memo, amount_minor)

struct CsvCorrections {
    uint64_t invalid_dates = 0;
    uint64_t invalid_amounts = 0;
    uint64_t empty_payees = 0;
    uint64_t empty_rows = 0;

    friend bool operator==(const CsvCorrections&, const CsvCorrections&) = default;
};
QM_RECORD(CsvCorrections, invalid_dates, invalid_amounts, empty_payees, empty_rows)

struct CsvPreviewResult {
    std::vector<CsvPreviewRow> transactions;
    uint64_t total_count = 0;
    ColumnMapping column_mapping;
    CsvCorrections corrections;

    friend bool operator==(const CsvPreviewResult&, const CsvPreviewResult&) = default;
};
QM_RECORD(CsvPreviewResult, transactions, total_count, column_mapping, corrections)

struct AffectedMonth {
    int32_t year = 0;
    int32_t month = 0;

    friend auto operator<=>(const AffectedMonth&, const AffectedMonth&) = default;
};
QM_RECORD(AffectedMonth, year, month)

struct CsvImportResult {
    uint64_t imported_count = 0;
    uint64_t skipped_count = 0;
    uint64_t corrected_count = 0;
    CsvCorrections corrections;
    std::string import_id;
    std::vector<std::string> correction_summary;
    std::vector<AffectedMonth> affected_months;

    friend bool operator==(const CsvImportResult&, const CsvImportResult&) = default;
};
QM_RECORD(CsvImportResult, imported_count, skipped_count, corrected_count, corrections, import_id,
          correction_summary, affected_months)

// A header matches when its trimmed, lower-cased text contains one of the keywords.
bool header_matches(std::string_view header, const std::vector<std::string_view>& keywords);

// Each header goes to the first still-unassigned role (date, payee, amount, inflow, outflow,
// memo) it matches; then the date falls back to column 0 and the payee to column 1 (even when
// that is the date column).
ColumnMapping detect_columns(const std::vector<std::string>& headers);

// The date as "YYYY-MM-DD" through the pattern list of the format (upper-cased; "MDY", "DMY",
// "YMD", anything else), then "%m/%d/%y" and "%d/%m/%y"; none when no pattern reads the whole
// trimmed cell as a real date.
std::optional<std::string> parse_date(std::string_view cell, std::string_view date_format);

struct AmountOutcome {
    enum class Kind { none, value, unreadable };
    Kind kind = Kind::none;
    int64_t value = 0;

    static AmountOutcome nothing() { return {Kind::none, 0}; }
    static AmountOutcome of(int64_t v) { return {Kind::value, v}; }
    static AmountOutcome unreadable() { return {Kind::unreadable, 0}; }
    friend bool operator==(const AmountOutcome&, const AmountOutcome&) = default;
};

// One amount cell: none when missing or blank; parentheses make it negative; digits, a minus
// before anything else was kept and the separators are kept, the last separator is the point;
// unreadable when nothing is left or the canonical reading fails (too many fraction digits,
// out of range).
AmountOutcome parse_amount_field(std::optional<std::string_view> cell, uint32_t minor_unit);

// The row's amount: the amount column alone when mapped, else inflow minus outflow (either
// unreadable, or a difference outside 64 bits, makes the row unreadable).
AmountOutcome resolve_amount_minor(const std::vector<std::string>& record,
                                   const ColumnMapping& mapping, uint32_t minor_unit);

// One sentence per non-zero counter: empty payees, invalid dates, invalid amounts, empty rows.
std::vector<std::string> build_correction_summary(const CsvCorrections& corrections);

// The local calendar date as "YYYY-MM-DD".
std::string today_str();

// Reads and normalises the whole file and writes nothing. Every failure is an ImportError:
// "Cannot open CSV file: {}", "Cannot read CSV headers: {}", "CSV file appears to be empty or
// invalid", "Cannot detect required columns (date, payee, amount) in CSV", "Invalid CSV
// format: {}".
[[nodiscard]] Result<CsvPreviewResult> preview_csv(std::string_view file_path,
                                                   std::string_view date_format, uint64_t limit,
                                                   uint32_t minor_unit);

// Imports the file into the account in one database transaction, with the running balances
// recomputed once from the earliest row. The `imports` row is written before the transaction
// ('pending') and after it ('success' with the counts, or 'failed' with the error's display
// text), so a failed run stays recorded. The caller holds the state lock and has taken the
// safety snapshot.
[[nodiscard]] Result<CsvImportResult> execute_csv_import(db::Connection& db,
                                                         std::string_view ledger_id,
                                                         std::string_view account_id,
                                                         std::string_view file_path,
                                                         std::string_view date_format);

// What an import changed: the months of its rows.
[[nodiscard]] ChangeRecord changes_of(std::string_view ledger_id, const CsvImportResult& result);

}  // namespace qm::domain::imports::csv
