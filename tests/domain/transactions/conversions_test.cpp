/*
 * Converts regular transactions into transfer pairs and back on a seeded database, then checks the
 * new rows, the running balances and the monthly budget figures. A conversion deletes the old row
 * or pair and inserts new rows, so tests look for new ids and for which fields were carried over.
 * Running balances and budgets are stored values, so several tests first bring them up to date and
 * then work out by hand what the recomputation should give. Refusal and overflow tests compare
 * stored_state() before and after, and check that no transaction is left open.
 */
#include "domain/transactions/conversions.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "db/repositories/transactions.h"
#include "domain/transactions/running_balances.h"
#include "domain/transactions/transfers.h"
#include "support/matchers.h"
#include "support/seed.h"
#include "support/test_db.h"

namespace qm::domain::transactions {
namespace {

using domain::transactions::transfers::TransferResult;
using qm::testing::IsError;
using qm::testing::IsOk;
using qm::testing::query_int;
using qm::testing::query_text;
using types::dto::CreateTransferInput;
using types::dto::TransactionDto;
using types::dto::UpdateTransactionInput;

using qm::testing::max_minor;

// Ledger L: Checking, Savings (cash), Visa (credit), Old Cash (cash, closed), Brokerage
// (tracking, booking to TC), Car Loan (loan, with interest settings), categories C and TC, and a
// recurring occurrence "occ". Ledger M: Wallet and category MX.
class ConversionsTest : public qm::testing::DbTest {
  protected:
    void SetUp() override {
        using namespace qm::testing;
        seed_ledger(db, "L");
        seed_group(db, "L", "G", "Spending");
        seed_category(db, "L", "G", "C", "Groceries");
        seed_category(db, "L", "G", "TC", "Investing");
        seed_account(db, "L", "checking", "Checking");
        seed_account(db, "L", "savings", "Savings");
        seed_account(db, "L", "visa", "Visa", "credit");
        seed_account(db, "L", "old", "Old Cash");
        seed_account(db, "L", "brokerage", "Brokerage", "tracking");
        seed_account(db, "L", "car", "Car Loan", "loan");
        seed_ledger(db, "M", "Other");
        seed_group(db, "M", "MG", "Other");
        seed_category(db, "M", "MG", "MX", "Foreign");
        seed_account(db, "M", "wallet", "Wallet");
        // The update gives Brokerage the category TC, which a transfer into it is later expected
        // to carry. The rule exists so that "occ" has something to refer to; tests attach that
        // occurrence to rows to see whether it survives a conversion.
        exec(R"sql(
UPDATE accounts SET closed_at = '2024-02-01T00:00:00.000Z' WHERE id = 'old';
UPDATE accounts SET transfer_category_id = 'TC' WHERE id = 'brokerage';
INSERT INTO loan_interest_settings (account_id, ledger_id, accrual_start_date, payee,
    created_at, updated_at) VALUES ('car', 'L', '2024-01-01', 'Bank', 'x', 'x');
INSERT INTO recurring_transactions (id, ledger_id, rule_kind, source_account_id, payee,
    amount_minor, start_date, next_date, interval_count, interval_unit, anchor_day,
    anchor_is_month_end, created_at, updated_at)
    VALUES ('rule', 'L', 'regular', 'checking', 'Shop', -50, '2024-03-10', '2024-04-10', 1,
    'month', 10, 0, 'x', 'x');
INSERT INTO recurring_occurrences (id, ledger_id, recurring_transaction_id, scheduled_date,
    created_at) VALUES ('occ', 'L', 'rule', '2024-03-10', 'x');)sql");
    }

    void exec(const std::string& sql) { ASSERT_THAT(db.execute_batch(sql), IsOk()); }

    // A regular row with a stale stored running balance of 0.
    void add_row(const std::string& id, const std::string& account, const std::string& category,
                 const std::string& payee, int64_t amount, const std::string& date,
                 const std::string& ledger = "L") {
        // An empty category becomes an unquoted NULL. The other text goes between single quotes as
        // it is, so arguments must not contain a single quote. The fixed created_at lets a test
        // tell a newly made row from this one.
        exec(fmt::format(
            "INSERT INTO transactions (id, ledger_id, account_id, category_id, payee, "
            "amount_minor, date, budget_impact, created_at, updated_at) VALUES ('{}', '{}', '{}', "
            "{}, '{}', {}, '{}', 1, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z')",
            id, ledger, account, category.empty() ? "NULL" : "'" + category + "'", payee, amount,
            date));
    }

