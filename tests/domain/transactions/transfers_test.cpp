/*
 * Checks how a transfer between two accounts becomes a pair of linked transaction rows, negative
 * on the source account and positive on the destination. The fixture seeds two ledgers afresh for
 * each test, and the tests then drive the code at three depths: building the rows, inserting them,
 * and creating the transfer in full. Inserted rows come back with a running balance of 0, while a
 * created transfer comes back with balances and display names filled and with the budget updated.
 * Rejected input must give the same error at the three depths and leave no row behind.
 */
#include "domain/transactions/transfers.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "db/repositories/transactions.h"
#include "support/matchers.h"
#include "support/seed.h"
#include "support/test_db.h"

namespace qm::domain::transactions::transfers {
namespace {

using qm::testing::IsError;
using qm::testing::IsOk;
using qm::testing::query_int;
using qm::testing::query_text;
using types::dto::CreateTransferInput;
using types::dto::TransactionDto;

// Ledger L: Checking and Cash Box (cash), Visa and Amex (credit), Car Loan and Mortgage (loans
// booking to LC and MC), Brokerage and House (tracking, booking to TC and HC). Ledger M: Wallet
// (cash) and category MX.
class TransfersTest : public qm::testing::DbTest {
  protected:
    // Runs before each test, so rows written by one test are not seen by the next. Parents go in
    // before what refers to them: ledger, group, categories, accounts, and last the links from
    // accounts to categories.
    void SetUp() override {
        using namespace qm::testing;
        seed_ledger(db, "L");
        seed_group(db, "L", "G", "Debt");
        // The id is passed as the name too, which is why a later test expects the display text
        // "TC" for category TC.
        for (const char* category : {"LC", "MC", "TC", "HC"}) {
            seed_category(db, "L", "G", category, category);
        }
        seed_account(db, "L", "checking", "Checking", "cash");
        seed_account(db, "L", "cashbox", "Cash Box", "cash");
        seed_account(db, "L", "visa", "Visa", "credit");
        seed_account(db, "L", "amex", "Amex", "credit");
        seed_account(db, "L", "car", "Car Loan", "loan");
        seed_account(db, "L", "mortgage", "Mortgage", "loan");
        seed_account(db, "L", "brokerage", "Brokerage", "tracking");
        seed_account(db, "L", "house", "House", "tracking");
        // Left out of the UPDATE below on purpose: it has no transfer category. Transfers between
        // it and a cash or credit account must fail, while one to House must succeed.
        seed_account(db, "L", "bare", "Bare Loan", "loan");
        seed_ledger(db, "M", "Other");
        seed_group(db, "M", "MG", "Other");
        seed_category(db, "M", "MG", "MX", "Foreign");
        seed_account(db, "M", "wallet", "Wallet", "cash");
        // Only loan and tracking accounts get a transfer category. Cash and credit accounts have
        // none, and a transfer such as checking to visa still has to work.
        exec(R"sql(
UPDATE accounts SET transfer_category_id = 'LC' WHERE id = 'car';
UPDATE accounts SET transfer_category_id = 'MC' WHERE id = 'mortgage';
UPDATE accounts SET transfer_category_id = 'TC' WHERE id = 'brokerage';
UPDATE accounts SET transfer_category_id = 'HC' WHERE id = 'house';)sql");
    }

    // Returns void because the ASSERT macros of GoogleTest need that. A failed batch is reported
    // and leaves this helper only; the calling test goes on with its next line.
    void exec(const std::string& sql) { ASSERT_THAT(db.execute_batch(sql), IsOk()); }

    // Counts over both ledgers, so a row written to the wrong ledger would show up as well.
    int64_t row_count() { return query_int(db, "SELECT COUNT(*) FROM transactions"); }

