/*
 * Runs spending_summary against a seeded database and checks which transactions reach its rows,
 * how they are grouped, ordered and totalled, and which inputs it refuses. The fixture seeds
 * ledger "L" before each test; the tests then insert transactions with add_row and mostly read the
 * outcome through report, which fixes the window at November 2024 to February 2025. Tests that
 * need other windows or expect an error call spending_summary directly. Amounts are signed minor
 * units, so spending is negative and a refund or inflow is positive.
 */
#include "domain/reports/spending.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/matchers.h"
#include "support/seed.h"
#include "support/test_db.h"

namespace qm::domain::reports::spending {
namespace {

using qm::testing::IsError;
using qm::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Two of these in one category cannot be summed in an int64_t, which is how the sorting test
// reaches saturation.
constexpr int64_t max64 = std::numeric_limits<int64_t>::max();

class SpendingReport : public qm::testing::DbTest {
  protected:
    void SetUp() override {
        using qm::testing::seed_category;
        using qm::testing::seed_group;
        qm::testing::seed_ledger(db, "L");
        qm::testing::seed_account(db, "L", "cash", "Checking");
        seed_group(db, "L", "g-home", "Home", 1);
        seed_category(db, "L", "g-home", "rent", "Rent", 1);
        seed_group(db, "L", "g-fun", "Fun", 2);
        seed_category(db, "L", "g-fun", "games", "Games", 1);
        seed_category(db, "L", "g-fun", "secret", "Secret", 2);
        seed_group(db, "L", "g-hid", "Someday", 3);
        seed_category(db, "L", "g-hid", "hobby", "Hobby", 1);
        // The two flags hide a category in different ways: "secret" directly, "hobby" through its
        // group. Both still appear in the expected rows further down, so hiding does not remove
        // spending from the report.
        ASSERT_THAT(
            db.execute_batch("UPDATE categories SET is_hidden = 1 WHERE id = 'secret';"
                             "UPDATE category_groups SET is_hidden = 1 WHERE id = 'g-hid';"),
            IsOk());
    }

    // Inserts straight into the table, so none of the checks or recomputation of the transaction
    // functions run. A nullopt category is stored as NULL, which makes the row uncategorized. The
    // ASSERT only leaves this helper: after a failed insert the calling test goes on with the row
    // absent.
    void add_row(std::optional<std::string> category, int64_t amount, const std::string& date,
                 const std::string& payee = "", bool budget_impact = true,
                 const std::string& ledger = "L", const std::string& account = "cash") {
        ASSERT_THAT(db.execute("INSERT INTO transactions (id, ledger_id, account_id, category_id, "
                               "payee, amount_minor, date, budget_impact, created_at, updated_at) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 't', 't')",
                               "t" + std::to_string(++rows_), ledger, account, category, payee,
                               amount, date, budget_impact),
                    IsOk());
    }

    // The window crosses a year end, so month arithmetic is exercised by each test that uses it.
    // An empty id list means no filter.
    SpendingSummary report(SpendingGroupBy group_by, const std::vector<std::string>& ids = {},
                           std::string_view ledger = "L") {
        auto result = spending_summary(db, ledger, 2024, 11, 2025, 2, group_by, ids);
        EXPECT_THAT(result, IsOk());
        // A failed call has already been recorded by the EXPECT above; the empty summary lets the
        // test continue. ASSERT macros cannot be used here because they need a function returning
        // void.
        return result.value_or(SpendingSummary{});
    }

