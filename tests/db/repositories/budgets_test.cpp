/*
 * Exercises the budget repository's functions against a real SQLite database, checking both the
 * rows they return and the rows they leave behind. The fixture seeds two ledgers with groups and
 * categories but no budgets, so each test plants its own months, either by raw SQL or through the
 * repository's upsert. Reads are then compared as whole rows or as short "category year-month"
 * keys. Failures are checked by error kind and exact message. The last test loads a large table
 * and inspects SQLite's query plans instead of the data.
 */
#include "db/repositories/budgets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "support/matchers.h"
#include "support/query_plan.h"
#include "support/test_db.h"

namespace qm::db::repositories::budgets {
namespace {

using qm::testing::IsError;
using qm::testing::IsOk;
using qm::testing::query_int;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using types::dto::BudgetDto;

// Written to both time columns by add_budget, so a whole-row comparison can predict them. It has
// 24 characters, the same length the tests expect of a generated timestamp.
constexpr const char* stamp = "2024-01-01T00:00:00.000Z";

// "category year-month", the keys of a listed row.
std::vector<std::string> keys(const std::vector<BudgetDto>& rows) {
    std::vector<std::string> out;
    for (const BudgetDto& row : rows) {
        // The month is not zero-padded, so January 2025 gives "C1 2025-1"; expected keys must be
        // written the same way.
        out.push_back(row.category_id + " " + std::to_string(row.year) + "-" +
                      std::to_string(row.month));
    }
    return out;
}

// Ledger L1 owns C1 and C2, and ledger L2 owns D1. Asking for C1 under L2 therefore names two
// existing rows that do not belong together, which the tests use to show that the ledger takes
// part in the filter.
class BudgetsRepo : public qm::testing::DbTest {
  protected:
    void SetUp() override {
        // Parents are inserted before children, ledgers then groups then categories, because
        // foreign keys are enforced on this connection and a child row without its parent would be
        // rejected.
        ASSERT_THAT(db.execute_batch(R"sql(
            INSERT INTO ledgers (id, name, created_at, updated_at)
                VALUES ('L1', 'One', 'x', 'x'), ('L2', 'Two', 'x', 'x');
            INSERT INTO category_groups (id, ledger_id, name, created_at, updated_at)
                VALUES ('G1', 'L1', 'G', 'x', 'x'), ('G2', 'L2', 'G', 'x', 'x');
            INSERT INTO categories (id, ledger_id, group_id, name, created_at, updated_at)
                VALUES ('C1', 'L1', 'G1', 'Rent', 'x', 'x'), ('C2', 'L1', 'G1', 'Food', 'x', 'x'),
                       ('D1', 'L2', 'G2', 'Rent', 'x', 'x');
        )sql"),
                    IsOk());
    }

