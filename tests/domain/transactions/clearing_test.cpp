/*
 * Runs bulk_set_cleared and reconcile_cleared against a freshly seeded database and compares both
 * the returned rows and the stored marks. The fixture writes placeholder words such as 'x', 'old'
 * and 'then' where timestamps belong, so a value the code under test wrote is easy to tell from
 * one it left alone. Tests either name the rows expected to change, or take a snapshot with
 * marks() before a call that must fail and compare it afterwards. Rows in a second ledger and a
 * generated loan row are there to be skipped.
 */
#include "domain/transactions/clearing.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/matchers.h"
#include "support/seed.h"
#include "support/test_db.h"

namespace qm::domain::transactions {
namespace {

using qm::testing::IsError;
using qm::testing::IsOk;
using qm::testing::query_int;
using qm::testing::query_text;
using ::testing::ElementsAre;
using types::dto::TransactionDto;

// Ledger L: Checking and Savings (cash), Car Loan (loan, with a posting that generated
// "interest"). Ledger M: Wallet. Every row starts with updated_at 'x'.
//   open      Checking  2024-03-05  uncleared
//   cleared   Checking  2024-03-09  cleared 'old'
//   locked    Checking  2024-03-01  reconciled 'then'
//   interest  Car Loan  2024-03-01  cleared 'old', generated
//   foreign   Wallet    2024-03-01  uncleared
class TransactionMarksTest : public qm::testing::DbTest {
  protected:
    void SetUp() override {
        using namespace qm::testing;
        seed_ledger(db, "L");
        seed_account(db, "L", "checking", "Checking");
        seed_account(db, "L", "savings", "Savings");
        seed_account(db, "L", "car", "Car Loan", "loan");
        seed_ledger(db, "M", "Other");
        seed_account(db, "M", "wallet", "Wallet");
        // Nothing in the 'interest' row itself says it is generated; only the posting whose
        // transaction_id points at it does. The row is cleared and not reconciled, so without that
        // link it would look ready to be locked.
        exec(R"sql(
INSERT INTO transactions (id, ledger_id, account_id, payee, amount_minor, date, cleared_at,
    reconciled_at, created_at, updated_at) VALUES
    ('open', 'L', 'checking', 'Shop', -100, '2024-03-05', NULL, NULL, 'c1', 'x'),
    ('cleared', 'L', 'checking', 'Shop', -200, '2024-03-09', 'old', NULL, 'c1', 'x'),
    ('locked', 'L', 'checking', 'Shop', -300, '2024-03-01', 'old', 'then', 'c1', 'x'),
    ('interest', 'L', 'car', 'Bank', -5, '2024-03-01', 'old', NULL, 'c1', 'x'),
    ('foreign', 'M', 'wallet', 'Kiosk', -1, '2024-03-01', NULL, NULL, 'c1', 'x');
INSERT INTO loan_interest_settings (account_id, ledger_id, accrual_start_date, payee,
    created_at, updated_at) VALUES ('car', 'L', '2024-01-01', 'Bank', 'x', 'x');
INSERT INTO loan_interest_postings (id, account_id, ledger_id, year, month, period_start,
    period_end, opening_balance_minor, interest_amount_minor, calculation_json,
    calculation_version, transaction_id, created_at, updated_at) VALUES
    ('p1', 'car', 'L', 2024, 3, 'x', 'x', 0, 5, '{}', 1, 'interest', 'x', 'x');)sql");
    }

    // A failed ASSERT here returns from exec only. The calling test is marked as failed but
    // carries on.
    void exec(const std::string& sql) { ASSERT_THAT(db.execute_batch(sql), IsOk()); }

    // "id cleared_at reconciled_at updated_at" of every row, by id; '-' for NULL.
    std::string marks() {
        // In SQL, joining text with NULL gives NULL, and group_concat skips NULLs, so without
        // coalesce an uncleared row would drop out of the snapshot altogether. The inner ORDER BY
        // feeds the rows in by id, which keeps snapshots comparable.
        return query_text(db,
                          "SELECT group_concat(id || ' ' || coalesce(cleared_at, '-') || ' ' "
                          "|| coalesce(reconciled_at, '-') || ' ' || updated_at, ', ') "
                          "FROM (SELECT * FROM transactions ORDER BY id)");
    }