    void add_budget(const std::string& category, int year, int month, int64_t budgeted = 0) {
        // The id is built from the arguments without padding, so C in March 2024 is "C-2024-3",
        // the form activity() expects. Activity and available start at 0 whatever is budgeted, and
        // stay so until something recomputes them.
        exec(fmt::format(
            "INSERT INTO budgets (id, ledger_id, category_id, year, month, budgeted_minor, "
            "activity_minor, available_minor, created_at, updated_at) VALUES ('{0}-{1}-{2}', "
            "'L', '{0}', {1}, {2}, {3}, 0, 0, 'x', 'x')",
            category, year, month, budgeted));
    }

    // Every stored column of every transaction and budget row, to show that nothing changed.
    std::string stored_state() {
        // The coalesce keeps rows without a pair in the result, because a NULL would blank the
        // whole line and group_concat would skip it. Sorting by the finished text makes two
        // snapshots comparable whatever order the rows are stored in.
        return query_text(db,
                          "SELECT group_concat(r, '; ') FROM (SELECT id || ' ' || account_id || "
                          "' ' || amount_minor || ' ' || date || ' ' || running_balance_minor || "
                          "' ' || coalesce(transfer_pair_id, '-') AS r FROM transactions UNION "
                          "ALL SELECT id || ' ' || activity_minor || ' ' || available_minor "
                          "FROM budgets ORDER BY r)");
    }

    std::string activity(const std::string& budget_id) {
        // Gives activity and available as one text separated by a space, for example "-10 -10".
        return query_text(
            db, fmt::format("SELECT activity_minor || ' ' || available_minor FROM budgets WHERE "
                            "id = '{}'",
                            budget_id));
    }

    int64_t balance_of(const std::string& id) {
        return query_int(
            db, fmt::format("SELECT running_balance_minor FROM transactions WHERE id = '{}'", id));
    }

    static CreateTransferInput transfer(std::string from, std::string to, int64_t amount = 50,
                                        std::string date = "2024-03-01") {
        // The memo is fixed to "moved", so a converted row that shows it took the memo from this
        // input and not from the row it replaced.
        return {.from_account_id = std::move(from),
                .to_account_id = std::move(to),
                .amount_minor = amount,
                .date = std::move(date),
                .memo = "moved"};
    }

