/*
 * Checks, repairs, trims, counts and quotes UTF-8 text held as raw bytes. One strict decoder
 * decides what is well-formed, and trimming, validation, repair and counting all rely on it, so
 * they agree on which sequences are valid. The decoder reports failure as length 0, and each
 * caller must handle that by stopping or stepping on, or its loop would not advance. Upper-casing
 * and quoting work byte by byte instead and leave non-ASCII bytes as they are.
 */
#include "types/text.h"

#include <cstring>

#include <cstdint>

namespace qm::text {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

// Length of the well-formed UTF-8 sequence at text[i], or 0 when it is ill-formed. Writes the
// code point to `out` on success.
size_t decode_at(std::string_view text, size_t i, char32_t& out) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    size_t len = 0;
    char32_t cp = 0;
    // Bounds for the second byte, narrowed below for four lead bytes. They refuse overlong forms
    // (E0 80 80), surrogates (ED A0 80 would be U+D800) and values above U+10FFFF (F4 90 80 80).
    unsigned char lo = 0x80, hi = 0xbf;
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        len = 2;
        cp = b0 & 0x1f;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        len = 3;
        cp = b0 & 0x0f;
        if (b0 == 0xe0) lo = 0xa0;
        if (b0 == 0xed) hi = 0x9f;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xf0) lo = 0x90;
        if (b0 == 0xf4) hi = 0x8f;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to len bytes; a sequence cut off by the end of the
    // text is ill-formed.
    if (i + len > text.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        unsigned char b = byte(i + k);
        unsigned char min = k == 1 ? lo : 0x80;
        unsigned char max = k == 1 ? hi : 0xbf;
        if (b < min || b > max) return 0;
        // Each continuation byte adds six bits: C3 89 gives 3, then 3 * 64 + 9 = 0xC9.
        cp = (cp << 6) | (b & 0x3f);
    }
    out = cp;
    return len;
}

// Length of the maximal prefix of an ill-formed sequence at text[i] (at least 1), so that each
// ill-formed subsequence becomes exactly one replacement character.
size_t ill_formed_length(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b0 = byte(i);
    size_t len = 0;
    // These ranges must match those in decode_at, or repair would split bad input at the wrong
    // places.
    unsigned char lo = 0x80, hi = 0xbf;
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        len = 2;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        len = 3;
        if (b0 == 0xe0) lo = 0xa0;
        if (b0 == 0xed) hi = 0x9f;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        len = 4;
        if (b0 == 0xf0) lo = 0x90;
        if (b0 == 0xf4) hi = 0x8f;
    } else {
        return 1;
    }
    size_t k = 1;
    // Stops at the first byte that cannot continue the sequence: E2 82 41 gives 2, so the "A"
    // survives as text.
    for (; k < len && i + k < text.size(); ++k) {
        unsigned char b = byte(i + k);
        unsigned char min = k == 1 ? lo : 0x80;
        unsigned char max = k == 1 ? hi : 0xbf;
        if (b < min || b > max) break;
    }
    return k;
}

// Decodes the last scalar value that ends at `end` (exclusive); 0 when it is ill-formed.
size_t decode_before(std::string_view text, size_t end, char32_t& out) {
    for (size_t len = 1; len <= 4 && len <= end; ++len) {
        size_t start = end - len;
        char32_t cp = 0;
        // The sequence must end exactly at `end`. Starting on a continuation byte decodes to 0, so
        // the search steps back until it meets the lead byte.
        if (decode_at(text, start, cp) == len) {
            out = cp;
            return len;
        }
    }
    return 0;
}

}  // namespace

std::string_view trim(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        char32_t cp = 0;
        size_t len = decode_at(text, begin, cp);
        if (len == 0 || !is_white_space(cp)) break;
        begin += len;
    }
    size_t end = text.size();
    // Stopping at `begin` makes text of nothing but blanks an empty view.
    while (end > begin) {
        char32_t cp = 0;
        size_t len = decode_before(text, end, cp);
        if (len == 0 || !is_white_space(cp)) break;
        end -= len;
    }
    // A view into the caller's bytes, valid only as long as they are.
    return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        // Plain ASCII, nearly all of a payload, is checked eight bytes at a time.
        while (i + 8 <= text.size()) {
            uint64_t word = 0;
            // memcpy reads from any alignment. The mask tests the top bit of all eight bytes at
            // once, so byte order does not matter.
            std::memcpy(&word, text.data() + i, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0) break;
            i += 8;
        }
        // The block loop can finish exactly at the end, where reading text[i] would run past the
        // view.
        if (i == text.size()) break;
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t cp = 0;
        size_t len = decode_at(text, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string path_text(const std::filesystem::path& path) {
    return to_valid_utf8(path.native());
}

std::string to_valid_utf8(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        size_t len = decode_at(text, i, cp);
        if (len > 0) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            // U+FFFD encoded as UTF-8.
            out += "\xEF\xBF\xBD";
            // At least 1, so the loop moves on even after a stray byte.
            i += ill_formed_length(text, i);
        }
    }
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

size_t char_count(std::string_view text) {
    size_t count = 0;
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        size_t len = decode_at(text, i, cp);
        // Bad bytes count singly here, unlike in to_valid_utf8: E2 82 41 counts 3, while its
        // repaired text has 2 characters.
        i += len == 0 ? 1 : len;
        ++count;
    }
    return count;
}

std::string debug_quote(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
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
            case '\0':
                out += "\\0";
                break;
            default: {
                auto byte = static_cast<unsigned char>(c);
                if (byte < 0x20 || byte == 0x7f) {
                    out += "\\u{";
                    if (byte >= 0x10) out += hex[byte >> 4];
                    out += hex[byte & 0x0f];
                    out += '}';
                } else {
                    // Bytes from 0x80 on also land here, so UTF-8 sequences pass through whole.
                    out += c;
                }
            }
        }
    }
    out += '"';
    return out;
}

}  // namespace qm::text
