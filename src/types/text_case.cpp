/*
 * Lowers text in UTF-16 through ICU, using the root locale so that the result does not depend on
 * the machine's language.
 */
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "types/text.h"

namespace qm::text {

std::string unicode_lower(std::string_view text) {
    icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    wide.toLower(icu::Locale::getRoot());
    std::string out;
    wide.toUTF8String(out);
    return out;
}

}  // namespace qm::text
