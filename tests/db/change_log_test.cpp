/*
 * Checks that changes to a ledger's data reach a log from which a reader can learn what changed
 * since a given point. Apart from the test that compares a trigger's column list with the table,
 * the tests load one small ledger and write to it with plain SQL, so that triggers make the
 * entries, or through the calls that note rewritten balances. Entries are numbered by a rising
 * sequence: a test reads the log's state first, makes its changes, then looks only at what came
 * after that number. The later tests cover pruning, the log's identity and the change set computed
 * for a ledger or one account.
 */
#include "db/change_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/connection.h"
#include "db/migrations.h"
#include "domain/transactions/running_balances.h"
#include "support/matchers.h"
#include "support/test_db.h"

namespace qm::db::change_log {
namespace {

using ::qm::testing::IsOk;
using ::qm::testing::query_int;
using ::qm::testing::query_text;

// One ledger: Checking (a1) with four rows in account order t1..t4, t1 made by a recurring
// occurrence; a loan account (a2) whose row t5 a loan-interest posting generated.
constexpr const char* kLedger = R"sql(
INSERT INTO ledgers (id, name, created_at, updated_at) VALUES ('l1', 'Home', 'T', 'T');
INSERT INTO category_groups (id, ledger_id, name, created_at, updated_at)
    VALUES ('g1', 'l1', 'Bills', 'T', 'T');
INSERT INTO categories (id, ledger_id, group_id, name, created_at, updated_at)
    VALUES ('c1', 'l1', 'g1', 'Rent', 'T', 'T');
INSERT INTO accounts (id, ledger_id, name, account_type, created_at, updated_at)
    VALUES ('a1', 'l1', 'Checking', 'cash', 'T', 'T'), ('a2', 'l1', 'Loan', 'loan', 'T', 'T');
INSERT INTO recurring_transactions (id, ledger_id, rule_kind, source_account_id, amount_minor,
        start_date, next_date, interval_count, interval_unit, anchor_day, anchor_is_month_end,
        created_at, updated_at)
    VALUES ('r1', 'l1', 'regular', 'a1', -500, '2024-01-01', '2024-02-01', 1, 'month', 1, 0,
            'T', 'T');
INSERT INTO recurring_occurrences (id, ledger_id, recurring_transaction_id, scheduled_date,
        created_at)
    VALUES ('o1', 'l1', 'r1', '2024-01-01', 'T');
INSERT INTO transactions (id, ledger_id, account_id, category_id, amount_minor, date,
        running_balance_minor, recurring_occurrence_id, created_at, updated_at)
    VALUES ('t1', 'l1', 'a1', 'c1', -500, '2024-01-01', -500, 'o1', 'T', 'T'),
           ('t2', 'l1', 'a1', 'c1', -100, '2024-02-01', -600, NULL, 'T', 'T'),
           ('t3', 'l1', 'a1', NULL, -100, '2024-03-01', -700, NULL, 'T', 'T'),
           ('t4', 'l1', 'a1', NULL, -100, '2024-04-01', -800, NULL, 'T', 'T'),
           ('t5', 'l1', 'a2', NULL, -1200, '2024-01-31', -1200, NULL, 'T', 'T');
INSERT INTO loan_interest_settings (account_id, ledger_id, accrual_start_date, payee,
        created_at, updated_at)
    VALUES ('a2', 'l1', '2024-01-01', 'Bank', 'T', 'T');
INSERT INTO loan_interest_postings (id, account_id, ledger_id, year, month, period_start,
        period_end, opening_balance_minor, interest_amount_minor, calculation_json,
        calculation_version, transaction_id, created_at, updated_at)
    VALUES ('p1', 'a2', 'l1', 2024, 1, '2024-01-01', '2024-01-31', -100000, -1200, '{}', 1, 't5',
            'T', 'T');
)sql";

// Balance rewrites are noted by the row's integer rowid, while the tests name rows by their text
// id, so this looks the one up from the other. The id is pasted into the SQL unescaped, which
// works for plain literals such as 't2' but not for an id with a quote in it.
int64_t row_key(Connection& db, const std::string& id) {
    return query_int(db, "SELECT rowid FROM transactions WHERE id = '" + id + "'");
}

// Every entry of the log after `since`, in words, in order.
std::vector<std::string> logged_after(Connection& db, int64_t since) {
    std::vector<std::string> out;
    // A balances entry names both its account and its first row, as in "balances a1 from t3".
    // Other kinds show the first of transaction, account and category that is not null, so a row
    // entry reads "row t2" even when its account is filled in too. A move adds the account the row
    // came from: "row t3 left a1".
    auto stmt = db.prepare(
        "SELECT kind || ' ' || CASE kind WHEN 'balances' THEN account_id || ' from ' || "
        "transaction_id ELSE coalesce(transaction_id, account_id, category_id) END || CASE WHEN "
        "old_account_id IS NOT NULL THEN ' left ' || old_account_id ELSE '' END FROM "
        "transaction_changes WHERE seq > ?1 ORDER BY seq");
    // An ASSERT macro returns without a value and so cannot be used in a function that returns a
    // vector. The expectation marks the test failed, and the next line keeps the missing statement
    // from being used.
    EXPECT_TRUE(stmt.has_value());
    if (!stmt) return out;
    // The bound is exclusive: passing the sequence read before a change gives only that change's
    // entries, and -1 gives the whole log, since sequences start at 0.
    stmt->bind(1, since);
    while (stmt->step().value_or(false)) out.push_back(stmt->text(0).value_or("?"));
    return out;
}

// Runs each statement against its own copy of the ledger and compares the complete list of
// entries, so an extra or doubled entry fails as surely as a missing one.
TEST(ChangeLogTriggers, EachWriteTagsWhatItChangedInTheRegister) {
    struct Case {
        const char* name;
        const char* sql;
        std::vector<std::string> logged;
    };
    // An empty list means the write must leave the log alone, as a changed account type or sort
    // order does. Some cases write a table other than transactions and still expect a row entry,
    // because the row is reached through a link. Closing a closed account again adds nothing: two
    // updates, one entry. Deleting t5 must give "gone t5" alone, with no "row t5" from the posting
    // whose link is cleared.
    const Case cases[] = {
        {"insert",
         "INSERT INTO transactions (id, ledger_id, account_id, amount_minor, date, created_at, "
         "updated_at) VALUES ('t9', 'l1', 'a1', 1, '2024-05-01', 'T', 'T')",
         {"row t9"}},
        {"an edit", "UPDATE transactions SET memo = 'x' WHERE id = 't2'", {"row t2"}},
        {"an edit that also moves the balance",
         "UPDATE transactions SET amount_minor = -90, running_balance_minor = -590 WHERE id = "
         "'t2'",
         {"row t2"}},
        {"a move to another account",
         "UPDATE transactions SET account_id = 'a2' WHERE id = 't3'",
         {"row t3 left a1"}},
        {"delete", "DELETE FROM transactions WHERE id = 't4'", {"gone t4"}},
        {"an occurrence deleted: the key sets the row's link to null",
         "DELETE FROM recurring_occurrences WHERE id = 'o1'",
         {"row t1"}},
        {"loan settings deleted: their postings cascade",
         "DELETE FROM loan_interest_settings WHERE account_id = 'a2'",
         {"row t5"}},
        {"a posting unlinked",
         "UPDATE loan_interest_postings SET transaction_id = NULL",
         {"row t5"}},
        {"a generated row deleted: its posting's link is cleared, the row stays gone",
         "DELETE FROM transactions WHERE id = 't5'",
         {"gone t5"}},
        {"account renamed", "UPDATE accounts SET name = 'Main' WHERE id = 'a1'", {"account a1"}},
        {"account closed, then closed again at another time",
         "UPDATE accounts SET closed_at = 'X' WHERE id = 'a1'; UPDATE accounts SET closed_at = "
         "'Y' WHERE id = 'a1'",
         {"account a1"}},
        {"account type changed", "UPDATE accounts SET account_type = 'credit'", {}},
        {"category renamed", "UPDATE categories SET name = 'Housing'", {"category c1"}},
        {"category moved to another place", "UPDATE categories SET sort_order = 5", {}},
        {"group renamed", "UPDATE category_groups SET name = 'Home'", {}},
        {"budget written",
         "INSERT INTO budgets (id, ledger_id, category_id, year, month, created_at, updated_at) "
         "VALUES ('b1', 'l1', 'c1', 2024, 1, 'T', 'T')",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases delete and rename the same few rows, so a shared database would make each
        // result depend on the cases before it.
        Connection db = testing::fresh_db();
        ASSERT_THAT(db.execute_batch(kLedger), IsOk());
        // Loading the ledger logs entries of its own through the insert trigger; reading the state
        // here keeps them out of the comparison.
        QM_ASSERT_OK_AND_ASSIGN(LogState before, read_state(db));
        ASSERT_THAT(db.execute_batch(c.sql), IsOk());
        EXPECT_EQ(logged_after(db, before.sequence), c.logged);
        QM_ASSERT_OK_AND_ASSIGN(LogState after, read_state(db));
        // The sequence must move exactly when something is logged. A reader comparing sequences
        // would otherwise see a change with no entry behind it, or miss one.
        EXPECT_EQ(after.sequence > before.sequence, !c.logged.empty());
        // Ordinary writes keep the log's identity, so a sequence remembered from before them still
        // belongs to the same log.
        EXPECT_EQ(after.log_id, before.log_id);
    }
}

TEST(ChangeLogTriggers, ADeletedLedgerLeavesNothingInTheLog) {
    Connection db = testing::fresh_db();
    ASSERT_THAT(db.execute_batch(kLedger), IsOk());
    // Puts a balances entry in the log, and the rename below adds an account entry, so the delete
    // has more than row entries to clear away.
    ASSERT_THAT(note_balances_rewritten(db, row_key(db, "t2")), IsOk());
    ASSERT_THAT(db.execute_batch("UPDATE accounts SET name = 'Main' WHERE id = 'a1';"
                                 "DELETE FROM ledgers"),
                IsOk());
    // Reading from -1 takes in the entries made before the delete as well as any that removing the
    // ledger's rows could add along the way.
    EXPECT_EQ(logged_after(db, -1), std::vector<std::string>{});
}

// A walk notes a rewrite of balances alone once, from the first row it wrote: the later rows it
// rewrote need no entry each. A walk that writes nothing notes nothing.
TEST(ChangeLogTriggers, TheBalanceWalkNotesItsRewriteOnce) {
    Connection db = testing::fresh_db();
    ASSERT_THAT(db.execute_batch(kLedger), IsOk());
    // Only the amount changes, so the stored balances of t3 and t4 go stale: -700 and -800 should
    // now be -750 and -850. The edit's own "row t3" entry falls before the state read next, which
    // leaves the walk's entry alone in the comparison.
    ASSERT_THAT(db.execute("UPDATE transactions SET amount_minor = -150 WHERE id = 't3'"), IsOk());
    QM_ASSERT_OK_AND_ASSIGN(LogState before, read_state(db));
    ASSERT_THAT(domain::transactions::running_balances::recalculate(db, "a1", std::nullopt),
                IsOk());
    // The walk covers the whole account, but t1 and t2 already hold the right balances, so the
    // entry starts at t3. The rewritten t4 gets none.
    EXPECT_EQ(logged_after(db, before.sequence), std::vector<std::string>{"balances a1 from t3"});

    QM_ASSERT_OK_AND_ASSIGN(LogState walked, read_state(db));
    // The balances are right by now, so the second walk has nothing to write and the sequence must
    // stay where it was.
    ASSERT_THAT(domain::transactions::running_balances::recalculate(db, "a1", std::nullopt),
                IsOk());
    QM_ASSERT_OK_AND_ASSIGN(LogState again, read_state(db));
    EXPECT_EQ(again.sequence, walked.sequence);
}

// The update trigger names its columns, so that the walk's statements, which write the balance
// alone, fire no trigger at all; every other column must be named, or its changes go unseen.
TEST(ChangeLogTriggers, TheUpdateTriggerNamesEveryColumnButTheBalance) {
    Connection db = testing::fresh_db();
    // SQLite keeps the text of the CREATE TRIGGER statement, and the column list is cut out of it.
    // The search is literal, so the trigger must keep "UPDATE OF" in capitals and a space before
    // "ON transactions".
    const std::string sql = query_text(
        db, "SELECT sql FROM sqlite_master WHERE name = 'trg_transactions_change_update'");
    const size_t from = sql.find("UPDATE OF");
    const size_t to = sql.find(" ON transactions");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    // "UPDATE OF" is nine characters long, so the cut starts just past it and ends where " ON
    // transactions" begins.
    std::string list = sql.substr(from + 9, to - from - 9);
    std::vector<std::string> named;
    std::string word;
    // The added comma closes the last name: "id, memo" becomes "id, memo," and yields both, where
    // without it "memo" would never be pushed. Spaces and line breaks are dropped, so the list may
    // be wrapped freely.
    for (char c : list + ",") {
        if (c == ',') {
            named.push_back(word);
            word.clear();
        } else if (c != ' ' && c != '\n') {
            word += c;
        }
    }
    std::vector<std::string> columns;
    auto stmt = db.prepare("SELECT name FROM pragma_table_info('transactions') ORDER BY cid");
    ASSERT_TRUE(stmt.has_value());
    while (stmt->step().value_or(false)) {
        std::string name = stmt->text(0).value_or("");
        // Leaving out just this column means that a column added to the table fails the test until
        // the trigger names it too.
        if (name != "running_balance_minor") columns.push_back(name);
    }
    // Sorting both sides lets the trigger list its columns in any order; a name given twice still
    // fails the comparison.
    std::sort(named.begin(), named.end());
    std::sort(columns.begin(), columns.end());
    EXPECT_EQ(named, columns);
}

// The log keeps the last 100,000 changes' entries and is pruned in steps of 1,024 changes; the
// floor says how far back the log still answers.
TEST(ChangeLog, PruningKeepsTheLast100000ChangesAndRaisesTheFloor) {
    Connection db = testing::fresh_db();
    ASSERT_THAT(db.execute_batch(kLedger), IsOk());
    // Seeds entries with chosen numbers and moves the counter by hand, which stands in for making
    // some hundred thousand real changes. Entries 10 and 11 will fall below the floor, and 5000
    // will stay above it.
    ASSERT_THAT(db.execute_batch(R"sql(
        INSERT INTO transaction_changes (seq, ledger_id, kind, transaction_id, account_id)
        VALUES (10, 'l1', 'gone', 'old', 'a1'), (11, 'l1', 'balances', 't1', 'a1'),
               (5000, 'l1', 'gone', 'recent', 'a1');
        UPDATE transaction_change_log SET seq = 101022;)sql"),
                IsOk());
    // This edit takes the counter from 101022 to 101023, one short of the 101024 at which pruning
    // first has a full step to remove.
    ASSERT_THAT(db.execute("UPDATE transactions SET memo = 'a' WHERE id = 't2'"), IsOk());
    ASSERT_THAT(prune(db), IsOk());
    QM_ASSERT_OK_AND_ASSIGN(LogState state, read_state(db));
    EXPECT_EQ(state.sequence, 101023);
    EXPECT_EQ(state.floor, 0) << "fewer than 1,024 changes past the last 100,000";

    ASSERT_THAT(db.execute("UPDATE transactions SET memo = 'b' WHERE id = 't2'"), IsOk());
    ASSERT_THAT(prune(db), IsOk());
    QM_ASSERT_OK_AND_ASSIGN(state, read_state(db));
    EXPECT_EQ(state.sequence, 101024);
    // The floor becomes 1024. Entries 10 and 11 go, along with the low-numbered ones from loading
    // the ledger, while 5000 and the two edits remain.
    EXPECT_EQ(state.floor, 101024 - 100000);
    EXPECT_EQ(logged_after(db, -1), (std::vector<std::string>{"gone recent", "row t2", "row t2"}));

    // The running-balance walk prunes: 1,024 changes later the floor has moved with them.
    ASSERT_THAT(db.execute("UPDATE transaction_change_log SET seq = seq + 1023"), IsOk());
    ASSERT_THAT(
        db.execute("UPDATE transactions SET amount_minor = amount_minor + 1 WHERE id = 't2'"),
        IsOk());
    ASSERT_THAT(domain::transactions::running_balances::recalculate(db, "a1", std::nullopt),
                IsOk());
    QM_ASSERT_OK_AND_ASSIGN(state, read_state(db));
    // Compared with the sequence as it stands after the walk, so the pruning has to count the
    // walk's own entry as well.
    EXPECT_EQ(state.floor, state.sequence - 100000);
}

// Brings a database that already holds a ledger up to date, twice over, to compare the identities
// the two logs receive.
TEST(ChangeLog, AnExistingDatabaseGetsAnEmptyLogOfItsOwn) {
    std::vector<std::string> ids;
    for (int i = 0; i < 2; ++i) {
        auto opened = connection::open_connection(":memory:");
        ASSERT_TRUE(opened.has_value());
        Connection db = std::move(*opened);
        ASSERT_THAT(migrations::run_up_to(db, 20), IsOk());
        // The ledger is loaded at schema version 20 here and at the newest version elsewhere, so
        // kLedger may use only tables and columns that both have.
        ASSERT_THAT(db.execute_batch(kLedger), IsOk());
        ASSERT_THAT(migrations::run_all(db), IsOk());
        QM_ASSERT_OK_AND_ASSIGN(LogState state, read_state(db));
        EXPECT_THAT(state.log_id, ::testing::MatchesRegex("[0-9a-f]{32}"));
        EXPECT_EQ(state.sequence, 0);
        EXPECT_EQ(state.floor, 0);
        EXPECT_EQ(logged_after(db, -1), std::vector<std::string>{})
            << "rows older than the log are older than any page's read";
        ids.push_back(state.log_id);

        // A new identity leaves the sequence untouched, so the number alone cannot tell a reader
        // that the log was renewed; the id has to be compared too.
        ASSERT_THAT(renew_log_id(db), IsOk());
        QM_ASSERT_OK_AND_ASSIGN(LogState renewed, read_state(db));
        EXPECT_NE(renewed.log_id, state.log_id);
        EXPECT_EQ(renewed.sequence, state.sequence);
    }
    EXPECT_NE(ids[0], ids[1]);
}

// Mixes edits, a move, a delete, renames and balance notes, then asks for the same stretch of the
// log once for the ledger and once for each of several accounts.
TEST(ChangeLog, ChangesOfAScopeAreItsRowsTheNamesItShowsAndItsEarliestBalances) {
    Connection db = testing::fresh_db();
    ASSERT_THAT(db.execute_batch(kLedger), IsOk());
    QM_ASSERT_OK_AND_ASSIGN(LogState start, read_state(db));
    // Noted before t3 although t4 comes later in the account. The result must start at t3, so the
    // earliest row in account order wins, not the first one noted.
    ASSERT_THAT(note_balances_rewritten(db, row_key(db, "t4")), IsOk());
    ASSERT_THAT(db.execute("UPDATE transactions SET memo = 'm' WHERE id = 't1'"), IsOk());
    ASSERT_THAT(note_balances_rewritten(db, row_key(db, "t3")), IsOk());
    ASSERT_THAT(note_balances_rewritten(db, row_key(db, "t5")), IsOk());
    ASSERT_THAT(db.execute_batch("UPDATE transactions SET account_id = 'a2' WHERE id = 't2';"
                                 "UPDATE transactions SET memo = 'n' WHERE id = 't1';"
                                 "DELETE FROM transactions WHERE id = 't4';"
                                 "UPDATE accounts SET name = 'Main' WHERE id = 'a1';"
                                 "UPDATE categories SET name = 'Housing' WHERE id = 'c1';"),
                IsOk());
    // A start carries the account, then the row's date, creation time and id as kLedger sets them,
    // which gives its place in the account.
    const BalanceStart from_t3{"a1", "2024-03-01", "T", "t3"};
    const BalanceStart from_t5{"a2", "2024-01-31", "T", "t5"};
    struct Case {
        const char* name;
        std::optional<std::string> account;
        ChangeSet expected;
    };
    // t1 was edited twice but is listed once. The moved t2 counts for both accounts, the one it
    // left and the one it came to, and the deleted t4 is listed like a changed row. The renamed
    // account and category appear in every scope, even for a9, which has no changes of its own.
    const Case cases[] = {
        {"the ledger", std::nullopt, {{"t1", "t2", "t4"}, {"a1"}, {"c1"}, {from_t3, from_t5}}},
        {"the account rows left", "a1", {{"t1", "t2", "t4"}, {"a1"}, {"c1"}, {from_t3}}},
        {"the account a row came to", "a2", {{"t2"}, {"a1"}, {"c1"}, {from_t5}}},
        {"an account without changes", "a9", {{}, {"a1"}, {"c1"}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QM_ASSERT_OK_AND_ASSIGN(ChangeSet changes,
                                changes_since(db, "l1", c.account, start.sequence));
        EXPECT_EQ(changes, c.expected);
    }
    QM_ASSERT_OK_AND_ASSIGN(LogState now, read_state(db));
    // Asking from the current sequence gives an empty set, which is what a reader who is up to
    // date gets.
    QM_ASSERT_OK_AND_ASSIGN(ChangeSet none, changes_since(db, "l1", std::nullopt, now.sequence));
    EXPECT_EQ(none, ChangeSet{});
    // Reads from the very start of the log, so the result is empty because of the ledger id alone:
    // renamed accounts and categories stay within their own ledger.
    QM_ASSERT_OK_AND_ASSIGN(ChangeSet other, changes_since(db, "l2", std::nullopt, -1));
    EXPECT_EQ(other, ChangeSet{});
}

}  // namespace
}  // namespace qm::db::change_log
