#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm::json {

// Writes compact JSON text straight into a string. Strings are escaped as the standard
// requires (quote, backslash and control characters; nothing else), and ill-formed UTF-8 is
// replaced by U+FFFD, so writing never fails. Commas are placed automatically.
class Writer {
  public:
    void null();
    void boolean(bool value);
    void integer(int64_t value);
    void unsigned_integer(uint64_t value);
    void number(double value);  // non-finite values are written as null
    void string(std::string_view value);
    // A value that already is JSON text.
    void raw(std::string_view json_text);

    void begin_object();
    void key(std::string_view name);
    void end_object();
    void begin_array();
    void end_array();

    const std::string& text() const { return out_; }
    size_t size() const { return out_.size(); }
    // Makes room for a text of `bytes` in all; the text itself is unchanged.
    void reserve(size_t bytes) { out_.reserve(bytes); }
    std::string take() { return std::move(out_); }

  private:
    void before_value();

    std::string out_;
    // One entry per open container: whether it already holds an element.
    std::vector<bool> has_element_;
    bool after_key_ = false;
};

// Appends `value` to `out` as a JSON string literal with the escapes above.
void append_escaped(std::string& out, std::string_view value);

}  // namespace qm::json
