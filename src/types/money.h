#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "errors.h"

namespace qm::types::money {

struct CurrencyCatalogEntry {
    std::string code;
    std::string name;
    std::string symbol;
    uint32_t minor_unit = 0;

    friend bool operator==(const CurrencyCatalogEntry&, const CurrencyCatalogEntry&) = default;
};

// One row of the built-in ISO 4217 table.
struct CurrencyInfo {
    std::string_view code;
    std::string_view name;
    std::string_view symbol;
    uint32_t minor_unit;
};

// Every currency the system accepts, in the catalogue's own order (by code).
std::span<const CurrencyInfo> currency_table();

// Trims Unicode white space, upper-cases and finds the code in the table.
// Validation "Invalid currency: {}" (the trimmed, upper-cased text) when it is not there.
[[nodiscard]] Result<CurrencyInfo> lookup_currency(std::string_view code);
[[nodiscard]] Result<CurrencyCatalogEntry> currency_catalog_entry(std::string_view code);

// 10 to the power of `digits`; Internal "Unsupported currency precision: {}" from 19 on.
[[nodiscard]] Result<int64_t> minor_factor(uint32_t digits);

// Reads canonical amount text (optional sign, ASCII digits, at most one point, no more fraction
// digits than `digits`) as a count of minor units. Validation errors: "Amount is required",
// "Amount must be a valid number", "Amount supports at most {} decimal places",
// "Amount is too large".
[[nodiscard]] Result<int64_t> parse_canonical_amount_to_minor(std::string_view text,
                                                              uint32_t digits);

// Overflow-checked arithmetic on amounts: none when the exact result does not fit.
inline std::optional<int64_t> checked_add(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
    return out;
}
inline std::optional<int64_t> checked_sub(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out)) return std::nullopt;
    return out;
}
inline std::optional<int64_t> checked_mul(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
    return out;
}
inline std::optional<int64_t> checked_neg(int64_t a) {
    return checked_sub(0, a);
}

// Two's-complement wrapping arithmetic, for the sums that are allowed to wrap.
inline int64_t wrapping_add(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t wrapping_sub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t wrapping_neg(int64_t a) {
    return wrapping_sub(0, a);
}

// |a|, saturating at INT64_MAX for the smallest value.
inline int64_t saturating_abs(int64_t a) {
    if (a == INT64_MIN) return INT64_MAX;
    return a < 0 ? -a : a;
}

}  // namespace qm::types::money
