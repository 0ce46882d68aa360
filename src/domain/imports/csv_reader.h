#pragma once

// The CSV reader of the file imports. One reader serves two dialects:
// - bank files: comma only, a leading byte-order mark skipped, every record as wide as the
//   header row;
// - YNAB exports: a separator chosen by the caller, records of any width (the caller reads a
//   missing cell as empty text and drops the byte-order mark before choosing the separator).
// Both: fields may be enclosed in double quotes (a doubled quote inside stands for one, line
// breaks inside are kept as written); records end at LF, CR LF or CR; empty lines are skipped
// and get no record number; every field must be valid UTF-8; nothing is trimmed.
//
// Malformed quoting is read literally rather than refused: a quote inside an unquoted field is
// an ordinary character, and text after a closing quote is appended to the field as written.
// Only a quoted field still open at the end of the text is an error.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <expected>

namespace qm::domain::imports {

struct CsvOptions {
    char delimiter = ',';
    // Every record must have as many fields as the first one (the header row).
    bool fixed_field_count = true;
    bool skip_byte_order_mark = true;
};

inline CsvOptions bank_csv_options() {
    return {',', true, true};
}
inline CsvOptions ynab_csv_options(char delimiter) {
    return {delimiter, false, false};
}

struct CsvRecord {
    std::vector<std::string> fields;
    // 1 for the first record (the header row); empty lines are not counted.
    uint64_t number = 0;
    // Line of the text the record starts on, from 1; every line end counts, also inside quotes.
    uint64_t line = 0;
};

struct CsvError {
    uint64_t record = 0;
    uint64_t line = 0;
    // A complete description that names the record and its line, e.g.
    // "record 3 (line 4) has 2 fields, but the header row has 3".
    std::string message;
};

class CsvReader {
  public:
    // `text` must outlive the reader.
    CsvReader(std::string_view text, CsvOptions options);

    // Reads the next record into `out` (its fields replaced): true for a record, false at the end
    // of the text. An unreadable record (wrong width, invalid UTF-8, unterminated quote) is
    // consumed and reported as the error; the next call goes on with the record after it.
    [[nodiscard]] std::expected<bool, CsvError> next(CsvRecord& out);

  private:
    std::string_view text_;
    CsvOptions options_;
    size_t pos_ = 0;
    uint64_t line_ = 1;
    uint64_t records_ = 0;
    // Width of the first record; 0 until it has been read.
    size_t header_width_ = 0;
};

}  // namespace qm::domain::imports
