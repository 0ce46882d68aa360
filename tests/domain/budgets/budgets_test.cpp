/*
 * Checks how a category's stored activity and available amounts follow from its transactions and
 * budgeted amounts, and how setting or copying a budget updates them. The tests insert rows with
 * plain SQL, call the domain functions and read the stored row back as an "activity/available"
 * text. A month's available is what the month before left, or 0 if that was negative, plus the
 * budgeted amount and the signed activity, so expected numbers can be traced by hand from month to
 * month.
 */
#include "domain/budgets/budgets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "db/month_sums.h"
#include "db/repositories/budgets.h"
#include "support/matchers.h"
#include "support/query_plan.h"
#include "support/seed.h"
#include "support/test_db.h"

namespace qm::domain::budgets {
namespace {

using qm::testing::IsError;
using qm::testing::IsOk;
using qm::testing::query_int;
using qm::testing::query_text;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using types::dto::BudgetDto;

using qm::testing::max_minor;
// Test rows are inserted with this stamp, so an updated_at that differs from it shows that the
// code under test rewrote the row.
constexpr const char* old_stamp = "2020-01-01T00:00:00.000Z";

class Budgets : public qm::testing::DbTest {
  protected:
    void SetUp() override {
        qm::testing::seed_ledger(db, "L");
        qm::testing::seed_ledger(db, "M", "Other");
        qm::testing::seed_group(db, "L", "G", "Bills");
        qm::testing::seed_category(db, "L", "G", "food", "Food");
        qm::testing::seed_category(db, "L", "G", "rent", "Rent", 2);
        qm::testing::seed_group(db, "M", "GM", "Bills");
        qm::testing::seed_category(db, "M", "GM", "m-food", "Food");
        qm::testing::seed_account(db, "L", "A", "Checking");
        qm::testing::seed_account(db, "M", "MA", "Checking");
    }

    // The id is composed, as in "food-2024-1", so a second row for the same category and month
    // would repeat it. Activity and available start at 0, so another stored value must come from a
    // recalculation.
    void add_budget(const std::string& category, int year, int month, int64_t budgeted,
                    const std::string& ledger = "L") {
        ASSERT_THAT(db.execute("INSERT INTO budgets (id, ledger_id, category_id, year, month, "
                               "budgeted_minor, activity_minor, available_minor, created_at, "
                               "updated_at) VALUES (?2 || '-' || ?3 || '-' || ?4, ?1, ?2, ?3, "
                               "?4, ?5, 0, 0, ?6, ?6)",
                               ledger, category, year, month, budgeted, old_stamp),
                    IsOk());
    }

    // The amount is stored as given, so spending has to be passed as a negative number. A row for
    // ledger M also needs that ledger's account, because the default one belongs to L.
    void add_spending(const std::string& category, const std::string& date, int64_t amount,
                      bool budget_impact = true, const std::string& ledger = "L",
                      const std::string& account = "A") {
        static int serial = 0;
        ASSERT_THAT(db.execute("INSERT INTO transactions (id, ledger_id, account_id, category_id, "
                               "payee, amount_minor, date, budget_impact, created_at, updated_at) "
                               "VALUES (?1, ?2, ?3, ?4, 'Shop', ?5, ?6, ?7, ?8, ?8)",
                               "t" + std::to_string(++serial), ledger, account, category, amount,
                               date, budget_impact, old_stamp),
                    IsOk());
    }

    // "activity/available" of the stored row.
    std::string stored(const std::string& category, int year, int month) {
        return query_text(db,
                          "SELECT activity_minor || '/' || available_minor FROM budgets "
                          "WHERE category_id = '" +
                              category + "' AND year = " + std::to_string(year) +
                              " AND month = " + std::to_string(month));
    }