    // The amount is given as a positive number whatever the direction; the sign comes from the
    // code under test. With the defaults, 2500 is expected as -2500 on the source row and 2500 on
    // the destination row.
    static CreateTransferInput input(std::string from, std::string to, int64_t amount = 2500,
                                     std::string date = "2024-03-15") {
        return {.from_account_id = std::move(from),
                .to_account_id = std::move(to),
                .amount_minor = amount,
                .date = std::move(date),
                .memo = "monthly"};
    }
};

// Walks one table of account pairs through insert_transfer and compares the returned rows, then
// the stored ones. Rows of earlier cases stay in the table, so the checks look rows up by their
// own id and never count them.
TEST_F(TransfersTest, TypeByAccountTypesDecidesCategoriesBudgetImpactAndPayees) {
    // In this table a row has budget impact exactly when its category is not L-transfer, and at
    // most one row of a pair has it. The payees share a prefix set by the transfer type and name
    // the opposite account: checking to car gives "Payment: Car Loan" on the checking row and
    // "Payment: Checking" on the car row.
    struct Case {
        const char* from;
        const char* to;
        const char* type;
        const char* outflow_category;
        const char* inflow_category;
        bool outflow_impact;
        bool inflow_impact;
        const char* outflow_payee;
        const char* inflow_payee;
    };
    // Every ordered pair of account types. Money counts once, on the budget's side: only a
    // cash or credit row of a transfer with a loan or tracking account is booked to a category.
    const Case cases[] = {
        {"checking", "cashbox", "regular_transfer", "L-transfer", "L-transfer", false, false,
         "Transfer: Cash Box", "Transfer: Checking"},
        {"checking", "visa", "regular_transfer", "L-transfer", "L-transfer", false, false,
         "Transfer: Visa", "Transfer: Checking"},
        {"checking", "car", "loan_payment", "LC", "L-transfer", true, false, "Payment: Car Loan",
         "Payment: Checking"},
        {"checking", "brokerage", "tracking_deposit", "TC", "L-transfer", true, false,
         "Deposit: Brokerage", "Deposit: Checking"},
        {"visa", "checking", "regular_transfer", "L-transfer", "L-transfer", false, false,
         "Transfer: Checking", "Transfer: Visa"},
        {"visa", "amex", "regular_transfer", "L-transfer", "L-transfer", false, false,
         "Transfer: Amex", "Transfer: Visa"},
        {"visa", "mortgage", "loan_payment", "MC", "L-transfer", true, false, "Payment: Mortgage",
         "Payment: Visa"},
        {"visa", "house", "tracking_deposit", "HC", "L-transfer", true, false, "Deposit: House",
         "Deposit: Visa"},
        {"car", "checking", "loan_draw", "L-transfer", "LC", false, true, "Draw: Checking",
         "Draw: Car Loan"},
        {"mortgage", "visa", "loan_draw", "L-transfer", "MC", false, true, "Draw: Visa",
         "Draw: Mortgage"},
        {"car", "mortgage", "loan_to_loan", "L-transfer", "L-transfer", false, false,
         "Transfer: Mortgage", "Transfer: Car Loan"},
        {"car", "brokerage", "loan_draw", "L-transfer", "L-transfer", false, false,
         "Draw: Brokerage", "Draw: Car Loan"},
        {"brokerage", "checking", "tracking_withdrawal", "L-transfer", "TC", false, true,
         "Withdrawal: Checking", "Withdrawal: Brokerage"},
        {"brokerage", "visa", "tracking_withdrawal", "L-transfer", "TC", false, true,
         "Withdrawal: Visa", "Withdrawal: Brokerage"},
        {"brokerage", "car", "loan_payment", "L-transfer", "L-transfer", false, false,
         "Payment: Car Loan", "Payment: Brokerage"},
        {"brokerage", "house", "tracking_to_tracking", "L-transfer", "L-transfer", false, false,
         "Transfer: House", "Transfer: Brokerage"},
        // Between two off-budget accounts neither account's transfer category is needed.
        {"bare", "house", "loan_draw", "L-transfer", "L-transfer", false, false, "Draw: House",
         "Draw: Bare Loan"},
    };
    for (const Case& c : cases) {
        // Names the pair in a failure message, since the same assertions run for the whole table.
        SCOPED_TRACE(std::string(c.from) + " to " + c.to);
        // The last argument is the recurring occurrence the rows belong to; std::nullopt means the
        // transfer was not made by one.
        QM_ASSERT_OK_AND_ASSIGN(TransferResult built,
                                insert_transfer(db, "L", input(c.from, c.to), std::nullopt));
        EXPECT_EQ(built.transfer_type, c.type);
        const TransactionDto& out = built.outflow_transaction;
        const TransactionDto& in = built.inflow_transaction;
        EXPECT_EQ(out.account_id, c.from);
        EXPECT_EQ(in.account_id, c.to);
        // The two rows point at each other's account, so either can be shown with its counterpart
        // without reading the other.
        EXPECT_EQ(out.transfer_account_id, c.to);
        EXPECT_EQ(in.transfer_account_id, c.from);
        EXPECT_EQ(out.category_id, c.outflow_category);
        EXPECT_EQ(in.category_id, c.inflow_category);
        EXPECT_EQ(out.budget_impact, c.outflow_impact);
        EXPECT_EQ(in.budget_impact, c.inflow_impact);
        EXPECT_EQ(out.payee, c.outflow_payee);
        EXPECT_EQ(in.payee, c.inflow_payee);
        // The two amounts cancel out, so a transfer moves money without changing the total over
        // the two accounts.
        EXPECT_EQ(out.amount_minor, -2500);
        EXPECT_EQ(in.amount_minor, 2500);
        EXPECT_EQ(out.transfer_type, c.type);
        EXPECT_EQ(in.transfer_type, c.type);
        EXPECT_EQ(out.transfer_pair_id, built.transfer_pair_id);
        EXPECT_EQ(in.transfer_pair_id, built.transfer_pair_id);

        // What is stored is what was built.
        auto stored_out = db::repositories::transactions::get(db, out.id);
        auto stored_in = db::repositories::transactions::get(db, in.id);
        // Both reads are asserted before the arrows below dereference them; a failed read has no
        // row to look at.
        ASSERT_THAT(stored_out, IsOk());
        ASSERT_THAT(stored_in, IsOk());
        EXPECT_EQ(stored_out->category_id, c.outflow_category);
        EXPECT_EQ(stored_out->budget_impact, c.outflow_impact);
        EXPECT_EQ(stored_in->category_id, c.inflow_category);
        EXPECT_EQ(stored_in->budget_impact, c.inflow_impact);
        EXPECT_EQ(stored_in->payee, c.inflow_payee);
        EXPECT_EQ(stored_out->transfer_type, c.type);
    }
}

// Covers what the two rows have in common, using a transfer that belongs to a recurring
// occurrence. The rule R is inserted before occurrence O, which refers to it, and O has to exist
// before the transfer names it.
TEST_F(TransfersTest, BothRowsShareOnePairIdTimestampDateAndMemo) {
    exec(R"sql(INSERT INTO recurring_transactions (id, ledger_id, rule_kind, source_account_id,
    destination_account_id, payee, amount_minor, start_date, next_date, interval_count,
    interval_unit, anchor_day, anchor_is_month_end, created_at, updated_at)
VALUES ('R', 'L', 'transfer', 'checking', 'visa', 'x', 2500, '2024-03-15', '2024-04-15', 1,
    'month', 15, 0, 'x', 'x');
INSERT INTO recurring_occurrences (id, ledger_id, recurring_transaction_id, scheduled_date,
    created_at) VALUES ('O', 'L', 'R', '2024-03-15', 'x');)sql");
    // February 29 is accepted here because 2024 is a leap year; the same day in 2023 is among the
    // rejected dates of the next test.
    CreateTransferInput in = input("checking", "visa", 1, "2024-02-29");
    // The outer spaces must survive both in the returned rows and in the table: a memo is stored
    // as given, not trimmed.
    in.memo = "  spaced memo ";
    QM_ASSERT_OK_AND_ASSIGN(TransferResult built, insert_transfer(db, "L", in, "O"));
    const TransactionDto& a = built.outflow_transaction;
    const TransactionDto& b = built.inflow_transaction;
    EXPECT_EQ(a.amount_minor, -1);
    EXPECT_NE(a.id, b.id);
    // The pair id is a value of its own, not the id of the outflow row reused.
    EXPECT_NE(a.id, built.transfer_pair_id);
    EXPECT_EQ(a.transfer_pair_id->size(), 36u);
    EXPECT_EQ(a.created_at.size(), 24u);
    // Both rows are compared with the outflow row's created_at, so the inflow row cannot carry a
    // slightly later time, and updated_at starts out equal to it.
    for (const TransactionDto* row : {&a, &b}) {
        EXPECT_EQ(row->ledger_id, "L");
        EXPECT_EQ(row->created_at, a.created_at);
        EXPECT_EQ(row->updated_at, a.created_at);
        EXPECT_EQ(row->date, "2024-02-29");
        EXPECT_EQ(row->memo, "  spaced memo ");
        EXPECT_TRUE(row->category_has_value);
        // Still 0 although the amounts are -1 and 1: insert_transfer does not compute balances.
        // That happens in create_transfer, as the later tests show.
        EXPECT_EQ(row->running_balance_minor, 0);
        EXPECT_EQ(row->recurring_occurrence_id, "O");
        EXPECT_EQ(row->import_id, std::nullopt);
        EXPECT_EQ(row->cleared_at, std::nullopt);
        // Display names are absent from a freshly built row; they appear only once a row is read
        // back with its account.
        EXPECT_EQ(row->account_name, std::nullopt);
    }
    // The transfer's two rows are the only transactions in this test, so one distinct value means
    // they share their stored timestamp.
    EXPECT_EQ(query_int(db, "SELECT COUNT(DISTINCT created_at) FROM transactions"), 1);
    EXPECT_EQ(query_int(db,
                        "SELECT COUNT(*) FROM transactions WHERE recurring_occurrence_id = "
                        "'O' AND memo = '  spaced memo '"),
              2);
}

// Many inputs break more than one rule, and the expected error shows which check comes first. The
// order is: source exists, destination exists, ledger, amount, same account, source closed,
// destination closed, date, account type, transfer category. Moving a check changes which message
// the user gets.
TEST_F(TransfersTest, ChecksInOrderAndWritesNothing) {
    exec(R"sql(
INSERT INTO accounts (id, ledger_id, name, account_type, closed_at, created_at, updated_at)
VALUES ('closed', 'L', 'Old', 'cash', '2024-01-01T00:00:00.000Z', 'x', 'x'),
       ('closed2', 'L', 'Older', 'cash', '2024-01-01T00:00:00.000Z', 'x', 'x'),
       ('odd', 'L', 'Odd', 'savings', NULL, 'x', 'x'),
       ('foreign_cat', 'L', 'Foreign Loan', 'loan', NULL, 'x', 'x'),
       ('gone_cat', 'L', 'Ghost Loan', 'loan', NULL, 'x', 'x');
UPDATE accounts SET transfer_category_id = 'MX' WHERE id = 'foreign_cat';
PRAGMA foreign_keys = OFF;
UPDATE accounts SET transfer_category_id = 'gone' WHERE id = 'gone_cat';
PRAGMA foreign_keys = ON;
INSERT INTO ledgers (id, name, currency, created_at, updated_at)
VALUES ('N', 'Bare', 'USD', 'x', 'x');)sql");
    // These two accounts pass the earlier checks, so the last case gets as far as looking up the
    // system category of N.
    qm::testing::seed_account(db, "N", "n1", "One");
    qm::testing::seed_account(db, "N", "n2", "Two");

    struct Case {
        const char* name;
        const char* ledger;
        CreateTransferInput input;
        ErrorKind kind;
        const char* message;
    };
    // For example, closed to closed with amount 0 fails on the amount; with the default 2500 it
    // fails on the same account; closed to closed2 with an empty date fails on the closed source.
    // So amount comes before same account, which comes before closed, which comes before date.
    const Case cases[] = {
        {"source missing", "L", input("nope", "missing"), ErrorKind::NotFound,
         "Account not found: nope"},
        {"destination missing", "L", input("checking", "missing", 0), ErrorKind::NotFound,
         "Account not found: missing"},
        {"account of another ledger", "L", input("checking", "wallet", 0), ErrorKind::Validation,
         "Accounts must belong to this ledger"},
        {"both of another ledger than named", "M", input("checking", "visa"), ErrorKind::Validation,
         "Accounts must belong to this ledger"},
        {"amount 0 before closed and same account", "L", input("closed", "closed", 0),
         ErrorKind::Validation, "Amount must be positive"},
        {"negative amount", "L", input("checking", "visa", -5), ErrorKind::Validation,
         "Amount must be positive"},
        {"same account before closed", "L", input("closed", "closed"), ErrorKind::Validation,
         "Cannot transfer to the same account"},
        {"both closed", "L", input("closed", "closed2", 1, ""), ErrorKind::Validation,
         "Cannot transfer from closed account"},
        {"destination closed", "L", input("checking", "closed", 1, ""), ErrorKind::Validation,
         "Cannot transfer to closed account"},
        {"empty date", "L", input("checking", "odd", 1, ""), ErrorKind::Validation,
         "Date is required"},
        {"day not in month", "L", input("checking", "visa", 1, "2024-02-30"), ErrorKind::Validation,
         "Invalid date format: '2024-02-30'. Expected YYYY-MM-DD"},
        {"short month", "L", input("checking", "visa", 1, "2024-2-01"), ErrorKind::Validation,
         "Invalid date format: '2024-2-01'. Expected YYYY-MM-DD"},
        {"month 13", "L", input("checking", "visa", 1, "2024-13-01"), ErrorKind::Validation,
         "Invalid date format: '2024-13-01'. Expected YYYY-MM-DD"},
        {"trailing text", "L", input("checking", "visa", 1, "2024-01-01T00"), ErrorKind::Validation,
         "Invalid date format: '2024-01-01T00'. Expected YYYY-MM-DD"},
        {"not a leap year, before the type", "L", input("odd", "bare", 1, "2023-02-29"),
         ErrorKind::Validation, "Invalid date format: '2023-02-29'. Expected YYYY-MM-DD"},
        {"stored type unknown after the date", "L", input("odd", "bare"), ErrorKind::Validation,
         "Invalid account type: 'savings'. Must be one of: cash, credit, loan, tracking"},
        {"loan without transfer category", "L", input("checking", "bare"), ErrorKind::Validation,
         "loan account 'Bare Loan' must have a transfer category"},
        {"a draw's source without transfer category", "L", input("bare", "visa"),
         ErrorKind::Validation, "loan account 'Bare Loan' must have a transfer category"},
        {"transfer category gone", "L", input("gone_cat", "checking"), ErrorKind::NotFound,
         "Category not found: gone"},
        {"transfer category of another ledger", "L", input("checking", "foreign_cat"),
         ErrorKind::Validation, "Transfer category does not belong to this ledger"},
        {"no system transfer category", "N", input("n1", "n2"), ErrorKind::NotFound,
         "System category 'transfer' not found for ledger N"},
    };
    // The three entry points must agree on kind and message, so a caller sees the same error
    // whichever it uses.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(build_transfer_transactions(db, c.ledger, c.input), IsError(c.kind, c.message));
        EXPECT_THAT(insert_transfer(db, c.ledger, c.input, std::nullopt),
                    IsError(c.kind, c.message));
        EXPECT_THAT(create_transfer(db, c.ledger, c.input), IsError(c.kind, c.message));
    }
    // One count at the end covers the whole loop, because the setup above inserts no transactions
    // and a row left by any case would still be there.
    EXPECT_EQ(row_count(), 0);
}

