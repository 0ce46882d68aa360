/*
 * Splits text into records with one forward cursor, which each call to next() leaves just past the
 * record it consumed. A call first skips blank lines, then collects fields up to a line end
 * outside quotes, and validates only afterwards, so a rejected record does not stop the ones
 * behind it. The first record also fixes the width that later ones are held to when the options
 * ask for it.
 */
#include "domain/imports/csv_reader.h"

#include <fmt/format.h>

namespace qm::domain::imports {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len = 0;
        // These bounds apply to the second byte only. E0 raises the lower one to A0 and F0 to 90
        // against overlong forms, ED drops the upper one to 9F against surrogates, and F4 to 8F to
        // stay within U+10FFFF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // C0 and C1 are left out because they could only start overlong forms of ASCII.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text; the reads below rely on this check.
        if (i + len > n) return false;
        const auto second = static_cast<unsigned char>(s[i + 1]);
        if (second < low || second > high) return false;
        for (size_t k = 2; k < len; ++k) {
            if (!is_continuation(static_cast<unsigned char>(s[i + k]))) return false;
        }
        i += len;
    }
    return true;
}

}  // namespace

CsvReader::CsvReader(std::string_view text, CsvOptions options) : text_(text), options_(options) {
    if (options_.skip_byte_order_mark && text_.starts_with(byte_order_mark)) {
        pos_ = byte_order_mark.size();
    }
}

std::expected<bool, CsvError> CsvReader::next(CsvRecord& out) {
    const size_t n = text_.size();
    // Empty lines are no records.
    while (pos_ < n && (text_[pos_] == '\n' || text_[pos_] == '\r')) {
        // CR LF is a single line end, so the CR is passed without counting a line.
        if (text_[pos_] == '\r' && pos_ + 1 < n && text_[pos_ + 1] == '\n') ++pos_;
        ++pos_;
        ++line_;
    }
    if (pos_ >= n) return false;

    out.number = ++records_;
    out.line = line_;
    const char delimiter = options_.delimiter;
    // The views below take three characters and leave out the closing NUL, so a NUL byte in the
    // text is ordinary data.
    const char stops[] = {delimiter, '\r', '\n', '\0'};
    const std::string_view unquoted_stops(stops, 3);
    const char quoted_stops_text[] = {'"', '\r', '\n', '\0'};
    const std::string_view quoted_stops(quoted_stops_text, 3);

    size_t count = 0;
    bool unterminated = false;
    for (;;) {
        // Strings from the previous record are reused. After a record of five fields, one of three
        // overwrites the first three, and the resize below drops the other two.
        if (count == out.fields.size()) out.fields.emplace_back();
        std::string& field = out.fields[count++];
        field.clear();

        if (pos_ < n && text_[pos_] == '"') {
            ++pos_;
            for (;;) {
                const size_t stop = text_.find_first_of(quoted_stops, pos_);
                if (stop == std::string_view::npos) {
                    field.append(text_.substr(pos_));
                    pos_ = n;
                    unterminated = true;
                    break;
                }
                field.append(text_.substr(pos_, stop - pos_));
                pos_ = stop;
                const char c = text_[pos_];
                if (c == '"') {
                    // A doubled quote keeps the field open: "a""b" in the text reads as a"b.
                    if (pos_ + 1 < n && text_[pos_ + 1] == '"') {
                        field.push_back('"');
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                // A line break inside quotes belongs to the field as written.
                field.push_back(c);
                ++pos_;
                if (c == '\r' && pos_ < n && text_[pos_] == '\n') {
                    field.push_back('\n');
                    ++pos_;
                }
                ++line_;
            }
            if (unterminated) break;
        }
        // An unquoted field, or what follows a closing quote: taken as it stands.
        const size_t stop = text_.find_first_of(unquoted_stops, pos_);
        const size_t end = stop == std::string_view::npos ? n : stop;
        field.append(text_.substr(pos_, end - pos_));
        pos_ = end;

        // A delimiter promises another field even at the end of the text, so "a,b," gives three
        // fields, the last one empty.
        if (pos_ < n && text_[pos_] == delimiter) {
            ++pos_;
            continue;
        }
        if (pos_ < n) {
            if (text_[pos_] == '\r' && pos_ + 1 < n && text_[pos_ + 1] == '\n') ++pos_;
            ++pos_;
            ++line_;
        }
        break;
    }
    out.fields.resize(count);

    const bool first = out.number == 1;
    // Taken before the checks below, so later records are measured against the first one even if
    // it is itself rejected.
    if (first) header_width_ = count;
    auto error = [&](std::string what) {
        return std::unexpected(
            CsvError{out.number, out.line,
                     fmt::format("record {} (line {}){}", out.number, out.line, what)});
    };
    // Tested first, because an unclosed quote swallows delimiters and line ends and makes the
    // field count meaningless.
    if (unterminated) return error(": a quoted field is not closed at the end of the text");
    for (size_t i = 0; i < count; ++i) {
        if (!valid_utf8(out.fields[i])) {
            return error(fmt::format(": field {} is not valid UTF-8", i + 1));
        }
    }
    if (options_.fixed_field_count && !first && count != header_width_) {
        return error(fmt::format(" has {} field{}, but the header row has {}", count,
                                 count == 1 ? "" : "s", header_width_));
    }
    return true;
}

}  // namespace qm::domain::imports