    // googletest builds a new fixture object for each test, so ids start again at "t1".
    int rows_ = 0;
};

TEST_F(SpendingReport, MonthsAndTheirBoundaries) {
    // The amounts are chosen so that the total shows which rows were counted. Only -1 and -2 lie
    // inside the window, giving -3; letting in the March row would give -7, the October row -103.
    add_row("rent", -100, "2024-10-31");
    add_row("rent", -1, "2024-11-01");
    add_row("rent", -2, "2025-02-28");
    add_row("rent", -4, "2025-03-01");
    SpendingSummary s = report(SpendingGroupBy::Category);
    EXPECT_EQ(s.from, "2024-11");
    EXPECT_EQ(s.to, "2025-02");
    EXPECT_THAT(s.months, ElementsAre("2024-11", "2024-12", "2025-01", "2025-02"));
    ASSERT_EQ(s.rows.size(), 1u);
    // Months without activity get no entry here, although the months list above names all four.
    EXPECT_THAT(s.rows[0].by_month, ElementsAre(Pair("2024-11", -1), Pair("2025-02", -2)));
    EXPECT_EQ(s.rows[0].total_minor, -3);
    EXPECT_THAT(s.activity_by_month, ElementsAre(Pair("2024-11", -1), Pair("2025-02", -2)));
    EXPECT_THAT(s.income_by_month, IsEmpty());
    EXPECT_THAT(s.uncategorized_by_month, IsEmpty());

    // A nullopt error marks a case that must succeed; months is compared only then.
    struct Case {
        std::string name;
        int32_t from_year, from_month, to_year, to_month;
        std::optional<std::string> error;
        size_t months;
    };
    // Both ends count: 2022-01 to 2024-12 is 3 * 12 = 36 months, the largest span accepted, and
    // one month more is refused. The last case lies ten years backwards and must report the wrong
    // order, not the length.
    const Case cases[] = {
        {"one month", 2024, 5, 2024, 5, std::nullopt, 1},
        {"thirty-six months", 2022, 1, 2024, 12, std::nullopt, 36},
        {"thirty-seven months", 2022, 1, 2025, 1, "at most 36 months per request", 0},
        {"to before from", 2024, 5, 2024, 4, "to must be the same month as from or later", 0},
        {"far before, order first", 2030, 1, 2020, 1, "to must be the same month as from or later",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = spending_summary(db, "L", c.from_year, c.from_month, c.to_year, c.to_month,
                                       SpendingGroupBy::Category, {});
        if (c.error) {
            EXPECT_THAT(result, IsError(ErrorKind::Validation, *c.error));
        } else {
            ASSERT_THAT(result, IsOk());
            EXPECT_EQ(result->months.size(), c.months);
        }
    }
}

TEST_F(SpendingReport, EachGroupingWritesItsOwnKeys) {
    add_row("rent", -10, "2024-11-05", "Landlord");
    // The keys are listed alphabetically because nlohmann::json iterates an object in key order.
    // In payee mode group_id and group_name are still written, with group_id null.
    struct Case {
        SpendingGroupBy mode;
        std::vector<std::string> keys;
        nlohmann::json group_id;
    };
    const Case cases[] = {
        {SpendingGroupBy::Category,
         {"by_month", "category_id", "category_name", "group_id", "group_name", "total_minor"},
         "g-home"},
        {SpendingGroupBy::Group, {"by_month", "group_id", "group_name", "total_minor"}, "g-home"},
        {SpendingGroupBy::Payee,
         {"by_month", "group_id", "group_name", "payee", "total_minor"},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        nlohmann::json value = to_generic(report(c.mode));
        std::vector<std::string> top;
        for (auto it = value.begin(); it != value.end(); ++it) top.push_back(it.key());
        EXPECT_THAT(top, ElementsAre("activity_by_month", "from", "income_by_month", "months",
                                     "rows", "to", "uncategorized_by_month"));
        ASSERT_EQ(value["rows"].size(), 1u);
        const nlohmann::json& row = value["rows"][0];
        std::vector<std::string> keys;
        for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(row["group_id"], c.group_id);
        EXPECT_EQ(row["by_month"], nlohmann::json::parse(R"({"2024-11": -10})"));
    }
}

// System categories, uncategorized rows, rows without budget impact and other ledgers stay out of
// the rows; income and uncategorized activity are reported beside them, unfiltered.
TEST_F(SpendingReport, WhatTheRowsCountAndWhatStandsBeside) {
    qm::testing::seed_ledger(db, "M");
    qm::testing::seed_account(db, "M", "m-cash", "Cash");
    add_row("L-inflow", 1000, "2024-11-02", "Employer");
    // This amount shows up in none of the three month maps: November activity stays at -700 and
    // income at 1000.
    add_row("L-asset-adjustment", -30, "2024-11-03", "Shop");
    add_row(std::nullopt, -26, "2024-12-04", "Corner shop");
    // If this row were counted, December's activity would be -1024 instead of -25.
    add_row("games", -999, "2024-12-05", "Shop", false);
    add_row("M-inflow", 500, "2024-11-02", "Other", true, "M", "m-cash");
    add_row("rent", -700, "2024-11-01", "Landlord");
    // Three spellings of one payee, differing in case and a leading space. "Shop" collects -20
    // from games and -4 from hobby, making -24, while "shop" and " Shop" keep rows of their own.
    add_row("games", -20, "2024-12-01", "Shop");
    add_row("games", -5, "2024-12-02", "shop");
    add_row("secret", -3, "2025-01-02", " Shop");
    add_row("hobby", -4, "2025-01-03", "Shop");

    SpendingSummary all = report(SpendingGroupBy::Category);
    std::vector<std::string> ids;
    for (const SpendingRow& row : all.rows) ids.push_back(*row.category_id);
    EXPECT_THAT(ids, ElementsAre("rent", "games", "hobby", "secret"));
    EXPECT_THAT(all.activity_by_month,
                ElementsAre(Pair("2024-11", -700), Pair("2024-12", -25), Pair("2025-01", -7)));
    EXPECT_THAT(all.income_by_month, ElementsAre(Pair("2024-11", 1000)));
    EXPECT_THAT(all.uncategorized_by_month, ElementsAre(Pair("2024-12", -26)));

    // An unknown id beside a known one is ignored without an error.
    SpendingSummary filtered = report(SpendingGroupBy::Category, {"games", "nope"});
    ASSERT_EQ(filtered.rows.size(), 1u);
    EXPECT_EQ(filtered.rows[0].category_id, "games");
    EXPECT_THAT(filtered.activity_by_month, ElementsAre(Pair("2024-12", -25)));
    EXPECT_EQ(filtered.income_by_month, all.income_by_month);
    EXPECT_EQ(filtered.uncategorized_by_month, all.uncategorized_by_month);

    // A list holding only unknown ids matches nothing, unlike an empty list, which matches
    // everything.
    SpendingSummary unknown = report(SpendingGroupBy::Category, {"nope"});
    EXPECT_THAT(unknown.rows, IsEmpty());
    EXPECT_THAT(unknown.activity_by_month, IsEmpty());
    EXPECT_EQ(unknown.income_by_month, all.income_by_month);

    SpendingSummary groups = report(SpendingGroupBy::Group);
    std::vector<std::pair<std::string, int64_t>> group_totals;
    for (const SpendingRow& row : groups.rows)
        group_totals.push_back({*row.group_id, row.total_minor});
    // g-fun adds up both of its categories: -20 - 5 from games and -3 from the hidden "secret"
    // make -28.
    EXPECT_THAT(group_totals,
                ElementsAre(Pair("g-home", -700), Pair("g-fun", -28), Pair("g-hid", -4)));

    // Payees are grouped by their exact text; the uncategorized "Corner shop" is no row.
    SpendingSummary payees = report(SpendingGroupBy::Payee);
    std::vector<std::pair<std::string, int64_t>> payee_totals;
    for (const SpendingRow& row : payees.rows)
        payee_totals.push_back({*row.payee, row.total_minor});
    EXPECT_THAT(payee_totals, ElementsAre(Pair("Landlord", -700), Pair("Shop", -24),
                                          Pair("shop", -5), Pair(" Shop", -3)));
    EXPECT_EQ(payees.uncategorized_by_month, all.uncategorized_by_month);
}

// Largest net outflow first; equal totals keep the order of (group id, category id); totals
// saturate.
TEST_F(SpendingReport, RowsSortStablyByTotal) {
    using qm::testing::seed_category;
    using qm::testing::seed_group;
    qm::testing::seed_ledger(db, "O");
    qm::testing::seed_account(db, "O", "o-cash", "Cash");
    seed_group(db, "O", "ga", "A");
    seed_group(db, "O", "gb", "B");
    // Seeded so that the tie at -100 can tell the orders apart: by insertion or by category id
    // alone x1 would come first, but y1 belongs to group "ga" and must precede it.
    seed_category(db, "O", "gb", "x1", "X");
    seed_category(db, "O", "ga", "y1", "Y");
    seed_category(db, "O", "ga", "z1", "Z");
    seed_category(db, "O", "gb", "w1", "W");
    seed_category(db, "O", "gb", "s1", "S");
    const auto add = [&](const char* category, int64_t amount, const char* date) {
        add_row(category, amount, date, "", true, "O", "o-cash");
    };
    add("x1", -100, "2024-11-10");
    add("y1", -100, "2024-12-10");
    // The refund outweighs the spending, -500 + 800 = 300, so z1 sorts behind the net outflows.
    add("z1", -500, "2024-11-10");
    add("z1", 800, "2024-12-10");
    add("w1", -700, "2025-01-10");
    // Each month holds a value that fits; only the total across the two months overflows, and it
    // stays at max64.
    add("s1", max64, "2024-11-10");
    add("s1", max64, "2024-12-10");

    SpendingSummary s = report(SpendingGroupBy::Category, {}, "O");
    std::vector<std::pair<std::string, int64_t>> order;
    for (const SpendingRow& row : s.rows) order.push_back({*row.category_id, row.total_minor});
    EXPECT_THAT(order, ElementsAre(Pair("w1", -700), Pair("y1", -100), Pair("x1", -100),
                                   Pair("z1", 300), Pair("s1", max64)));
}

TEST_F(SpendingReport, IllFormedIdListIsAnInternalError) {
    // The byte 0xFF never occurs in UTF-8. The expected text is the JSON library's own exception
    // message, handed back as an error result and not thrown to the caller.
    EXPECT_THAT(spending_summary(db, "L", 2024, 11, 2024, 11, SpendingGroupBy::Category, {"\xff"}),
                IsError(ErrorKind::Internal,
                        "[json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xFF"));
}

}  // namespace
}  // namespace qm::domain::reports::spending
