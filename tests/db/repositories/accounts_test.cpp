/*
 * Runs the account repository functions get, get_row, list and remove against a real SQLite
 * database and checks their results, their error texts and how balances are computed. The fixture
 * seeds one ledger with one category, and its helpers insert rows with raw SQL, so the repository
 * code is exercised only by the calls under test. Rows must be added parents first: ledger, then
 * account, then transactions. The last test fills a larger data set and inspects SQLite's query
 * plans, so that a balance query which falls back to scanning transactions fails here.
 */
#include "db/repositories/accounts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/matchers.h"
#include "support/query_plan.h"
#include "support/test_db.h"

namespace qm::db::repositories::accounts {
namespace {

using qm::testing::IsError;
using qm::testing::IsOk;
using qm::testing::query_int;
using ::testing::ElementsAre;
using ::testing::Field;

// Shared by every row that does not ask for another time, so accounts added with the default tie
// on created_at.
constexpr const char* stamp = "2024-01-01T00:00:00.000Z";

class AccountsRepo : public qm::testing::DbTest {
  protected:
    // Ledger L1 and category C1 exist before every test. The group goes in between them because
    // the category row names both L1 and G1. A fatal failure here makes GoogleTest skip the test
    // body.
    void SetUp() override {
        add_ledger("L1");
        ASSERT_THAT(db.execute("INSERT INTO category_groups (id, ledger_id, name, created_at, "
                               "updated_at) VALUES ('G1', 'L1', 'Bills', ?1, ?1)",
                               stamp),
                    IsOk());
        ASSERT_THAT(db.execute("INSERT INTO categories (id, ledger_id, group_id, name, "
                               "created_at, updated_at) VALUES ('C1', 'L1', 'G1', 'Rent', ?1, ?1)",
                               stamp),
                    IsOk());
    }

    // The id doubles as the ledger's name through the repeated ?1. An ASSERT in a helper returns
    // from that helper only, so the calling test carries on after a failed insert, though it is
    // still reported as failed.
    void add_ledger(const std::string& id) {
        ASSERT_THAT(db.execute("INSERT INTO ledgers (id, name, created_at, updated_at) "
                               "VALUES (?1, ?1, ?2, ?2)",
                               id, stamp),
                    IsOk());
    }

    // The name is derived from the id, so "A1" is stored as "A1 name", and created_at is also
    // written to updated_at. An empty optional leaves closed_at or transfer_category_id unset.
    void add_account(const std::string& id, const std::string& ledger,
                     const std::string& created_at = stamp,
                     std::optional<std::string> closed_at = std::nullopt,
                     std::optional<std::string> transfer_category = std::nullopt) {
        ASSERT_THAT(db.execute("INSERT INTO accounts (id, ledger_id, name, account_type, "
                               "closed_at, transfer_category_id, created_at, updated_at) "
                               "VALUES (?1, ?2, ?1 || ' name', 'cash', ?3, ?4, ?5, ?5)",
                               id, ledger, closed_at, transfer_category, created_at),
                    IsOk());
    }

