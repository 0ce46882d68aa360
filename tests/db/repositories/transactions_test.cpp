/*
 * Checks the SQL layer for transactions by storing rows in a SQLite database, calling the
 * repository functions and comparing rows, order, sums and error texts with fixed expectations.
 * `TransactionsRepo` seeds the parent rows, and its helpers `row`, `add` and `add_transfer` build
 * transactions that a test adjusts before or after storing them. Two further fixtures put a ready
 * register on top and must run the base SetUp first. Raw SQL through `exec` sets up states the
 * repository functions would not produce, such as a row with a missing parent. Later tests also
 * read query plans, or do the same work in two ways with a rollback in between and compare what is
 * left.
 */
#include "db/repositories/transactions.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "json/record.h"
#include "support/matchers.h"
#include "support/query_plan.h"
#include "support/test_db.h"

namespace qm::db::repositories::transactions {
namespace {

using qm::testing::IsError;
using qm::testing::IsOk;
using qm::testing::query_int;
using qm::testing::query_text;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Shared by the rows that `row` builds, both as creation and as update time. Tests that expect a
// column to stay untouched compare it with this value, so a changed stamp shows up at once.
constexpr const char* ts = "2024-01-01T00:00:00.000Z";

// Two ledgers: L with accounts A (Checking) and B (Savings) and categories C1 (Groceries) and
// C2 (Rent); L2 with account X.
class TransactionsRepo : public qm::testing::DbTest {
  protected:
    // The order of the inserts matters because foreign keys are enforced: ledgers come first, then
    // groups, categories and accounts. Timestamps such as 'x' are enough here since these columns
    // are plain text that the tests never parse.
    void SetUp() override {
        exec(R"sql(
INSERT INTO ledgers (id, name, created_at, updated_at) VALUES
    ('L', 'Home', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
    ('L2', 'Other', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
INSERT INTO category_groups (id, ledger_id, name, created_at, updated_at) VALUES
    ('G', 'L', 'Bills', 'x', 'x'), ('G2', 'L2', 'Bills', 'x', 'x');
INSERT INTO categories (id, ledger_id, group_id, name, created_at, updated_at) VALUES
    ('C1', 'L', 'G', 'Groceries', 'x', 'x'), ('C2', 'L', 'G', 'Rent', 'x', 'x'),
    ('C9', 'L2', 'G2', 'Other', 'x', 'x');
INSERT INTO accounts (id, ledger_id, name, account_type, created_at, updated_at) VALUES
    ('A', 'L', 'Checking', 'cash', 'x', 'x'), ('B', 'L', 'Savings', 'cash', 'x', 'x'),
    ('X', 'L2', 'Wallet', 'cash', 'x', 'x');)sql");
    }

    // A failed ASSERT leaves only this helper, not the test that called it, so a broken statement
    // is reported here while the test runs on. ASSERT macros also need a function that returns
    // void.
    void exec(const std::string& sql) { ASSERT_THAT(db.execute_batch(sql), IsOk()); }

    // Fills the fields that most tests don't care about, so that a test sets only what it is
    // about. Category, memo, transfer, import and clearing fields stay at their defaults; a test
    // that filters on one of them has to set it.
    static TransactionDto row(std::string id, std::string account_id, int64_t amount,
                              std::string date) {
        TransactionDto txn;
        txn.id = std::move(id);
        // Read before the next line moves `account_id` away. Only X belongs to L2, so an unknown
        // account such as "nope" still gets ledger L.
        txn.ledger_id = account_id == "X" ? "L2" : "L";
        txn.account_id = std::move(account_id);
        txn.payee = "Shop";
        txn.amount_minor = amount;
        txn.date = std::move(date);
        txn.budget_impact = true;
        txn.created_at = ts;
        txn.updated_at = ts;
        return txn;
    }

    // Stores through the repository's own `insert`, so triggers and constraints apply as they do
    // for real writes. Like `exec`, it must return void for ASSERT_THAT.
    void add(const TransactionDto& txn) { ASSERT_THAT(insert(db, txn), IsOk()); }

    // The two rows of a transfer of `amount` from `from` to `to`.
    void add_transfer(const std::string& pair, const std::string& from, const std::string& to,
                      int64_t amount, const std::string& date) {
        // Mirrors the account names seeded in SetUp; an id other than A or B is taken to be X. The
        // payee text of a transfer row names the account on the other side.
        auto name = [](const std::string& id) {
            return id == "A" ? "Checking" : id == "B" ? "Savings" : "Wallet";
        };
        // For pair "p" from A to B with 500, this is row "p-out" on A with -500 and the payee
        // "Transfer: Savings", while the other row is "p-in" on B with 500 and "Transfer:
        // Checking". Tests refer to the two rows by these suffixes.
        TransactionDto out = row(pair + "-out", from, -amount, date);
        out.transfer_pair_id = pair;
        out.transfer_account_id = to;
        out.transfer_type = "regular_transfer";
        out.payee = fmt::format("Transfer: {}", name(to));
        TransactionDto in = row(pair + "-in", to, amount, date);
        in.transfer_pair_id = pair;
        in.transfer_account_id = from;
        in.transfer_type = "regular_transfer";
        in.payee = fmt::format("Transfer: {}", name(from));
        // The two sides are separate inserts with the same date and creation time, so any order
        // between them comes down to the id, where "p-in" sorts before "p-out".
        add(out);
        add(in);
    }

    // A loan-interest posting of account A that names the row.
    void add_posting(const std::string& posting_id, const std::string& txn_id, int month) {
        // OR IGNORE lets a later call reuse the settings row of account A. The doubled braces are
        // how fmt writes a literal {}, which leaves an empty JSON object in calculation_json.
        exec(fmt::format(R"sql(
INSERT OR IGNORE INTO loan_interest_settings (account_id, ledger_id, accrual_start_date, payee,
    created_at, updated_at) VALUES ('A', 'L', '2024-01-01', 'Bank', 'x', 'x');
INSERT INTO loan_interest_postings (id, account_id, ledger_id, year, month, period_start,
    period_end, opening_balance_minor, interest_amount_minor, calculation_json,
    calculation_version, transaction_id, created_at, updated_at)
VALUES ('{}', 'A', 'L', 2024, {}, 'x', 'x', 0, 0, '{{}}', 1, '{}', 'x', 'x');)sql",
                         posting_id, month, txn_id));
    }

    // A recurring rule of account A with one occurrence `occurrence_id`.
    void add_occurrence(const std::string& occurrence_id) {
        // The argument {0} is used twice, so the occurrence id also serves as its scheduled date:
        // "occ" is stored as both. The rule R is inserted with OR IGNORE and shared by further
        // occurrences.
        exec(fmt::format(R"sql(
INSERT OR IGNORE INTO recurring_transactions (id, ledger_id, rule_kind, source_account_id, payee,
    amount_minor, start_date, next_date, interval_count, interval_unit, anchor_day,
    anchor_is_month_end, created_at, updated_at)
VALUES ('R', 'L', 'regular', 'A', 'Gym', -100, '2024-01-01', '2024-02-01', 1, 'month', 1, 0,
    'x', 'x');
INSERT INTO recurring_occurrences (id, ledger_id, recurring_transaction_id, scheduled_date,
    created_at) VALUES ('{0}', 'L', 'R', '{0}', 'x');)sql",
                         occurrence_id));
    }