    // Wraps recalculate_from in a transaction. An error returns before the commit, so tx goes out
    // of scope uncommitted, and the overflow test can expect the stored values unchanged.
    Result<void> recalculate_in_transaction(const std::string& category, int year, int month) {
        QM_TRY_ASSIGN(auto tx, db::Transaction::begin(db));
        QM_TRY(recalculate_from(db, "L", category, year, month));
        return tx.commit();
    }
};

// January leaves 100, February's spending takes that to 70 although February has no budget row,
// and March adds its own 50: 120.
TEST_F(Budgets, ActivityOfAMonthWithoutARowCarriesIntoLaterRows) {
    add_budget("food", 2024, 1, 100);
    add_budget("food", 2024, 3, 50);
    add_spending("food", "2024-02-14", -30);

    ASSERT_THAT(recalculate_in_transaction("food", 2024, 1), IsOk());
    EXPECT_EQ(stored("food", 2024, 1), "0/100");
    EXPECT_EQ(stored("food", 2024, 3), "0/120");

    // With every stored available set to 0, a start at March must still give 120, so the carry has
    // to be worked out from budgeted amounts and transactions, not read from January's row.
    // January's "0/0" then shows that earlier rows are left alone.
    ASSERT_THAT(db.execute("UPDATE budgets SET available_minor = 0"), IsOk());
    ASSERT_THAT(recalculate_in_transaction("food", 2024, 3), IsOk());
    EXPECT_EQ(stored("food", 2024, 3), "0/120");
    EXPECT_EQ(stored("food", 2024, 1), "0/0");
}

// Only money carries: a category overspent at the end of a month starts the next one at 0 (the
// overspending comes off that month's Available to Budget instead), also across months without
// a row, and then carries what it holds again.
TEST_F(Budgets, OverspendingIsNotCarriedIntoTheNextMonth) {
    // The balance runs: January -50, cut to 0; February 0 + 20 = 20; April still 20; May 20 - 35 =
    // -15, cut to 0; July 0 + 10 = 10. January and May have no budget row, so the cut must also
    // happen in months with transactions alone.
    add_spending("food", "2024-01-20", -50);
    add_budget("food", 2024, 2, 20);
    add_budget("food", 2024, 4, 0);
    add_spending("food", "2024-05-02", -35);
    add_budget("food", 2024, 7, 10);
    ASSERT_THAT(recalculate_in_transaction("food", 2024, 1), IsOk());
    EXPECT_EQ(stored("food", 2024, 2), "0/20");
    EXPECT_EQ(stored("food", 2024, 4), "0/20");
    EXPECT_EQ(stored("food", 2024, 7), "0/10");
    struct Case {
        int month;
        int64_t carried;
    };
    // The month is the one being entered. Month 5 still receives 20 because May's own spending
    // comes after the carry; month 6 receives 0.
    for (const Case& c :
         {Case{1, 0}, Case{2, 0}, Case{3, 20}, Case{5, 20}, Case{6, 0}, Case{7, 0}, Case{8, 10}}) {
        SCOPED_TRACE(c.month);
        EXPECT_THAT(calculate_previous_available(db, "L", "food", 2024, c.month),
                    ::testing::Optional(c.carried));
    }
}

// December ends where the next January begins, also in the last year a date can have (a plain
// "10000-01-01" would sort before December 9999's own days), and budgets may follow it.
TEST_F(Budgets, MonthsRunFromTheirFirstDayToTheNextMonthsFirstDay) {
    for (int year : {2024, 9999}) {
        SCOPED_TRACE(year);
        // Both passes use the same category, so the first year's rows would otherwise be history
        // for the second.
        ASSERT_THAT(db.execute_batch("DELETE FROM budgets; DELETE FROM transactions;"), IsOk());
        const std::string y = std::to_string(year);
        add_budget("food", year, 11, 0);
        add_budget("food", year, 12, 0);
        add_budget("food", year + 1, 1, 0);
        add_spending("food", y + "-11-30", -1);
        add_spending("food", y + "-12-01", -10);
        add_spending("food", y + "-12-31", -100);
        // Dates end with year 9999, so the January after it has a budget row but no activity.
        if (year < 9999) add_spending("food", std::to_string(year + 1) + "-01-01", -1000);
        // Neither rows without budget impact nor another ledger's rows count.
        add_spending("food", y + "-12-15", -5000, false);
        add_spending("m-food", y + "-12-15", -7000, true, "M", "MA");

        ASSERT_THAT(recalculate_in_transaction("food", year, 11), IsOk());
        const int64_t january = year < 9999 ? -1000 : 0;
        // Each month's overspending stays in its month.
        EXPECT_EQ(stored("food", year, 11), "-1/-1");
        // Both edge days belong to December: -10 - 100 = -110.
        EXPECT_EQ(stored("food", year, 12), "-110/-110");
        EXPECT_EQ(stored("food", year + 1, 1),
                  std::to_string(january) + "/" + std::to_string(january));
        QM_ASSERT_OK_AND_ASSIGN(int64_t carried,
                                calculate_previous_available(db, "L", "food", year + 1, 1));
        EXPECT_EQ(carried, 0);
        // Nothing is carried in, so the new amount meets only January's own activity: 5 - 1000 =
        // -995 in 2025, and 5 in year 10000.
        QM_ASSERT_OK_AND_ASSIGN(BudgetDto next, set_budget_amount(db, "L", "food", year + 1, 1, 5));
        EXPECT_EQ(next.available_minor, 5 + january);
    }
}

TEST_F(Budgets, RewritesEveryRowFromTheStartMonthAndNoEarlierOne) {
    add_budget("food", 2024, 1, 10);
    add_budget("food", 2024, 2, 10);
    add_budget("food", 2024, 3, 10);
    // This run already stores the right amounts, 10, 20 and 30. The next one therefore changes no
    // amount, and only updated_at can show which rows it wrote.
    ASSERT_THAT(recalculate_in_transaction("food", 2024, 1), IsOk());
    ASSERT_THAT(db.execute("UPDATE budgets SET updated_at = ?1", old_stamp), IsOk());

    ASSERT_THAT(recalculate_in_transaction("food", 2024, 2), IsOk());
    EXPECT_EQ(query_text(db, "SELECT updated_at FROM budgets WHERE month = 1"), old_stamp);
    EXPECT_NE(query_text(db, "SELECT updated_at FROM budgets WHERE month = 2"), old_stamp);
    EXPECT_EQ(query_text(db, "SELECT updated_at FROM budgets WHERE month = 2"),
              query_text(db, "SELECT updated_at FROM budgets WHERE month = 3"));
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM budgets"), 3);
}

// January 2000 to December 2030 is 372 months with just two budget rows, so a query per month
// would go far past the limit of 10 statements.
TEST_F(Budgets, LongGapsCostOneQueryPerStoredRowAndUseIndexes) {
    add_budget("food", 2000, 1, 10);
    add_budget("food", 2030, 12, 10);
    add_spending("food", "2015-06-01", -3);
    // The month sums of the rows just written are brought up to date first; the count is of
    // the recalculation itself.
    ASSERT_THAT(db::month_sums::refresh(db), IsOk());

    std::vector<std::string> statements = qm::testing::traced_statements(
        db, [&] { ASSERT_THAT(recalculate_in_transaction("food", 2000, 1), IsOk()); });
    EXPECT_LE(statements.size(), 10u);
    // 10 - 3 + 10 = 17: the spending of 2015 lies in the gap between the two rows and still
    // counts.
    EXPECT_EQ(stored("food", 2030, 12), "0/17");

    // Only the notes of pending changes are read whole: between writes there are none.
    for (const std::string& line : qm::testing::plans_of(
             db, [&] { ASSERT_THAT(recalculate_in_transaction("food", 2000, 1), IsOk()); })) {
        if (line != "SCAN category_month_sums_pending") {
            EXPECT_THAT(line, Not(HasSubstr("SCAN")));
        }
    }
}

// January alone fits, but February would hold the largest amount plus 1. The carry into March adds
// up the same two months and so fails in the same way.
TEST_F(Budgets, OverflowFailsWithoutWrapping) {
    add_budget("food", 2024, 1, max_minor);
    add_budget("food", 2024, 2, 1);
    EXPECT_THAT(recalculate_in_transaction("food", 2024, 1),
                IsError(ErrorKind::Validation, "Budget available balance is out of range"));
    EXPECT_THAT(calculate_previous_available(db, "L", "food", 2024, 3),
                IsError(ErrorKind::Validation, "Budget available balance is out of range"));
    // January's new value would have fitted, yet it is not stored either: a failed run leaves none
    // of its work behind.
    EXPECT_EQ(stored("food", 2024, 1), "0/0");
}

TEST_F(Budgets, SetBudgetAmountRefusesBadMonthsAndCategoriesWritingNothing) {
    struct Case {
        const char* name;
        std::string category;
        int year;
        int month;
        ErrorKind kind;
        std::string message;
    };
    // The first case is wrong in both month and year and expects the month message, which fixes
    // the order of the checks. The last two tell an unknown category from one that exists in
    // another ledger.
    const Case cases[] = {
        {"month before year", "food", 1999, 0, ErrorKind::Validation,
         "Month must be between 1 and 12"},
        {"month 13", "food", 2024, 13, ErrorKind::Validation, "Month must be between 1 and 12"},
        {"year 1999", "food", 1999, 5, ErrorKind::Validation, "Year must be 2000 or later"},
        {"missing category", "nope", 2024, 5, ErrorKind::NotFound, "Category not found: nope"},
        {"other ledger", "m-food", 2024, 5, ErrorKind::Validation,
         "Category does not belong to this ledger"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(set_budget_amount(db, "L", c.category, c.year, c.month, 100),
                    IsError(c.kind, c.message));
    }
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM budgets"), 0);
}

TEST_F(Budgets, SetBudgetAmountCreatesOrKeepsTheRowAndRecomputesLaterMonths) {
    add_spending("food", "2024-05-03", -40);
    add_budget("food", 2024, 7, 5);

    // May is left with 100 - 40 = 60, and July, the next stored row, becomes 60 + 5 = 65 in the
    // same call.
    QM_ASSERT_OK_AND_ASSIGN(BudgetDto created, set_budget_amount(db, "L", "food", 2024, 5, 100));
    EXPECT_EQ(created.id.size(), 36u);
    EXPECT_EQ(created.budgeted_minor, 100);
    EXPECT_EQ(created.activity_minor, -40);
    EXPECT_EQ(created.available_minor, 60);
    EXPECT_EQ(stored("food", 2024, 7), "0/65");

    // An amount of 0 updates the row and does not delete it, so its id and creation time survive.
    // May falls to -40, nothing is carried, and July is back to its own 5.
    QM_ASSERT_OK_AND_ASSIGN(BudgetDto zeroed, set_budget_amount(db, "L", "food", 2024, 5, 0));
    EXPECT_EQ(zeroed.id, created.id);
    EXPECT_EQ(zeroed.created_at, created.created_at);
    EXPECT_EQ(zeroed.budgeted_minor, 0);
    EXPECT_EQ(zeroed.available_minor, -40);
    EXPECT_EQ(stored("food", 2024, 7), "0/5");
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM budgets"), 2);
}

TEST_F(Budgets, SetBudgetAmountThatOverflowsLeavesNothingStored) {
    // May's 1 is valid by itself, but June would then hold the largest amount plus 1. That later
    // failure must also undo the new May row, so the count stays at 1.
    add_budget("food", 2024, 6, max_minor);
    EXPECT_THAT(set_budget_amount(db, "L", "food", 2024, 5, 1),
                IsError(ErrorKind::Validation, "Budget available balance is out of range"));
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM budgets"), 1);
    EXPECT_EQ(stored("food", 2024, 6), "0/0");
}

// January 2025 has to copy from December 2024. Rent's December amount is 0, so it is skipped and
// must not replace the 900 already set for January.
TEST_F(Budgets, CopyFromPreviousMonthCopiesNonZeroAmountsAcrossTheYear) {
    add_budget("food", 2024, 12, 250);
    add_budget("rent", 2024, 12, 0);
    add_budget("rent", 2025, 1, 900);
    add_budget("food", 2024, 11, 7);

    QM_ASSERT_OK_AND_ASSIGN(auto copied, copy_from_previous_month(db, "L", 2025, 1));
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0].category_id, "food");
    EXPECT_EQ(copied[0].year, 2025);
    EXPECT_EQ(copied[0].month, 1);
    EXPECT_EQ(copied[0].budgeted_minor, 250);
    // Food carries 7 + 250 = 257 out of 2024 and adds the copied 250.
    EXPECT_EQ(copied[0].available_minor, 507);
    EXPECT_EQ(query_int(db,
                        "SELECT budgeted_minor FROM budgets WHERE category_id = 'rent' AND "
                        "year = 2025"),
              900);
}

TEST_F(Budgets, CopyWithNothingToCopyWritesNothingWhateverTheMonth) {
    add_budget("food", 2024, 4, 0);
    // April's one amount is 0, so May finds nothing to copy. Months that setting a budget would
    // refuse give an empty result here and no error. The smallest 32-bit values check that
    // stepping back a month or a year does not overflow.
    const std::pair<int32_t, int32_t> months[] = {{2024, 5},
                                                  {1999, 13},
                                                  {std::numeric_limits<int32_t>::min(), 1},
                                                  {2024, 0},
                                                  {2024, std::numeric_limits<int32_t>::min()}};
    for (const auto& [year, month] : months) {
        SCOPED_TRACE(std::to_string(year) + "-" + std::to_string(month));
        QM_ASSERT_OK_AND_ASSIGN(auto copied, copy_from_previous_month(db, "L", year, month));
        EXPECT_THAT(copied, IsEmpty());
    }
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM budgets"), 1);
}

TEST_F(Budgets, CopyKeepsTheCategoriesCopiedBeforeAFailure) {
    add_budget("food", 2024, 4, 30);
    // Rent's carried amount plus the copied one leaves 64 bits.
    add_budget("rent", 2024, 4, max_minor);

    // Food is copied before Rent fails, and the partial form returns both the finished copies and
    // the error that ended the run.
    CopyOutcome outcome = copy_from_previous_month_partial(db, "L", 2024, 5);
    ASSERT_EQ(outcome.copied.size(), 1u);
    EXPECT_EQ(outcome.copied[0].category_id, "food");
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->message, "Budget available balance is out of range");

    // The plain form reports the error alone, although Food's copy stays stored. Copying over that
    // row again leaves a count of 1: Food is updated in place, and Rent's May row is not kept.
    EXPECT_THAT(copy_from_previous_month(db, "L", 2024, 5),
                IsError(ErrorKind::Validation, "Budget available balance is out of range"));
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM budgets WHERE year = 2024 AND month = 5"), 1);
}

}  // namespace
}  // namespace qm::domain::budgets
