/*
 * Checks the money helpers: parsing amount text into whole minor units, the power of ten behind
 * each precision, currency lookup and overflow-aware arithmetic. Failures come back as values with
 * a kind and a message, and the tests pin both. Validation marks bad user text, while Internal
 * marks a precision that the code cannot represent.
 */
#include "types/money.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace qm::types::money {
namespace {

using qm::testing::IsError;

TEST(ParseCanonicalAmount, AcceptedTexts) {
    struct Case {
        const char* text;
        uint32_t digits;
        int64_t expected;
    };
    // Missing decimals are padded up to the precision: "3.1" with 2 digits gives 310, and "12."
    // gives 1200. Trimming covers Unicode spaces such as U+00A0 and U+3000, not just ASCII ones.
    const Case cases[] = {
        {"  12.34  ", 2, 1234},
        {"-12.34", 2, -1234},
        {"+7", 2, 700},
        {"12.", 2, 1200},
        {".5", 2, 50},
        {"007", 2, 700},
        {"-0", 2, 0},
        {"5", 0, 5},
        {"1.234", 3, 1234},
        {"\u00a0\u3000 3.1\u2028", 2, 310},
        {"92233720368547758.07", 2, INT64_MAX},
        {"-92233720368547758.07", 2, -INT64_MAX},
        {"9223372036854775807", 0, INT64_MAX},
        {"0.000000000000000001", 18, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_canonical_amount_to_minor(c.text, c.digits);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
        EXPECT_EQ(*parsed, c.expected);
    }
}

TEST(ParseCanonicalAmount, RefusedTextsInCheckOrder) {
    struct Case {
        const char* text;
        uint32_t digits;
        ErrorKind kind;
        const char* message;
    };
    const char* invalid = "Amount must be a valid number";
    const char* too_large = "Amount is too large";
    // Decimal places are counted as written, so "1.230" has three even though the last is zero.
    // The size limit applies after scaling: 92233720368547758 fits with 2 digits as
    // 9223372036854775800 but not with 3. The range is symmetric, so the text of INT64_MIN is
    // refused although the type could hold it.
    const Case cases[] = {
        {"", 2, ErrorKind::Validation, "Amount is required"},
        {" \t\u00a0 ", 2, ErrorKind::Validation, "Amount is required"},
        {"1,000.00", 2, ErrorKind::Validation, invalid},
        {"1 000", 2, ErrorKind::Validation, invalid},
        {"$5", 2, ErrorKind::Validation, invalid},
        {"--5", 2, ErrorKind::Validation, invalid},
        {"+-5", 2, ErrorKind::Validation, invalid},
        {"1.2.3", 2, ErrorKind::Validation, invalid},
        {".", 2, ErrorKind::Validation, invalid},
        {"-", 2, ErrorKind::Validation, invalid},
        {"-.", 2, ErrorKind::Validation, invalid},
        {"1e3", 2, ErrorKind::Validation, invalid},
        {"\u0665", 2, ErrorKind::Validation, invalid},  // a non-ASCII digit
        // Too many points is decided before the digits are looked at.
        {"1.x.3", 2, ErrorKind::Validation, invalid},
        {"1.5", 0, ErrorKind::Validation, "Amount supports at most 0 decimal places"},
        {"1.230", 2, ErrorKind::Validation, "Amount supports at most 2 decimal places"},
        // Decimal places are checked before size.
        {"99999999999999999999.123", 2, ErrorKind::Validation,
         "Amount supports at most 2 decimal places"},
        {"92233720368547758.08", 2, ErrorKind::Validation, too_large},
        {"-92233720368547758.08", 2, ErrorKind::Validation, too_large},
        {"-9223372036854775808", 0, ErrorKind::Validation, too_large},
        {"12345678901234567890", 2, ErrorKind::Validation, too_large},
        {"92233720368547758", 3, ErrorKind::Validation, too_large},
        {"1", 19, ErrorKind::Internal, "Unsupported currency precision: 19"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_THAT(parse_canonical_amount_to_minor(c.text, c.digits), IsError(c.kind, c.message));
    }
}

TEST(MinorFactor, PowersOfTenUpToEighteen) {
    int64_t expected = 1;
    for (uint32_t digits = 0; digits <= 18; ++digits) {
        SCOPED_TRACE(digits);
        EXPECT_EQ(minor_factor(digits).value(), expected);
        // Stops at 10^18, the largest power of ten that fits in int64_t. One more multiplication
        // would be signed overflow, which is undefined behaviour.
        if (digits < 18) expected *= 10;
    }
    EXPECT_EQ(expected, 1'000'000'000'000'000'000);
    // 4,000,000,000 is above the int32_t maximum, so a precision narrowed to a signed int before
    // the range check would show up here.
    for (uint32_t digits : {19U, 20U, 64U, 4'000'000'000U}) {
        EXPECT_THAT(minor_factor(digits),
                    IsError(ErrorKind::Internal,
                            fmt::format("Unsupported currency precision: {}", digits)));
    }
}

TEST(LookupCurrency, TrimsAndUpperCases) {
    auto usd = lookup_currency("  usd \u00a0");
    ASSERT_TRUE(usd.has_value());
    EXPECT_EQ(usd->code, "USD");
    EXPECT_EQ(usd->minor_unit, 2U);

    auto entry = currency_catalog_entry("eur");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(*entry, (CurrencyCatalogEntry{"EUR", "Euro", "€", 2}));

    // The message carries the trimmed, upper-cased text rather than the input, so "usdx" is
    // reported as USDX.
    EXPECT_THAT(lookup_currency("usdx"), IsError(ErrorKind::Validation, "Invalid currency: USDX"));
    EXPECT_THAT(lookup_currency(""), IsError(ErrorKind::Validation, "Invalid currency: "));
    EXPECT_THAT(lookup_currency(" xyz "), IsError(ErrorKind::Validation, "Invalid currency: XYZ"));
    // Codes must match in full: "US" is refused and does not find USD as a prefix.
    EXPECT_THAT(currency_catalog_entry("US"),
                IsError(ErrorKind::Validation, "Invalid currency: US"));
}

// The same overflow has different results by function: INT64_MAX + 1 is empty in checked_add but
// INT64_MIN in wrapping_add. INT64_MIN has no positive counterpart in 64 bits, so checked_neg is
// empty and saturating_abs settles for INT64_MAX, one less than the true magnitude.
TEST(CheckedArithmetic, OverflowIsNoneAndAbsSaturates) {
    EXPECT_EQ(checked_add(INT64_MAX, 1), std::nullopt);
    EXPECT_EQ(checked_sub(INT64_MIN, 1), std::nullopt);
    EXPECT_EQ(checked_neg(INT64_MIN), std::nullopt);
    EXPECT_EQ(checked_add(-5, 3), -2);
    EXPECT_EQ(wrapping_add(INT64_MAX, 1), INT64_MIN);
    EXPECT_EQ(saturating_abs(INT64_MIN), INT64_MAX);
    EXPECT_EQ(saturating_abs(-7), 7);
}

}  // namespace
}  // namespace qm::types::money
