/*
 * Checks a ledger's month summary: income, budgeted amounts, activity, Available to Budget,
 * overspending and balances, by category, by group and in total. Each test seeds its own ledgers,
 * inserts transactions and budgets with plain SQL and then asks for one or more months. The
 * figures can be had in two ways, from stored month sums or from the rows themselves, and several
 * tests hold one against the other. Available to Budget is last month's value plus income, less
 * the amounts budgeted and last month's overspending, while a category starts from last month's
 * available, or from 0 if that was negative.
 */
#include "domain/budgets/monthly_summary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/matchers.h"
#include "support/query_plan.h"
#include "support/seed.h"
#include "support/test_db.h"

namespace qm::domain::budgets::monthly_summary {

void PrintTo(const MonthSummary& value, std::ostream* out) {
    *out << json::to_json_text(value);
}
void PrintTo(const HiddenCategoriesSummary& value, std::ostream* out) {
    *out << json::to_json_text(value);
}

namespace {

using qm::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::StartsWith;

constexpr int64_t max64 = std::numeric_limits<int64_t>::max();
// Its size is one more than max64, so overspending of this amount cannot be written as a positive
// figure.
constexpr int64_t min64 = std::numeric_limits<int64_t>::min();
// The 32-bit limits serve as years and months, to check that looking at a neighbouring month does
// not overflow.
constexpr int32_t max32 = std::numeric_limits<int32_t>::max();
constexpr int32_t min32 = std::numeric_limits<int32_t>::min();

// Seeds nothing by itself: a test has to add ledger, account, group and category before the rows
// that name them.
class MonthSummaryTest : public qm::testing::DbTest {
  protected:
    // Income is booked on the ledger's own inflow category, named "L-inflow" for ledger L. The
    // tests never seed it themselves, so seed_ledger has to come first. Passing nullopt stores a
    // row without a category.
    void add_row(const std::string& ledger, const std::string& account,
                 std::optional<std::string> category, int64_t amount, const std::string& date,
                 bool budget_impact = true) {
        ASSERT_THAT(db.execute("INSERT INTO transactions (id, ledger_id, account_id, category_id, "
                               "amount_minor, date, budget_impact, created_at, updated_at) VALUES "
                               "(?1, ?2, ?3, ?4, ?5, ?6, ?7, 't', 't')",
                               "t" + std::to_string(++rows_), ledger, account, category, amount,
                               date, budget_impact),
                    IsOk());
    }

    // Stored activity and available are deliberately wrong: the summary must not read them.
    void budget(const std::string& ledger, const std::string& category, int32_t year, int32_t month,
                int64_t amount) {
        ASSERT_THAT(
            db.execute("INSERT INTO budgets (id, ledger_id, category_id, year, month, "
                       "budgeted_minor, activity_minor, available_minor, created_at, "
                       "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 777, 777, 't', 't')",
                       "b" + std::to_string(++rows_), ledger, category, year, month, amount),
            IsOk());
    }

    // A function that returns a value cannot use ASSERT_THAT, which needs a void one. A failed
    // read is therefore recorded with EXPECT_THAT, and the test goes on with an empty summary.
    MonthSummary summary(std::string_view ledger, int32_t year, int32_t month) {
        auto result = get_month_summary(db, ledger, year, month);
        EXPECT_THAT(result, IsOk());
        return result.value_or(MonthSummary{});
    }