    static std::vector<std::string> ids_of(const std::vector<TransactionDto>& rows) {
        std::vector<std::string> ids;
        for (const auto& row : rows) ids.push_back(row.id);
        return ids;
    }
};

TEST_F(TransactionMarksTest, BulkSetClearedListsOnlyTheRowsItMayTouch) {
    // The locked, generated, foreign and unknown ids must be passed over without failing the call,
    // and "open" appears twice to show how a duplicate is handled.
    const std::vector<std::string> ids = {"open",    "locked", "cleared", "interest",
                                          "foreign", "nope",   "open"};
    QM_ASSERT_OK_AND_ASSIGN(auto result, bulk_set_cleared(db, "L", ids));

    // The count follows the accepted ids, not distinct rows: "open" twice and "cleared" once make
    // 3, although only two rows changed.
    EXPECT_EQ(result.success_count, 3);
    EXPECT_THAT(ids_of(result.updated_transactions), ElementsAre("open", "cleared", "open"));
    const TransactionDto& open = result.updated_transactions[0];
    ASSERT_TRUE(open.cleared_at.has_value());
    EXPECT_EQ(open.cleared_at, open.updated_at);
    EXPECT_EQ(open.account_name, "Checking");
    // The repeated id finds the row already cleared by its first occurrence.
    EXPECT_EQ(result.updated_transactions[2].cleared_at, open.cleared_at);
    // Clearing a row that is already cleared keeps its first cleared_at, 'old', but still moves
    // updated_at to the time of this call.
    const TransactionDto& cleared = result.updated_transactions[1];
    EXPECT_EQ(cleared.cleared_at, "old");
    EXPECT_EQ(cleared.updated_at, open.updated_at);

    // One timestamp serves the whole call, so the same value fills all three places: the
    // updated_at of "cleared", and both cleared_at and updated_at of "open". The other three rows
    // still end in 'x'.
    const std::string now = open.updated_at;
    EXPECT_EQ(marks(), fmt::format("cleared old - {0}, foreign - - x, interest old - x, "
                                   "locked old then x, open {0} - {0}",
                                   now));
}

TEST_F(TransactionMarksTest, BulkSetClearedWithNoIdsChangesNothing) {
    QM_ASSERT_OK_AND_ASSIGN(auto result, bulk_set_cleared(db, "L", {}));
    EXPECT_EQ(result.success_count, 0);
    EXPECT_TRUE(result.updated_transactions.empty());
    // Looks at updated_at in both ledgers, so even a write that left the marks as they were would
    // show up.
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM transactions WHERE updated_at <> 'x'"), 0);
}

TEST_F(TransactionMarksTest, AFailedWriteUndoesTheWholeCall) {
    const std::string before = marks();
    // The trigger makes any update of the "cleared" row fail. It stays in place for the rest of
    // the test, so it serves the reconcile half too.
    exec(
        "CREATE TEMP TRIGGER stuck BEFORE UPDATE ON transactions WHEN OLD.id = 'cleared' "
        "BEGIN SELECT RAISE(ABORT, 'row is stuck'); END;");

    // "open" must come first: it is written before the failure, so the unchanged snapshot proves a
    // rollback and not merely that nothing had been attempted.
    const std::vector<std::string> ids = {"open", "cleared"};
    EXPECT_THAT(bulk_set_cleared(db, "L", ids), IsError(ErrorKind::StorageError, "row is stuck"));
    EXPECT_EQ(marks(), before);

    // Cleared, "open" is locked before the stuck row (its date is earlier).
    exec("UPDATE transactions SET cleared_at = 'old' WHERE id = 'open'");
    // The setup update gave "open" a cleared_at, so the earlier snapshot no longer fits and a new
    // one is needed.
    const std::string cleared_before = marks();
    EXPECT_THAT(reconcile_cleared(db, "L", std::nullopt),
                IsError(ErrorKind::StorageError, "row is stuck"));
    EXPECT_EQ(marks(), cleared_before);
}

TEST_F(TransactionMarksTest, ReconcileLocksEveryReadyRowInRegisterOrder) {
    // Same date as "cleared": created_at decides, then the id.
    exec(R"sql(
INSERT INTO transactions (id, ledger_id, account_id, payee, amount_minor, date, cleared_at,
    reconciled_at, created_at, updated_at) VALUES
    ('s-late', 'L', 'savings', 'Pay', 900, '2024-03-09', 'old', NULL, 'c2', 'x'),
    ('s-b', 'L', 'savings', 'Pay', 900, '2024-03-09', 'old', NULL, 'c0', 'x'),
    ('s-a', 'L', 'savings', 'Pay', 900, '2024-03-09', 'old', NULL, 'c0', 'x'),
    ('s-first', 'L', 'savings', 'Pay', 900, '2024-02-28', 'old', NULL, 'c9', 'x'),
    ('m-cleared', 'M', 'wallet', 'Kiosk', -1, '2024-03-01', 'old', NULL, 'c1', 'x');)sql");

    // Five rows are ready: "cleared" and the four new Savings rows. "m-cleared" is just as ready
    // but belongs to ledger M.
    QM_ASSERT_OK_AND_ASSIGN(auto result, reconcile_cleared(db, "L", std::nullopt));
    EXPECT_EQ(result.locked_count, 5);
    // "s-first" leads by its date, 2024-02-28, despite having the latest created_at. On 2024-03-09
    // the order is c0, c1, c2, and the two c0 rows fall back to the id. "s-b" was inserted before
    // "s-a", so insertion order would not pass.
    EXPECT_THAT(ids_of(result.transactions),
                ElementsAre("s-first", "s-a", "s-b", "cleared", "s-late"));
    const std::string locked_at = result.transactions[0].updated_at;
    for (const auto& row : result.transactions) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(row.reconciled_at, locked_at);
        EXPECT_EQ(row.updated_at, locked_at);
        EXPECT_EQ(row.cleared_at, "old");
    }
    // The loop above checked the returned rows; this finds the same timestamp on exactly five
    // stored ones.
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM transactions WHERE reconciled_at = '" +
                                locked_at + "'"),
              5);
    // Untouched: uncleared, already locked, generated and foreign rows.
    EXPECT_EQ(query_text(db,
                         "SELECT group_concat(id || ' ' || coalesce(reconciled_at, '-') || ' ' "
                         "|| updated_at, ', ') FROM (SELECT * FROM transactions WHERE id IN "
                         "('open', 'locked', 'interest', 'foreign', 'm-cleared') ORDER BY id)"),
              "foreign - x, interest - x, locked then x, m-cleared - x, open - x");

    // Locked rows no longer qualify, so a repeated call is an empty success and not an error.
    QM_ASSERT_OK_AND_ASSIGN(auto again, reconcile_cleared(db, "L", std::nullopt));
    EXPECT_EQ(again.locked_count, 0);
    EXPECT_TRUE(again.transactions.empty());
}

