/*
 * Checks permanent account deletion on a seeded ledger: what goes with the account, what is
 * recomputed afterwards, and that a failed deletion changes nothing. The fixture builds the ledger
 * through the domain functions, so running balances and category activity come from the same code
 * the program uses. Small queries then flatten balances and budget rows into strings, and
 * snapshot() joins these with the remaining accounts and rules so that a whole state can be
 * compared before and after a refused deletion.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "domain/accounts/accounts.h"
#include "domain/transactions/transactions.h"
#include "domain/transactions/transfers.h"
#include "support/matchers.h"
#include "support/seed.h"
#include "support/test_db.h"

namespace qm::domain::accounts {
namespace {

using qm::testing::IsError;
using qm::testing::IsOk;
using qm::testing::query_int;
using qm::testing::query_text;

// Ledger L: Checking and Savings (cash), Car Loan (loan, booking to LC), category C. Checking
// holds an inflow, a purchase in C, a transfer to Savings and a payment to the loan; Savings has
// rows before and after the transfer. A recurring transfer from Checking (with one occurrence)
// and a rule of Savings alone exist, and C, LC and "Available to Budget" have stored rows.
class AccountDeletionTest : public qm::testing::DbTest {
  protected:
    // A fatal assertion in a helper such as exec() leaves just that helper, so seeding runs on
    // after a failure; GoogleTest then skips the test body because SetUp has failed.
    void SetUp() override {
        using namespace qm::testing;
        seed_ledger(db, "L");
        seed_group(db, "L", "G", "Spending");
        seed_category(db, "L", "G", "C", "Groceries");
        seed_category(db, "L", "G", "LC", "Car");
        seed_account(db, "L", "checking", "Checking");
        seed_account(db, "L", "savings", "Savings");
        seed_account(db, "L", "car", "Car Loan", "loan");
        // With this category set, the 3000 payment from Checking to Car Loan counts against LC,
        // which is why deleting Checking must also touch LC's April row.
        exec("UPDATE accounts SET transfer_category_id = 'LC' WHERE id = 'car';");
        // These rows give a budgeted amount but no activity or available amount; the figures that
        // budget_rows() shows there are left to the domain code.
        exec(R"sql(
INSERT INTO budgets (id, ledger_id, category_id, year, month, budgeted_minor, created_at,
    updated_at) VALUES
    ('b-in', 'L', 'L-inflow', 2024, 1, 0, 'x', 'x'),
    ('b-c', 'L', 'C', 2024, 3, 2000, 'x', 'x'),
    ('b-lc', 'L', 'LC', 2024, 4, 3000, 'x', 'x');)sql");
        regular("savings", "L-inflow", 5000, "2024-01-05");
        regular("checking", "L-inflow", 10000, "2024-01-01");
        regular("checking", "C", -1000, "2024-03-10");
        transfer("checking", "savings", 2500, "2024-02-15");
        transfer("checking", "car", 3000, "2024-04-01");
        // Dated after the transfer, this row's running balance includes the 2500 that arrived in
        // February, so it must change when the transfer goes.
        regular("savings", "L-inflow", 100, "2024-06-01");
        exec(R"sql(
INSERT INTO recurring_transactions (id, ledger_id, rule_kind, source_account_id,
    destination_account_id, category_id, payee, amount_minor, start_date, next_date,
    interval_count, interval_unit, anchor_day, anchor_is_month_end, created_at, updated_at)
VALUES ('R-checking', 'L', 'transfer', 'checking', 'savings', NULL, 'x', 100, '2024-03-01',
        '2024-04-01', 1, 'month', 1, 0, 'x', 'x'),
       ('R-savings', 'L', 'regular', 'savings', NULL, 'C', 'x', -100, '2024-03-01',
        '2024-04-01', 1, 'month', 1, 0, 'x', 'x');
INSERT INTO recurring_occurrences (id, ledger_id, recurring_transaction_id, scheduled_date,
    created_at) VALUES ('O', 'L', 'R-checking', '2024-03-01', 'x');)sql");
    }

    void exec(const std::string& sql) { ASSERT_THAT(db.execute_batch(sql), IsOk()); }

    void regular(const std::string& account, const std::string& category, int64_t amount,
                 const std::string& date) {
        types::dto::CreateTransactionInput input{.account_id = account,
                                                 .category_id = category,
                                                 .payee = "Shop",
                                                 .memo = std::nullopt,
                                                 .amount_minor = amount,
                                                 .date = date};
        ASSERT_THAT(transactions::create_transaction(db, "L", input), IsOk());
    }

    void transfer(const std::string& from, const std::string& to, int64_t amount,
                  const std::string& date) {
        types::dto::CreateTransferInput input{.from_account_id = from,
                                              .to_account_id = to,
                                              .amount_minor = amount,
                                              .date = date,
                                              .memo = std::nullopt};
        ASSERT_THAT(domain::transactions::transfers::create_transfer(db, "L", input), IsOk());
    }

    // The rows are ordered by date, then created_at, then id, and shown as "date=balance". An
    // account without rows gives an empty string, because COALESCE replaces the NULL that
    // group_concat returns for no rows.
    std::string balances(const std::string& account) {
        return query_text(
            db,
            "SELECT COALESCE(group_concat(date || '=' || running_balance_minor, ' '), "
            "'') FROM (SELECT date, running_balance_minor FROM transactions "
            "WHERE account_id = '" +
                account + "' ORDER BY date, created_at, id)");
    }

    // Each row reads "category year-month budgeted/activity/available", for example "C 2024-3
    // 2000/0/2000". The month has no leading zero because it is stored as a number.
    std::string budget_rows() {
        return query_text(db,
                          "SELECT group_concat(category_id || ' ' || year || '-' || month || ' ' "
                          "|| budgeted_minor || '/' || activity_minor || '/' || available_minor, "
                          "'; ') FROM (SELECT * FROM budgets ORDER BY category_id, year, month)");
    }

    // Everything a deletion could change.
    std::string snapshot() {
        return balances("checking") + " | " + balances("savings") + " | " + balances("car") +
               " | " + budget_rows() + " | " +
               query_text(db,
                          "SELECT group_concat(id) FROM (SELECT id FROM accounts ORDER BY id)") +
               " | " +
               query_text(db,
                          "SELECT group_concat(id) FROM (SELECT id FROM recurring_transactions "
                          "ORDER BY id)") +
               " | " + std::to_string(query_int(db, "SELECT COUNT(*) FROM recurring_occurrences"));
    }
};

TEST_F(AccountDeletionTest, RemovesTheAccountWithEverythingOnItAndRecomputesTheRest) {
    // Checking holds the inflow, the purchase and its halves of two transfers, which makes 4
    // transactions of which 2 are paired. R-savings does not involve Checking, so the rule count
    // is 1.
    EXPECT_THAT(
        account_deletion_info(db, "checking"),
        ::testing::Optional(types::dto::AccountDeletionInfo{
            .transaction_count = 4, .paired_transaction_count = 2, .recurring_rule_count = 1}));
    ASSERT_EQ(balances("savings"), "2024-01-05=5000 2024-02-15=7500 2024-06-01=7600");

    ASSERT_THAT(delete_account(db, "checking"), IsOk());

    EXPECT_EQ(balances("checking"), "");
    // The loan's one row was the other half of the payment from Checking, and both halves go
    // together.
    EXPECT_EQ(balances("car"), "");
    // Without the 2500 transfer the June balance drops from 7600 to 5000 + 100 = 5100, while the
    // row before the transfer keeps its 5000.
    EXPECT_EQ(balances("savings"), "2024-01-05=5000 2024-06-01=5100");
    // The purchase and the loan payment leave their categories; the inflow keeps Savings' rows.
    EXPECT_EQ(budget_rows(),
              "C 2024-3 2000/0/2000; L-inflow 2024-1 0/5000/5000; LC 2024-4 3000/0/3000");
    EXPECT_EQ(query_text(db, "SELECT group_concat(id) FROM (SELECT id FROM accounts ORDER BY id)"),
              "car,savings");
    // A rule goes when the deleted account is its source, and its occurrence goes with it;
    // R-savings is left untouched.
    EXPECT_EQ(query_text(db, "SELECT group_concat(id) FROM recurring_transactions"), "R-savings");
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM recurring_occurrences"), 0);
}

TEST_F(AccountDeletionTest, AnUnreadableDateAnywhereInTheSetRemovesNothing) {
    struct Case {
        const char* name;
        const char* row;
        const char* date;
    };
    // 2024-02-30 has the shape of a date but names no real day, while "soon" has no such shape at
    // all. The second case sits on a Savings row, so the check has to cover the paired halves too.
    const Case cases[] = {
        {"own row", "account_id = 'checking' AND amount_minor = -1000", "2024-02-30"},
        {"other half of a transfer", "account_id = 'savings' AND transfer_pair_id IS NOT NULL",
         "soon"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The condition does not mention the date, so the same clause still finds the row when the
        // kept value is put back for the next case.
        const std::string where = std::string(" WHERE ") + c.row;
        const std::string kept = query_text(db, "SELECT date FROM transactions" + where);
        exec("UPDATE transactions SET date = '" + std::string(c.date) + "'" + where);
        // Taken after the date is spoiled, so the comparison shows what the deletion did and not
        // what the test did.
        const std::string before = snapshot();

        EXPECT_THAT(delete_account(db, "checking"),
                    IsError(ErrorKind::Validation,
                            "Cannot permanently delete this account because a transaction has an "
                            "invalid date"));
        EXPECT_EQ(snapshot(), before);
        exec("UPDATE transactions SET date = '" + kept + "'" + where);
    }
}

TEST_F(AccountDeletionTest, AFailurePartWayLeavesNothingChanged) {
    struct Case {
        const char* name;
        const char* trigger;
        const char* message;
    };
    // Each trigger stops the deletion at a different stage: recomputing Savings' balances,
    // updating LC's budget row, or removing the account itself. RAISE(ABORT) undoes just the
    // statement that fired it, so undoing the earlier steps is up to delete_account.
    const Case cases[] = {
        {"running balance of the other account",
         "CREATE TEMP TRIGGER t BEFORE UPDATE OF running_balance_minor ON transactions "
         "BEGIN SELECT RAISE(ABORT, 'balances locked'); END;",
         "balances locked"},
        {"budget recalculation",
         "CREATE TEMP TRIGGER t BEFORE UPDATE ON budgets WHEN OLD.category_id = 'LC' "
         "BEGIN SELECT RAISE(ABORT, 'budgets locked'); END;",
         "budgets locked"},
        {"account row",
         "CREATE TEMP TRIGGER t BEFORE DELETE ON accounts "
         "BEGIN SELECT RAISE(ABORT, 'account locked'); END;",
         "account locked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = snapshot();
        exec(c.trigger);

        EXPECT_THAT(delete_account(db, "checking"), IsError(ErrorKind::StorageError, c.message));
        // The triggers share the name t, so each must be dropped before the next case can create
        // its own.
        exec("DROP TRIGGER t;");
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(AccountDeletionTest, AMissingAccountIsNotFound) {
    // An unknown id must be reported as an error, not pass as a deletion that found no rows.
    EXPECT_THAT(delete_account(db, "nope"),
                IsError(ErrorKind::NotFound, "Account not found: nope"));
}

}  // namespace
}  // namespace qm::domain::accounts
