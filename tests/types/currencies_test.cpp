/*
 * Checks the table returned by currency_table() against facts held in the tests: its size, order,
 * code form, minor units and a few pinned rows. The tests share no state and fetch the table anew,
 * so one can fail without the others. Order and uniqueness of codes are proved by the first test;
 * the later ones take distinct codes for granted when they count or index rows.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "types/money.h"

namespace qm::types::money {
namespace {

TEST(CurrencyTable, CodesAreDistinctUpperCaseTriplesInAscendingOrder) {
    auto table = currency_table();
    ASSERT_EQ(table.size(), 178u);
    for (size_t i = 0; i < table.size(); ++i) {
        std::string_view code = table[i].code;
        ASSERT_EQ(code.size(), 3u) << i;
        for (char c : code) EXPECT_TRUE(c >= 'A' && c <= 'Z') << code;
        // Strict less-than between neighbours proves ascending order and distinct codes in one
        // pass, since a repeated code would compare equal and fail.
        if (i > 0) {
            EXPECT_LT(table[i - 1].code, code);
        }
    }
    EXPECT_EQ(table.front().code, "AED");
    EXPECT_EQ(table.back().code, "ZWL");
}

TEST(CurrencyTable, MinorUnitsAreTwoUnlessListedOtherwise) {
    const std::map<std::string_view, uint32_t> exceptions = {
        {"BIF", 0}, {"BYR", 0}, {"CLP", 0}, {"DJF", 0}, {"GNF", 0}, {"HUF", 0}, {"ISK", 0},
        {"JPY", 0}, {"KMF", 0}, {"KRW", 0}, {"PYG", 0}, {"ROL", 0}, {"RWF", 0}, {"UGX", 0},
        {"VND", 0}, {"VUV", 0}, {"XAF", 0}, {"XAG", 0}, {"XAU", 0}, {"XBA", 0}, {"XBB", 0},
        {"XBC", 0}, {"XBD", 0}, {"XDR", 0}, {"XOF", 0}, {"XPD", 0}, {"XPF", 0}, {"XPT", 0},
        {"XTS", 0}, {"MGA", 1}, {"MRU", 1}, {"BHD", 3}, {"IQD", 3}, {"JOD", 3}, {"KWD", 3},
        {"LYD", 3}, {"OMR", 3}, {"TND", 3}, {"CLF", 4}, {"UYW", 4},
    };
    // Looping over the table alone would not notice a listed code that the table lacks, so hits
    // are counted and compared with the 40 exceptions at the end.
    size_t matched = 0;
    for (const auto& info : currency_table()) {
        auto it = exceptions.find(info.code);
        uint32_t expected = it == exceptions.end() ? 2 : it->second;
        if (it != exceptions.end()) ++matched;
        EXPECT_EQ(info.minor_unit, expected) << info.code;
    }
    EXPECT_EQ(matched, exceptions.size());
}

TEST(CurrencyTable, PinnedRows) {
    struct Row {
        std::string_view code, name, symbol;
        uint32_t minor_unit;
    };
    const Row rows[] = {
        {"USD", "United States Dollar", "$", 2},   {"EUR", "Euro", "€", 2},
        {"GBP", "British Pound", "£", 2},          {"JPY", "Japanese Yen", "¥", 0},
        {"BHD", "Bahraini Dinar", "د.ب", 3},       {"CLF", "Unidad de Fomento", "UF", 4},
        {"MGA", "Malagasy Ariary", "Ar", 1},       {"XAU", "Gold (Troy Ounce)", "oz t", 0},
        {"XBA", "European Composite Unit", "", 0},
    };
    const std::pair<std::string_view, std::string_view> pinned_names[] = {
        {"AFN", "Afghan Afghani"},
        {"ALL", "Albanian lek"},
        {"BYN", "Belarusian Ruble"},
        {"BYR", "Belarusian Ruble"},
    };
    std::map<std::string_view, CurrencyInfo> by_code;
    for (const auto& info : currency_table()) by_code.emplace(info.code, info);
    for (const auto& row : rows) {
        auto it = by_code.find(row.code);
        ASSERT_NE(it, by_code.end()) << row.code;
        EXPECT_EQ(it->second.name, row.name) << row.code;
        EXPECT_EQ(it->second.symbol, row.symbol) << row.code;
        EXPECT_EQ(it->second.minor_unit, row.minor_unit) << row.code;
    }
    for (const auto& [code, name] : pinned_names) {
        auto it = by_code.find(code);
        ASSERT_NE(it, by_code.end()) << code;
        EXPECT_EQ(it->second.name, name) << code;
    }
}

TEST(CurrencyTable, NamesAreTrimmedAndUniqueApartFromTheBelarusianPair) {
    std::set<std::string_view> seen;
    for (const auto& info : currency_table()) {
        // front() and back() need a non-empty name, so this has to stop the test before they run.
        ASSERT_FALSE(info.name.empty()) << info.code;
        EXPECT_NE(info.name.front(), ' ') << info.code;
        EXPECT_NE(info.name.back(), ' ') << info.code;
        // BYN and BYR share "Belarusian Ruble". BYN sorts first and records the name, so BYR must
        // be skipped before the insert or it would count as a reuse. Its name has by then passed
        // the emptiness and space checks.
        if (info.code == "BYR") continue;
        EXPECT_TRUE(seen.insert(info.name).second) << info.code << " reuses " << info.name;
    }
}

}  // namespace
}  // namespace qm::types::money