TEST_F(TransactionMarksTest, ReconcileOneAccount) {
    exec(R"sql(
INSERT INTO transactions (id, ledger_id, account_id, payee, amount_minor, date, cleared_at,
    reconciled_at, created_at, updated_at) VALUES
    ('saved', 'L', 'savings', 'Pay', 900, '2024-03-09', 'old', NULL, 'c2', 'x');)sql");

    QM_ASSERT_OK_AND_ASSIGN(auto result, reconcile_cleared(db, "L", "savings"));
    EXPECT_EQ(result.locked_count, 1);
    EXPECT_THAT(ids_of(result.transactions), ElementsAre("saved"));
    // "cleared" is ready as well but sits in Checking, so it shows that the account filter holds.
    // query_text gives a NULL column as the text "NULL".
    EXPECT_EQ(query_text(db, "SELECT reconciled_at FROM transactions WHERE id = 'cleared'"),
              "NULL");

    // The loan account holds just the generated row, which is skipped, so the result is zero rows
    // and no error.
    QM_ASSERT_OK_AND_ASSIGN(auto none, reconcile_cleared(db, "L", "car"));
    EXPECT_EQ(none.locked_count, 0);
}

TEST_F(TransactionMarksTest, ReconcileRefusesAnAccountOutsideTheLedger) {
    const std::string before = marks();
    // The two refusals differ: an id that exists nowhere is NotFound, while an account that exists
    // in ledger M is a Validation error.
    EXPECT_THAT(reconcile_cleared(db, "L", "nope"),
                IsError(ErrorKind::NotFound, "Account not found: nope"));
    EXPECT_THAT(reconcile_cleared(db, "L", "wallet"),
                IsError(ErrorKind::Validation, "Account does not belong to this ledger"));
    EXPECT_EQ(marks(), before);
}

}  // namespace
}  // namespace qm::domain::transactions
