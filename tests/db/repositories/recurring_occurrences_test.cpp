/*
 * Checks the two lookups on recurring occurrences: the one for a rule on a given date, and the
 * latest date of a rule. The fixture writes its rows with SQL, and the tests go on to read them
 * without inserting more. Absence is a success without a value in both lookups; a stored value of
 * the wrong type is an error.
 */
#include "db/repositories/recurring_occurrences.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "support/test_db.h"

namespace qm::db::repositories::recurring_occurrences {
namespace {

using qm::testing::IsError;
using qm::testing::IsOk;

// Ledger L1 with three monthly rules: r1 with occurrences on 2024-01-31 and 2024-02-29, r2 with
// one later than both, r3 with none.
class RecurringOccurrencesTest : public qm::testing::DbTest {
  protected:
    // Rules come before the occurrences that refer to them. February's row is inserted before
    // January's, so the latest date cannot be found by taking the last row of r1.
    void SetUp() override {
        ASSERT_THAT(
            db.execute_batch(
                "INSERT INTO ledgers (id, name, created_at, updated_at) "
                "VALUES ('L1', 'Home', 't0', 't0');"
                "INSERT INTO accounts (id, ledger_id, name, account_type, created_at, updated_at) "
                "VALUES ('checking', 'L1', 'Checking', 'cash', 't0', 't0');"
                "INSERT INTO recurring_transactions (id, ledger_id, rule_kind, source_account_id, "
                "payee, amount_minor, start_date, next_date, interval_count, interval_unit, "
                "anchor_day, anchor_is_month_end, created_at, updated_at) VALUES "
                "('r1', 'L1', 'regular', 'checking', 'p', -1, '2024-01-31', '2024-03-31', 1, "
                "'month', 31, 1, 't0', 't0'),"
                "('r2', 'L1', 'regular', 'checking', 'p', -1, '2024-01-01', '2024-06-01', 1, "
                "'month', 1, 0, 't0', 't0'),"
                "('r3', 'L1', 'regular', 'checking', 'p', -1, '2024-01-01', '2024-01-01', 1, "
                "'month', 1, 0, 't0', 't0');"
                "INSERT INTO recurring_occurrences (id, ledger_id, recurring_transaction_id, "
                "scheduled_date, created_at) VALUES "
                "('o-feb', 'L1', 'r1', '2024-02-29', '2024-02-29T06:00:00.000Z'),"
                "('o-jan', 'L1', 'r1', '2024-01-31', '2024-01-31T06:00:00.000Z'),"
                "('o-may', 'L1', 'r2', '2024-05-01', '2024-05-01T06:00:00.000Z');"),
            IsOk());
    }
};

TEST_F(RecurringOccurrencesTest, GetByRuleAndDateFindsOnlyThatRulesDate) {
    QM_ASSERT_OK_AND_ASSIGN(auto found, get_by_rule_and_date(db, "r1", "2024-01-31"));
    EXPECT_EQ(found, (RecurringOccurrenceDto{
                         .id = "o-jan",
                         .ledger_id = "L1",
                         .recurring_transaction_id = "r1",
                         .scheduled_date = "2024-01-31",
                         .created_at = "2024-01-31T06:00:00.000Z",
                     }));
    // This is the next date of r1, which has no occurrence yet: the lookup reads recorded
    // occurrences and not the rule's schedule.
    EXPECT_EQ(get_by_rule_and_date(db, "r1", "2024-03-31").value(), std::nullopt);
    // The date exists, but for r1, so both conditions have to match.
    EXPECT_EQ(get_by_rule_and_date(db, "r2", "2024-01-31").value(), std::nullopt);
}

TEST_F(RecurringOccurrencesTest, LatestScheduledDateIsTheRulesMaximum) {
    // Without the rule filter the answer would be 2024-05-01, which belongs to r2.
    EXPECT_EQ(latest_scheduled_date(db, "r1").value(), "2024-02-29");
    EXPECT_EQ(latest_scheduled_date(db, "r3").value(), std::nullopt);
    // An unknown rule cannot be told apart from a rule that has no occurrences, such as r3.
    EXPECT_EQ(latest_scheduled_date(db, "no-such-rule").value(), std::nullopt);
}

TEST_F(RecurringOccurrencesTest, UnreadableRowIsStorageError) {
    // The damaged column is not part of the search, so the row is still found and the failure
    // comes from reading it. It must not be reported as a missing occurrence.
    ASSERT_THAT(db.execute_batch("UPDATE recurring_occurrences SET created_at = X'00' "
                                 "WHERE id = 'o-jan'"),
                IsOk());
    EXPECT_THAT(
        get_by_rule_and_date(db, "r1", "2024-01-31"),
        IsError(ErrorKind::StorageError, "Invalid column type Blob at index: 4, name: created_at"));
}

}  // namespace
}  // namespace qm::db::repositories::recurring_occurrences