    int rows_ = 0;
};

struct CategoryFigures {
    int64_t budgeted;
    int64_t activity;
    int64_t available;
};

// Fits only a group with exactly one category, whose figures the group's totals must then equal.
// The size check returns from this helper alone, not from the calling test.
void expect_category(const GroupSummary& group, std::string_view id, CategoryFigures expected) {
    ASSERT_EQ(group.categories.size(), 1u);
    const CategoryBudgetSummary& category = group.categories[0];
    EXPECT_EQ(category.category_id, id);
    EXPECT_EQ(category.budgeted_minor, expected.budgeted);
    EXPECT_EQ(category.activity_minor, expected.activity);
    EXPECT_EQ(category.available_minor, expected.available);
    EXPECT_EQ(group.budgeted_minor, expected.budgeted);
    EXPECT_EQ(group.activity_minor, expected.activity);
    EXPECT_EQ(group.available_minor, expected.available);
}

// Income, spending into overspending, budgeting that covers it and a refund, month by month;
// rows of another ledger, without budget impact or without category change nothing.
TEST_F(MonthSummaryTest, WorkedMonthsGiveEveryFigure) {
    using qm::testing::seed_account;
    using qm::testing::seed_category;
    using qm::testing::seed_group;
    qm::testing::seed_ledger(db, "L");
    seed_group(db, "L", "g-bills", "Bills", 1);
    seed_category(db, "L", "g-bills", "rent", "Rent");
    seed_group(db, "L", "g-fun", "Fun", 2);
    seed_category(db, "L", "g-fun", "dining", "Dining");
    seed_account(db, "L", "cash", "Checking");
    qm::testing::seed_ledger(db, "M");
    seed_group(db, "M", "m-g", "Other");
    seed_category(db, "M", "m-g", "m-dining", "Dining");
    seed_account(db, "M", "m-cash", "Cash");

    add_row("L", "cash", "L-inflow", 1000, "2024-01-05");
    add_row("L", "cash", "rent", -600, "2024-01-03");
    // Dining spends on the first and on the last day of January, so a month bound that drops
    // either day changes the expected 250.
    add_row("L", "cash", "dining", -50, "2024-01-01");
    add_row("L", "cash", "dining", -200, "2024-01-31");
    add_row("L", "cash", "L-inflow", 1000, "2024-02-05");
    add_row("L", "cash", "rent", -600, "2024-02-03");
    add_row("L", "cash", "dining", -80, "2024-02-01");
    add_row("L", "cash", "rent", -600, "2024-03-03");
    add_row("L", "cash", "dining", 10, "2024-03-15");
    // From here to ledger M's budget come the entries that must not count: two rows without budget
    // impact, one without a category, and those of the other ledger.
    add_row("L", "cash", "dining", -999, "2024-02-10", false);
    add_row("L", "cash", "L-inflow", 999, "2024-02-10", false);
    add_row("L", "cash", std::nullopt, -40, "2024-02-11");
    add_row("M", "m-cash", "m-dining", -500, "2024-02-10");
    add_row("M", "m-cash", "M-inflow", 700, "2024-02-10");
    budget("M", "m-dining", 2024, 2, 300);
    budget("L", "rent", 2024, 1, 600);
    budget("L", "dining", 2024, 1, 200);
    budget("L", "rent", 2024, 2, 600);
    budget("L", "dining", 2024, 2, 100);
    budget("L", "rent", 2024, 3, 600);
    budget("L", "dining", 2024, 3, 30);

    struct Case {
        // overspent is the month's own shortage as a negative number, -50 in January;
        // overspent_last is the same shortage as a positive 50 in February. not_budgeted_last
        // repeats the previous month's available_to_budget.
        int32_t month;
        int64_t income, budgeted, activity, available_to_budget, overspent, not_budgeted_last,
            overspent_last, outflows, balance;
        CategoryFigures rent, dining;
    };
    // February: 200 + 1000 - 700 - 50 = 450. March: 450 - 630 = -180, which April takes over
    // unchanged, since the cut to 0 applies to categories only. Dining: 200 - 250 = -50, then 0 +
    // 100 - 80 = 20, then 20 + 30 + 10 = 60. March's outflows are -600 while its activity is -590,
    // because Dining's refund of 10 is not an outflow.
    const Case cases[] = {
        {1, 1000, 800, -850, 200, -50, 0, 0, -850, -50, {600, -600, 0}, {200, -250, -50}},
        // January's 50 of overspending comes off February's Available to Budget once; Dining
        // starts February at 0.
        {2, 1000, 700, -680, 450, 0, 200, 50, -680, 20, {600, -600, 0}, {100, -80, 20}},
        {3, 0, 630, -590, -180, 0, 450, 0, -600, 60, {600, -600, 0}, {30, 10, 60}},
        {4, 0, 0, 0, -180, 0, -180, 0, 0, 60, {0, 0, 0}, {0, 0, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.month);
        MonthSummary s = summary("L", 2024, c.month);
        EXPECT_EQ(s.year, 2024);
        EXPECT_EQ(s.month, c.month);
        EXPECT_EQ(s.income_minor, c.income);
        EXPECT_EQ(s.budgeted_minor, c.budgeted);
        EXPECT_EQ(s.activity_minor, c.activity);
        EXPECT_EQ(s.available_to_budget_minor, c.available_to_budget);
        EXPECT_EQ(s.overspent_minor, c.overspent);
        EXPECT_EQ(s.not_budgeted_last_month_minor, c.not_budgeted_last);
        EXPECT_EQ(s.overspent_last_month_minor, c.overspent_last);
        EXPECT_EQ(s.total_outflows_minor, c.outflows);
        EXPECT_EQ(s.total_balance_minor, c.balance);
        EXPECT_EQ(s.hidden_categories_summary, HiddenCategoriesSummary{});
        ASSERT_EQ(s.groups.size(), 2u);
        EXPECT_EQ(s.groups[0].group_id, "g-bills");
        EXPECT_EQ(s.groups[0].group_name, "Bills");
        expect_category(s.groups[0], "rent", c.rent);
        EXPECT_EQ(s.groups[1].group_id, "g-fun");
        expect_category(s.groups[1], "dining", c.dining);
    }
}

// December 9999 ends after its last day, so its rows count in its own month and in every later
// one, down to months of year 10000.
TEST_F(MonthSummaryTest, DecemberOfTheLastYearHoldsItsRows) {
    qm::testing::seed_ledger(db, "L");
    qm::testing::seed_account(db, "L", "cash", "Checking");
    qm::testing::seed_group(db, "L", "g", "Group");
    qm::testing::seed_category(db, "L", "g", "food", "Food");
    budget("L", "food", 9999, 11, 100);
    budget("L", "food", 9999, 12, 50);
    add_row("L", "cash", "food", -30, "9999-11-30");
    add_row("L", "cash", "food", -20, "9999-12-01");
    add_row("L", "cash", "food", -5, "9999-12-31");
    add_row("L", "cash", "L-inflow", 1000, "9999-12-31");
    struct Case {
        int32_t year;
        int32_t month;
        int64_t income, available_to_budget;
        CategoryFigures food;
    };
    // Food: 100 - 30 = 70, then 70 + 50 - 25 = 95. Available to Budget: 0 - 100 = -100, then -100
    // + 1000 - 50 = 850. January of year 10000 has no rows and passes both on.
    const Case cases[] = {
        {9999, 11, 0, -100, {100, -30, 70}},
        {9999, 12, 1000, 850, {50, -25, 95}},
        {10000, 1, 0, 850, {0, 0, 95}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month));
        MonthSummary s = summary("L", c.year, c.month);
        EXPECT_EQ(s.income_minor, c.income);
        EXPECT_EQ(s.available_to_budget_minor, c.available_to_budget);
        ASSERT_EQ(s.groups.size(), 1u);
        expect_category(s.groups[0], "food", c.food);
    }
}

// Overspending is taken once: the category starts the next month at 0 and the next month's
// Available to Budget pays for it, also from a month before 2000; covering it later is an
// ordinary budgeted amount. Available to Budget and the category always hold the income.
TEST_F(MonthSummaryTest, OverspendingIsTakenOnceFromTheNextMonth) {
    qm::testing::seed_ledger(db, "L");
    qm::testing::seed_account(db, "L", "cash", "Checking");
    qm::testing::seed_group(db, "L", "g", "Fun");
    qm::testing::seed_category(db, "L", "g", "dining", "Dining");
    add_row("L", "cash", "L-inflow", 100000, "2024-03-04");
    add_row("L", "cash", "dining", -3000, "2024-03-20");
    struct Case {
        const char* name;
        int32_t year;
        int32_t month;
        int64_t dining, available_to_budget, overspent_last_month, not_budgeted_last_month;
    };
    // Takes the cases as a list, so that the same months can be asked again after more rows are
    // added.
    auto check = [&](std::initializer_list<Case> cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            MonthSummary s = summary("L", c.year, c.month);
            ASSERT_EQ(s.groups.size(), 1u);
            EXPECT_EQ(s.groups[0].available_minor, c.dining);
            EXPECT_EQ(s.available_to_budget_minor, c.available_to_budget);
            EXPECT_EQ(s.overspent_last_month_minor, c.overspent_last_month);
            EXPECT_EQ(s.not_budgeted_last_month_minor, c.not_budgeted_last_month);
            EXPECT_EQ(s, get_month_summary_from_rows(db, "L", c.year, c.month).value_or(s));
        }
    };
    // April has 100000 - 3000 = 97000. May keeps 97000 and reports no overspending from last
    // month, because Dining ended April at 0.
    check({{"March", 2024, 3, -3000, 100000, 0, 0},
           {"April", 2024, 4, 0, 97000, 3000, 100000},
           {"May", 2024, 5, 0, 97000, 0, 97000}});
    // Budgeting 3000 moves that amount from Available to Budget, 97000 - 3000 = 94000, into
    // Dining, which started April at 0 and so holds the full 3000.
    budget("L", "dining", 2024, 4, 3000);
    check({{"April, covered", 2024, 4, 3000, 94000, 3000, 100000},
           {"May, covered", 2024, 5, 3000, 94000, 0, 94000}});