    // A transfer made through the engine; returns the pair as read back.
    TransferResult make_transfer(const std::string& from, const std::string& to,
                                 int64_t amount = 2500) {
        // The date is fixed at 2024-03-15, which the budget months and balance sums in the tests
        // rely on. EXPECT is used because ASSERT cannot appear in a function that returns a value;
        // after a failure the caller goes on with an empty result.
        auto made = domain::transactions::transfers::create_transfer(
            db, "L", transfer(from, to, amount, "2024-03-15"));
        EXPECT_THAT(made, IsOk());
        return made.value_or(TransferResult{});
    }
};

TEST_F(ConversionsTest, RegularToTransferReplacesTheRowAndRecomputesFromTheEarliestDate) {
    add_row("open", "checking", "", "Starting Balance", 1000, "2024-01-01");
    add_row("shop", "checking", "C", "Shop", -50, "2024-03-10");
    add_row("later", "checking", "C", "Bakery", -10, "2024-03-20");
    add_budget("C", 2024, 3);
    // Sets one field that must survive, the recurring occurrence, beside those that must not: the
    // import id, both marks and the old memo.
    exec(
        "UPDATE transactions SET recurring_occurrence_id = 'occ', import_id = 'imp', "
        "cleared_at = 'c', reconciled_at = 'r', memo = 'old memo' WHERE id = 'shop'");
    // Rows are added with a balance of 0, so this sets Checking to 1000, 950 and 940 before the
    // conversion begins.
    ASSERT_THAT(domain::transactions::running_balances::recalculate(db, "checking", std::nullopt),
                IsOk());

    // The transfer is dated 2024-03-01, nine days before the row it replaces, so the balances have
    // to be worked out again from the new date and not from the old one.
    QM_ASSERT_OK_AND_ASSIGN(
        TransferResult made,
        convert_regular_to_transfer(db, "L", "shop", transfer("checking", "visa")));
    EXPECT_EQ(made.transfer_type, "regular_transfer");
    const TransactionDto& out = made.outflow_transaction;
    const TransactionDto& in = made.inflow_transaction;
    for (const TransactionDto* row : {&out, &in}) {
        // Both sides are new rows; neither reuses the id of the one converted.
        EXPECT_NE(row->id, "shop");
        EXPECT_EQ(row->transfer_pair_id, made.transfer_pair_id);
        EXPECT_EQ(row->date, "2024-03-01");
        EXPECT_EQ(row->memo, "moved");
        EXPECT_EQ(row->recurring_occurrence_id, "occ");
        EXPECT_EQ(row->import_id, std::nullopt);
        EXPECT_EQ(row->cleared_at, std::nullopt);
        EXPECT_EQ(row->reconciled_at, std::nullopt);
        EXPECT_NE(row->created_at, "2024-01-01T00:00:00.000Z");
    }
    // Read back after the commit: display fields and final balances.
    EXPECT_EQ(out.account_name, "Checking");
    EXPECT_EQ(out.amount_minor, -50);
    // The starting 1000 less 50 gives 950 on the new date. Visa had no rows, so its side stands at
    // 50.
    EXPECT_EQ(out.running_balance_minor, 950);
    EXPECT_EQ(in.account_name, "Visa");
    EXPECT_EQ(in.running_balance_minor, 50);

    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM transactions WHERE id = 'shop'"), 0);
    // The later row follows the moved outflow: 950 - 10 = 940.
    EXPECT_EQ(balance_of("later"), 940);
    // The old row's spending left the category's month.
    EXPECT_EQ(activity("C-2024-3"), "-10 -10");
    // The conversion opens and commits its own transaction, so none may be left open on the
    // connection.
    EXPECT_FALSE(db.in_transaction());
}

TEST_F(ConversionsTest, RegularRowInAClosedAccountBecomesATransferBetweenOpenAccounts) {
    add_row("open", "old", "", "Starting Balance", 300, "2024-01-01");
    add_row("cash", "old", "C", "Shop", -40, "2024-01-05");
    add_budget("C", 2024, 1);
    ASSERT_THAT(domain::transactions::running_balances::recalculate(db, "old", std::nullopt),
                IsOk());
    // The converted row sits in the closed account, yet neither side of the transfer does. The
    // closed account rule therefore looks at the two accounts in the input and not at the one the
    // row is leaving.
    QM_ASSERT_OK_AND_ASSIGN(
        TransferResult made,
        convert_regular_to_transfer(db, "L", "cash", transfer("checking", "brokerage", 40)));
    // Brokerage is a tracking account, which makes this a tracking deposit, and the outflow takes
    // the category set on Brokerage in SetUp, not the old row's C.
    EXPECT_EQ(made.transfer_type, "tracking_deposit");
    EXPECT_EQ(made.outflow_transaction.category_id, "TC");
    // The "Starting Balance" row is what remains in the closed account.
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM transactions WHERE account_id = 'old'"), 1);
    // The -40 was January's only spending, so both figures end at 0.
    EXPECT_EQ(activity("C-2024-1"), "0 0");
}

TEST_F(ConversionsTest, RegularToTransferRefusalsInOrderChangeNothing) {
    add_row("open", "checking", "", "Starting Balance", 1000, "2024-01-01");
    add_row("shop", "checking", "C", "Shop", -50, "2024-03-10");
    add_row("foreign", "wallet", "", "Starting Balance", 5, "2024-03-10", "M");
    add_row("interest", "car", "", "Starting Balance", -5, "2024-03-31");
    // "side" carries the payee "Starting Balance" so that it would also fail the rule checked
    // after the one for existing transfers. The posting is what marks "interest" as generated.
    exec(R"sql(
INSERT INTO transactions (id, ledger_id, account_id, category_id, payee, amount_minor, date,
    transfer_pair_id, transfer_account_id, transfer_type, budget_impact, created_at, updated_at)
    VALUES ('side', 'L', 'checking', 'L-transfer', 'Starting Balance', -5, '2024-03-02', 'p',
    'savings', 'regular_transfer', 0, 'x', 'x');
INSERT INTO loan_interest_postings (id, account_id, ledger_id, year, month, period_start,
    period_end, opening_balance_minor, interest_amount_minor, calculation_json,
    calculation_version, transaction_id, created_at, updated_at) VALUES
    ('post', 'car', 'L', 2024, 3, 'x', 'x', 0, 5, '{}', 1, 'interest', 'x', 'x');)sql");
    const std::string before = stored_state();

    struct Case {
        const char* id;
        CreateTransferInput input;
        ErrorKind kind;
        const char* message;
    };
    // Each row also breaks every later rule, so the first failing rule is the one reported.
    const CreateTransferInput bad = transfer("checking", "old", 0);
    // Going down the list, each case mends the fault reported before it. For "shop", an amount of
    // 0 is refused first, then with 50 the closed account, then the account in ledger M. A row
    // from another ledger gets the message without its id, unlike an unknown one.
    const Case cases[] = {
        {"nope", bad, ErrorKind::NotFound, "Transaction not found: nope"},
        {"foreign", bad, ErrorKind::NotFound, "Transaction not found"},
        {"interest", bad, ErrorKind::Validation,
         "Automatically generated loan transactions cannot be converted"},
        {"side", bad, ErrorKind::Validation, "Transaction is already a transfer"},
        {"open", bad, ErrorKind::Validation, "Starting Balance cannot be converted to a transfer"},
        {"shop", bad, ErrorKind::Validation, "Amount must be positive"},
        {"shop", transfer("checking", "old"), ErrorKind::Validation,
         "Cannot transfer to closed account"},
        {"shop", transfer("checking", "wallet"), ErrorKind::Validation,
         "Accounts must belong to this ledger"},
    };
    // The cases share one database, which works because a refusal must leave it as it was; the
    // checks after each call confirm that before the next one runs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_THAT(convert_regular_to_transfer(db, "L", c.id, c.input),
                    IsError(c.kind, c.message));
        EXPECT_EQ(stored_state(), before);
        EXPECT_FALSE(db.in_transaction());
    }
}

