#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qm::text {

// Trims the characters of the Unicode White_Space property from both ends (the ASCII blanks,
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000).
// Text that is not valid UTF-8 is trimmed of ASCII white space only where the bytes allow.
std::string_view trim(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Replaces every ill-formed UTF-8 sequence with U+FFFD.
std::string to_valid_utf8(std::string_view text);

// A path as a message shows it: its bytes, each ill-formed UTF-8 sequence replaced.
std::string path_text(const std::filesystem::path& path);

// Upper-cases ASCII letters; other bytes are kept.
std::string ascii_upper(std::string_view text);

// Full Unicode lower case (language-neutral rules, so "ÉPICERIE" gives "épicerie" and "ß"
// stays); ill-formed UTF-8 is lowered after its bad sequences are replaced with U+FFFD.
std::string unicode_lower(std::string_view text);

// Number of Unicode scalar values in valid UTF-8 text (bytes of ill-formed sequences count one
// each).
size_t char_count(std::string_view text);

// The text in double quotes with quotes, backslashes and control characters escaped, as
// error messages and debug reports show a value.
std::string debug_quote(std::string_view text);

}  // namespace qm::text