    // These rows come after the checks of 2024 because they are history for every later month and
    // would raise its Available to Budget by 10000 - 4000 = 6000.
    add_row("L", "cash", "L-inflow", 10000, "1999-11-02");
    add_row("L", "cash", "dining", -4000, "1999-12-24");
    check({{"December 1999", 1999, 12, -4000, 10000, 0, 10000},
           {"January 2000", 2000, 1, 0, 6000, 4000, 10000}});
}

TEST_F(MonthSummaryTest, LedgerWithoutUserCategoriesCountsOnlyIncomeAndBudgetedBefore) {
    qm::testing::seed_ledger(db, "L");
    qm::testing::seed_account(db, "L", "cash", "Checking");
    add_row("L", "cash", "L-inflow", 500, "2024-01-10");
    // This budget is on the inflow category, which is not a user category. January's own figures
    // leave it out, so Available to Budget is 500. Once January is a past month the amount does
    // count, and February starts from 500 - 100 = 400.
    budget("L", "L-inflow", 2024, 1, 100);

    MonthSummary january = summary("L", 2024, 1);
    EXPECT_TRUE(january.groups.empty());
    EXPECT_EQ(january.income_minor, 500);
    EXPECT_EQ(january.budgeted_minor, 0);
    EXPECT_EQ(january.available_to_budget_minor, 500);
    EXPECT_EQ(january.hidden_categories_summary, HiddenCategoriesSummary{});

    MonthSummary february = summary("L", 2024, 2);
    EXPECT_TRUE(february.groups.empty());
    EXPECT_EQ(february.not_budgeted_last_month_minor, 400);
    EXPECT_EQ(february.available_to_budget_minor, 400);
}

TEST_F(MonthSummaryTest, UnknownLedgerGivesZerosForTheMonthAsked) {
    // An unknown ledger is not an error. Year and month are echoed, and the fields not named here
    // keep their defaults.
    EXPECT_EQ(summary("nope", 2024, 3), (MonthSummary{.year = 2024, .month = 3}));
}

TEST_F(MonthSummaryTest, ListsHiddenCategoriesAndGroupsButNoSystemOnesOrEmptyGroups) {
    using qm::testing::seed_category;
    using qm::testing::seed_group;
    qm::testing::seed_ledger(db, "L");
    qm::testing::seed_account(db, "L", "cash", "Checking");
    // Alpha and Beta share a sort order and interleave their categories' sort orders.
    seed_group(db, "L", "g-a", "Alpha", 1);
    seed_group(db, "L", "g-b", "Beta", 1);
    seed_category(db, "L", "g-a", "a1", "A1", 1);
    seed_category(db, "L", "g-b", "b2", "B2", 2);
    seed_category(db, "L", "g-a", "a3", "A3", 3);
    seed_category(db, "L", "g-b", "b4", "B4", 4);
    seed_group(db, "L", "g-hid", "Hidden", 2);
    seed_category(db, "L", "g-hid", "h1", "H1");
    // Neither this group nor the next may be listed: one has no category, and the only category of
    // the other is turned into a system one below.
    seed_group(db, "L", "g-empty", "Empty", 3);
    seed_group(db, "L", "g-sysonly", "System only", 4);
    seed_category(db, "L", "g-sysonly", "s1", "S1");
    // L-sys is the ledger's system group, which this test does not seed itself. A user category
    // placed in it is not listed either.
    seed_category(db, "L", "L-sys", "odd", "User category in the system group");
    ASSERT_THAT(db.execute_batch("UPDATE categories SET is_hidden = 1 WHERE id = 'a3';"
                                 "UPDATE category_groups SET is_hidden = 1 WHERE id = 'g-hid';"
                                 "UPDATE categories SET is_system_category = 1 WHERE id = 's1';"),
                IsOk());
    // a3 ends at 40 - 50 = -10 and h1 at 25 - 10 = 15. No other listed category has amounts, so
    // the hidden totals and the month's totals come out the same.
    budget("L", "a3", 2024, 1, 40);
    budget("L", "h1", 2024, 1, 25);
    add_row("L", "cash", "a3", -50, "2024-01-10");
    add_row("L", "cash", "h1", -10, "2024-01-10");
    // These 70 are in none of January's listed figures, yet with a3's 10 they make the 80 carried
    // into February as overspending. The 5 of s1 are in neither.
    add_row("L", "cash", "odd", -70, "2024-01-10");
    add_row("L", "cash", "s1", -5, "2024-01-10");

    MonthSummary s = summary("L", 2024, 1);
    ASSERT_EQ(s.groups.size(), 3u);
    std::vector<std::string> order;
    std::map<std::string, std::vector<std::string>> categories_of;
    for (const GroupSummary& group : s.groups) {
        order.push_back(group.group_id);
        for (const CategoryBudgetSummary& category : group.categories) {
            categories_of[group.group_id].push_back(category.category_id);
        }
    }
    // Alpha and Beta tie on sort order, so either may come first; the hidden group has to be last.
    EXPECT_THAT(order, ::testing::AnyOf(ElementsAre("g-a", "g-b", "g-hid"),
                                        ElementsAre("g-b", "g-a", "g-hid")));
    // The map makes this check independent of the order of the groups. By sort order b2 lies
    // between a1 and a3, and still each category has to be gathered under its own group, in order.
    EXPECT_THAT(categories_of, ElementsAre(Pair("g-a", ElementsAre("a1", "a3")),
                                           Pair("g-b", ElementsAre("b2", "b4")),
                                           Pair("g-hid", ElementsAre("h1"))));

    const GroupSummary& hidden_group = s.groups[2];
    EXPECT_TRUE(hidden_group.is_hidden);
    EXPECT_FALSE(hidden_group.is_system);
    // The group's flag is not passed down: h1 itself stays unhidden, although the hidden totals
    // include it because of its group.
    EXPECT_FALSE(hidden_group.categories[0].is_hidden);
    for (const GroupSummary& group : s.groups) {
        if (group.group_id != "g-a") continue;
        EXPECT_FALSE(group.is_hidden);
        EXPECT_FALSE(group.categories[0].is_hidden);
        EXPECT_TRUE(group.categories[1].is_hidden);
        EXPECT_EQ(group.available_minor, -10);
    }
    // The values are count, budgeted, activity and available: two categories, 40 + 25 = 65, -50 -
    // 10 = -60 and -10 + 15 = 5.
    EXPECT_EQ(s.hidden_categories_summary, (HiddenCategoriesSummary{2, 65, -60, 5}));
    EXPECT_EQ(s.budgeted_minor, 65);
    EXPECT_EQ(s.activity_minor, -60);
    EXPECT_EQ(s.total_balance_minor, 5);
    // Only a3's shortage counts. The 15 left in h1 does not offset it here, as it does in the
    // balance of 5.
    EXPECT_EQ(s.overspent_minor, -10);
    EXPECT_EQ(s.total_outflows_minor, -60);

    // The carried overspending takes every non-system category, the unlisted one in the system
    // group too, but not the system category.
    EXPECT_EQ(summary("L", 2024, 2).overspent_last_month_minor, 80);
}

// A figure whose exact value leaves 64 bits is refused, never wrapped or saturated: a month's
// total of two largest budgets, a category's available past the largest amount, and the
// overspending carried from the smallest one.
TEST_F(MonthSummaryTest, FiguresBeyondSixtyFourBitsAreRefused) {
    qm::testing::seed_ledger(db, "L");
    qm::testing::seed_account(db, "L", "cash", "Checking");
    qm::testing::seed_group(db, "L", "g", "Group");
    qm::testing::seed_category(db, "L", "g", "a", "A", 1);
    qm::testing::seed_category(db, "L", "g", "b", "B", 2);
    qm::testing::seed_category(db, "L", "g", "c", "C", 3);
    budget("L", "a", 2024, 1, max64);
    add_row("L", "cash", "c", min64, "2024-01-10");
    // One largest budget, with the smallest amount spent elsewhere: every figure still fits.
    MonthSummary january = summary("L", 2024, 1);
    EXPECT_EQ(january.budgeted_minor, max64);
    // The group adds a's max64 and c's min64, which gives -1.
    EXPECT_EQ(january.groups[0].available_minor, -1);
    EXPECT_EQ(january.available_to_budget_minor, -max64);

    const auto refused =
        qm::testing::IsError(ErrorKind::Validation, "Budget available balance is out of range");
    struct Case {
        const char* name;
        std::string category;
        int64_t amount;
        bool is_budget;
        int32_t month;
    };
    // A second budget of max64 takes January's total out of range, and a single unit of activity
    // on top of a's budget does so within one category. The last case adds a row of 0, which
    // changes nothing: c already stands at min64, and February would have to show its size, max64
    // + 1.
    const Case cases[] = {
        {"month budgeted past the largest amount", "b", max64, true, 1},
        {"category available past the largest amount", "a", 1, false, 1},
        {"overspending carried from the smallest amount", "c", 0, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The savepoint lets the extra entry be undone, so each case starts from the same rows.
        ASSERT_THAT(db.execute_batch("SAVEPOINT extra"), IsOk());
        if (c.is_budget) {
            budget("L", c.category, 2024, 1, c.amount);
        } else {
            add_row("L", "cash", c.category, c.amount, "2024-01-11");
        }
        EXPECT_THAT(get_month_summary(db, "L", 2024, c.month), refused);
        EXPECT_THAT(get_month_summary_from_rows(db, "L", 2024, c.month), refused);
        // ROLLBACK TO undoes the entry but leaves the savepoint open, so RELEASE has to close it
        // before the next case opens one of the same name.
        ASSERT_THAT(db.execute_batch("ROLLBACK TO extra; RELEASE extra"), IsOk());
    }
    // With the extra entries gone, c's min64 alone still makes the carried overspending too large.
    EXPECT_THAT(calculate_cumulative_overspent(db, "L", 2024, 2), refused);
}

// Months at the ends of the 32-bit range have neighbours.
TEST_F(MonthSummaryTest, MonthsAtTheEndsOfTheRangeAreSummarized) {
    qm::testing::seed_ledger(db, "M");
    qm::testing::seed_account(db, "M", "m-cash", "Cash");
    qm::testing::seed_group(db, "M", "mg", "Group");
    qm::testing::seed_category(db, "M", "mg", "m1", "One", 1);
    budget("M", "m1", 2024, 1, 900);
    add_row("M", "m-cash", "m1", -700, "2024-01-10");
    struct Case {
        int32_t year;
        int32_t month;
        int64_t available;
    };
    // The one budget and its spending leave 900 - 700 = 200 for each month from January 2024 on,
    // and 0 before. Month numbers outside 1 to 12 are not refused: 0 and the smallest value lie
    // before January of their year, the largest value after December. The first two cases stand at
    // the very ends of the range, where the next or the previous year cannot be written in 32
    // bits.
    for (const Case& c : {Case{max32, 12, 200}, Case{min32, 1, 0}, Case{2024, max32, 200},
                          Case{2024, min32, 0}, Case{2024, 0, 0}, Case{max32, max32, 200}}) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month));
        MonthSummary s = summary("M", c.year, c.month);
        // Year and month come back as asked and are not turned into a calendar month.
        EXPECT_EQ(s.year, c.year);
        EXPECT_EQ(s.month, c.month);
        ASSERT_EQ(s.groups.size(), 1u);
        EXPECT_EQ(s.groups[0].available_minor, c.available);
        EXPECT_EQ(s,
                  get_month_summary_from_rows(db, "M", c.year, c.month).value_or(MonthSummary{}));
    }
}

