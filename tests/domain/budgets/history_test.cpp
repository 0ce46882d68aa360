/*
 * Checks the budget amounts suggested from a category's past months, and the bulk run that writes
 * such suggestions into the visible user categories. The fixture gives Food a fixed history up to
 * January 2024, and expected values and month-by-month breakdowns are derived from the same two
 * tables that fill the database. Asking for a suggestion stores nothing, while the bulk run stores
 * budgets and reports for each category whether its write succeeded. Bad months, years and types
 * are refused with a message, and for types it quotes the valid names.
 */
#include "domain/budgets/history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/matchers.h"
#include "support/seed.h"
#include "support/test_db.h"

namespace qm::domain::budgets {

// When a check fails, GoogleTest describes a value through a matching PrintTo if it finds one.
// These overloads give it JSON text, so the differing field can be read in the output.
void PrintTo(const MonthBreakdownEntry& value, std::ostream* out) {
    *out << json::to_json_text(value);
}
void PrintTo(const HistoricalCalculationDto& value, std::ostream* out) {
    *out << json::to_json_text(value);
}
void PrintTo(const BulkBudgetResultDto& value, std::ostream* out) {
    *out << json::to_json_text(value);
}

namespace {

using qm::testing::IsError;
using qm::testing::IsOk;
using qm::testing::query_int;
using ::testing::ElementsAre;

constexpr int64_t max64 = std::numeric_limits<int64_t>::max();
// Has no positive counterpart in 64 bits, since its size is max64 + 1. The saturation cases below
// rest on that.
constexpr int64_t min64 = std::numeric_limits<int64_t>::min();

// Written out by hand and not built from calculation_types, so a new, renamed or reordered type
// has to be entered here as well.
const std::string valid_list =
    R"(["reset_to_zero", "cover_spending", "budgeted_last_month", "spent_last_month", )"
    R"("avg_budgeted_3m", "avg_budgeted_6m", "avg_budgeted_12m", "avg_spent_3m", "avg_spent_6m", )"
    R"("avg_spent_12m", "average_spent", "median_spent", "highest_spent", "lowest_spent", )"
    R"("last_month_spent", "last_month_budgeted"])";

// std::string can repeat a single char only, and "é" takes two bytes in UTF-8.
std::string repeat(std::string_view text, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += text;
    return out;
}

// The text is the type as the reply should show it, so a caller that expects it shortened passes
// it already cut and ending in "…".
std::string invalid_type(const std::string& text) {
    return "Invalid calculation type: '" + text + "'. Valid: " + valid_list;
}

using Month = std::pair<int32_t, int32_t>;

// Food's history before January 2024 (activity, budgeted), and its January activity.
const std::map<Month, int64_t> food_activity = {
    {{2023, 1}, -60}, {{2023, 7}, -30}, {{2023, 10}, -100}, {{2023, 12}, -50}, {{2024, 1}, -4250}};
// Months absent from a table count as 0 in the means. The budgeted amounts add up to 75 over six
// months and over twelve, so only the divisor tells those two results apart.
const std::map<Month, int64_t> food_budgeted = {
    {{2023, 7}, 15}, {{2023, 10}, 10}, {{2023, 11}, 20}, {{2023, 12}, 30}};

// Sets up two ways of being hidden: Gifts carries the flag itself, while Hobby is not flagged but
// lies in a hidden group. Food has the history, and Fuel starts without rows.
class BudgetHistory : public qm::testing::DbTest {
  protected:
    void SetUp() override {
        using qm::testing::seed_category;
        qm::testing::seed_ledger(db, "L");
        qm::testing::seed_account(db, "L", "cash", "Checking");
        qm::testing::seed_group(db, "L", "g", "Everyday", 1);
        seed_category(db, "L", "g", "food", "Food", 1);
        seed_category(db, "L", "g", "fuel", "Fuel", 2);
        seed_category(db, "L", "g", "gifts", "Gifts", 3);
        qm::testing::seed_group(db, "L", "g-hid", "Someday", 2);
        seed_category(db, "L", "g-hid", "hobby", "Hobby", 4);
        ASSERT_THAT(
            db.execute_batch("UPDATE categories SET is_hidden = 1 WHERE id = 'gifts';"
                             "UPDATE category_groups SET is_hidden = 1 WHERE id = 'g-hid';"),
            IsOk());
        for (const auto& [month, amount] : food_activity) add_row("food", amount, month);
        for (const auto& [month, amount] : food_budgeted) budget("food", month, amount);
    }

