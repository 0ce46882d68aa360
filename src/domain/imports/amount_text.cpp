/*
 * Copies the kept characters one by one, turning the separator at the given index into a point and
 * dropping the others.
 */
#include "domain/imports/amount_text.h"

namespace qm::domain::imports {

std::string normalize_amount_chars(std::string_view kept, std::optional<size_t> last_separator) {
    std::string out;
    out.reserve(kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        const char c = kept[i];
        if (c >= '0' && c <= '9') {
            out.push_back(c);
        } else if (c == '-') {
            // A minus after index 0 is dropped.
            if (i == 0) out.push_back(c);
        } else if ((c == ',' || c == '.') && last_separator && i == *last_separator) {
            out.push_back('.');
        }
    }
    return out;
}

}  // namespace qm::domain::imports