// The database's SUM refuses an intermediate total beyond 64 bits even when the final one fits;
// only a figure whose own value does not fit is refused.
TEST_F(MonthSummaryTest, SumsFailOnlyWhenTheirValueLeavesSixtyFourBits) {
    qm::testing::seed_ledger(db, "L");
    qm::testing::seed_account(db, "L", "cash", "Checking");
    qm::testing::seed_group(db, "L", "g", "Group");
    qm::testing::seed_category(db, "L", "g", "a", "A", 1);
    // Added in this order, the rows reach max64 + 5 before the -10 brings the sum back to max64 -
    // 5.
    add_row("L", "cash", "a", max64, "2024-01-10");
    add_row("L", "cash", "a", 5, "2024-01-11");
    add_row("L", "cash", "a", -10, "2024-01-12");

    MonthSummary january = summary("L", 2024, 1);
    ASSERT_EQ(january.groups.size(), 1u);
    expect_category(january.groups[0], "a", {0, max64 - 5, max64 - 5});
    EXPECT_THAT(calculate_cumulative_overspent(db, "L", 2024, 2), ::testing::Optional(0));

    // The total is now max64 - 5 + 6 = max64 + 1. January fails by its own activity, and February,
    // which has no rows, by what it carries.
    add_row("L", "cash", "a", 6, "2024-01-13");
    for (int32_t month : {1, 2}) {
        SCOPED_TRACE(month);
        EXPECT_THAT(get_month_summary(db, "L", 2024, month),
                    qm::testing::IsError(ErrorKind::Validation,
                                         "Budget available balance is out of range"));
    }
    // The exact amount carried is positive, so nothing is overspent.
    EXPECT_THAT(calculate_cumulative_overspent(db, "L", 2024, 2), ::testing::Optional(0));
    // The month before the row still reads: its figures stop short of it.
    EXPECT_THAT(get_month_summary(db, "L", 2023, 12), IsOk());
}