    // The ledger id is copied from the account row, so the two cannot disagree. The account must
    // already exist: for an unknown one the SELECT yields no row, and the statement succeeds
    // without inserting anything.
    void add_txn(const std::string& id, const std::string& account, int64_t amount,
                 const std::string& date = "2024-02-01") {
        ASSERT_THAT(db.execute("INSERT INTO transactions (id, ledger_id, account_id, "
                               "amount_minor, date, created_at, updated_at) "
                               "SELECT ?1, ledger_id, ?2, ?3, ?4, ?5, ?5 FROM accounts "
                               "WHERE id = ?2",
                               id, account, amount, date, stamp),
                    IsOk());
    }
};

TEST_F(AccountsRepo, GetSumsEveryTransactionOfTheAccount) {
    add_account("A1", "L1", stamp, "2024-05-01T00:00:00.000Z", "C1");
    add_account("A2", "L1");
    // A1 should come to 10,000 - 2,500 = 7,500. The 7 on A2 would turn that into 7,507 if the sum
    // were not limited to the requested account.
    add_txn("T1", "A1", 10'000);
    add_txn("T2", "A1", -2'500, "2099-12-31");  // future-dated rows count too
    add_txn("T3", "A2", 7);

    QM_ASSERT_OK_AND_ASSIGN(auto account, get(db, "A1"));
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(account, (types::dto::AccountDto{.id = "A1",
                                               .ledger_id = "L1",
                                               .name = "A1 name",
                                               .account_type = "cash",
                                               .closed_at = "2024-05-01T00:00:00.000Z",
                                               .transfer_category_id = "C1",
                                               .current_balance_minor = 7'500,
                                               .created_at = stamp,
                                               .updated_at = stamp}));
}

TEST_F(AccountsRepo, AccountWithoutTransactionsHasZeroBalance) {
    add_account("A1", "L1");
    QM_ASSERT_OK_AND_ASSIGN(auto account, get(db, "A1"));
    EXPECT_EQ(account.current_balance_minor, 0);
}

// A DELETE that matches no row is not an error in SQLite, so remove has to detect that case itself
// to give the same NotFound as the two reads.
TEST_F(AccountsRepo, UnknownAccountIsNotFound) {
    EXPECT_THAT(get(db, "nope"), IsError(ErrorKind::NotFound, "Account not found: nope"));
    EXPECT_THAT(get_row(db, "nope"), IsError(ErrorKind::NotFound, "Account not found: nope"));
    EXPECT_THAT(remove(db, "nope"), IsError(ErrorKind::NotFound, "Account not found: nope"));
}

TEST_F(AccountsRepo, GetRowReadsTheStoredColumns) {
    add_account("A1", "L1", stamp, std::nullopt, "C1");
    QM_ASSERT_OK_AND_ASSIGN(auto row, get_row(db, "A1"));
    EXPECT_EQ(row, (AccountRow{.id = "A1",
                               .ledger_id = "L1",
                               .name = "A1 name",
                               .account_type = "cash",
                               .closed_at = std::nullopt,
                               .transfer_category_id = "C1",
                               .created_at = stamp,
                               .updated_at = stamp}));
}

// Insertion order differs from creation order, so a list that came back in insertion order would
// fail. "middle" has two transactions to show that it still appears once, with 5 + 6 = 11, and
// "closed" has none, so accounts without transactions must not drop out.
TEST_F(AccountsRepo, ListGivesTheLedgersAccountsOldestFirstClosedIncluded) {
    add_ledger("L2");
    add_account("late", "L1", "2024-03-01T00:00:00.000Z");
    add_account("closed", "L1", "2024-01-01T00:00:00.000Z", "2024-04-01T00:00:00.000Z");
    add_account("middle", "L1", "2024-02-01T00:00:00.000Z");
    add_account("other", "L2");
    add_txn("T1", "middle", 5);
    add_txn("T2", "middle", 6);

    QM_ASSERT_OK_AND_ASSIGN(auto accounts, list(db, "L1"));
    EXPECT_THAT(accounts, ElementsAre(Field(&types::dto::AccountDto::id, "closed"),
                                      Field(&types::dto::AccountDto::id, "middle"),
                                      Field(&types::dto::AccountDto::id, "late")));
    EXPECT_EQ(accounts[0].current_balance_minor, 0);
    EXPECT_EQ(accounts[1].current_balance_minor, 11);

    // An unknown ledger gives an empty list, not the NotFound that get returns for an unknown
    // account.
    QM_ASSERT_OK_AND_ASSIGN(auto none, list(db, "no-such-ledger"));
    EXPECT_TRUE(none.empty());
}

// All three share the default created_at, so only the id can decide the order; they are inserted
// as B, C, A to differ from it. The 4 on C checks that a balance stays with its own account.
TEST_F(AccountsRepo, ListOrdersAccountsCreatedTogetherById) {
    add_account("B", "L1");
    add_account("C", "L1");
    add_account("A", "L1");
    add_txn("T1", "C", 4);

    QM_ASSERT_OK_AND_ASSIGN(auto accounts, list(db, "L1"));
    EXPECT_THAT(accounts, ElementsAre(Field(&types::dto::AccountDto::id, "A"),
                                      Field(&types::dto::AccountDto::id, "B"),
                                      Field(&types::dto::AccountDto::id, "C")));
    EXPECT_EQ(accounts[2].current_balance_minor, 4);
}

TEST_F(AccountsRepo, RemoveDeletesTheRowAndItsLoanSettingsButNotReferencedAccounts) {
    add_account("A1", "L1");
    add_account("A2", "L1");
    ASSERT_THAT(db.execute("INSERT INTO loan_interest_settings (account_id, ledger_id, "
                           "accrual_start_date, payee, created_at, updated_at) "
                           "VALUES ('A1', 'L1', '2024-01-01', 'Bank', ?1, ?1)",
                           stamp),
                IsOk());
    add_txn("T1", "A2", 1);

    // A1 has no transactions, so it can go, and its loan settings row must go with it.
    EXPECT_THAT(remove(db, "A1"), IsOk());
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM accounts WHERE id = 'A1'"), 0);
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM loan_interest_settings"), 0);

    // T1 still refers to A2, so the foreign key blocks the delete and the account row must remain.
    EXPECT_THAT(remove(db, "A2"),
                IsError(ErrorKind::StorageError, "FOREIGN KEY constraint failed"));
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM accounts WHERE id = 'A2'"), 1);
}

TEST_F(AccountsRepo, UnreadableRowsAreStorageErrors) {
    add_account("A1", "L1");
    add_account("A2", "L1", "2024-02-01T00:00:00.000Z");
    // INT64_MAX plus the 1 below exceeds 64 bits, and SQLite's integer SUM raises an error instead
    // of wrapping. One such account makes list fail for the whole ledger.
    add_txn("T1", "A1", INT64_MAX);
    add_txn("T2", "A1", 1);
    add_txn("T3", "A2", 1);
    // The helper takes only integers, so the fraction is set afterwards. SQLite keeps 1.5 as a
    // real even in an integer column, which makes the sum a real too. The index in the expected
    // message counts from zero.
    ASSERT_THAT(db.execute("UPDATE transactions SET amount_minor = 1.5 WHERE id = 'T3'"), IsOk());

    EXPECT_THAT(get(db, "A1"), IsError(ErrorKind::StorageError, "integer overflow"));
    EXPECT_THAT(list(db, "L1"), IsError(ErrorKind::StorageError, "integer overflow"));
    EXPECT_THAT(get(db, "A2"),
                IsError(ErrorKind::StorageError,
                        "Invalid column type Real at index: 6, name: current_balance_minor"));

    // A blob is not converted to text on storage, so the bad type surfaces only when the row is
    // read.
    ASSERT_THAT(db.execute("UPDATE accounts SET name = X'00' WHERE id = 'A2'"), IsOk());
    EXPECT_THAT(get_row(db, "A2"), IsError(ErrorKind::StorageError,
                                           "Invalid column type Blob at index: 2, name: name"));
}

// An automatic index is built by scanning the whole table at every run, so it counts as a scan.
void expect_index_search_of_transactions(const std::vector<std::string>& plan) {
    // Prints the whole plan with any failure below.
    SCOPED_TRACE(::testing::PrintToString(plan));
    bool searched = false;
    for (const std::string& line : plan) {
        // The table may appear under its alias t or its full name. Matching "SCAN t" exactly or
        // with a following space avoids catching other tables whose names begin with t.
        EXPECT_FALSE(line.starts_with("SCAN t ") || line == "SCAN t" ||
                     line.starts_with("SCAN transactions"));
        EXPECT_EQ(line.find("AUTOMATIC"), std::string::npos);
        // A lookup by rowid reads "USING INTEGER PRIMARY KEY" and does not count, because it lacks
        // the word INDEX.
        if (line.starts_with("SEARCH t USING") && line.find("INDEX") != std::string::npos) {
            searched = true;
        }
    }
    // Without this, an empty plan or one that never touches t would pass.
    EXPECT_TRUE(searched);
}

TEST_F(AccountsRepo, BalancesUseTheTransactionIndexes) {
    add_ledger("L2");
    // One transaction around all the inserts avoids a separate commit for each of the 10,000 rows.
    QM_ASSERT_OK_AND_ASSIGN(auto txn, Transaction::begin(db));
    for (int i = 0; i < 20; ++i) {
        add_account("A" + std::to_string(i), i % 2 == 0 ? "L1" : "L2");
    }
    QM_ASSERT_OK_AND_ASSIGN(auto insert,
                            db.prepare("INSERT INTO transactions (id, ledger_id, account_id, "
                                       "amount_minor, date, created_at, updated_at) "
                                       "VALUES (?1, ?2, ?3, 1, '2024-01-01', ?4, ?4)"));
    for (int i = 0; i < 10'000; ++i) {
        // The parity rule matches the loop that created the accounts, so each transaction carries
        // its account's ledger: i = 23 gives account 3, hence A3 in L2.
        int account = i % 20;
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        insert.reset();
        insert.bind_all("T" + std::to_string(i), account % 2 == 0 ? "L1" : "L2",
                        "A" + std::to_string(account), stamp);
        ASSERT_THAT(insert.run(), IsOk());
    }
    ASSERT_THAT(txn.commit(), IsOk());

    std::vector<std::string> list_plan = qm::testing::plans_of(db, [&] {
        auto accounts = list(db, "L1");
        ASSERT_THAT(accounts, IsOk());
        // Half of the 20 accounts are in L1, and 10,000 transactions of amount 1 spread over 20
        // accounts give each a balance of 500.
        EXPECT_EQ(accounts->size(), 10u);
        EXPECT_EQ(accounts->front().current_balance_minor, 500);
    });
    expect_index_search_of_transactions(list_plan);

    std::vector<std::string> get_plan =
        qm::testing::plans_of(db, [&] { EXPECT_THAT(get(db, "A3"), IsOk()); });
    expect_index_search_of_transactions(get_plan);
}

}  // namespace
}  // namespace qm::db::repositories::accounts
