/*
 * Checks the recomputation of an account's running balances, which walks its rows in order, adds
 * up the amounts and returns the rows whose stored balance it had to rewrite. Rows are inserted by
 * SQL with chosen stored balances, so a wrong value left in place shows that a row was not
 * touched.
 */
#include "domain/transactions/running_balances.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "support/matchers.h"
#include "support/seed.h"
#include "support/test_db.h"

namespace qm::domain::transactions::running_balances {
namespace {

using qm::testing::IsError;
using qm::testing::IsOk;
using qm::testing::query_int;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using qm::testing::max_minor;

class RunningBalances : public qm::testing::DbTest {
  protected:
    void SetUp() override {
        qm::testing::seed_ledger(db, "L");
        qm::testing::seed_account(db, "L", "A", "Checking");
        qm::testing::seed_account(db, "L", "B", "Savings");
    }

    // Writes stored_balance as given, without computing it; the default 0 is usually wrong and so
    // gets rewritten. The created_at argument matters because it orders rows of one date.
    void add_row(const std::string& id, const std::string& date, const std::string& created_at,
                 int64_t amount, int64_t stored_balance = 0, const std::string& account = "A") {
        ASSERT_THAT(db.execute("INSERT INTO transactions (id, ledger_id, account_id, payee, "
                               "amount_minor, date, running_balance_minor, created_at, "
                               "updated_at) VALUES (?1, 'L', ?6, 'Shop', ?2, ?3, ?4, ?5, ?5)",
                               id, amount, date, stored_balance, created_at, account),
                    IsOk());
    }

    int64_t balance(const std::string& id) {
        return query_int(db,
                         "SELECT running_balance_minor FROM transactions WHERE id = '" + id + "'");
    }
};

TEST_F(RunningBalances, WalksByDateThenCreatedAtThenIdAndRewritesOnlyChangedRows) {
    // Inserted out of order: the walk must not follow insertion or id order alone.
    add_row("z", "2024-03-01", "2024-01-01T00:00:00.000Z", 1000);
    // On 2024-03-05 created_at puts b before c, and the id breaks the tie between d and e. The
    // totals run 1000, 990, 989, 789, 689 and 694.
    add_row("c", "2024-03-05", "2024-01-01T00:00:02.000Z", -1);
    add_row("b", "2024-03-05", "2024-01-01T00:00:01.000Z", -10);
    add_row("e", "2024-03-05", "2024-01-01T00:00:03.000Z", -100);
    add_row("d", "2024-03-05", "2024-01-01T00:00:03.000Z", -200, 789);
    add_row("a", "2024-03-09", "2024-01-01T00:00:00.000Z", 5);
    add_row("other", "2024-01-01", "2024-01-01T00:00:00.000Z", 7, 0, "B");

    QM_ASSERT_OK_AND_ASSIGN(auto rewritten, recalculate(db, "A", std::nullopt));
    // "d" sorts before "e" on the shared date and created_at, and already held its 789.
    EXPECT_THAT(rewritten, ElementsAre(RewrittenBalance{"z", 1000}, RewrittenBalance{"b", 990},
                                       RewrittenBalance{"c", 989}, RewrittenBalance{"e", 689},
                                       RewrittenBalance{"a", 694}));
    EXPECT_EQ(balance("d"), 789);
    // The correct figure would be 7, so the 0 shows that another account's row is left alone.
    EXPECT_EQ(balance("other"), 0);

    // A second run finds the stored balances correct and reports nothing.
    QM_ASSERT_OK_AND_ASSIGN(auto again, recalculate(db, "A", std::nullopt));
    EXPECT_THAT(again, IsEmpty());
}

TEST_F(RunningBalances, FromADateStartsFromTheAmountsBeforeItAndLeavesEarlierRowsAlone) {
    // The stored 12345 is wrong on purpose. The starting total is summed from amounts, giving 100
    // and then 120 for r2; reading the stored balance would give 12365.
    add_row("r1", "2024-01-10", "2024-01-01T00:00:00.000Z", 100, 12345);
    add_row("r2", "2024-02-10", "2024-01-01T00:00:00.000Z", 20);
    add_row("r3", "2024-03-10", "2024-01-01T00:00:00.000Z", 3);

    QM_ASSERT_OK_AND_ASSIGN(auto rewritten, recalculate(db, "A", "2024-02-01"));
    EXPECT_THAT(rewritten, ElementsAre(RewrittenBalance{"r2", 120}, RewrittenBalance{"r3", 123}));
    EXPECT_EQ(balance("r1"), 12345);

    // An empty range is a success with an empty list, both past the last row and in an account
    // without rows.
    QM_ASSERT_OK_AND_ASSIGN(auto after_last, recalculate(db, "A", "2025-01-01"));
    EXPECT_THAT(after_last, IsEmpty());
    QM_ASSERT_OK_AND_ASSIGN(auto no_rows, recalculate(db, "B", std::nullopt));
    EXPECT_THAT(no_rows, IsEmpty());
    QM_ASSERT_OK_AND_ASSIGN(auto no_rows_from, recalculate(db, "B", "2024-01-01"));
    EXPECT_THAT(no_rows_from, IsEmpty());
}

TEST_F(RunningBalances, TotalsBeyondSixtyFourBitsAreOutOfRange) {
    add_row("r1", "2024-01-01", "2024-01-01T00:00:00.000Z", max_minor);
    add_row("r2", "2024-01-02", "2024-01-01T00:00:00.000Z", max_minor);
    add_row("r3", "2024-01-03", "2024-01-01T00:00:00.000Z", -max_minor);
    add_row("r4", "2024-01-04", "2024-01-01T00:00:00.000Z", 1);

    // In the walk, and in the sum of the rows before the from-date.
    EXPECT_THAT(recalculate(db, "A", std::nullopt),
                IsError(ErrorKind::Validation, "Running balance is out of range"));
    // Rows r1 to r3 net out at max_minor, and r4 adds 1 more, so the result is still out of range.
    EXPECT_THAT(recalculate(db, "A", "2024-01-04"),
                IsError(ErrorKind::Validation, "Running balance is out of range"));
}

}  // namespace
}  // namespace qm::domain::transactions::running_balances