TEST_F(ConversionsTest, InTxConversionLeavesTheRecomputationToTheCaller) {
    add_row("shop", "checking", "C", "Shop", -50, "2024-03-10");
    add_budget("C", 2024, 3);
    // Puts the budget where a recomputation would have it while "shop" exists, so that a figure
    // left stale after the conversion can be recognised.
    exec("UPDATE budgets SET activity_minor = -50, available_minor = -50");
    QM_ASSERT_OK_AND_ASSIGN(TransactionDto row, db::repositories::transactions::get(db, "shop"));
    // The caller must open the transaction before this variant and commit it afterwards. It also
    // reads the row itself, since the variant takes the row and not an id.
    QM_ASSERT_OK_AND_ASSIGN(auto tx, db::Transaction::begin(db));
    QM_ASSERT_OK_AND_ASSIGN(TransferResult made, convert_regular_to_transfer_in_tx(
                                                     db, "L", row, transfer("checking", "visa")));
    // A recomputed Visa balance would be 50; it is still 0 because that step is left to the
    // caller.
    EXPECT_EQ(balance_of(made.inflow_transaction.id), 0);
    // The -50 row is gone, so a recomputation would give "0 0". The old figures show that budgets
    // are the caller's job as well.
    EXPECT_EQ(activity("C-2024-3"), "-50 -50");
    ASSERT_THAT(tx.commit(), IsOk());
    // "shop" was deleted and the two sides of the transfer took its place.
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM transactions"), 2);
}