// The transfer of 2500 on 2024-03-15 falls between two existing Checking rows, so the balance of
// the later one has to move too. The budget row for TC in March starts at zero and must be updated
// in place.
TEST_F(TransfersTest, CreateRecomputesBothAccountsAndTheBudgetRowsOfImpactRows) {
    exec(R"sql(INSERT INTO transactions (id, ledger_id, account_id, payee, amount_minor, date,
    budget_impact, running_balance_minor, created_at, updated_at) VALUES
    ('open', 'L', 'checking', 'Starting Balance', 10000, '2024-01-01', 1, 10000, 'x', 'x'),
    ('later', 'L', 'checking', 'Shop', -100, '2024-04-01', 1, 9900, 'x', 'x');
    INSERT INTO budgets (id, ledger_id, category_id, year, month, budgeted_minor, activity_minor,
    available_minor, created_at, updated_at) VALUES
    ('b', 'L', 'TC', 2024, 3, 0, 0, 0, 'x', 'x');)sql");

    QM_ASSERT_OK_AND_ASSIGN(TransferResult made,
                            create_transfer(db, "L", input("checking", "brokerage")));
    EXPECT_EQ(made.transfer_type, "tracking_deposit");
    const TransactionDto& out = made.outflow_transaction;
    const TransactionDto& in = made.inflow_transaction;
    // Read again: display fields and stored balances are filled.
    EXPECT_EQ(out.account_name, "Checking");
    EXPECT_EQ(out.transfer_account_name, "Brokerage");
    EXPECT_EQ(out.category_display, "TC");
    // 10000 from the opening row minus 2500. Brokerage has no earlier rows, so its balance is just
    // the 2500 received.
    EXPECT_EQ(out.running_balance_minor, 7500);
    EXPECT_EQ(in.account_name, "Brokerage");
    EXPECT_EQ(in.running_balance_minor, 2500);
    // The April row was stored with 9900 and is now 7500 - 100 = 7400, although the transfer did
    // not touch that row itself.
    EXPECT_EQ(query_int(db, "SELECT running_balance_minor FROM transactions WHERE id = 'later'"),
              7400);

    // The outflow row books to TC in the budget; the inflow row has no budget impact.
    EXPECT_EQ(query_text(db,
                         "SELECT category_id || ' ' || year || '-' || month || ' ' || "
                         "activity_minor || ' ' || available_minor FROM budgets"),
              "TC 2024-3 -2500 -2500");
    // Still the one seeded row: no second row for TC, and none for the category of the inflow row.
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM budgets"), 1);
}