// With the month sums current, a summary reads them by key alone: no transaction or budget row,
// a few entries per category with sums, however long its history.
TEST_F(MonthSummaryTest, ReadsOnlyTheMonthSumsByKey) {
    qm::testing::seed_ledger(db, "L");
    qm::testing::seed_account(db, "L", "cash", "Checking");
    qm::testing::seed_group(db, "L", "g", "Group");
    qm::testing::seed_category(db, "L", "g", "a", "A", 1);
    qm::testing::seed_category(db, "L", "g", "b", "B", 2);
    // Adds the months [first, last) from January 2020 on, then traces a summary.
    auto statements_after = [&](int first, int last) {
        for (int m = first; m < last; ++m) {
            const int year = 2020 + m / 12;
            const int month = m % 12 + 1;
            add_row(
                "L", "cash", m % 2 == 0 ? "a" : "b", -5,
                std::to_string(year) + (month < 10 ? "-0" : "-") + std::to_string(month) + "-10");
            budget("L", "a", year, month, 10);
        }
        // The first read after new rows also has to bring the month sums up to date. Doing one
        // here keeps that work out of the traced call.
        EXPECT_THAT(summary("L", 2024, 3), ::testing::Field(&MonthSummary::month, 3));
        return qm::testing::traced_statements(
            db, [&] { EXPECT_THAT(get_month_summary(db, "L", 2024, 3), IsOk()); });
    };
    // The second call adds 46 months to these two and ends with December 2023. A query for each
    // month, or for each stored sum, would make the longer history need more statements.
    const size_t short_history = statements_after(0, 2).size();
    const std::vector<std::string> long_history = statements_after(2, 48);
    EXPECT_EQ(long_history.size(), short_history);
    // The pending check, the month sums of every category, the categories.
    EXPECT_EQ(long_history.size(), 3u);

    // The number of statements does not show what they read, so the query plans are checked as
    // well: no line may name the transactions or budgets table.
    const std::vector<std::string> plan = qm::testing::plans_of(
        db, [&] { EXPECT_THAT(get_month_summary(db, "L", 2024, 3), IsOk()); });
    for (const std::string& line : plan) {
        SCOPED_TRACE(line);
        // The notes of pending changes are read whole (between writes there are none), and
        // so is the list of categories that the hops along the key build.
        if (line != "SCAN category_month_sums_pending" && line != "SCAN CONSTANT ROW" &&
            line != "SCAN hops") {
            EXPECT_THAT(line, ::testing::Not(StartsWith("SCAN")));
        }
        EXPECT_THAT(line, ::testing::Not(HasSubstr("transactions")));
        EXPECT_THAT(line, ::testing::Not(HasSubstr("budgets")));
    }
}