TEST_F(ConversionsTest, TransferToRegularTakesWhatTheInputLeavesOutFromTheConvertedSide) {
    struct Case {
        const char* name;
        bool inflow_side;
        UpdateTransactionInput input;
        const char* account;
        int64_t amount;
        const char* payee;
        const char* date;
        const char* memo;
        const char* budget_id;
    };
    // Without an amount or payee the new row keeps those of the side converted, sign included:
    // 2500 for the inflow and -2500 for the outflow, each with a payee naming the other account.
    // The last case overrides every field, and its payee must come out trimmed of the spaces and
    // the tab.
    const Case cases[] = {
        {"inflow side, category only",
         true,
         {.category_id = "C"},
         "savings",
         2500,
         "Transfer: Checking",
         "2024-03-15",
         "moved",
         "C-2024-3"},
        {"outflow side, category only",
         false,
         {.category_id = "C"},
         "checking",
         -2500,
         "Transfer: Savings",
         "2024-03-15",
         "moved",
         "C-2024-3"},
        {"every field",
         false,
         {.category_id = "C",
          .payee = "  Corner Shop\t",
          .memo = "bread",
          .amount_minor = -700,
          .date = "2024-04-02",
          .account_id = "visa"},
         "visa",
         -700,
         "Corner Shop",
         "2024-04-02",
         "bread",
         "C-2024-4"},
    };
    // Both months need a budget row: the first two cases keep the March date, and the last one
    // moves to April.
    add_budget("C", 2024, 3);
    add_budget("C", 2024, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting each case with no transactions lets the checks below expect a single row whose
        // running balance equals its own amount.
        exec("DELETE FROM transactions");
        const TransferResult pair = make_transfer("checking", "savings");
        const TransactionDto& side =
            c.inflow_side ? pair.inflow_transaction : pair.outflow_transaction;
        // The occurrence should pass to the new row, while the cleared and reconciled marks should
        // be dropped.
        exec(
            fmt::format("UPDATE transactions SET recurring_occurrence_id = 'occ', cleared_at = "
                        "'c', reconciled_at = 'r' WHERE id = '{}'",
                        side.id));

        QM_ASSERT_OK_AND_ASSIGN(TransactionDto row,
                                convert_transfer_to_regular(db, "L", side.id, c.input));
        // A single id in the list means that both sides of the pair were deleted and just the new
        // row is left.
        EXPECT_EQ(query_text(db, "SELECT group_concat(id) FROM transactions"), row.id);
        EXPECT_NE(row.id, side.id);
        EXPECT_EQ(row.account_id, c.account);
        EXPECT_EQ(row.amount_minor, c.amount);
        EXPECT_EQ(row.running_balance_minor, c.amount);
        EXPECT_EQ(row.payee, c.payee);
        EXPECT_EQ(row.date, c.date);
        EXPECT_EQ(row.memo, c.memo);
        EXPECT_EQ(row.category_id, "C");
        EXPECT_TRUE(row.budget_impact);
        EXPECT_EQ(row.transfer_pair_id, std::nullopt);
        EXPECT_EQ(row.transfer_type, std::nullopt);
        EXPECT_EQ(row.recurring_occurrence_id, "occ");
        EXPECT_EQ(row.cleared_at, std::nullopt);
        EXPECT_EQ(row.reconciled_at, std::nullopt);
        EXPECT_EQ(row.category_display, "Groceries");
        // Nothing is budgeted, so activity and available are both equal to the amount, for example
        // "-700 -700" in April.
        EXPECT_EQ(activity(c.budget_id), fmt::format("{0} {0}", c.amount));
        // Deleting the rows with plain SQL at the top of the loop does not recompute budgets, so
        // the figures are set back to 0 for the next case.
        exec("UPDATE budgets SET activity_minor = 0, available_minor = 0");
    }
}

TEST_F(ConversionsTest, TransferToRegularRecomputesTheAccountsOfBothDeletedSides) {
    add_row("open", "savings", "", "Starting Balance", 100, "2024-01-01");
    add_row("after", "savings", "", "Interest", 1, "2024-05-01");
    const TransferResult pair = make_transfer("checking", "savings");
    // Savings adds up to 100 + 2500 + 1 = 2601 while the pair exists.
    ASSERT_EQ(balance_of("after"), 2601);
    add_budget("C", 2024, 6);

    // The outflow is converted and stays in Checking, so Savings is affected only through the
    // deleted counterpart. The new date, 2024-06-01, also lies after the "after" row, so a
    // recomputation starting there would leave that row's balance untouched.
    QM_ASSERT_OK_AND_ASSIGN(TransactionDto row, convert_transfer_to_regular(
                                                    db, "L", pair.outflow_transaction.id,
                                                    {.category_id = "C", .date = "2024-06-01"}));
    EXPECT_EQ(row.account_id, "checking");
    EXPECT_EQ(row.running_balance_minor, -2500);
    // With the inflow of 2500 gone, Savings is 100 + 1 = 101.
    EXPECT_EQ(balance_of("after"), 101);
    EXPECT_EQ(activity("C-2024-6"), "-2500 -2500");
}