// Neither row of a cash to credit transfer has budget impact, so no budget row may be created, not
// even one holding zeros.
TEST_F(TransfersTest, CreateWithoutBudgetImpactTouchesNoBudgetRow) {
    QM_ASSERT_OK_AND_ASSIGN(TransferResult made,
                            create_transfer(db, "L", input("checking", "visa")));
    EXPECT_EQ(made.transfer_type, "regular_transfer");
    EXPECT_EQ(made.outflow_transaction.running_balance_minor, -2500);
    EXPECT_EQ(made.inflow_transaction.running_balance_minor, 2500);
    EXPECT_EQ(made.outflow_transaction.category_display, "Transfer");
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM budgets"), 0);
}

// Makes the balance step fail after valid input has passed the checks, to show that the transfer
// is stored as a whole or not at all.
TEST_F(TransfersTest, CreateRollsBackBothRowsWhenARunningBalanceOverflows) {
    // The {0} placeholder fills both the amount and the running balance, so Visa already stands at
    // the largest int64_t value before the transfer's date.
    exec(fmt::format(R"sql(INSERT INTO transactions (id, ledger_id, account_id, payee,
    amount_minor, date, budget_impact, running_balance_minor, created_at, updated_at) VALUES
    ('big', 'L', 'visa', 'Starting Balance', {0}, '2024-01-01', 1, {0}, 'x', 'x');)sql",
                     std::numeric_limits<int64_t>::max()));
    // Visa must be the destination: it receives +1, which no longer fits. As the source it would
    // get -1 and the sum would be in range.
    EXPECT_THAT(create_transfer(db, "L", input("checking", "visa", 1)),
                IsError(ErrorKind::Validation, "Running balance is out of range"));
    // Only the seeded row is left, so the Checking row is gone too, although its own balance of -1
    // was in range.
    EXPECT_EQ(row_count(), 1);
    // The failed call must also end its transaction; one left open would swallow later writes on
    // this connection.
    EXPECT_FALSE(db.in_transaction());
}

}  // namespace
}  // namespace qm::domain::transactions::transfers
