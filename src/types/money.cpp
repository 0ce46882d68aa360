/*
 * Looks up currencies in a sorted table and turns amount text into a whole number of minor units.
 * Parsing splits the text at the point, scales the whole part by a power of ten and adds the
 * fraction padded to full width. No floating point is used, and each multiplication and addition
 * that could overflow is checked, so an amount is either exact or refused.
 */
#include "types/money.h"

#include <fmt/format.h>

#include <algorithm>

#include "types/text.h"

namespace qm::types::money {
namespace {

// True for empty text, which lets "5." and ".5" through.
bool all_ascii_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads ASCII digits (possibly empty, meaning 0) as a non-negative 64-bit value.
std::optional<int64_t> read_digits(std::string_view digits) {
    int64_t value = 0;
    for (char c : digits) {
        auto scaled = checked_mul(value, 10);
        if (!scaled) return std::nullopt;
        auto next = checked_add(*scaled, c - '0');
        if (!next) return std::nullopt;
        value = *next;
    }
    return value;
}

}  // namespace

Result<CurrencyInfo> lookup_currency(std::string_view code) {
    std::string wanted = text::ascii_upper(text::trim(code));
    auto table = currency_table();
    // The binary search needs the table sorted by code in byte order; a row out of place could
    // become impossible to find.
    auto it = std::lower_bound(table.begin(), table.end(), wanted,
                               [](const CurrencyInfo& info, const std::string& key) {
                                   return info.code < std::string_view(key);
                               });
    // lower_bound gives the first code not below the wanted one, which may be a different
    // currency.
    if (it == table.end() || it->code != wanted) {
        return fail(ErrorKind::Validation, fmt::format("Invalid currency: {}", wanted));
    }
    return *it;
}

Result<CurrencyCatalogEntry> currency_catalog_entry(std::string_view code) {
    QM_TRY_ASSIGN(CurrencyInfo info, lookup_currency(code));
    return CurrencyCatalogEntry{std::string(info.code), std::string(info.name),
                                std::string(info.symbol), info.minor_unit};
}

Result<int64_t> minor_factor(uint32_t digits) {
    // Repeated squaring with a check at every step; only 0 to 18 digits fit.
    int64_t result = 1;
    int64_t base = 10;
    uint32_t exponent = digits;
    while (exponent > 0) {
        if (exponent & 1U) {
            auto product = checked_mul(result, base);
            if (!product) break;
            result = *product;
        }
        exponent >>= 1U;
        // Leaves before a squaring that is no longer needed: for 18 digits the base has reached
        // 10^16, whose square would overflow although the result 10^18 fits.
        if (exponent == 0) return result;
        auto squared = checked_mul(base, base);
        if (!squared) break;
        base = *squared;
    }
    if (exponent == 0) return result;
    return fail(ErrorKind::Internal, fmt::format("Unsupported currency precision: {}", digits));
}

Result<int64_t> parse_canonical_amount_to_minor(std::string_view text, uint32_t digits) {
    std::string_view amount = text::trim(text);
    if (amount.empty()) return fail(ErrorKind::Validation, "Amount is required");

    const char first = amount.front();
    // Only one sign is removed, so "+-5" still fails the digit check.
    if (first == '-' || first == '+') amount.remove_prefix(1);

    auto invalid = [] { return fail(ErrorKind::Validation, "Amount must be a valid number"); };
    std::string_view whole = amount;
    std::string_view fraction;
    if (size_t point = amount.find('.'); point != std::string_view::npos) {
        whole = amount.substr(0, point);
        fraction = amount.substr(point + 1);
        if (fraction.find('.') != std::string_view::npos) return invalid();
    }
    if (whole.empty() && fraction.empty()) return invalid();
    if (!all_ascii_digits(whole) || !all_ascii_digits(fraction)) return invalid();

    // Counts digits as written: "1.500" is refused at two places although its value would fit.
    if (fraction.size() > digits) {
        return fail(ErrorKind::Validation,
                    fmt::format("Amount supports at most {} decimal places", digits));
    }

    auto too_large = [] { return fail(ErrorKind::Validation, "Amount is too large"); };
    auto whole_value = read_digits(whole);
    if (!whole_value) return too_large();

    QM_TRY_ASSIGN(int64_t factor, minor_factor(digits));
    auto scaled = checked_mul(*whole_value, factor);
    if (!scaled) return too_large();

    int64_t total = *scaled;
    if (digits > 0 && !fraction.empty()) {
        // Padding gives the fraction its place value: "12.5" with two digits is 12 * 100 plus
        // "50", so 1250.
        std::string padded(fraction);
        padded.resize(digits, '0');
        auto fraction_value = read_digits(padded);
        if (!fraction_value) return too_large();
        auto sum = checked_add(total, *fraction_value);
        if (!sum) return too_large();
        total = *sum;
    }
    // The total is never negative before this step, so negating it cannot overflow; the lowest
    // amount is -INT64_MAX.
    return first == '-' ? -total : total;
}

}  // namespace qm::types::money