TEST_F(ConversionsTest, TransferToRegularOfASideWithoutCounterpartDeletesOnlyThatSide) {
    const TransferResult pair = make_transfer("checking", "savings");
    // Removes one side directly, leaving an outflow whose pair id matches no other row. The
    // conversion has to accept that and still succeed.
    exec(fmt::format("DELETE FROM transactions WHERE id = '{}'", pair.inflow_transaction.id));
    QM_ASSERT_OK_AND_ASSIGN(
        TransactionDto row,
        convert_transfer_to_regular(db, "L", pair.outflow_transaction.id, {.category_id = "C"}));
    EXPECT_EQ(query_text(db, "SELECT group_concat(id) FROM transactions"), row.id);
}

TEST_F(ConversionsTest, TransferToRegularStopsWhenTheCounterpartCannotBeRead) {
    const TransferResult pair = make_transfer("checking", "savings");
    // A stored amount that is no integer makes the counterpart unreadable, which is not the
    // same as having no counterpart: converting would leave it behind.
    exec(fmt::format("UPDATE transactions SET amount_minor = 1.5 WHERE id = '{}'",
                     pair.inflow_transaction.id));
    // Taken after the amount was damaged, so the comparison covers what the conversion does and
    // not the setup.
    const std::string before = stored_state();
    auto result =
        convert_transfer_to_regular(db, "L", pair.outflow_transaction.id, {.category_id = "C"});
    ASSERT_FALSE(result.has_value());
    // Only the kind of error is fixed here; the wording is left open.
    EXPECT_EQ(result.error().kind, ErrorKind::StorageError);
    EXPECT_EQ(stored_state(), before);
}

TEST_F(ConversionsTest, TransferToRegularRefusalsInOrderChangeNothing) {
    add_row("shop", "checking", "C", "Shop", -50, "2024-03-10");
    add_row("interest", "car", "", "Bank", -5, "2024-03-31");
    // "closed-side" lies in the closed account and has no counterpart row. "foreign" is a transfer
    // too, so nothing but its ledger keeps it from being converted.
    exec(R"sql(
INSERT INTO loan_interest_postings (id, account_id, ledger_id, year, month, period_start,
    period_end, opening_balance_minor, interest_amount_minor, calculation_json,
    calculation_version, transaction_id, created_at, updated_at) VALUES
    ('post', 'car', 'L', 2024, 3, 'x', 'x', 0, 5, '{}', 1, 'interest', 'x', 'x');
INSERT INTO transactions (id, ledger_id, account_id, category_id, payee, amount_minor, date,
    transfer_pair_id, transfer_account_id, transfer_type, budget_impact, created_at, updated_at)
    VALUES ('closed-side', 'L', 'old', 'L-transfer', 'Transfer: Checking', 5, '2024-03-02',
    'p', 'checking', 'regular_transfer', 0, 'x', 'x'),
    ('foreign', 'M', 'wallet', 'L-transfer', 'Transfer', 5, '2024-03-02', 'q', 'wallet',
    'regular_transfer', 0, 'x', 'x');)sql");
    // The pair is made before the snapshot, so its rows are part of the state that must not
    // change. Its inflow lies in Savings, which is open, so the account cases fail only through
    // the account_id they pass.
    const std::string side = make_transfer("checking", "savings").inflow_transaction.id;
    const std::string before = stored_state();

    struct Case {
        std::string id;
        UpdateTransactionInput input;
        ErrorKind kind;
        const char* message;
    };
    // Each input also breaks the rules checked after the one it is meant to fail.
    const UpdateTransactionInput later_faults{.payee = " ", .date = "2024-02-30"};
    // Adds the blank payee and the impossible date to a copy of the given input, so a case names
    // only the field that its own rule looks at.
    auto with = [&](UpdateTransactionInput input) {
        input.payee = later_faults.payee;
        input.date = later_faults.date;
        return input;
    };
    // The order shown is the row, then the account, the category, the payee and the date.
    // "closed-side" gives no account_id, so its own closed account is the one judged. The date
    // cases leave the payee out, which falls back to that of the side and lets the check get as
    // far as the date. 2024-02-30 has the right shape but no such day exists, so its message
    // quotes the value; the form with slashes gets a message without it.
    const Case cases[] = {
        {"nope", later_faults, ErrorKind::NotFound, "Transaction not found: nope"},
        {"foreign", later_faults, ErrorKind::NotFound, "Transaction not found"},
        {"interest", later_faults, ErrorKind::Validation,
         "Automatically generated loan transactions cannot be converted"},
        {"shop", later_faults, ErrorKind::Validation, "Transaction is not a transfer"},
        {side, with({.account_id = "ghost"}), ErrorKind::NotFound, "Account not found: ghost"},
        {side, with({.account_id = "wallet"}), ErrorKind::Validation,
         "Account does not belong to this ledger"},
        {side, with({.account_id = "old"}), ErrorKind::Validation,
         "Cannot convert transfer to a transaction on a closed account"},
        {"closed-side", with({.category_id = "C"}), ErrorKind::Validation,
         "Cannot convert transfer to a transaction on a closed account"},
        {side, later_faults, ErrorKind::Validation, "convert_to_regular requires category_id"},
        {side, with({.category_id = "ghost"}), ErrorKind::NotFound, "Category not found: ghost"},
        {side, with({.category_id = "MX"}), ErrorKind::Validation,
         "Category does not belong to this ledger"},
        {side, with({.category_id = "C"}), ErrorKind::Validation, "Payee is required"},
        {side, {.category_id = "C", .date = ""}, ErrorKind::Validation, "Date is required"},
        {side,
         {.category_id = "C", .date = "2024-02-30"},
         ErrorKind::Validation,
         "Invalid date format: '2024-02-30'. Expected YYYY-MM-DD"},
        {side,
         {.category_id = "C", .date = "2024/03/01"},
         ErrorKind::Validation,
         "Invalid date format. Expected YYYY-MM-DD"},
    };
    // As in the other direction, each refusal has to leave the shared rows and budgets as they
    // were, or later cases would start from a different state.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_THAT(convert_transfer_to_regular(db, "L", c.id, c.input),
                    IsError(c.kind, c.message));
        EXPECT_EQ(stored_state(), before);
        EXPECT_FALSE(db.in_transaction());
    }
}