    // Dates the row on the 15th, away from the edges of the month. Spending is passed as a
    // negative amount.
    void add_row(const std::string& category, int64_t amount, Month month) {
        ASSERT_THAT(
            db.execute("INSERT INTO transactions (id, ledger_id, account_id, category_id, "
                       "amount_minor, date, created_at, updated_at) VALUES "
                       "(?1, 'L', 'cash', ?2, ?3, printf('%04d-%02d-15', ?4, ?5), 't', 't')",
                       "t" + std::to_string(++rows_), category, amount, month.first, month.second),
            IsOk());
    }

    void budget(const std::string& category, Month month, int64_t amount) {
        ASSERT_THAT(
            db.execute("INSERT INTO budgets (id, ledger_id, category_id, year, month, "
                       "budgeted_minor, created_at, updated_at) VALUES "
                       "(?1, 'L', ?2, ?3, ?4, ?5, 't', 't')",
                       "b" + std::to_string(++rows_), category, month.first, month.second, amount),
            IsOk());
    }

    // SUM over no rows is NULL, which becomes -1 here. That tells a missing row from a stored
    // budget of 0, a difference the bulk tests rely on.
    int64_t stored_budget(const std::string& category, Month month) {
        return query_int(db,
                         "SELECT COALESCE(SUM(budgeted_minor), -1) FROM budgets WHERE "
                         "category_id = '" +
                             category + "' AND year = " + std::to_string(month.first) +
                             " AND month = " + std::to_string(month.second));
    }