// The summary from the rows themselves seeks each category's rows through the category-leading
// transactions index, so its cost follows the ledger's rows and not rows × categories.
TEST_F(MonthSummaryTest, SummaryFromTheRowsUsesIndexes) {
    qm::testing::seed_ledger(db, "L");
    qm::testing::seed_group(db, "L", "g", "Group");
    qm::testing::seed_category(db, "L", "g", "c", "C");

    const std::vector<std::string> plan = qm::testing::plans_of(
        db, [&] { EXPECT_THAT(get_month_summary_from_rows(db, "L", 2024, 3), IsOk()); });
    // An empty plan would give the loop nothing to check, and the test would pass without proving
    // anything.
    ASSERT_FALSE(plan.empty());
    for (const std::string& line : plan) {
        SCOPED_TRACE(line);
        EXPECT_THAT(line, ::testing::Not(StartsWith("SCAN")));
        // A covering index holds every column the query needs, so the table's own rows are not
        // fetched. The two "=?" terms show that the search is narrowed by ledger and category
        // together, not by ledger alone.
        if (line.starts_with("SEARCH t ")) {
            EXPECT_THAT(line, HasSubstr("USING COVERING INDEX "
                                        "idx_txn_ledger_category_budget_date_amount "
                                        "(ledger_id=? AND category_id=?"));
        }
    }
}

}  // namespace
}  // namespace qm::domain::budgets::monthly_summary