TEST_F(ConversionsTest, ConversionsRollBackWhenARecomputationOverflows) {
    add_row("big", "visa", "", "Starting Balance", max_minor, "2024-01-01");
    add_row("shop", "checking", "C", "Shop", -50, "2024-03-10");
    add_row("refund", "checking", "C", "Refund", 60, "2024-03-11");
    // Taking the spending out of the month pushes the available amount past the top.
    add_budget("C", 2024, 3, max_minor - 20);
    // Stores max_minor as Visa's balance, so any further inflow there goes past the top.
    ASSERT_THAT(domain::transactions::running_balances::recalculate(db, "visa", std::nullopt),
                IsOk());
    const std::string pair_side = make_transfer("checking", "savings").inflow_transaction.id;
    const std::string before = stored_state();

    // Visa would reach max_minor + 50. The budget would overflow as well, so this also shows that
    // the running balance error is the one reported.
    EXPECT_THAT(convert_regular_to_transfer(db, "L", "shop", transfer("checking", "visa")),
                IsError(ErrorKind::Validation, "Running balance is out of range"));
    EXPECT_EQ(stored_state(), before);
    // Savings can take another 50, so only the budget fails. With "shop" the month's activity is
    // -50 + 60 = 10, and max_minor - 10 is available. Without it the activity is 60, which would
    // make max_minor + 40.
    EXPECT_THAT(convert_regular_to_transfer(db, "L", "shop", transfer("checking", "savings")),
                IsError(ErrorKind::Validation, "Budget available balance is out of range"));
    EXPECT_EQ(stored_state(), before);
    // The same limit applies the other way: the inflow of 2500 moved to Visa passes the top, and
    // the deleted pair has to be back afterwards.
    EXPECT_THAT(
        convert_transfer_to_regular(db, "L", pair_side, {.category_id = "C", .account_id = "visa"}),
        IsError(ErrorKind::Validation, "Running balance is out of range"));
    EXPECT_EQ(stored_state(), before);
    EXPECT_FALSE(db.in_transaction());
}

}  // namespace
}  // namespace qm::domain::transactions