    void without_foreign_keys(const std::string& sql) {
        exec("PRAGMA foreign_keys = OFF;" + sql + "; PRAGMA foreign_keys = ON;");
    }
};

// Keeps the order of the rows, so a comparison with ElementsAre checks the sort order as well as
// the selection.
std::vector<std::string> ids_of(const std::vector<TransactionDto>& rows) {
    std::vector<std::string> ids;
    for (const TransactionDto& row : rows) ids.push_back(row.id);
    return ids;
}

TEST_F(TransactionsRepo, InsertStoresEveryColumnAndGetReadsItBack) {
    add_occurrence("occ");
    // The fields from `account_name` to `loan_interest_posting_id` hold values that cannot be
    // right. If `insert` stored them or `get` passed them on, the comparison below would fail.
    TransactionDto txn{
        .id = "t1",
        .ledger_id = "L",
        .account_id = "A",
        .category_id = "C1",
        .category_has_value = true,
        .payee = "Grocer",
        .memo = "weekly",
        .amount_minor = -1234,
        .date = "2024-03-05",
        .transfer_pair_id = "pair",
        .transfer_account_id = "B",
        .transfer_type = "regular_transfer",
        .budget_impact = false,
        .running_balance_minor = -99,
        .import_id = "imp",
        .recurring_occurrence_id = "occ",
        .cleared_at = "2024-03-06T00:00:00.000Z",
        .reconciled_at = "2024-03-07T00:00:00.000Z",
        .account_name = "ignored",
        .category_display = "ignored",
        .display_payee = "ignored",
        .account_is_closed = true,
        .transfer_account_name = "ignored",
        .transfer_account_is_closed = true,
        .loan_interest_posting_id = "ignored",
        .created_at = "2024-03-05T10:00:00.000Z",
        .updated_at = "2024-03-05T11:00:00.000Z",
    };
    add(txn);

    // Starts from what was written and replaces only the fields that reading derives from other
    // rows. Comparing whole objects means that a column forgotten in the insert or in the select
    // makes the test fail.
    TransactionDto expected = txn;
    expected.account_name = "Checking";
    expected.category_display = "Groceries";
    expected.display_payee = "Grocer";
    expected.account_is_closed = false;
    expected.transfer_account_name = "Savings";
    expected.transfer_account_is_closed = false;
    expected.loan_interest_posting_id = std::nullopt;
    QM_ASSERT_OK_AND_ASSIGN(TransactionDto read, get(db, "t1"));
    EXPECT_EQ(read, expected);

    // Storing the same id again must be refused and not overwrite the row. The message is SQLite's
    // own text, passed through in a StorageError.
    EXPECT_THAT(insert(db, txn),
                IsError(ErrorKind::StorageError, "UNIQUE constraint failed: transactions.id"));
    TransactionDto orphan = row("t2", "nope", 1, "2024-01-01");
    EXPECT_THAT(insert(db, orphan),
                IsError(ErrorKind::StorageError, "FOREIGN KEY constraint failed"));
}

TEST_F(TransactionsRepo, DisplayFieldsFollowTheJoinedRows) {
    // A closed account is one whose closed_at is not null; the text itself is not looked at. With
    // B closed, "p-out" must report a closed transfer account and "p-in" a closed account of its
    // own.
    exec("UPDATE accounts SET closed_at = 'closed' WHERE id = 'B'");
    TransactionDto categorised = row("cat", "A", -1, "2024-01-01");
    // Only the id is set here, not `category_has_value`. The table below still expects true for
    // this row, which shows that reading derives the flag from the stored id.
    categorised.category_id = "C1";
    add(categorised);
    add(row("none", "A", -1, "2024-01-01"));
    // Needs foreign keys off, because no category with this id exists. Such a row must stay
    // readable and be shown as "Unknown category", apart from "Uncategorized" for a row without an
    // id.
    without_foreign_keys(
        "INSERT INTO transactions (id, ledger_id, account_id, category_id, date, created_at, "
        "updated_at) VALUES ('gone', 'L', 'A', 'deleted-category', '2024-01-01', 'x', 'x')");
    add_transfer("p", "A", "B", 500, "2024-01-02");
    TransactionDto interest = row("interest", "A", -7, "2024-01-31");
    add(interest);
    add_posting("post-1", "interest", 1);
    add(row("other-ledger", "X", -1, "2024-01-01"));

    // The empty optionals carry meaning: `transfer_account_is_closed` is nullopt for a row that is
    // no transfer, and false for a transfer whose other account is open. "p-out" expects true
    // because B is closed, "p-in" false because A is open.
    struct Case {
        const char* id;
        std::optional<std::string> category_id;
        bool category_has_value;
        const char* category_display;
        std::optional<std::string> transfer_account_name;
        std::optional<bool> transfer_account_is_closed;
        std::optional<std::string> loan_interest_posting_id;
    } cases[] = {
        {"cat", "C1", true, "Groceries", std::nullopt, std::nullopt, std::nullopt},
        {"none", std::nullopt, false, "Uncategorized", std::nullopt, std::nullopt, std::nullopt},
        {"gone", "deleted-category", true, "Unknown category", std::nullopt, std::nullopt,
         std::nullopt},
        {"p-out", std::nullopt, false, "Uncategorized", "Savings", true, std::nullopt},
        {"p-in", std::nullopt, false, "Uncategorized", "Checking", false, std::nullopt},
        {"interest", std::nullopt, false, "Uncategorized", std::nullopt, std::nullopt, "post-1"},
        {"other-ledger", std::nullopt, false, "Uncategorized", std::nullopt, std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        QM_ASSERT_OK_AND_ASSIGN(TransactionDto txn, get(db, c.id));
        EXPECT_EQ(txn.category_id, c.category_id);
        // For "gone" this is true although the category row is missing, so the flag follows the
        // stored id and not the success of the join.
        EXPECT_EQ(txn.category_has_value, c.category_has_value);
        EXPECT_EQ(txn.category_display, c.category_display);
        EXPECT_EQ(txn.display_payee, txn.payee);
        // B is the only account closed at the top of this test, which makes its id a sufficient
        // check for each row in the table.
        EXPECT_EQ(txn.account_is_closed, txn.account_id == "B");
        EXPECT_EQ(txn.transfer_account_name, c.transfer_account_name);
        EXPECT_EQ(txn.transfer_account_is_closed, c.transfer_account_is_closed);
        EXPECT_EQ(txn.loan_interest_posting_id, c.loan_interest_posting_id);
    }
    // The answer comes from a posting that names the transaction, not from the row itself:
    // "interest" was stored like an ordinary row and became generated through `add_posting`.
    EXPECT_THAT(is_loan_interest_generated(db, "interest"), ::testing::Optional(true));
    EXPECT_THAT(is_loan_interest_generated(db, "cat"), ::testing::Optional(false));
}

// Each lookup or write by id must name the missing id in its error. The exception is
// `set_running_balances`, which skips a key it cannot find and reports nothing written.
TEST_F(TransactionsRepo, MissingRowsAreNotFound) {
    add_transfer("lonely", "A", "B", 5, "2024-01-01");
    // Leaves "lonely-out" with a pair id but no partner. The pair lookup has to leave out the row
    // it was asked from, otherwise it would return "lonely-out" itself and hide the missing side.
    ASSERT_THAT(remove(db, "lonely-in"), IsOk());
    without_foreign_keys(
        "INSERT INTO transactions (id, ledger_id, account_id, date, created_at, updated_at) "
        "VALUES ('orphan', 'L', 'ghost', '2024-01-01', 'x', 'x')");

    EXPECT_THAT(get(db, "nope"), IsError(ErrorKind::NotFound, "Transaction not found: nope"));
    // This row is in the table, but its account "ghost" is not. Reading needs the account row, so
    // the transaction counts as not found, unlike one with a missing category, which is still
    // returned.
    EXPECT_THAT(get(db, "orphan"), IsError(ErrorKind::NotFound, "Transaction not found: orphan"));
    EXPECT_THAT(get_by_transfer_pair(db, "lonely", "lonely-out"),
                IsError(ErrorKind::NotFound, "Transfer pair not found: lonely"));
    EXPECT_THAT(update(db, row("nope", "A", 1, "2024-01-01")),
                IsError(ErrorKind::NotFound, "Transaction not found: nope"));
    EXPECT_THAT(remove(db, "nope"), IsError(ErrorKind::NotFound, "Transaction not found: nope"));
    EXPECT_THAT(set_running_balances(db, {RunningBalanceRow{.id = "nope", .row_key = 999999}}, {1}),
                ::testing::Optional(::testing::IsEmpty()));
    // Guards against a write that inserts when it finds nothing to update.
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM transactions WHERE id = 'nope'"), 0);
}

TEST_F(TransactionsRepo, GetByTransferPairReturnsTheOtherRow) {
    add_transfer("p", "A", "B", 500, "2024-01-02");
    // The second argument is the row already known; the call returns the row that shares the pair
    // id and is not that one.
    QM_ASSERT_OK_AND_ASSIGN(TransactionDto other, get_by_transfer_pair(db, "p", "p-out"));
    EXPECT_EQ(other.id, "p-in");
    EXPECT_EQ(other.amount_minor, 500);
}

// `update` writes the object as a whole, so a field left empty in the new object empties its
// column. The ledger and the creation time are kept from the stored row even when the object
// carries other values.
TEST_F(TransactionsRepo, UpdateRewritesEverythingButLedgerAndCreation) {
    TransactionDto stored = row("t", "A", -100, "2024-01-01");
    // A reconciled row is still accepted by `update`. The lock on such rows is enforced in the
    // functions that set the clearing state, so callers of `update` cannot rely on being refused
    // here.
    stored.reconciled_at = "locked";
    stored.cleared_at = "locked";
    add(stored);

    TransactionDto changed = row("t", "B", 250, "2024-02-02");
    // Different from the stored values on purpose: if `update` wrote these two columns, the first
    // two expectations below would fail.
    changed.ledger_id = "L2";
    changed.created_at = "2030-01-01T00:00:00.000Z";
    changed.updated_at = "2024-02-03T00:00:00.000Z";
    changed.category_id = "C2";
    changed.payee = "Landlord";
    changed.memo = "rent";
    changed.budget_impact = false;
    changed.running_balance_minor = 250;
    changed.import_id = "imp";
    ASSERT_THAT(update(db, changed), IsOk());

    QM_ASSERT_OK_AND_ASSIGN(TransactionDto read, get(db, "t"));
    EXPECT_EQ(read.ledger_id, "L");
    EXPECT_EQ(read.created_at, ts);
    EXPECT_EQ(read.account_id, "B");
    EXPECT_EQ(read.category_id, "C2");
    EXPECT_EQ(read.payee, "Landlord");
    EXPECT_EQ(read.memo, "rent");
    EXPECT_EQ(read.amount_minor, 250);
    EXPECT_EQ(read.date, "2024-02-02");
    EXPECT_FALSE(read.budget_impact);
    EXPECT_EQ(read.running_balance_minor, 250);
    EXPECT_EQ(read.import_id, "imp");
    // The new object never set the clearing times, so the stored ones are replaced by null and not
    // kept.
    EXPECT_EQ(read.cleared_at, std::nullopt);
    EXPECT_EQ(read.reconciled_at, std::nullopt);
    EXPECT_EQ(read.updated_at, "2024-02-03T00:00:00.000Z");
}

// Row "full" goes through `update`, row "narrow" through `update_changed`; after every step
// their stored columns must agree.
TEST_F(TransactionsRepo, UpdateChangedStoresWhatUpdateStores) {
    add_occurrence("occ");
    // Returns the stored columns as one JSON array, which keeps null, number and text apart: a
    // memo that is null differs from an empty one. The id is left out because the two rows differ
    // in it.
    auto stored_columns = [&](const char* id) {
        return query_text(
            db, fmt::format("SELECT json_array(ledger_id, account_id, category_id, payee, "
                            "memo, amount_minor, date, transfer_pair_id, "
                            "transfer_account_id, transfer_type, budget_impact, "
                            "running_balance_minor, import_id, recurring_occurrence_id, "
                            "cleared_at, reconciled_at, created_at, updated_at) FROM "
                            "transactions WHERE id = '{}'",
                            id));
    };
    TransactionDto full = row("full", "A", -100, "2024-01-01");
    full.memo = "first";
    TransactionDto narrow = full;
    narrow.id = "narrow";
    add(full);
    add(narrow);

    // The steps build on each other, each starting from what the last one stored. "every column"
    // must therefore come before "back to null", which checks that a value that becomes empty
    // counts as a change.
    struct Step {
        const char* name;
        std::function<void(TransactionDto&)> change;
    } steps[] = {
        {"nothing but the time", [](TransactionDto&) {}},
        {"every column",
         [](TransactionDto& t) {
             t.account_id = "B";
             t.category_id = "C2";
             t.payee = "Landlord";
             t.memo = std::nullopt;
             t.amount_minor = 250;
             t.date = "2024-02-02";
             t.transfer_pair_id = "p";
             t.transfer_account_id = "A";
             t.transfer_type = "regular_transfer";
             t.budget_impact = false;
             t.running_balance_minor = 250;
             t.import_id = "imp";
             t.recurring_occurrence_id = "occ";
             t.cleared_at = "c";
             t.reconciled_at = "r";
         }},
        {"back to null",
         [](TransactionDto& t) {
             t.category_id = std::nullopt;
             t.transfer_pair_id = std::nullopt;
             t.transfer_account_id = std::nullopt;
             t.transfer_type = std::nullopt;
             t.import_id = std::nullopt;
             t.recurring_occurrence_id = std::nullopt;
             t.cleared_at = std::nullopt;
             t.reconciled_at = std::nullopt;
         }},
        {"one amount", [](TransactionDto& t) { t.amount_minor = -7; }},
    };
    int step_number = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Gives each step its own day, from 2024-03-01 to 2024-03-04, so the update time changes
        // even where nothing else does. The literal zero in the pattern fits single-digit step
        // numbers only.
        const std::string time = fmt::format("2024-03-0{}T00:00:00.000Z", ++step_number);
        TransactionDto next_full = full;
        step.change(next_full);
        next_full.updated_at = time;
        TransactionDto next_narrow = narrow;
        step.change(next_narrow);
        next_narrow.updated_at = time;
        ASSERT_THAT(update(db, next_full), IsOk());
        // Takes the old and the new object, so `narrow` has to match what is stored for the row.
        // That is why both objects are carried forward at the end of the loop.
        ASSERT_THAT(update_changed(db, narrow, next_narrow), IsOk());
        EXPECT_EQ(stored_columns("narrow"), stored_columns("full"));
        full = next_full;
        narrow = next_narrow;
    }

    // The two objects differ in the amount, so there is something to write, yet no row has the id.
    // The error must be the same as the one from `update`.
    EXPECT_THAT(
        update_changed(db, row("nope", "A", 1, "2024-01-01"), row("nope", "A", 2, "2024-01-01")),
        IsError(ErrorKind::NotFound, "Transaction not found: nope"));
}

TEST_F(TransactionsRepo, RemoveDeletesOneRowAndReleasesItsPosting) {
    add(row("interest", "A", -7, "2024-01-31"));
    add_posting("post-1", "interest", 1);
    add_transfer("p", "A", "B", 5, "2024-01-01");

    // Deleting the transaction keeps the posting and only clears its reference, which `query_text`
    // shows as the text NULL below.
    ASSERT_THAT(remove(db, "interest"), IsOk());
    // Only the named side goes. The repository does not follow the pair here, so a caller that
    // wants the whole transfer gone has to remove both rows.
    ASSERT_THAT(remove(db, "p-out"), IsOk());
    EXPECT_THAT(remove(db, "interest"),
                IsError(ErrorKind::NotFound, "Transaction not found: interest"));
    EXPECT_EQ(query_text(db, "SELECT transaction_id FROM loan_interest_postings"), "NULL");
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM transactions WHERE id = 'p-in'"), 1);
}

// Rows are read by date, then creation time, then id. The balances depend on this order being the
// same each time, since a running balance adds up the amounts row by row.
TEST_F(TransactionsRepo, RunningBalanceReadsFollowDateCreationAndId) {
    auto at = [&](const char* id, const char* date, const char* created) {
        TransactionDto txn = row(id, "A", 10, date);
        txn.created_at = created;
        txn.running_balance_minor = 1;
        add(txn);
    };
    // Stored in an order that matches none of the expected ones, so table order cannot pass by
    // accident. "early" has the latest creation time but the earliest date and must come first;
    // "a" and "b" differ only in id; "z" shares their date but was created later.
    at("z", "2024-01-02", "2024-01-05T00:00:00.000Z");
    at("b", "2024-01-02", "2024-01-01T00:00:00.000Z");
    at("a", "2024-01-02", "2024-01-01T00:00:00.000Z");
    at("early", "2024-01-01", "2024-01-09T00:00:00.000Z");
    at("late", "2024-01-03", "2024-01-01T00:00:00.000Z");
    add(row("other-account", "B", 10, "2024-01-02"));

    QM_ASSERT_OK_AND_ASSIGN(auto all, list_for_running_balance(db, "A", std::nullopt));
    EXPECT_THAT(ids_of(all), ElementsAre("early", "a", "b", "z", "late"));
    // The start date is inclusive: the three rows of 2024-01-02 stay and only "early" drops out.
    QM_ASSERT_OK_AND_ASSIGN(auto from, list_for_running_balance(db, "A", "2024-01-02"));
    EXPECT_THAT(ids_of(from), ElementsAre("a", "b", "z", "late"));

    QM_ASSERT_OK_AND_ASSIGN(auto narrow, list_running_balance_rows(db, "A", "2024-01-02"));
    ASSERT_EQ(narrow.size(), 4u);
    // `row_key` is the SQLite rowid, which the balance writer uses to find the row. The date and
    // the stored balance are not part of this smaller row.
    EXPECT_EQ(narrow[0], (RunningBalanceRow{.id = "a",
                                            .amount_minor = 10,
                                            .row_key = query_int(db,
                                                                 "SELECT rowid FROM transactions "
                                                                 "WHERE id = 'a'")}));
    QM_ASSERT_OK_AND_ASSIGN(auto narrow_all, list_running_balance_rows(db, "A", std::nullopt));
    ASSERT_EQ(narrow_all.size(), 5u);
    ASSERT_EQ(narrow_all[3].id, "z");

    // Written only where it differs.
    const std::vector<RunningBalanceRow> pair = {narrow_all[3], narrow_all[4]};
    // Both rows hold a balance of 1. The first, "z", is to get 777 and is written; the second,
    // "late", is to get 1 again and is skipped, so the result names index 0 only.
    const std::vector<int64_t> stored_and_new = {777, 1};
    EXPECT_THAT(set_running_balances(db, pair, stored_and_new),
                ::testing::Optional(ElementsAre(0u)));
    // The same call again finds 777 already stored and writes nothing. The passed rows have not
    // changed in between, so the comparison is made with the table and not with the caller's data.
    EXPECT_THAT(set_running_balances(db, pair, stored_and_new),
                ::testing::Optional(::testing::IsEmpty()));
    QM_ASSERT_OK_AND_ASSIGN(TransactionDto z, get(db, "z"));
    EXPECT_EQ(z.running_balance_minor, 777);
    // Balances are derived values, so writing one must not make the row look edited.
    EXPECT_EQ(z.updated_at, ts);
}

TEST_F(TransactionsRepo, ListByAccountAndByOccurrence) {
    add_occurrence("occ");
    TransactionDto old_row = row("old", "A", 1, "2024-01-01");
    old_row.recurring_occurrence_id = "occ";
    add(old_row);
    TransactionDto new_row = row("new", "A", 1, "2024-02-01");
    new_row.recurring_occurrence_id = "occ";
    add(new_row);
    add(row("elsewhere", "B", 1, "2024-03-01"));

    // Newest first, the opposite of the reads for running balances. The row "elsewhere" has the
    // latest date but belongs to B.
    QM_ASSERT_OK_AND_ASSIGN(auto by_account, list_by_account(db, "L", "A"));
    EXPECT_THAT(ids_of(by_account), ElementsAre("new", "old"));
    // Ledger and account must both match. An account of another ledger gives an empty list and not
    // an error.
    QM_ASSERT_OK_AND_ASSIGN(auto wrong_ledger, list_by_account(db, "L2", "A"));
    EXPECT_THAT(wrong_ledger, IsEmpty());
    QM_ASSERT_OK_AND_ASSIGN(auto by_occurrence, list_by_recurring_occurrence(db, "occ"));
    EXPECT_THAT(ids_of(by_occurrence), ElementsAre("new", "old"));
}

TEST_F(TransactionsRepo, ListFilteredPagesNewestFirstWithTheTotal) {
    for (int i = 1; i <= 120; ++i) {
        TransactionDto txn = row(fmt::format("r{:03}", i), "A", i, "2024-01-01");
        // Spreads the rows one second apart, for example i = 75 gives 00:01:15, so on one shared
        // date the creation time alone decides the order and r120 is the newest.
        txn.created_at = fmt::format("2024-01-01T00:{:02}:{:02}.000Z", i / 60, i % 60);
        add(txn);
    }
    add(row("b-row", "B", 1, "2024-01-01"));
    TransactionDto other_payee = row("other-payee", "A", 1, "2024-01-01");
    // Created at second zero, before r001, so it is the oldest row of account A. It raises the
    // total without a payee filter to 121 but does not shift the rows of page 2.
    other_payee.payee = "Elsewhere";
    add(other_payee);

    // Without a payee filter the index picks the page; with one, a single pass over the
    // matches does. Both must page alike.
    const int64_t max = std::numeric_limits<int64_t>::max();
    for (std::optional<std::string_view> payee :
         {std::optional<std::string_view>{}, std::optional<std::string_view>{"shop"}}) {
        SCOPED_TRACE(payee ? "payee filter" : "no payee filter");
        const int64_t total = payee ? 120 : 121;
        QM_ASSERT_OK_AND_ASSIGN(TransactionPage page2,
                                list_filtered(db, "L", "A", std::nullopt, payee, 2, 50));
        EXPECT_EQ(page2.total_count, total);
        ASSERT_EQ(page2.transactions.size(), 50u);
        // Position k in the list holds row 121 - k. Page 2 with 50 rows covers positions 51 to
        // 100, which are r070 down to r021.
        EXPECT_EQ(page2.transactions.front().id, "r070");
        EXPECT_EQ(page2.transactions.back().id, "r021");

        // The total must be right even where the page itself is empty. With 121 matches, page 3
        // holds 21 rows; with the payee filter there are 120 matches and it holds 20. For the
        // extreme page numbers the product of page and size does not fit in 64 bits: a huge page
        // lands past the end, and the lowest one acts like the first page.
        struct Case {
            const char* name;
            int64_t page;
            int64_t per_page;
            size_t rows;
        } cases[] = {
            {"past the end", 4, 50, 0},
            {"last partial page", 3, 50, static_cast<size_t>(total - 100)},
            {"everything on one page", 1, max, static_cast<size_t>(total)},
            {"empty page size", 1, 0, 0},
            {"offset saturates", max, max, 0},
            {"offset saturates below", std::numeric_limits<int64_t>::min(), max,
             static_cast<size_t>(total)},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            QM_ASSERT_OK_AND_ASSIGN(TransactionPage page, list_filtered(db, "L", "A", std::nullopt,
                                                                        payee, c.page, c.per_page));
            EXPECT_EQ(page.total_count, total);
            EXPECT_EQ(page.transactions.size(), c.rows);
        }
    }
}

// A small register shared by the filter tests: oldest first t1, t2, p-out/p-in (one date),
// t5; x1 belongs to the other ledger.
class TransactionFilters : public TransactionsRepo {
  protected:
    // The base SetUp has to run first, because these rows refer to its accounts and categories.
    void SetUp() override {
        TransactionsRepo::SetUp();
        TransactionDto t1 = row("t1", "A", -500, "2024-01-05");
        // Belongs together with "axyzb" in t2: the text a%b matches both when the percent sign is
        // a wildcard, and only this one when it is taken literally. The two filter tests expect
        // different answers here.
        t1.payee = "a%b shop";
        t1.category_id = "C1";
        t1.cleared_at = "c";
        add(t1);
        TransactionDto t2 = row("t2", "A", -1000, "2024-01-10");
        t2.payee = "axyzb";
        t2.memo = "weekly shop";
        add(t2);
        add_transfer("p", "A", "B", 2000, "2024-01-15");
        TransactionDto t5 = row("t5", "A", -500, "2024-01-20");
        t5.payee = "Grocer";
        t5.category_id = "C1";
        t5.cleared_at = "c";
        t5.reconciled_at = "r";
        add(t5);
        // Has the same amount and date as t1. It would appear in several results below if a query
        // forgot the ledger.
        TransactionDto x1 = row("x1", "X", -500, "2024-01-05");
        x1.category_id = "C9";
        add(x1);
    }
};

// `list_filtered` sorts newest first, and the two transfer rows with equal date and creation time
// come in descending id order, "p-out" before "p-in". The payee filter looks at the payee only: t2
// has "shop" in its memo and is not matched by it.
TEST_F(TransactionFilters, ListFilteredConditions) {
    struct Case {
        const char* name;
        std::optional<std::string_view> account_id;
        std::optional<std::string_view> category_id;
        std::optional<std::string_view> payee;
        std::vector<std::string> ids;
    } cases[] = {
        {"ledger only",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {"t5", "p-out", "p-in", "t2", "t1"}},
        {"empty payee adds nothing",
         std::nullopt,
         std::nullopt,
         "",
         {"t5", "p-out", "p-in", "t2", "t1"}},
        {"account", "B", std::nullopt, std::nullopt, {"p-in"}},
        {"category", std::nullopt, "C1", std::nullopt, {"t5", "t1"}},
        {"percent is a wildcard", std::nullopt, std::nullopt, "a%b", {"t2", "t1"}},
        {"payee ignores ASCII case", "A", std::nullopt, "GROCER", {"t5"}},
        {"all filters", "A", "C1", "shop", {"t1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QM_ASSERT_OK_AND_ASSIGN(
            TransactionPage page,
            list_filtered(db, "L", c.account_id, c.category_id, c.payee, 1, 100));
        EXPECT_THAT(ids_of(page.transactions), ElementsAreArray(c.ids));
        // A page of 100 holds the whole register, so the total must equal the number of rows
        // returned.
        EXPECT_EQ(page.total_count, static_cast<int64_t>(c.ids.size()));
    }
}

TEST_F(TransactionFilters, SearchConditions) {
    // Allows a filter to be built in place inside the table, naming only the fields that a case is
    // about. The others stay at their defaults and restrict nothing.
    auto with = [](auto set) {
        TxnSearch filter;
        set(filter);
        return filter;
    };
    // `search` sorts oldest first, the reverse of `list_filtered`, so "p-in" precedes "p-out". It
    // also trims the text and treats a percent sign literally. A text of spaces becomes empty
    // after trimming and matches each row, even those without a memo.
    struct Case {
        const char* name;
        TxnSearch filter;
        std::vector<std::string> ids;
    } cases[] = {
        {"no filter, oldest first", {}, {"t1", "t2", "p-in", "p-out", "t5"}},
        {"percent matched literally", with([](TxnSearch& f) { f.payee = "a%b"; }), {"t1"}},
        {"payee trimmed, ASCII case ignored",
         with([](TxnSearch& f) { f.payee = "  A%B  "; }),
         {"t1"}},
        {"payee of spaces matches every row",
         with([](TxnSearch& f) { f.payee = "   "; }),
         {"t1", "t2", "p-in", "p-out", "t5"}},
        {"missing memo matches as empty",
         with([](TxnSearch& f) { f.memo = " "; }),
         {"t1", "t2", "p-in", "p-out", "t5"}},
        {"memo substring", with([](TxnSearch& f) { f.memo = "weekly"; }), {"t2"}},
        {"uncategorized leaves transfers out",
         with([](TxnSearch& f) { f.category = TxnCategoryFilter::uncategorized(); }),
         {"t2"}},
        {"category",
         with([](TxnSearch& f) { f.category = TxnCategoryFilter::category("C1"); }),
         {"t1", "t5"}},
        {"cleared includes reconciled", with([](TxnSearch& f) { f.cleared = true; }), {"t1", "t5"}},
        {"not cleared", with([](TxnSearch& f) { f.cleared = false; }), {"t2", "p-in", "p-out"}},
        {"not reconciled",
         with([](TxnSearch& f) { f.reconciled = false; }),
         {"t1", "t2", "p-in", "p-out"}},
        {"exact amount",
         with([](TxnSearch& f) { f.min_amount_minor = f.max_amount_minor = -500; }),
         {"t1", "t5"}},
        {"spending bounds are negative",
         with([](TxnSearch& f) {
             // Amounts carry their sign, so the lower bound is the larger spending. From -1000 to
             // -600 keeps t2 with exactly -1000, while t1 with -500 and "p-out" with -2000 fall
             // outside.
             f.min_amount_minor = -1000;
             f.max_amount_minor = -600;
         }),
         {"t2"}},
        {"inclusive dates",
         with([](TxnSearch& f) {
             // Both ends count: t2 is dated on the first day and the transfer on the last.
             f.from = "2024-01-10";
             f.to = "2024-01-15";
         }),
         {"t2", "p-in", "p-out"}},
        {"account", with([](TxnSearch& f) { f.account_id = "B"; }), {"p-in"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QM_ASSERT_OK_AND_ASSIGN(TxnSearchResult found, search(db, "L", c.filter, 100));
        EXPECT_THAT(ids_of(found.transactions), ElementsAreArray(c.ids));
        EXPECT_FALSE(found.truncated);
    }
}

TEST_F(TransactionsRepo, SearchReportsTruncationFromOneExtraRow) {
    // One row more than the limit of 200 used below. The limit must cut off the last row in
    // oldest-first order, r200, and so the result ends with r199.
    for (int i = 0; i < 201; ++i) {
        TransactionDto txn = row(fmt::format("r{:03}", i), "A", 1, "2024-01-01");
        txn.created_at = fmt::format("2024-01-01T00:{:02}:{:02}.000Z", i / 60, i % 60);
        add(txn);
    }
    QM_ASSERT_OK_AND_ASSIGN(TxnSearchResult over, search(db, "L", {}, 200));
    EXPECT_TRUE(over.truncated);
    ASSERT_EQ(over.transactions.size(), 200u);
    EXPECT_EQ(over.transactions.back().id, "r199");

    // Brings the matches down to exactly the limit. A full result alone must not count as
    // truncated, which is why a further row has to be looked for.
    ASSERT_THAT(remove(db, "r000"), IsOk());
    QM_ASSERT_OK_AND_ASSIGN(TxnSearchResult exact, search(db, "L", {}, 200));
    EXPECT_FALSE(exact.truncated);
    EXPECT_EQ(exact.transactions.size(), 200u);

    // With this limit, adding one for the extra row would wrap round to zero in size_t. The search
    // must still return all 200 rows.
    QM_ASSERT_OK_AND_ASSIGN(TxnSearchResult unlimited,
                            search(db, "L", {}, std::numeric_limits<size_t>::max()));
    EXPECT_FALSE(unlimited.truncated);
    EXPECT_EQ(unlimited.transactions.size(), 200u);
}

// The backslash is the escape character itself. If the percent sign were escaped first, the
// backslash put before it would be doubled in the next step, and the percent sign would be a
// wildcard again.
TEST(TransactionsEscapeLike, EscapesBackslashFirst) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"}, {"50%", "50\\%"},       {"a_b", "a\\_b"},
        {"C:\\", "C:\\\\"}, {"\\%_", "\\\\\\%\\_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(escape_like(c.in), c.out);
    }
}

// From -10 on, each amount doubles the last, so each set of rows has its own sum and a wrong total
// tells which row was counted wrongly. For example, -70 instead of -30 means that the row without
// budget impact got in.
TEST_F(TransactionsRepo, SumsAndActivity) {
    auto dated = [&](const char* id, const char* account, int64_t amount, const char* date,
                     std::optional<std::string> category, bool budget_impact) {
        TransactionDto txn = row(id, account, amount, date);
        txn.category_id = std::move(category);
        txn.budget_impact = budget_impact;
        add(txn);
    };
    dated("nov", "A", -1, "2024-11-30", "C1", true);
    dated("dec-first", "A", -10, "2024-12-01", "C1", true);
    dated("dec-last", "A", -20, "2024-12-31", "C1", true);
    dated("dec-no-impact", "A", -40, "2024-12-15", "C1", false);
    dated("dec-other-category", "B", -80, "2024-12-15", "C2", true);
    dated("jan", "B", -160, "2025-01-01", "C1", true);

    // December counts only the first and last day of the month, -10 and -20. The November row, the
    // row without budget impact and the row of C2 stay out, and so does 2025-01-01, which checks
    // the step into the next year.
    EXPECT_THAT(activity_for_month(db, "L", "C1", 2024, 12), ::testing::Optional(-30));
    EXPECT_THAT(activity_for_month(db, "L", "C1", 2025, 1), ::testing::Optional(-160));
    // A sum without matching rows is 0 and not null or an error. The category exists, but in the
    // other ledger.
    EXPECT_THAT(activity_for_month(db, "L2", "C1", 2024, 12), ::testing::Optional(0));
    // Balances ignore the budget flag: -1, -10, -20 and -40 give -71.
    EXPECT_THAT(account_balance(db, "A"), ::testing::Optional(-71));
    EXPECT_THAT(account_balance(db, "X"), ::testing::Optional(0));
    // The date is exclusive. The row of 2024-12-31 with -20 is left out, so -1, -10 and -40 give
    // -51.
    EXPECT_THAT(sum_before_date(db, "A", "2024-12-31"), ::testing::Optional(-51));
    EXPECT_THAT(sum_before_date(db, "A", "2024-01-01"), ::testing::Optional(0));
}

TEST_F(TransactionsRepo, SumsThatOverflowAreStorageErrors) {
    // Adding 1 to the largest 64-bit value cannot be represented. SQLite's sum then fails and does
    // not wrap round, and the repository must pass that failure on. Category and cleared time are
    // set so that each of the four sums includes both rows.
    TransactionDto big = row("big", "A", std::numeric_limits<int64_t>::max(), "2024-01-01");
    big.category_id = "C1";
    big.cleared_at = "c";
    add(big);
    TransactionDto one = row("one", "A", 1, "2024-01-02");
    one.category_id = "C1";
    one.cleared_at = "c";
    add(one);

    EXPECT_THAT(account_balance(db, "A"), IsError(ErrorKind::StorageError, "integer overflow"));
    EXPECT_THAT(sum_before_date(db, "A", "2025-01-01"),
                IsError(ErrorKind::StorageError, "integer overflow"));
    EXPECT_THAT(activity_for_month(db, "L", "C1", 2024, 1),
                IsError(ErrorKind::StorageError, "integer overflow"));
    EXPECT_THAT(cleared_totals(db, "L", std::nullopt),
                IsError(ErrorKind::StorageError, "integer overflow"));
}

// SQLite keeps a value that it cannot convert to the column's declared type, so a column can hold
// another type than the code expects. Reading must refuse such a value and not turn it into zero
// or an empty text.
TEST_F(TransactionsRepo, UnreadableColumnsAreStorageErrors) {
    add(row("good", "A", 1, "2024-01-01"));
    add(row("bad", "A", 1, "2024-01-02"));
    // The indexes in the messages are positions in the select list, counted from zero: payee 4,
    // amount 6, budget flag 11, running balance 12. Moving a column in the select changes these
    // texts. The third case is an integer, but 3000000000 is above 2147483647 and does not fit the
    // 32 bits in which the flag is read.
    struct Case {
        const char* name;
        const char* set;
        const char* message;
    } cases[] = {
        {"real amount", "amount_minor = 1.5",
         "Invalid column type Real at index: 6, name: amount_minor"},
        {"text flag", "budget_impact = 'yes'",
         "Invalid column type Text at index: 11, name: budget_impact"},
        {"flag beyond 32 bits", "budget_impact = 3000000000",
         "Integer 3000000000 out of range at index 11"},
        {"blob payee", "payee = x'00ff'", "Invalid column type Blob at index: 4, name: payee"},
        {"payee not UTF-8", "payee = CAST(x'61ff62' AS TEXT)",
         "Conversion error from type Text at index: 4, invalid utf-8 sequence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec(fmt::format("UPDATE transactions SET {} WHERE id = 'bad'", c.set));
        EXPECT_THAT(get(db, "bad"), IsError(ErrorKind::StorageError, c.message));
        // A single unreadable row fails the whole list, although "good" could be read. The caller
        // gets an error and no silently shortened list.
        EXPECT_THAT(list_by_account(db, "L", "A"), IsError(ErrorKind::StorageError, c.message));
        // Repairs the row so that the next case finds only its own fault; otherwise the column
        // with the lower index could be reported first.
        exec(
            "UPDATE transactions SET amount_minor = 1, budget_impact = 1, payee = 'Shop' "
            "WHERE id = 'bad'");
    }
    exec("UPDATE transactions SET running_balance_minor = 'x' WHERE id = 'bad'");
    EXPECT_THAT(list_for_running_balance(db, "A", std::nullopt),
                IsError(ErrorKind::StorageError,
                        "Invalid column type Text at index: 12, name: running_balance_minor"));
}

// The two searches share ledger, account, amount and date window but differ in what they accept.
// Imports take only open rows of a recurring occurrence that have no import id yet; statements
// also take cleared, reconciled, imported and hand-entered rows.
TEST_F(TransactionsRepo, MatchCandidates) {
    add_occurrence("occ");
    // Each candidate starts as a row that both searches accept, apart from its date, and `change`
    // then alters what the case is about. A row missing from a result is therefore missing for
    // that one reason.
    auto candidate = [&](const char* id, const char* date, auto change) {
        TransactionDto txn = row(id, "A", -500, date);
        txn.recurring_occurrence_id = "occ";
        change(txn);
        add(txn);
    };
    auto same = [](TransactionDto&) {};
    candidate("first-day", "2024-01-07", same);
    candidate("last-day", "2024-01-13", same);
    candidate("before-window", "2024-01-06", same);
    candidate("cleared", "2024-01-10", [](TransactionDto& t) { t.cleared_at = "c"; });
    candidate("reconciled", "2024-01-10", [](TransactionDto& t) {
        t.cleared_at = "c";
        t.reconciled_at = "r";
    });
    candidate("imported", "2024-01-10", [](TransactionDto& t) { t.import_id = "i"; });
    candidate("typed", "2024-01-10", [](TransactionDto& t) { t.recurring_occurrence_id.reset(); });
    candidate("other-amount", "2024-01-10", [](TransactionDto& t) { t.amount_minor = -501; });
    // Looks like "typed" apart from the date; only the posting added below sets it apart. If
    // generated interest were not excluded, it would appear between "typed" and "p-out" in the
    // statement list.
    candidate("interest", "2024-01-11",
              [](TransactionDto& t) { t.recurring_occurrence_id.reset(); });
    add_posting("post", "interest", 1);
    // The side on A has -500 and falls inside the window, so it counts as a statement match. It is
    // not an import match, and its partner on B has neither the account nor the amount.
    add_transfer("p", "A", "B", 500, "2024-01-12");

    QM_ASSERT_OK_AND_ASSIGN(
        auto imports, find_import_match_candidates(db, "L", "A", -500, "2024-01-07", "2024-01-13"));
    EXPECT_THAT(ids_of(imports), ElementsAre("first-day", "last-day"));

    // Sorted by date, then by id where the creation times are equal: the four rows of 2024-01-10
    // come alphabetically between the first day and the transfer of 2024-01-12.
    QM_ASSERT_OK_AND_ASSIGN(auto statements, find_statement_match_candidates(
                                                 db, "L", "A", -500, "2024-01-07", "2024-01-13"));
    EXPECT_THAT(ids_of(statements), ElementsAre("first-day", "cleared", "imported", "reconciled",
                                                "typed", "p-out", "last-day"));
}

TEST_F(TransactionsRepo, HotQueriesSearchAnIndex) {
    {
        // One transaction for the 10000 inserts, since SQLite would otherwise commit each row on
        // its own. The surrounding block ends the statement and the transaction before queries are
        // traced.
        auto tx = Transaction::begin(db);
        ASSERT_TRUE(tx.has_value());
        auto stmt = db.prepare(
            "INSERT INTO transactions (id, ledger_id, account_id, category_id, amount_minor, "
            "date, created_at, updated_at) VALUES (?1, 'L', ?2, ?3, 1, ?4, 'x', 'x')");
        ASSERT_TRUE(stmt.has_value());
        for (int i = 0; i < 10000; ++i) {
            // SQLite refuses new bindings on a statement that has run and has not been reset, so
            // this comes before the binding in each round.
            stmt->reset();
            // Spreads the rows over two accounts, two categories and ten years, 2010 to 2019. For
            // example, i = 3 goes to B with C1 on 2013-04-04.
            stmt->bind_all(fmt::format("r{}", i), i % 2 == 0 ? "A" : "B", i % 3 == 0 ? "C1" : "C2",
                           fmt::format("20{:02}-{:02}-{:02}", 10 + i % 10, 1 + i % 12, 1 + i % 28));
            ASSERT_THAT(stmt->run(), IsOk());
        }
        ASSERT_THAT(tx->commit(), IsOk());
    }

    // `statements` fixes how many SQL statements a call may send. A function that starts to query
    // once per row would fail here even if each single query used an index.
    struct Case {
        const char* name;
        std::function<void()> call;
        size_t statements;
    } cases[] = {
        {"running-balance walk",
         [&] { EXPECT_THAT(list_running_balance_rows(db, "A", "2015-01-01"), IsOk()); }, 1},
        {"account balance", [&] { EXPECT_THAT(account_balance(db, "A"), IsOk()); }, 1},
        {"balance before a date",
         [&] { EXPECT_THAT(sum_before_date(db, "A", "2015-01-01"), IsOk()); }, 1},
        {"register page",
         [&] {
             EXPECT_THAT(list_filtered(db, "L", "A", std::nullopt, std::nullopt, 3, 50), IsOk());
         },
         2},
        {"month activity", [&] { EXPECT_THAT(activity_for_month(db, "L", "C1", 2015, 3), IsOk()); },
         1},
        {"payee suggestions", [&] { EXPECT_THAT(payee_suggestions(db, "L", "sh", 12), IsOk()); },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> statements = qm::testing::traced_statements(db, c.call);
        ASSERT_EQ(statements.size(), c.statements);
        for (const std::string& sql : statements) {
            SCOPED_TRACE(sql);
            std::vector<std::string> plan = qm::testing::query_plan(db, sql);
            // A plan passes when no step scans the transactions table from end to end and at least
            // one step searches it through an index named idx_txn_. The table may appear under its
            // alias t or its full name, so both spellings are checked.
            bool searched = false;
            for (const std::string& step : plan) {
                SCOPED_TRACE(step);
                // The trailing space in the second comparison keeps a different name that merely
                // begins with t from counting as a scan of this table.
                EXPECT_FALSE(step == "SCAN t" || step.starts_with("SCAN t ") ||
                             step.starts_with("SCAN transactions"));
                if ((step.starts_with("SEARCH t USING") ||
                     step.starts_with("SEARCH transactions USING")) &&
                    step.find("INDEX idx_txn_") != std::string::npos) {
                    searched = true;
                }
            }
            EXPECT_TRUE(searched);
        }
    }

    // Balance walks and balance announcements read every row of an account: from the index
    // alone, without a table visit per row.
    for (std::optional<std::string_view> from :
         {std::optional<std::string_view>{}, std::optional<std::string_view>{"2015-01-01"}}) {
        std::vector<std::string> walk = qm::testing::traced_statements(
            db, [&] { EXPECT_THAT(list_running_balance_rows(db, "A", from), IsOk()); });
        ASSERT_EQ(walk.size(), 1u);
        // "COVERING" means that the index holds each column the query reads. Adding a column to
        // this select that is not in the index would bring back the table visits and fail the
        // test. The rowid is no problem, as SQLite keeps it in each index entry.
        EXPECT_THAT(qm::testing::query_plan(db, walk[0]),
                    ::testing::Contains(::testing::HasSubstr(
                        "USING COVERING INDEX idx_txn_ledger_account_date_order")));
    }

    // Payee suggestions read every row of the ledger, but from the payee index alone.
    std::vector<std::string> suggestions = qm::testing::traced_statements(
        db, [&] { EXPECT_THAT(payee_suggestions(db, "L", std::nullopt, 12), IsOk()); });
    ASSERT_EQ(suggestions.size(), 1u);
    std::vector<std::string> suggestion_plan = qm::testing::query_plan(db, suggestions[0]);
    // The query reads the table twice, under the aliases t and l, and each of the two reads has to
    // stay inside the index.
    EXPECT_THAT(suggestion_plan, ::testing::Contains(::testing::StartsWith(
                                     "SEARCH t USING COVERING INDEX idx_txn_ledger_payee")));
    EXPECT_THAT(suggestion_plan, ::testing::Contains(::testing::StartsWith(
                                     "SEARCH l USING COVERING INDEX idx_txn_ledger_payee")));

    // The other sides of an account's transfers are found through the pair index, not by
    // reading the ledger once per pair.
    std::vector<std::string> deletion = qm::testing::traced_statements(
        db, [&] { EXPECT_THAT(account_deletion_counts(db, "A"), IsOk()); });
    ASSERT_EQ(deletion.size(), 1u);
    EXPECT_THAT(qm::testing::query_plan(db, deletion[0]),
                ::testing::Contains(::testing::StartsWith(
                    "SEARCH paired USING INDEX idx_txn_transfer_pair (transfer_pair_id=?)")));
}

TEST_F(TransactionsRepo, PayeeSuggestionsGroupFilterAndRank) {
    // Takes the date and the creation time separately, because the ranking depends on which of the
    // two is used.
    auto payee = [&](const char* id, const char* name, const char* date, const char* created) {
        TransactionDto txn = row(id, "A", -1, date);
        txn.payee = name;
        txn.created_at = created;
        add(txn);
    };
    payee("s1", "coffee shop", "2024-01-01", "2024-01-01T00:00:00.000Z");
    // Falls into one group with s1, since the surrounding spaces and the letter case are ignored.
    // The suggestion shows the spelling of this newer row with the spaces removed, counts 2 and
    // gives its date as the last use.
    payee("s2", "  Coffee Shop ", "2024-01-05", "2024-01-05T00:00:00.000Z");
    payee("s3", "Shoes", "2024-01-03", "2024-01-09T00:00:00.000Z");
    payee("s4", "Ashore", "2024-01-04", "2024-01-04T00:00:00.000Z");
    payee("s5", "Émile", "2024-01-02", "2024-01-02T00:00:00.000Z");
    // Opening balances, blank names, payments and transfers are not useful as suggestions. The
    // third has a space in front and before the colon, so the check cannot be a plain comparison
    // with the start of the text.
    payee("hidden-1", "Starting Balance", "2024-01-01", "2024-01-01T00:00:00.000Z");
    payee("hidden-2", "   ", "2024-01-01", "2024-01-01T00:00:00.000Z");
    payee("hidden-3", " payment : Bank", "2024-01-01", "2024-01-01T00:00:00.000Z");
    add_transfer("p", "A", "B", 5, "2024-02-01");
    TransactionDto other = row("x", "X", -1, "2024-01-01");
    // The same payee in the other ledger; it must not raise the count or bring in another
    // suggestion.
    other.payee = "Shoes";
    add(other);

    auto names = [](const std::vector<PayeeSuggestionDto>& list) {
        std::vector<std::string> out;
        for (const auto& s : list) out.push_back(s.payee);
        return out;
    };

    QM_ASSERT_OK_AND_ASSIGN(auto recent, payee_suggestions(db, "L", std::nullopt, 12));
    // Ranked by creation time, not by transaction date: "Shoes" was entered on 2024-01-09 for
    // 2024-01-03 and precedes "Coffee Shop", which has the later date 2024-01-05 but was entered
    // earlier.
    EXPECT_THAT(names(recent), ElementsAre("Shoes", "Coffee Shop", "Ashore", "Émile"));
    EXPECT_EQ(recent[1],
              (PayeeSuggestionDto{
                  .payee = "Coffee Shop", .last_used_on = "2024-01-05", .transaction_count = 2}));

    // The text has to match at the start of a word: "sho" finds "Coffee Shop" and "Shoes" but not
    // "Ashore". With a query "Coffee Shop" comes first, unlike in the list without one. An
    // underscore acts as a wildcard here, so "s_o" finds the same two, and a blank query counts as
    // none.
    struct Case {
        const char* query;
        std::vector<std::string> names;
    } cases[] = {
        {"sho", {"Coffee Shop", "Shoes"}},
        {"  SHO ", {"Coffee Shop", "Shoes"}},
        {"Émile", {"Émile"}},
        {"s_o", {"Coffee Shop", "Shoes"}},
        {"   ", {"Shoes", "Coffee Shop", "Ashore", "Émile"}},
        {"transfer", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        QM_ASSERT_OK_AND_ASSIGN(auto found, payee_suggestions(db, "L", c.query, 12));
        EXPECT_THAT(names(found), ElementsAreArray(c.names));
    }

    // A limit of 0 is raised to 1, so the call still returns one suggestion.
    QM_ASSERT_OK_AND_ASSIGN(auto one, payee_suggestions(db, "L", std::nullopt, 0));
    EXPECT_EQ(one.size(), 1u);
}

TEST_F(TransactionsRepo, PayeeSuggestionsClampTheLimitAndRankGeneratedRowsByDate) {
    add_occurrence("occ");
    // Together with "Gym" this makes 121 different payees, more than the upper limit of 100 to
    // which a request for 500 is reduced.
    for (int i = 0; i < 120; ++i) {
        TransactionDto txn = row(fmt::format("r{:03}", i), "A", -1, "2024-01-01");
        txn.payee = fmt::format("Payee {:03}", i);
        add(txn);
    }
    // Entered rows rank by created_at ("2024-01-01T…"); a payee used only by generated rows by
    // its latest date, which sorts after that timestamp text here.
    TransactionDto generated = row("gen", "A", -1, "2024-06-01");
    generated.payee = "Gym";
    generated.recurring_occurrence_id = "occ";
    // So old that "Gym" would come last and be cut off if creation time were used for generated
    // rows too.
    generated.created_at = "2020-01-01T00:00:00.000Z";
    add(generated);

    QM_ASSERT_OK_AND_ASSIGN(auto many, payee_suggestions(db, "L", std::nullopt, 500));
    ASSERT_EQ(many.size(), 100u);
    EXPECT_EQ(many.front().payee, "Gym");
}

// Unlike the suggestions, this groups by the exact text: " Cafe" with a leading space is an entry
// of its own beside "Cafe".
TEST_F(TransactionsRepo, PayeeUsageCountsExactPayees) {
    auto payee = [&](const char* id, const char* name, const char* date,
                     std::optional<std::string> category) {
        TransactionDto txn = row(id, "A", -1, date);
        txn.payee = name;
        txn.category_id = std::move(category);
        add(txn);
    };
    payee("u1", "Cafe", "2024-01-01", "C1");
    payee("u2", "Cafe", "2024-01-03", "C2");
    // The newest "Cafe" row has no category. The expected last category is C2 from the row before
    // it, so rows without a category add to the count but do not clear the answer.
    payee("u3", "Cafe", "2024-01-09", std::nullopt);
    payee("u4", " Cafe", "2024-01-01", std::nullopt);
    payee("u5", "50% off", "2024-01-01", "C1");
    payee("u6", "500 off", "2024-01-01", "C1");
    payee("u7", "Starting Balance", "2024-01-01", std::nullopt);
    add_transfer("p", "A", "B", 5, "2024-02-01");

    QM_ASSERT_OK_AND_ASSIGN(auto all, payee_usage(db, "L", "  ", 50));
    // Sorted by count, largest first; the three payees used once follow in text order, where a
    // space comes before digits and "50%" before "500". The opening balance and the two transfer
    // rows are left out, and the blank query filters nothing.
    EXPECT_THAT(all, ElementsAre(PayeeUsage{"Cafe", "C2", 3}, PayeeUsage{" Cafe", std::nullopt, 1},
                                 PayeeUsage{"50% off", "C1", 1}, PayeeUsage{"500 off", "C1", 1}));
    // The percent sign is literal here. As a wildcard it would also let "500 off" through.
    QM_ASSERT_OK_AND_ASSIGN(auto literal, payee_usage(db, "L", "50%", 50));
    EXPECT_THAT(literal, ElementsAre(PayeeUsage{"50% off", "C1", 1}));
    QM_ASSERT_OK_AND_ASSIGN(auto limited, payee_usage(db, "L", std::nullopt, 1));
    EXPECT_THAT(limited, ElementsAre(PayeeUsage{"Cafe", "C2", 3}));

    // Fixes the JSON form that readers of this type receive: a missing category is written as null
    // and not left out.
    EXPECT_EQ(json::to_generic(all[1]).dump(),
              R"({"count":1,"last_category_id":null,"name":" Cafe"})");
}

TEST_F(TransactionsRepo, LastCategoryForPayee) {
    auto payee = [&](const char* id, const char* name, const char* category, const char* date,
                     const char* created) {
        TransactionDto txn = row(id, "A", -1, date);
        txn.payee = name;
        txn.category_id = category;
        txn.created_at = created;
        add(txn);
    };
    // Has the later transaction date but was entered first. "new-entry" must win, because the
    // latest entry shows the user's current choice better than the latest date, so C2 is expected
    // and not C1.
    payee("old-entry-late-date", "Coffee Shop", "C1", "2024-12-01", "2024-01-01T00:00:00.000Z");
    payee("new-entry", "coffee shop ", "C2", "2024-01-01", "2024-02-01T00:00:00.000Z");
    payee("opening", "Starting Balance", "C1", "2024-01-01", "2025-01-01T00:00:00.000Z");
    TransactionDto transfer = row("t", "A", -1, "2024-01-01");
    transfer.payee = "Coffee Shop";
    transfer.category_id = "C1";
    // The pair id alone marks the row as a transfer. It has a matching payee, a category and the
    // latest creation time, so the answer would be C1 if transfers were not skipped.
    transfer.transfer_pair_id = "pair";
    transfer.created_at = "2025-01-01T00:00:00.000Z";
    add(transfer);

    EXPECT_THAT(last_category_for_payee(db, "L", "  COFFEE shop  "),
                ::testing::Optional(std::optional<std::string>("C2")));
    // Two layers of optional: the outer one says that the query succeeded, the inner one that
    // there is no category to offer. An opening balance, a blank payee and the wrong ledger each
    // give this empty answer and not an error.
    EXPECT_THAT(last_category_for_payee(db, "L", "Starting Balance"),
                ::testing::Optional(std::optional<std::string>()));
    EXPECT_THAT(last_category_for_payee(db, "L", " \t "),
                ::testing::Optional(std::optional<std::string>()));
    EXPECT_THAT(last_category_for_payee(db, "L2", "Coffee Shop"),
                ::testing::Optional(std::optional<std::string>()));
}

// Rows in each clearing state on account A, plus a loan-interest row and a row of B.
class TransactionClearingStates : public TransactionsRepo {
  protected:
    // The amounts 1, 100, 50, -5 and 1000 make the totals below traceable to single rows. The
    // posting turns "interest" into a generated row and can name it only once it is stored.
    void SetUp() override {
        TransactionsRepo::SetUp();
        TransactionDto uncleared = row("uncleared", "A", 1, "2024-01-03");
        add(uncleared);
        TransactionDto cleared = row("cleared", "A", 100, "2024-01-02");
        cleared.cleared_at = "early";
        add(cleared);
        TransactionDto reconciled = row("reconciled", "A", 50, "2024-01-01");
        reconciled.cleared_at = "early";
        reconciled.reconciled_at = "locked";
        add(reconciled);
        TransactionDto interest = row("interest", "A", -5, "2024-01-01");
        interest.cleared_at = "early";
        add(interest);
        add_posting("post", "interest", 1);
        TransactionDto savings = row("savings", "B", 1000, "2024-01-01");
        savings.cleared_at = "early";
        add(savings);
    }
};

TEST_F(TransactionClearingStates, SetClearedAtChangesOnlyUnlockedRowsOfTheLedger) {
    QM_ASSERT_OK_AND_ASSIGN(TransactionDto cleared,
                            set_cleared_at(db, "L", "uncleared", "now", "updated"));
    EXPECT_EQ(cleared.cleared_at, "now");
    EXPECT_EQ(cleared.updated_at, "updated");
    // An empty time marks the row uncleared again, which is allowed while the row is neither
    // reconciled nor loan interest.
    QM_ASSERT_OK_AND_ASSIGN(TransactionDto uncleared,
                            set_cleared_at(db, "L", "cleared", std::nullopt, "updated"));
    EXPECT_EQ(uncleared.cleared_at, std::nullopt);

    // A locked row, a generated interest row, the wrong ledger and an unknown id are refused with
    // the same error and the same text. Callers cannot tell these cases apart from the message.
    struct Case {
        const char* ledger;
        const char* id;
        std::optional<std::string_view> cleared_at;
    } refused[] = {
        {"L", "reconciled", "now"},      {"L", "reconciled", std::nullopt},
        {"L", "interest", std::nullopt}, {"L2", "uncleared", "now"},
        {"L", "missing", "now"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.id);
        EXPECT_THAT(set_cleared_at(db, c.ledger, c.id, c.cleared_at, "late"),
                    IsError(ErrorKind::Validation,
                            "Transaction is reconciled and cannot be marked uncleared"));
    }
    // The refused calls used the stamp "late", so finding it in a row would mean that a change was
    // stored in spite of the error.
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM transactions WHERE updated_at = 'late'"), 0);
}

TEST_F(TransactionClearingStates, BulkClearingSkipsLockedRowsAndKeepsEarlierTimes) {
    // Mixes rows that may change with locked, unknown and generated ones, and names "uncleared"
    // twice. The bulk call skips what it cannot change and does not fail as the single call does.
    const std::vector<std::string> ids{"cleared",  "reconciled", "missing", "uncleared",
                                       "interest", "uncleared",  "savings"};
    QM_ASSERT_OK_AND_ASSIGN(auto changed, bulk_set_cleared_at(db, "L", ids, "now", "updated"));
    // The result follows the order of the ids given, so the repeated id yields its row twice.
    EXPECT_THAT(ids_of(changed), ElementsAre("cleared", "uncleared", "uncleared", "savings"));
    // A row that is already cleared keeps its first clearing time, although its update time is
    // renewed.
    EXPECT_EQ(changed[0].cleared_at, "early");
    EXPECT_EQ(changed[0].updated_at, "updated");
    EXPECT_EQ(changed[1].cleared_at, "now");
    EXPECT_EQ(query_text(db, "SELECT updated_at FROM transactions WHERE id = 'reconciled'"), ts);
}

TEST_F(TransactionClearingStates, TotalsAndReconciliation) {
    // For A the cleared balance is 100 + 50 - 5 = 145, reconciled and interest rows included.
    // Ready to lock is only the 100, because one of the other rows is locked already and interest
    // is not locked by hand.
    EXPECT_THAT(
        cleared_totals(db, "L", "A"),
        ::testing::Optional(ClearedTotals{
            .cleared_balance_minor = 145, .ready_to_lock_minor = 100, .ready_to_lock_count = 1}));
    // Without an account the savings row of B joins in, adding 1000 to both sums and one to the
    // count.
    EXPECT_THAT(
        cleared_totals(db, "L", std::nullopt),
        ::testing::Optional(ClearedTotals{
            .cleared_balance_minor = 1145, .ready_to_lock_minor = 1100, .ready_to_lock_count = 2}));
    EXPECT_THAT(cleared_totals(db, "L2", std::nullopt), ::testing::Optional(ClearedTotals{}));

    TransactionDto same_day = row("cleared-2", "A", 7, "2024-01-02");
    same_day.cleared_at = "early";
    // Created earlier than "cleared" on the same date, while its id sorts after it. The expected
    // order shows that creation time is compared before the id.
    same_day.created_at = "2023-12-31T00:00:00.000Z";
    add(same_day);
    EXPECT_THAT(reconciliation_candidates(db, "L", std::nullopt),
                ::testing::Optional(ElementsAre("savings", "cleared-2", "cleared")));

    // Locks only the candidates of the account given; one stamp is written as both the reconcile
    // time and the update time. The row of B stays open, as the last check shows.
    QM_ASSERT_OK_AND_ASSIGN(auto locked, reconcile_cleared(db, "L", "A", "stamp"));
    EXPECT_THAT(ids_of(locked), ElementsAre("cleared-2", "cleared"));
    for (const TransactionDto& txn : locked) {
        EXPECT_EQ(txn.reconciled_at, "stamp");
        EXPECT_EQ(txn.updated_at, "stamp");
    }
    // Nothing is left to lock, which is an empty result and no error, and rows locked before keep
    // their first stamp.
    EXPECT_THAT(reconcile_cleared(db, "L", "A", "again"), ::testing::Optional(IsEmpty()));
    EXPECT_EQ(query_text(db, "SELECT reconciled_at FROM transactions WHERE id = 'savings'"),
              "NULL");
}

TEST_F(TransactionClearingStates, ReconciliationStatusUsesTheLatestTransactionDate) {
    // B has a cleared row but no reconciled one, and that gives the default status and not an
    // error.
    EXPECT_THAT(reconciliation_status(db, "B"), ::testing::Optional(ReconciliationStatus{}));

    TransactionDto later = row("later-date", "A", 20, "2024-03-01");
    later.cleared_at = "c";
    // The stamp is older than the one given to "reconciled" below, while the transaction date is
    // later. The status takes the latest stamp from one row and the latest transaction from the
    // other, and the balance 50 + 20 = 70 from both.
    later.reconciled_at = "2024-01-01T00:00:00.000Z";
    add(later);
    // Replaces the text "locked" from the fixture, which would sort after any timestamp and win as
    // the latest one.
    exec(
        "UPDATE transactions SET reconciled_at = '2024-05-01T00:00:00.000Z' "
        "WHERE id = 'reconciled'");
    EXPECT_THAT(reconciliation_status(db, "A"),
                ::testing::Optional(ReconciliationStatus{
                    .last_reconciled_at = "2024-05-01T00:00:00.000Z",
                    .reconciled_balance_minor = 70,
                    .latest_reconciled = ReconciledRow{.id = "later-date", .date = "2024-03-01"},
                }));
}

// A transfer from an account to itself names it on both sides and is listed once; rows without
// a pair and rows of other ledgers are not transfer sides.
TEST_F(TransactionsRepo, TransferSidesAndPayeeRewrite) {
    add_transfer("ab", "A", "B", 300, "2024-01-02");
    add_transfer("aa", "A", "A", 5, "2024-01-03");
    add_transfer("bb", "B", "B", 7, "2024-01-04");
    TransactionDto stray = row("b-stray", "B", 1, "2024-01-03");
    // Names A as the other account but has no pair id, so it must not be listed. The deletion test
    // treats such a row differently and removes it along with A.
    stray.transfer_account_id = "A";
    add(stray);
    add(row("a-own", "A", -10, "2024-01-01"));

    using Side = TransferSideRow;
    // Sorted by id. The transfer "bb" does not involve A on either side, and "aa" appears as its
    // two rows without being repeated for matching A twice.
    EXPECT_THAT(list_transfer_sides(db, "L", "A"),
                ::testing::Optional(ElementsAre(Side{"aa-in", "A", "A", "regular_transfer"},
                                                Side{"aa-out", "A", "A", "regular_transfer"},
                                                Side{"ab-in", "B", "A", "regular_transfer"},
                                                Side{"ab-out", "A", "B", "regular_transfer"})));
    EXPECT_THAT(list_transfer_sides(db, "L2", "A"), ::testing::Optional(::testing::IsEmpty()));

    // A picture of the amounts and balances before the rename. The inner select sorts the rows, so
    // both pictures list them in one order and can be compared as text.
    const std::string before = query_text(
        db,
        "SELECT group_concat(id || account_id || amount_minor || running_balance_minor) FROM "
        "(SELECT * FROM transactions ORDER BY id)");
    // Changes the payee and the update time of this row alone; renaming an account must not touch
    // amounts, balances or the creation time.
    ASSERT_THAT(set_payee(db, "ab-in", "Transfer: Main", "2024-02-01T00:00:00.000Z"), IsOk());
    QM_ASSERT_OK_AND_ASSIGN(TransactionDto renamed, get(db, "ab-in"));
    EXPECT_EQ(renamed.payee, "Transfer: Main");
    EXPECT_EQ(renamed.updated_at, "2024-02-01T00:00:00.000Z");
    EXPECT_EQ(renamed.created_at, ts);
    EXPECT_EQ(query_text(db,
                         "SELECT group_concat(id || account_id || amount_minor || "
                         "running_balance_minor) FROM (SELECT * FROM transactions ORDER BY id)"),
              before);
    EXPECT_THAT(set_payee(db, "nobody", "x", "y"),
                IsError(ErrorKind::NotFound, "Transaction not found: nobody"));
}

TEST_F(TransactionsRepo, AccountDeletionTakesBothSidesOfItsTransfers) {
    add_transfer("ab", "A", "B", 300, "2024-01-02");
    TransactionDto own = row("a-own", "A", -10, "2024-01-01");
    own.category_id = "C1";
    add(own);
    add(row("b-own", "B", 10, "2024-01-01"));
    // A damaged transfer row of B that names A without a pair id still goes with A.
    TransactionDto stray = row("b-stray", "B", 1, "2024-01-03");
    stray.transfer_account_id = "A";
    add(stray);

    // The first count holds the rows on A itself, "a-own" and "ab-out". The second holds rows of
    // other accounts that go with them: "ab-in" as the partner and "b-stray", which names A.
    EXPECT_THAT(account_deletion_counts(db, "A"),
                ::testing::Optional(
                    AccountDeletionCounts{.transaction_count = 2, .paired_transaction_count = 2}));
    // Lists exactly the four rows that the deletion below removes, without promising an order. The
    // rows of B are included with their own account, so a caller can see which other accounts are
    // affected.
    EXPECT_THAT(
        account_deletion_rows(db, "A"),
        ::testing::Optional(::testing::UnorderedElementsAre(
            AccountDeletionRow{"a-own", {"L", "A", "C1", true, "2024-01-01"}},
            AccountDeletionRow{"ab-out", {"L", "A", std::nullopt, true, "2024-01-02"}},
            AccountDeletionRow{"ab-in", {"L", "B", std::nullopt, true, "2024-01-02"}},
            AccountDeletionRow{"b-stray", {"L", "B", std::nullopt, true, "2024-01-03"}})));
    EXPECT_THAT(account_deletion_counts(db, "nobody"),
                ::testing::Optional(AccountDeletionCounts{}));

    EXPECT_THAT(delete_account_transaction_set(db, "A"), ::testing::Optional(4u));
    EXPECT_EQ(query_text(db, "SELECT group_concat(id) FROM transactions"), "b-own");
    // Deleting again finds nothing and returns 0, so repeating the call does no harm to the rows
    // that remain.
    EXPECT_THAT(delete_account_transaction_set(db, "A"), ::testing::Optional(0u));
}

TEST_F(TransactionsRepo, AccountDeletionClearsTheJournalsOfTouchedImports) {
    add_transfer("ab", "A", "B", 300, "2024-01-02");
    add(row("b-own", "B", 10, "2024-01-01"));
    add(row("x-own", "X", 10, "2024-01-01"));
    // Each import reaches account A in another way: "by-row" through a transaction, "by-pair"
    // through the partner row, and "by-json" only through an account id inside stored JSON, as its
    // transaction is already gone. One hit clears an import's whole journal, so the second line of
    // "by-row" goes too although it names a row of B that stays.
    exec(R"sql(
INSERT INTO imports (id, ledger_id, filename, status, created_at, updated_at) VALUES
    ('by-row', 'L', 'f', 'done', 'x', 'x'), ('by-pair', 'L', 'f', 'done', 'x', 'x'),
    ('by-json', 'L', 'f', 'done', 'x', 'x'), ('untouched', 'L', 'f', 'done', 'x', 'x'),
    ('elsewhere', 'L2', 'f', 'done', 'x', 'x');
INSERT INTO statement_import_journal (import_id, ledger_id, seq, kind, transaction_id,
    pair_transaction_id, original_json, after_json, pair_after_json) VALUES
    ('by-row', 'L', 1, 'created', 'ab-out', NULL, NULL, NULL, NULL),
    ('by-row', 'L', 2, 'created', 'b-own', NULL, NULL, NULL, NULL),
    ('by-pair', 'L', 1, 'created', 'b-own', 'ab-in', NULL, NULL, NULL),
    ('by-json', 'L', 1, 'matched', 'gone', NULL, '{"account_id":"A"}', NULL, NULL),
    ('untouched', 'L', 1, 'matched', 'b-own', NULL, '{"account_id":"B"}',
        '{"account_id":"B","transfer_account_id":null}', NULL),
    ('elsewhere', 'L2', 1, 'created', 'x-own', NULL, NULL, NULL, NULL);)sql");

    // Counts the deleted transactions only, "ab-out" and "ab-in", not the journal lines removed
    // with them.
    EXPECT_THAT(delete_account_transaction_set(db, "A"), ::testing::Optional(2u));
    EXPECT_EQ(query_text(db,
                         "SELECT group_concat(import_id || ':' || seq) FROM "
                         "(SELECT import_id, seq FROM statement_import_journal ORDER BY 1, 2)"),
              "elsewhere:1,untouched:1");

    // The search for an account id has to parse this text. If it cannot, the deletion fails with
    // SQLite's error, because a journal that cannot be read might still refer to the account.
    exec(
        "INSERT INTO statement_import_journal (import_id, ledger_id, seq, kind, transaction_id, "
        "after_json) VALUES ('untouched', 'L', 2, 'created', 'unrelated', 'not json')");
    EXPECT_THAT(delete_account_transaction_set(db, "B"),
                IsError(ErrorKind::StorageError, "malformed JSON"));
}

// What the writes below leave, to compare two ways of writing the same thing: the rows with their
// keys, the change log and the month-sum notes the triggers wrote.
std::string transactions_written_state(Connection& db) {
    // Joining a null with || makes the whole result null, so quote() and ifnull() keep a row with
    // empty columns from dropping out of the picture. quote() also tells a null from the text
    // 'NULL'. The rowid and the log number are included, so two ways of writing must assign the
    // same keys in the same order.
    return query_text(db,
                      "SELECT group_concat(line, char(10)) FROM (SELECT rowid || '|' || "
                      "quote(id) || quote(ledger_id) || quote(account_id) || quote(category_id) "
                      "|| quote(payee) || quote(memo) || quote(amount_minor) || quote(date) || "
                      "quote(transfer_pair_id) || quote(transfer_account_id) || "
                      "quote(transfer_type) || quote(budget_impact) || "
                      "quote(running_balance_minor) || quote(import_id) || "
                      "quote(recurring_occurrence_id) || quote(cleared_at) || "
                      "quote(reconciled_at) || quote(created_at) || quote(updated_at) AS line "
                      "FROM transactions UNION ALL SELECT 'log ' || seq || kind || "
                      "ifnull(transaction_id, '') || ifnull(account_id, '') FROM "
                      "transaction_changes UNION ALL SELECT 'note ' || rowid || ledger_id || "
                      "category_id || ifnull(from_date, '') FROM category_month_sums_pending "
                      "UNION ALL SELECT 'journal ' || import_id || seq FROM "
                      "statement_import_journal)");
}

TEST_F(TransactionsRepo, InsertManyWritesWhatInsertWritesRowByRow) {
    // Enough rows for every statement size, with every optional column both set and empty.
    std::vector<TransactionDto> rows;
    for (int i = 0; i < 300; ++i) {
        // The ids run backwards from r299 to r000, so insertion order and id order differ and
        // sorting the rows before storing would change their keys.
        TransactionDto txn = row(fmt::format("r{:03}", 299 - i), i % 3 == 0 ? "B" : "A", -i * 7,
                                 fmt::format("2024-{:02}-{:02}", 1 + i % 12, 1 + i % 28));
        // Odd rows have no category, multiples of four get C1 and the other even rows C2. The
        // different divisors in the lines below mix set and empty columns within one statement.
        if (i % 2 == 0) txn.category_id = i % 4 == 0 ? "C1" : "C2";
        if (i % 5 == 0) txn.memo = fmt::format("memo {}", i);
        if (i % 7 == 0) txn.import_id = "imp";
        if (i % 11 == 0) txn.cleared_at = ts;
        if (i % 13 == 0) txn.reconciled_at = ts;
        txn.budget_impact = i % 3 != 1;
        txn.running_balance_minor = i;
        // Quotes and a character outside ASCII must arrive unchanged, whichever statement size
        // carries the row.
        txn.payee = i % 17 == 0 ? std::string("caf\xC3\xA9 'quoted'") : "Shop";
        rows.push_back(std::move(txn));
    }
    std::string one_by_one;
    {
        // The rollback returns the table, the triggers' notes and the keys to where they were, so
        // the bulk write below starts from the same state and can be compared with it. The picture
        // has to be taken before the rollback.
        QM_ASSERT_OK_AND_ASSIGN(Transaction tx, Transaction::begin(db));
        for (const TransactionDto& txn : rows) add(txn);
        one_by_one = transactions_written_state(db);
        ASSERT_THAT(tx.rollback(), IsOk());
    }
    size_t written = 0;
    // With statements of 128, 16 and 1 row, the 300 rows need two of the first size, two of the
    // second and twelve single ones, so each size is used.
    ASSERT_THAT(insert_many(db, rows, written), IsOk());
    EXPECT_EQ(written, rows.size());
    EXPECT_EQ(transactions_written_state(db), one_by_one);
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM transaction_changes"), 300);

    // `written` still holds 300 from the call before; an empty list must set it to 0 and not leave
    // it alone.
    ASSERT_THAT(insert_many(db, {}, written), IsOk());
    EXPECT_EQ(written, 0u);
}

TEST_F(TransactionsRepo, InsertManyTellsHowManyRowsItStoredBeforeAFailure) {
    // Worked through for 150 rows: if row 140 fails, the first 128 are stored and the statement
    // for rows 128 to 143 is undone, which leaves 128. If row 149 fails, 128 + 16 rows and the
    // single rows 144 to 148 are stored, which makes 149.
    struct Case {
        size_t rows;
        size_t failing;
        size_t stored;
    };
    // Statements of 128, then 16, then single rows: a failing row takes its statement's rows
    // back, and nothing after it is written.
    for (const Case c : {Case{300, 200, 128}, Case{300, 0, 0}, Case{150, 140, 128},
                         Case{150, 149, 149}, Case{20, 10, 0}, Case{20, 17, 17}}) {
        SCOPED_TRACE(c.failing);
        std::vector<TransactionDto> rows;
        for (size_t i = 0; i < c.rows; ++i) {
            rows.push_back(row(fmt::format("f{:03}", i), "A", -1, "2024-01-01"));
        }
        // Set after the row is built, so only the account is wrong and the foreign key is what
        // fails.
        rows[c.failing].account_id = "missing";
        // The failure does not end this transaction: rows stored before it are still visible to
        // the counts below. Whether to keep or drop them is left to the caller, and here the
        // rollback frees the ids for the next case.
        QM_ASSERT_OK_AND_ASSIGN(Transaction tx, Transaction::begin(db));
        // Starts at a value that no case expects, so a call that failed without setting the count
        // would be noticed.
        size_t written = 99;
        EXPECT_THAT(insert_many(db, rows, written),
                    IsError(ErrorKind::StorageError, "FOREIGN KEY constraint failed"));
        EXPECT_EQ(written, c.stored);
        EXPECT_EQ(query_int(db, "SELECT count(*) FROM transactions"),
                  static_cast<int64_t>(c.stored));
        // The triggers' log must shrink together with the undone statement, or it would report
        // rows that were never kept.
        EXPECT_EQ(query_int(db, "SELECT count(*) FROM transaction_changes"),
                  static_cast<int64_t>(c.stored));
        ASSERT_THAT(tx.rollback(), IsOk());
    }
}

TEST_F(TransactionsRepo, AccountDeletionFromTheRowsReadDeletesAsTheSetStatementDoes) {
    add_transfer("ab", "A", "B", 300, "2024-01-02");
    add_transfer("ba", "B", "A", 50, "2024-02-02");
    for (int i = 0; i < 40; ++i) {
        // Odd i goes to A and the ids run backwards: i = 39 is a00 on A, i = 38 is a01 on B. The
        // journal lines below rely on this, since a00 has to be deleted and a01 has to stay.
        TransactionDto own =
            row(fmt::format("a{:02}", 39 - i), i % 2 ? "A" : "B", -i, "2024-03-01");
        if (i % 3 == 0) own.category_id = "C1";
        add(own);
    }
    TransactionDto stray = row("b-stray", "B", 1, "2024-01-03");
    stray.transfer_account_id = "A";
    add(stray);
    // "by-json" names A only as the transfer account in pair_after_json, the column that the other
    // journal test leaves empty.
    exec(R"sql(
INSERT INTO imports (id, ledger_id, filename, status, created_at, updated_at) VALUES
    ('by-row', 'L', 'f', 'done', 'x', 'x'), ('by-json', 'L', 'f', 'done', 'x', 'x'),
    ('untouched', 'L', 'f', 'done', 'x', 'x');
INSERT INTO statement_import_journal (import_id, ledger_id, seq, kind, transaction_id,
    pair_transaction_id, original_json, after_json, pair_after_json) VALUES
    ('by-row', 'L', 1, 'created', 'ba-in', NULL, NULL, NULL, NULL),
    ('by-row', 'L', 2, 'created', 'a00', NULL, NULL, NULL, NULL),
    ('by-json', 'L', 1, 'matched', 'gone', NULL, NULL, NULL, '{"transfer_account_id":"A"}'),
    ('untouched', 'L', 1, 'matched', 'a01', NULL, NULL, '{"account_id":"B"}', NULL);)sql");

    std::string by_statement;
    {
        QM_ASSERT_OK_AND_ASSIGN(Transaction tx, Transaction::begin(db));
        // 25 rows are the four sides of the two transfers, the 20 own rows of A with odd i, and
        // the stray row of B that names A.
        EXPECT_THAT(delete_account_transaction_set(db, "A"), ::testing::Optional(25u));
        by_statement = transactions_written_state(db);
        ASSERT_THAT(tx.rollback(), IsOk());
    }
    // Read after the rollback, so the list describes the state that is about to be deleted.
    // `delete_account_rows` works from this list, so it must not be out of date when the call is
    // made.
    QM_ASSERT_OK_AND_ASSIGN(std::vector<AccountDeletionRow> rows, account_deletion_rows(db, "A"));
    EXPECT_EQ(rows.size(), 25u);
    EXPECT_THAT(delete_account_rows(db, "A", rows), ::testing::Optional(25u));
    // Covers the remaining rows, the change log, the month-sum notes and the journal, so both ways
    // of deleting must also fire the triggers in the same order.
    EXPECT_EQ(transactions_written_state(db), by_statement);
    EXPECT_EQ(query_text(db,
                         "SELECT group_concat(import_id) FROM (SELECT DISTINCT import_id FROM "
                         "statement_import_journal)"),
              "untouched");
}

}  // namespace
}  // namespace qm::db::repositories::transactions
