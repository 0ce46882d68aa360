#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm::domain::imports {

// Rebuilds an amount text of the file imports as canonical text: `kept` holds only ASCII digits,
// "," and "." and at most a leading "-"; `last_separator` is the index in `kept` of its last "," or
// ".", or none. Digits and a leading "-" stay, the last separator becomes "." and every other
// separator is dropped, so "1,234.56" and "1.234,56" both become "1234.56" and "1,234" becomes
// "1.234".
[[nodiscard]] std::string normalize_amount_chars(std::string_view kept,
                                                 std::optional<size_t> last_separator);

}  // namespace qm::domain::imports