    // The id is built by joining category, year and month, so C1 in March 2024 becomes "C120243".
    // The ledger is not part of it, so the same category and month cannot be added under two
    // ledgers if ids are to stay distinct. The available amount is computed in SQL as budgeted
    // plus activity. A failed insert ends only this helper; the calling test is marked failed but
    // carries on.
    void add_budget(const std::string& ledger, const std::string& category, int year, int month,
                    int64_t budgeted = 0, int64_t activity = 0) {
        ASSERT_THAT(db.execute("INSERT INTO budgets (id, ledger_id, category_id, year, month, "
                               "budgeted_minor, activity_minor, available_minor, created_at, "
                               "updated_at) VALUES (?2 || ?3 || ?4, ?1, ?2, ?3, ?4, ?5, ?6, ?5 + "
                               "?6, ?7, ?7)",
                               ledger, category, year, month, budgeted, activity, stamp),
                    IsOk());
    }
};

// Asking for a month with no row builds a default in memory and must not insert it, hence the
// count of zero. Because nothing is stored, a second call for the same month cannot find the first
// result and yields a different id. Callers that need a stable id have to upsert the row.
TEST_F(BudgetsRepo, MissingMonthGivesAnUnsavedZeroRowWithAFreshId) {
    QM_ASSERT_OK_AND_ASSIGN(BudgetDto first, get_or_default(db, "L1", "C1", 2024, 3));
    EXPECT_EQ(first.id.size(), 36u);
    EXPECT_EQ(first.ledger_id, "L1");
    EXPECT_EQ(first.category_id, "C1");
    EXPECT_EQ(first.year, 2024);
    EXPECT_EQ(first.month, 3);
    EXPECT_EQ(first.budgeted_minor, 0);
    EXPECT_EQ(first.activity_minor, 0);
    EXPECT_EQ(first.available_minor, 0);
    EXPECT_EQ(first.created_at.size(), 24u);
    EXPECT_EQ(first.created_at, first.updated_at);
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM budgets"), 0);

    QM_ASSERT_OK_AND_ASSIGN(BudgetDto second, get_or_default(db, "L1", "C1", 2024, 3));
    EXPECT_NE(first.id, second.id);
}

// The April row is a decoy that differs from the wanted one in month and amounts. The expected
// available amount follows from the helper's sum: 500 + (-120) = 380.
TEST_F(BudgetsRepo, StoredMonthIsReadWhole) {
    add_budget("L1", "C1", 2024, 3, 500, -120);
    add_budget("L1", "C1", 2024, 4, 9);
    QM_ASSERT_OK_AND_ASSIGN(BudgetDto row, get_or_default(db, "L1", "C1", 2024, 3));
    EXPECT_EQ(row, (BudgetDto{.id = "C120243",
                              .ledger_id = "L1",
                              .category_id = "C1",
                              .year = 2024,
                              .month = 3,
                              .budgeted_minor = 500,
                              .activity_minor = -120,
                              .available_minor = 380,
                              .created_at = stamp,
                              .updated_at = stamp}));
}

// The second upsert has a different id but the same ledger, category, year and month. One row
// remaining shows that the match is made on those keys and not on the id. The stored row takes the
// new amounts and update time but keeps the id and creation time of the first save.
TEST_F(BudgetsRepo, UpsertKeepsTheFirstIdAndCreationTime) {
    QM_ASSERT_OK_AND_ASSIGN(BudgetDto zero, get_or_default(db, "L1", "C1", 2024, 3));
    ASSERT_THAT(upsert(db, zero), IsOk());

    BudgetDto later{.id = "another-id",
                    .ledger_id = "L1",
                    .category_id = "C1",
                    .year = 2024,
                    .month = 3,
                    .budgeted_minor = 700,
                    .activity_minor = -50,
                    .available_minor = 650,
                    .created_at = "2031-01-01T00:00:00.000Z",
                    .updated_at = "2031-02-02T00:00:00.000Z"};
    ASSERT_THAT(upsert(db, later), IsOk());

    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM budgets"), 1);
    QM_ASSERT_OK_AND_ASSIGN(BudgetDto stored, get_or_default(db, "L1", "C1", 2024, 3));
    BudgetDto expected = later;
    expected.id = zero.id;
    expected.created_at = zero.created_at;
    EXPECT_EQ(stored, expected);
}

// The computed copy also changes the budgeted amount and creation time, so a statement that wrote
// too many columns would show up in the comparison. The amounts agree with the stored budget: 700
// - 50 = 650.
TEST_F(BudgetsRepo, ComputedUpdateWritesOnlyActivityAvailableAndTime) {
    QM_ASSERT_OK_AND_ASSIGN(BudgetDto row, get_or_default(db, "L1", "C1", 2024, 3));
    row.budgeted_minor = 700;
    ASSERT_THAT(upsert(db, row), IsOk());

    BudgetDto computed = row;
    computed.budgeted_minor = 1;  // not written
    computed.created_at = "2031-01-01T00:00:00.000Z";
    computed.activity_minor = -50;
    computed.available_minor = 650;
    computed.updated_at = "2031-02-02T00:00:00.000Z";
    ASSERT_THAT(update_computed(db, computed), IsOk());

    QM_ASSERT_OK_AND_ASSIGN(BudgetDto stored, get_or_default(db, "L1", "C1", 2024, 3));
    BudgetDto expected = row;
    expected.activity_minor = -50;
    expected.available_minor = 650;
    expected.updated_at = "2031-02-02T00:00:00.000Z";
    EXPECT_EQ(stored, expected);

    // Ledger, category and month still point at the stored row here, so NotFound proves that this
    // update looks up by id alone, unlike upsert.
    computed.id = "nope";
    EXPECT_THAT(update_computed(db, computed),
                IsError(ErrorKind::NotFound, "Budget not found: nope"));
}

// Ledger L1 exists, so the category is the reference that fails. SQLite's own message is passed
// through as a storage error and is not turned into NotFound.
TEST_F(BudgetsRepo, UpsertOfAnUnknownCategoryIsAStorageError) {
    BudgetDto row;
    row.id = "b";
    row.ledger_id = "L1";
    row.category_id = "nope";
    row.year = 2024;
    row.month = 1;
    EXPECT_THAT(upsert(db, row), IsError(ErrorKind::StorageError, "FOREIGN KEY constraint failed"));
}

// Months are added out of order so that insertion order cannot satisfy the expectations. January
// 2025 must follow December 2024 although its month number is smaller, and the C2 row must never
// appear.
TEST_F(BudgetsRepo, CategoryListsRunByYearThenMonth) {
    add_budget("L1", "C1", 2025, 1);
    add_budget("L1", "C1", 2024, 10);
    add_budget("L1", "C1", 2024, 12);
    add_budget("L1", "C1", 2024, 11);
    add_budget("L1", "C2", 2024, 11);

    QM_ASSERT_OK_AND_ASSIGN(auto from, list_for_category_from_month(db, "L1", "C1", 2024, 11));
    EXPECT_THAT(keys(from), ElementsAre("C1 2024-11", "C1 2024-12", "C1 2025-1"));
    // Both bounds are inclusive: November and December come back, while October 2024 and January
    // 2025 fall just outside.
    QM_ASSERT_OK_AND_ASSIGN(auto between,
                            list_for_category_between(db, "L1", "C1", 2024, 11, 2024, 12));
    EXPECT_THAT(keys(between), ElementsAre("C1 2024-11", "C1 2024-12"));
    // Year and month have to be compared as a pair. Testing the month on its own against 12 to 1
    // would be an empty range and return nothing.
    QM_ASSERT_OK_AND_ASSIGN(auto across_years,
                            list_for_category_between(db, "L1", "C1", 2024, 12, 2025, 1));
    EXPECT_THAT(keys(across_years), ElementsAre("C1 2024-12", "C1 2025-1"));
    QM_ASSERT_OK_AND_ASSIGN(auto all, list_for_category(db, "L1", "C1"));
    EXPECT_THAT(keys(all), ElementsAre("C1 2024-10", "C1 2024-11", "C1 2024-12", "C1 2025-1"));
    QM_ASSERT_OK_AND_ASSIGN(auto none, list_for_category(db, "L2", "C1"));
    EXPECT_TRUE(none.empty());
}

// The other rows miss by month, by year and by ledger, so dropping any one of those conditions
// would add a key. The order of rows within a month is deliberately not asserted.
TEST_F(BudgetsRepo, MonthListHoldsEveryCategoryOfTheLedger) {
    add_budget("L1", "C1", 2024, 5);
    add_budget("L1", "C2", 2024, 5);
    add_budget("L1", "C1", 2024, 6);
    add_budget("L1", "C1", 2023, 5);
    add_budget("L2", "D1", 2024, 5);

    QM_ASSERT_OK_AND_ASSIGN(auto rows, list_for_month(db, "L1", 2024, 5));
    EXPECT_THAT(keys(rows), UnorderedElementsAre("C1 2024-5", "C2 2024-5"));
}

// A month counts when its budgeted amount is not zero, whatever the sign: 500 and -20 count, while
// the month with only -900 of activity does not. The fallback of -1 makes an error differ from any
// real count.
TEST_F(BudgetsRepo, AssignmentsCountOnlyBudgetedMonths) {
    add_budget("L1", "C1", 2024, 1, 500);
    add_budget("L1", "C1", 2024, 2, -20);
    add_budget("L1", "C1", 2024, 3, 0, -900);
    add_budget("L1", "C2", 2024, 1, 100);
    EXPECT_EQ(count_budget_assignments(db, "L1", "C1").value_or(-1), 2);
    EXPECT_EQ(count_budget_assignments(db, "L2", "C1").value_or(-1), 0);
}

TEST_F(BudgetsRepo, UnreadableColumnsAreStorageErrors) {
    add_budget("L1", "C1", 2024, 1, 500);
    add_budget("L1", "C1", 2024, 2, 500);
    // The fraction cannot be held as an integer, so SQLite keeps it as a Real and the typed read
    // has to refuse it. January stays readable, yet the category list must fail as a whole and not
    // return a partial result.
    ASSERT_THAT(db.execute_batch("UPDATE budgets SET budgeted_minor = 2.5 WHERE month = 2"),
                IsOk());
    const char* message = "Invalid column type Real at index: 5, name: budgeted_minor";
    EXPECT_THAT(get_or_default(db, "L1", "C1", 2024, 2), IsError(ErrorKind::StorageError, message));
    EXPECT_THAT(list_for_category(db, "L1", "C1"), IsError(ErrorKind::StorageError, message));

    // February is deleted first so that its bad amount cannot be the error reported. Starting the
    // range at year 2000 lets the 2024 row qualify by its year, whatever the text month compares
    // as.
    ASSERT_THAT(db.execute_batch("DELETE FROM budgets WHERE month = 2;"
                                 "UPDATE budgets SET month = 'Jan' WHERE month = 1"),
                IsOk());
    EXPECT_THAT(
        list_for_category_from_month(db, "L1", "C1", 2000, 1),
        IsError(ErrorKind::StorageError, "Invalid column type Text at index: 4, name: month"));
}

TEST_F(BudgetsRepo, MonthReadsUseAnIndex) {
    // One transaction around the whole load avoids a separate commit for each of the 10,000
    // inserts.
    QM_ASSERT_OK_AND_ASSIGN(auto txn, Transaction::begin(db));
    QM_ASSERT_OK_AND_ASSIGN(auto insert,
                            db.prepare("INSERT INTO budgets (id, ledger_id, category_id, year, "
                                       "month, created_at, updated_at) "
                                       "VALUES (?1, 'L1', ?2, ?3, ?4, 'x', 'x')"));
    // Each pair of i values fills one month for C1 and C2, so 24 rows make a year. For example, i
    // = 2410 and 2411 both give year 2100, month 6. The last i, 9999, lands in August 2416, so C1
    // from January 2400 has 16 full years plus 8 months: 16 * 12 + 8 = 200 rows.
    for (int i = 0; i < 10'000; ++i) {
        // SQLite does not accept new bindings on a statement that has been stepped until it is
        // reset, so this must come before bind_all.
        insert.reset();
        insert.bind_all("B" + std::to_string(i), i % 2 == 0 ? "C1" : "C2", 2000 + i / 24,
                        (i / 2) % 12 + 1);
        ASSERT_THAT(insert.run(), IsOk());
    }
    ASSERT_THAT(txn.commit(), IsOk());

    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"from month",
         [&] {
             auto rows = list_for_category_from_month(db, "L1", "C1", 2400, 1);
             ASSERT_THAT(rows, IsOk());
             EXPECT_EQ(rows->size(), 200u);
         }},
        {"one month",
         [&] {
             auto rows = list_for_month(db, "L1", 2100, 6);
             ASSERT_THAT(rows, IsOk());
             EXPECT_EQ(rows->size(), 2u);
         }},
        {"one row", [&] { EXPECT_THAT(get_or_default(db, "L1", "C2", 2100, 6), IsOk()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> plan = qm::testing::plans_of(db, c.call);
        SCOPED_TRACE(::testing::PrintToString(plan));
        // A single plan line means one table lookup and no extra step, such as a temporary B-tree
        // for sorting. The prefix check then rules out a full scan.
        ASSERT_EQ(plan.size(), 1u);
        EXPECT_TRUE(plan[0].starts_with("SEARCH budgets USING INDEX"));
    }
}

}  // namespace
}  // namespace qm::db::repositories::budgets