    int rows_ = 0;
};

// The `count` months before January 2024 with the value each gives, oldest first.
std::vector<MonthBreakdownEntry> food_breakdown(int count, bool spent) {
    std::vector<MonthBreakdownEntry> out;
    for (int i = count; i >= 1; --i) {
        const Month month{2023, 13 - i};
        const auto& source = spent ? food_activity : food_budgeted;
        auto it = source.find(month);
        int64_t value = it == source.end() ? 0 : it->second;
        // Spending is shown by its size, so -100 becomes 100.
        if (spent && value < 0) value = -value;
        out.push_back({month.first, month.second, value});
    }
    return out;
}

TEST_F(BudgetHistory, EachTypeSuggestsFromItsMonths) {
    struct Case {
        std::string type;
        // The type named in the reply, which can differ from the one asked for: average_spent is
        // answered as avg_spent_3m.
        std::string answered_as;
        int64_t result;
        std::vector<MonthBreakdownEntry> breakdown;
    };
    const std::vector<MonthBreakdownEntry> december_budgeted = {{2023, 12, 30}};
    const std::vector<MonthBreakdownEntry> december_spent = {{2023, 12, 50}};
    // Budgeted: (10 + 20 + 30) / 3 = 20, then 75 / 6 = 12.5 gives 13, and 75 / 12 = 6.25 gives 6.
    // Spent: 150 / 3 = 50, 180 / 6 = 30 and 240 / 12 = 20. Median, highest and lowest are taken
    // from 100, 0 and 50, so the empty November counts. cover_spending looks at the asked month
    // itself and keeps the sign in its breakdown, while the "last month" and multi-month types
    // look at earlier months only.
    const Case cases[] = {
        {"reset_to_zero", "reset_to_zero", 0, {}},
        {"cover_spending", "cover_spending", 4250, {{2024, 1, -4250}}},
        {"budgeted_last_month", "budgeted_last_month", 30, december_budgeted},
        {"last_month_budgeted", "last_month_budgeted", 30, december_budgeted},
        {"spent_last_month", "spent_last_month", 50, december_spent},
        {"last_month_spent", "last_month_spent", 50, december_spent},
        {"avg_budgeted_3m", "avg_budgeted_3m", 20, food_breakdown(3, false)},
        {"avg_budgeted_6m", "avg_budgeted_6m", 13, food_breakdown(6, false)},
        {"avg_budgeted_12m", "avg_budgeted_12m", 6, food_breakdown(12, false)},
        {"avg_spent_3m", "avg_spent_3m", 50, food_breakdown(3, true)},
        {"avg_spent_6m", "avg_spent_6m", 30, food_breakdown(6, true)},
        {"avg_spent_12m", "avg_spent_12m", 20, food_breakdown(12, true)},
        {"average_spent", "avg_spent_3m", 50, food_breakdown(3, true)},
        {"median_spent", "median_spent", 50, food_breakdown(3, true)},
        {"highest_spent", "highest_spent", 100, food_breakdown(3, true)},
        {"lowest_spent", "lowest_spent", 0, food_breakdown(3, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto result = calculate_historical(db, "L", "food", c.type, 2024, 1);
        ASSERT_THAT(result, IsOk());
        EXPECT_EQ(*result, (HistoricalCalculationDto{c.answered_as, c.result, c.breakdown}));
    }
    // The three-month window crosses the year in order.
    EXPECT_THAT(food_breakdown(3, true),
                ElementsAre(MonthBreakdownEntry{2023, 10, 100}, MonthBreakdownEntry{2023, 11, 0},
                            MonthBreakdownEntry{2023, 12, 50}));
    // These are still the four rows from SetUp, so no suggestion was stored.
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM budgets"), 4);
}

// December 9999 holds its own days: the month after it begins after "9999-12-31".
TEST_F(BudgetHistory, DecemberOfTheLastYearHoldsItsRows) {
    add_row("fuel", -20, {9999, 11});
    add_row("fuel", -40, {9999, 12});
    struct Case {
        std::string type;
        int32_t year;
        int32_t month;
        int64_t result;
        std::vector<MonthBreakdownEntry> breakdown;
    };
    // Seen from January 10000 the window is October to December 9999: (0 + 20 + 40) / 3 = 20. If
    // December's row were missed, the mean would be 20 / 3, rounded to 7.
    const Case cases[] = {
        {"cover_spending", 9999, 12, 40, {{9999, 12, -40}}},
        {"spent_last_month", 10000, 1, 40, {{9999, 12, 40}}},
        {"avg_spent_3m", 10000, 1, 20, {{9999, 10, 0}, {9999, 11, 20}, {9999, 12, 40}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto result = calculate_historical(db, "L", "fuel", c.type, c.year, c.month);
        ASSERT_THAT(result, IsOk());
        EXPECT_EQ(result->result_value, c.result);
        EXPECT_EQ(result->month_breakdown, c.breakdown);
    }
}

// Means round half away from zero; results beyond 64 bits saturate.
TEST_F(BudgetHistory, RoundingAndSaturation) {
    struct Case {
        std::string name;
        std::vector<std::pair<Month, int64_t>> activity;
        std::vector<std::pair<Month, int64_t>> budgeted;
        std::string type;
        int64_t expected;
    };
    // 5 / 3 = 1.67 gives 2, and 15 / 6 = 2.5 gives 3, or -3 for the negative budget. Three largest
    // budgets add up to more than 64 bits although their mean fits, so the intermediate sum must
    // not be what saturates. The size of min64 is one more than max64, so covering it, or
    // averaging it as spending, ends at max64.
    const Case cases[] = {
        {"10, 0, 0 spent", {{{2023, 12}, -10}}, {}, "avg_spent_3m", 3},
        {"refund counts by its size", {{{2023, 12}, 5}}, {}, "avg_spent_3m", 2},
        {"15 spent over six months", {{{2023, 8}, -15}}, {}, "avg_spent_6m", 3},
        {"15 budgeted over six months", {}, {{{2023, 7}, 15}}, "avg_budgeted_6m", 3},
        {"-15 budgeted over six months", {}, {{{2023, 7}, -15}}, "avg_budgeted_6m", -3},
        {"largest budgets",
         {},
         {{{2023, 10}, max64}, {{2023, 11}, max64}, {{2023, 12}, max64}},
         "avg_budgeted_3m",
         max64},
        {"smallest budgets",
         {},
         {{{2023, 10}, min64}, {{2023, 11}, min64}, {{2023, 12}, min64}},
         "avg_budgeted_3m",
         min64},
        {"smallest activity covered", {{{2024, 1}, min64}}, {}, "cover_spending", max64},
        {"smallest activity spent", {{{2023, 12}, min64}}, {}, "spent_last_month", max64},
        {"smallest activities averaged",
         {{{2023, 10}, min64}, {{2023, 11}, min64}, {{2023, 12}, min64}},
         {},
         "avg_spent_3m",
         max64},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A category of its own for each case keeps the rows of one case out of the windows of the
        // others.
        const std::string category = "r" + std::to_string(++index);
        qm::testing::seed_category(db, "L", "g", category, c.name);
        for (const auto& [month, amount] : c.activity) add_row(category, amount, month);
        for (const auto& [month, amount] : c.budgeted) budget(category, month, amount);
        auto result = calculate_historical(db, "L", category, c.type, 2024, 1);
        ASSERT_THAT(result, IsOk());
        EXPECT_EQ(result->result_value, c.expected);
    }
}

TEST_F(BudgetHistory, CategoryWithoutHistorySuggestsZeroOverTheUsualMonths) {
    // Read with at(), which throws for a missing key, so a type added to calculation_types fails
    // this test until its number of months is entered here.
    const std::map<std::string, size_t> breakdown_sizes = {
        {"reset_to_zero", 0},    {"cover_spending", 1},   {"budgeted_last_month", 1},
        {"spent_last_month", 1}, {"last_month_spent", 1}, {"last_month_budgeted", 1},
        {"avg_budgeted_3m", 3},  {"avg_budgeted_6m", 6},  {"avg_budgeted_12m", 12},
        {"avg_spent_3m", 3},     {"avg_spent_6m", 6},     {"avg_spent_12m", 12},
        {"average_spent", 3},    {"median_spent", 3},     {"highest_spent", 3},
        {"lowest_spent", 3}};
    // An id that matches no category is not refused: it gets the same zeros and months as Fuel,
    // which exists but has no rows.
    for (const char* category : {"fuel", "no-such-category"}) {
        for (std::string_view type : calculation_types) {
            SCOPED_TRACE(std::string(category) + " " + std::string(type));
            auto result = calculate_historical(db, "L", category, type, 2024, 1);
            ASSERT_THAT(result, IsOk());
            EXPECT_EQ(result->result_value, 0);
            EXPECT_EQ(result->month_breakdown.size(), breakdown_sizes.at(std::string(type)));
            for (const MonthBreakdownEntry& entry : result->month_breakdown) {
                EXPECT_EQ(entry.value, 0);
            }
        }
    }
}

TEST_F(BudgetHistory, RefusesBadMonthsYearsAndTypes) {
    struct Case {
        std::string type;
        int32_t year;
        int32_t month;
        std::string message;
    };
    // Cases that are wrong in several ways fix the order of the checks: month, then year, then
    // type. Case and surrounding spaces matter in a type name. The cut at 64 counts characters and
    // not bytes: 70 times "é" is 140 bytes and keeps 64 whole letters. A text of exactly 64 gets
    // no "…".
    const Case cases[] = {
        {"average_spent", 1999, 13, "Invalid month: 13"},
        {"average_spent", 2024, 0, "Invalid month: 0"},
        {"average_spent", 1999, 12, "Invalid year: 1999"},
        {"nope", 1999, 12, "Invalid year: 1999"},
        {"Average_spent", 2024, 1, invalid_type("Average_spent")},
        {" average_spent", 2024, 1, invalid_type(" average_spent")},
        {"average_spent ", 2024, 1, invalid_type("average_spent ")},
        {"", 2024, 1, invalid_type("")},
        // Echoed up to 64 characters; a megabyte of text is not copied into the reply.
        {std::string(64, 'x'), 2024, 1, invalid_type(std::string(64, 'x'))},
        {std::string(1 << 20, 'x'), 2024, 1, invalid_type(std::string(64, 'x') + "…")},
        {repeat("é", 70), 2024, 1, invalid_type(repeat("é", 64) + "…")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.substr(0, 80) + " " + c.message);
        EXPECT_THAT(calculate_historical(db, "L", "food", c.type, c.year, c.month),
                    IsError(ErrorKind::Validation, c.message));
    }
}

// Visible user categories only, in list order; a category's failure is its entry and the run
// goes on.
TEST_F(BudgetHistory, BulkWritesEveryVisibleUserCategory) {
    budget("food", {2024, 1}, 500);
    QM_ASSERT_OK_AND_ASSIGN(BulkBudgetResultDto reset,
                            bulk_calculate_historical(db, "L", "reset_to_zero", 2024, 1));
    EXPECT_EQ(reset, (BulkBudgetResultDto{2,
                                          0,
                                          {{"food", "Food", 0, true, std::nullopt},
                                           {"fuel", "Fuel", 0, true, std::nullopt}}}));
    EXPECT_EQ(stored_budget("food", {2024, 1}), 0);
    // The result is 0 and not -1, so the run created a row for Fuel, which had none before.
    EXPECT_EQ(stored_budget("fuel", {2024, 1}), 0);
    EXPECT_EQ(query_int(db,
                        "SELECT COUNT(*) FROM budgets WHERE year = 2024 AND category_id NOT "
                        "IN ('food', 'fuel')"),
              0);

    // Fuel's December amount cannot be carried once more: its write fails, Food's succeeds.
    budget("fuel", {2023, 12}, max64);
    QM_ASSERT_OK_AND_ASSIGN(BulkBudgetResultDto last,
                            bulk_calculate_historical(db, "L", "budgeted_last_month", 2024, 1));
    // Fuel's January would carry max64 and add the suggested max64. Its entry holds 0 and the
    // error text, and the second count goes up instead of the first.
    EXPECT_EQ(last, (BulkBudgetResultDto{
                        1,
                        1,
                        {{"food", "Food", 30, true, std::nullopt},
                         {"fuel", "Fuel", 0, false,
                          "Validation error: Budget available balance is out of range"}}}));
    EXPECT_EQ(stored_budget("food", {2024, 1}), 30);
    // This 0 is the row from the reset run, which the failed write left as it was.
    EXPECT_EQ(stored_budget("fuel", {2024, 1}), 0);
}

TEST_F(BudgetHistory, BulkRefusalsAndEarlyEnd) {
    // Month and year are checked before the type here too, so "nope" is not what gets reported.
    EXPECT_THAT(bulk_calculate_historical(db, "L", "nope", 1999, 13),
                IsError(ErrorKind::Validation, "Invalid month: 13"));
    EXPECT_THAT(bulk_calculate_historical(db, "L", "reset_to_zero", 1999, 5),
                IsError(ErrorKind::Validation, "Invalid year: 1999"));
    // An unknown type is refused once for the run, not once per category.
    EXPECT_THAT(bulk_calculate_historical(db, "L", "nope", 2024, 2),
                IsError(ErrorKind::Validation, invalid_type("nope")));
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM budgets WHERE year = 2024"), 0);

    // A category whose group cannot be read ends the run; the categories before it stay written.
    ASSERT_THAT(
        db.execute_batch(
            "PRAGMA foreign_keys = OFF;"
            "INSERT INTO categories (id, ledger_id, group_id, name, sort_order, created_at, "
            "updated_at) VALUES ('stray', 'L', 'gone', 'Stray', 10, 't', 't');"
            "PRAGMA foreign_keys = ON;"),
        IsOk());
    BulkOutcome outcome = bulk_calculate_historical_partial(db, "L", "cover_spending", 2024, 1);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(*outcome.error, AppError::not_found("Category group not found: gone"));
    EXPECT_EQ(outcome.result.updated_count, 2);
    EXPECT_EQ(stored_budget("food", {2024, 1}), 4250);
    // The plain form returns the error alone, with no sign of the categories it wrote before.
    EXPECT_THAT(bulk_calculate_historical(db, "L", "cover_spending", 2024, 1),
                IsError(ErrorKind::NotFound, "Category group not found: gone"));
}

}  // namespace
}  // namespace qm::domain::budgets
