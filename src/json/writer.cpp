/*
 * Appends JSON text to one growing string and decides from a little state where commas go. Values
 * and container openings pass through before_value, which either uses up the flag left by key or
 * adds the comma due in the innermost open container. The caller supplies the structure: inside an
 * object a key call comes before each value, and every begin needs its matching end. Text is
 * quoted by append_escaped, while raw copies its argument unchanged.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>

#include "types/text.h"

namespace qm::json {
namespace {

// Expects well-formed UTF-8, since bytes from 0x80 up are copied as they stand. Unescaped
// stretches are appended whole: in a"b the quote at index 1 flushes a, run_start becomes 2, and
// the final append adds b.
void append_escaped_valid(std::string& out, std::string_view value) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    size_t run_start = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        auto byte = static_cast<unsigned char>(value[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        out.append(value.substr(run_start, i - run_start));
        run_start = i + 1;
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Only control bytes without a short form arrive here, so two hex digits suffice:
                // 0x1f becomes 001f after the u.
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0x0f];
        }
    }
    // If the last byte was escaped, run_start equals the size and substr yields an empty view.
    out.append(value.substr(run_start));
    out += '"';
}

}  // namespace

void append_escaped(std::string& out, std::string_view value) {
    // Ids, dates and most names are printable ASCII, which needs neither escapes nor checks.
    bool plain = true;
    for (char c : value) {
        auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up need no escape but still leave the fast path, because their UTF-8 has
        // to be validated.
        if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\') {
            plain = false;
            break;
        }
    }
    if (plain) {
        out += '"';
        out.append(value);
        out += '"';
    } else if (text::is_valid_utf8(value)) {
        append_escaped_valid(out, value);
    } else {
        append_escaped_valid(out, text::to_valid_utf8(value));
    }
}

void Writer::before_value() {
    // The value completes a member whose comma key has already written.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!has_element_.empty()) {
        if (has_element_.back()) out_ += ',';
        has_element_.back() = true;
    }
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void Writer::integer(int64_t value) {
    before_value();
    // The longest int64_t takes 20 characters with its sign, so to_chars cannot run out of room.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, end);
}

void Writer::unsigned_integer(uint64_t value) {
    before_value();
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, end);
}

void Writer::number(double value) {
    if (!std::isfinite(value)) {
        null();
        return;
    }
    before_value();
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string_view digits(buffer, static_cast<size_t>(end - buffer));
    out_ += digits;
    // Keeps whole doubles recognisable as floating point: 3.0 is printed as 3 and becomes 3.0,
    // while 1e+30 stays.
    if (digits.find_first_of(".e") == std::string_view::npos) out_ += ".0";
}

void Writer::string(std::string_view value) {
    before_value();
    append_escaped(out_, value);
}

void Writer::raw(std::string_view json_text) {
    before_value();
    out_ += json_text;
}

void Writer::begin_object() {
    // Must precede the push, so that the comma and the mark go to the parent container.
    before_value();
    out_ += '{';
    has_element_.push_back(false);
}

void Writer::key(std::string_view name) {
    if (!has_element_.empty()) {
        if (has_element_.back()) out_ += ',';
        has_element_.back() = true;
    }
    append_escaped(out_, name);
    out_ += ':';
    after_key_ = true;
}

void Writer::end_object() {
    // A container must be open, because pop_back on an empty vector is undefined.
    has_element_.pop_back();
    out_ += '}';
}

void Writer::begin_array() {
    before_value();
    out_ += '[';
    has_element_.push_back(false);
}

void Writer::end_array() {
    has_element_.pop_back();
    out_ += ']';
}

}  // namespace qm::json
