/*
 * Checks deleting and updating many transactions in one call, and replacing a single transaction
 * with a transfer. Rows go in through raw SQL with a running balance of 0, so settle has to run
 * before stored balances or budget figures mean anything; the call under test must then keep them
 * correct. Results are read back with small SQL helpers, stale_balances being the general check
 * that running balances still add up. Tests that go through a table of changing cases build a
 * fresh database for each case, so that one case cannot affect the next.
 */
#include "domain/transactions/bulk.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/repositories/transactions.h"
#include "domain/budgets/budgets.h"
#include "domain/transactions/running_balances.h"
#include "domain/transactions/transactions.h"
#include "support/matchers.h"
#include "support/seed.h"
#include "support/test_db.h"

namespace qm::domain::transactions {
namespace {

using qm::testing::IsError;
using qm::testing::IsOk;
using qm::testing::query_int;
using qm::testing::query_text;
using ::testing::ElementsAreArray;
using types::dto::TransactionDto;

using qm::testing::max_minor;
using qm::testing::min_minor;
// Seeded transactions carry this as created_at and updated_at, so a row whose updated_at differs
// has been written by the call under test. Equal creation times also mean that rows of one account
// and date are ordered by id.
constexpr const char* stamp = "2020-01-01T00:00:00.000Z";

// The defaults describe an ordinary expense, and a test names just the fields that matter to it.
// Designated initializers must follow the declaration order, so moving a field here breaks
// callers.
struct BulkRow {
    std::string id;
    std::string account = "A";
    std::string date = "2024-03-10";
    int64_t amount = -100;
    std::optional<std::string> category = "food";
    // Stored as given and not derived from the account, so rows for transfers or tracking accounts
    // have to set it to false themselves.
    bool budget_impact = true;
    std::string payee = "Shop";
    // Rows with the same value are the two sides of one transfer; a value here also makes add_row
    // fill in the transfer type.
    std::optional<std::string> pair = std::nullopt;
    std::optional<std::string> transfer_account = std::nullopt;
    // Written to cleared_at as well, so a reconciled row is also a cleared one.
    std::optional<std::string> reconciled_at = std::nullopt;
    std::string ledger = "L";
};

// Parameter 8, the pair id, decides the transfer type, and parameter 11 fills both cleared_at and
// reconciled_at. The running balance is stored as 0 whatever the amount, so call settle after the
// last insert when a test looks at balances.
void add_row(db::Connection& db, const BulkRow& row) {
    ASSERT_THAT(
        db.execute("INSERT INTO transactions (id, ledger_id, account_id, category_id, "
                   "payee, amount_minor, date, transfer_pair_id, transfer_account_id, "
                   "transfer_type, budget_impact, running_balance_minor, cleared_at, "
                   "reconciled_at, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, "
                   "?6, ?7, ?8, ?9, CASE WHEN ?8 IS NULL THEN NULL ELSE "
                   "'regular_transfer' END, ?10, 0, ?11, ?11, ?12, ?12)",
                   row.id, row.ledger, row.account, row.category, row.payee, row.amount, row.date,
                   row.pair, row.transfer_account, row.budget_impact, row.reconciled_at, stamp),
        IsOk());
}

// A transfer of 300 from A to B on 2024-03-12: "out" in A, "in" in B.
void add_transfer(db::Connection& db) {
    // Both sides share pair "P", carry opposite amounts and name each other's account, which lets
    // either one lead to its counterpart.
    add_row(db, {.id = "out",
                 .date = "2024-03-12",
                 .amount = -300,
                 .category = "L-transfer",
                 .budget_impact = false,
                 .payee = "Transfer: Savings",
                 .pair = "P",
                 .transfer_account = "B"});
    add_row(db, {.id = "in",
                 .account = "B",
                 .date = "2024-03-12",
                 .amount = 300,
                 .category = "L-transfer",
                 .budget_impact = false,
                 .payee = "Transfer: Checking",
                 .pair = "P",
                 .transfer_account = "A"});
}

// Adds a budget row to ledger L. The id is category, year and month joined together, such as
// "food20243". Activity and available amounts are not set here; settle computes them from the
// transactions.
void add_budget(db::Connection& db, const std::string& category, int year, int month,
                int64_t budgeted = 0) {
    ASSERT_THAT(db.execute("INSERT INTO budgets (id, ledger_id, category_id, year, month, "
                           "budgeted_minor, created_at, updated_at) VALUES (?1 || ?2 || ?3, "
                           "'L', ?1, ?2, ?3, ?4, ?5, ?5)",
                           category, year, month, budgeted, stamp),
                IsOk());
}

// Ledger L: cash Checking "A" and Savings "B", tracking "T", closed cash "X", loan "N" with
// interest settings, categories "food" and "rent". Ledger M: account "MA", category "m-food".
void seed(db::Connection& db) {
    using namespace qm::testing;
    seed_ledger(db, "L");
    seed_ledger(db, "M", "Other");
    seed_group(db, "L", "G", "Bills");
    seed_category(db, "L", "G", "food", "Food");
    seed_category(db, "L", "G", "rent", "Rent", 2);
    seed_group(db, "M", "GM", "Bills");
    seed_category(db, "M", "GM", "m-food", "Food");
    seed_account(db, "L", "A", "Checking");
    seed_account(db, "L", "B", "Savings");
    seed_account(db, "L", "T", "Shares", "tracking");
    seed_account(db, "L", "X", "Old");
    seed_account(db, "L", "N", "Mortgage", "loan");
    seed_account(db, "M", "MA", "Checking");
    // Closing "X" gives the refusal cases an account that exists but may not receive or send
    // money. The interest settings belong to "N", the account that add_loan_posting refers to.
    ASSERT_THAT(db.execute_batch(fmt::format(
                    "UPDATE accounts SET closed_at = '{0}' WHERE id = 'X';"
                    "INSERT INTO loan_interest_settings (account_id, ledger_id, "
                    "accrual_start_date, payee, created_at, updated_at) VALUES ('N', 'L', "
                    "'2024-01-01', 'Interest', '{0}', '{0}');",
                    stamp)),
                IsOk());
}

// Ties an existing transaction to a posting of loan "N". This link is what marks the row as
// generated, so the transaction must be inserted first.
void add_loan_posting(db::Connection& db, const std::string& transaction_id) {
    ASSERT_THAT(db.execute("INSERT INTO loan_interest_postings (id, account_id, ledger_id, year, "
                           "month, period_start, period_end, opening_balance_minor, "
                           "interest_amount_minor, calculation_json, calculation_version, "
                           "transaction_id, created_at, updated_at) VALUES ('post', 'N', 'L', "
                           "2024, 3, '2024-03-01', '2024-03-31', 0, 0, '{}', 1, ?1, ?2, ?2)",
                           transaction_id, stamp),
                IsOk());
}

// Recomputes every account, and every category of ledger L, from the start.
void settle(db::Connection& db) {
    // A nullopt start date recomputes the whole account.
    for (const char* account : {"A", "B", "T", "X", "N", "MA"}) {
        ASSERT_THAT(domain::transactions::running_balances::recalculate(db, account, std::nullopt),
                    IsOk());
    }
    // January 2000 lies before any date used in these tests, so no budget row is left out.
    for (const char* category : {"food", "rent"}) {
        ASSERT_THAT(budgets::recalculate_from(db, "L", category, 2000, 1), IsOk());
    }
}

// Rows whose stored running balance is not the sum of their account's rows up to them.
int64_t stale_balances(db::Connection& db) {
    // Sums each account's amounts in the order date, created_at, id and counts the rows whose
    // stored balance differs. This order has to match the one used for stored balances, otherwise
    // rows of the same day would be counted as stale. Zero is the expected answer after settle and
    // after each bulk call.
    return query_int(db,
                     "SELECT COUNT(*) FROM (SELECT running_balance_minor AS stored, "
                     "SUM(amount_minor) OVER (PARTITION BY account_id ORDER BY date, created_at, "
                     "id) AS walked FROM transactions) WHERE stored != walked");
}

// Covers the rows of both ledgers, so a foreign row that was wrongly deleted is noticed too.
// COALESCE turns the NULL that group_concat gives for an empty table into an empty string.
std::string row_ids(db::Connection& db) {
    return query_text(db,
                      "SELECT COALESCE(group_concat(id, ','), '') FROM (SELECT id FROM "
                      "transactions ORDER BY id)");
}

// The column name is joined into the SQL because SQLite cannot bind identifiers as parameters. A
// NULL value comes back as the text "NULL".
std::string column(db::Connection& db, const std::string& id, const std::string& name) {
    return query_text(db, "SELECT " + name + " FROM transactions WHERE id = '" + id + "'");
}

// Keeps the order and any repeats, since the tests compare both.
std::vector<std::string> ids_of(const std::vector<TransactionDto>& rows) {
    std::vector<std::string> ids;
    for (const TransactionDto& row : rows) ids.push_back(row.id);
    return ids;
}

// "a" (food, -100, 2024-03-10), the transfer "out"/"in", "theirs" of ledger M, "interest"
// generated by a loan posting, the reconciled "locked" and the opening row "opening".
class BulkTransactions : public qm::testing::DbTest {
  protected:
    void SetUp() override { populate(db); }

    // Static and given its connection, so that the table tests can fill a database of their own as
    // well as the fixture's.
    static void populate(db::Connection& db) {
        seed(db);
        add_row(db, {.id = "a"});
        add_transfer(db);
        add_row(db, {.id = "theirs", .account = "MA", .category = "m-food", .ledger = "M"});
        add_row(db, {.id = "interest",
                     .account = "N",
                     .amount = -40,
                     .category = "L-loan-interest",
                     .budget_impact = false});
        add_loan_posting(db, "interest");
        add_row(db, {.id = "locked", .date = "2024-02-01", .reconciled_at = stamp});
        add_row(db, {.id = "opening",
                     .account = "B",
                     .date = "2024-01-01",
                     .amount = 5000,
                     .category = std::nullopt,
                     .payee = "Starting Balance"});
        // Must come last: rows inserted after it keep a running balance of 0, which is why tests
        // that add more rows and check balances settle again.
        settle(db);
    }
};

TEST_F(BulkTransactions, DeleteCountsPairsAndPassesOverRowsItMayNotTouch) {
    // The counts are, in order, the rows deleted through their own id, the counterparts deleted
    // along with them, and the sum of both. The deleted list is compared in order, with a
    // counterpart standing before the row that led to it.
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        BulkDeleteResult counts;
        std::vector<std::string> deleted;
        const char* remaining;
    };
    // Naming both sides of a transfer gives the same counts as naming one, because the second side
    // is already gone as the counterpart of the first: {1, 1, 2}. Missing, repeated, foreign and
    // generated ids are passed over without an error, so the third case deletes "a" once and
    // nothing else.
    const Case cases[] = {
        {"both sides of a transfer",
         {"out", "in"},
         {1, 1, 2},
         {"in", "out"},
         "a,interest,locked,opening,theirs"},
        {"one side of a transfer",
         {"in"},
         {1, 1, 2},
         {"out", "in"},
         "a,interest,locked,opening,theirs"},
        {"missing, repeated, foreign and generated ids",
         {"a", "nope", "a", "theirs", "interest"},
         {1, 0, 1},
         {"a"},
         "in,interest,locked,opening,out,theirs"},
        {"empty list", {}, {0, 0, 0}, {}, "a,in,interest,locked,opening,out,theirs"},
        {"reconciled and opening rows",
         {"locked", "opening"},
         {2, 0, 2},
         {"locked", "opening"},
         "a,in,interest,out,theirs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db::Connection local = qm::testing::fresh_db();
        populate(local);
        QM_ASSERT_OK_AND_ASSIGN(BulkDeleteOutcome outcome, bulk_delete_rows(local, "L", c.ids));
        EXPECT_EQ(outcome.counts, c.counts);
        EXPECT_THAT(ids_of(outcome.deleted_rows), ElementsAreArray(c.deleted));
        EXPECT_EQ(row_ids(local), c.remaining);
        // The deletion itself has to recompute running balances, since settle is not called again.
        EXPECT_EQ(stale_balances(local), 0);
    }
}

TEST_F(BulkTransactions, DeleteRecomputesTheTouchedBudgetRows) {
    add_row(db, {.id = "april", .date = "2024-04-02", .amount = -50});
    // March has 1000 budgeted and -100 of activity from "a", leaving 900. April receives that,
    // budgets 0 and spends 50, which gives 850. Without "a" March keeps the full 1000 and April
    // ends at 950. Deleting "locked" changes neither figure, because February's overspending was
    // not carried into March.
    add_budget(db, "food", 2024, 3, 1000);
    add_budget(db, "food", 2024, 4);
    settle(db);
    // February's "locked" overspends; March starts at 0 and holds "a".
    ASSERT_EQ(query_int(db, "SELECT available_minor FROM budgets WHERE month = 4"), 850);

    const std::vector<std::string> ids = {"a", "locked"};
    EXPECT_EQ(bulk_delete(db, "L", ids), (BulkDeleteResult{2, 0, 2}));
    EXPECT_EQ(query_int(db, "SELECT activity_minor FROM budgets WHERE month = 3"), 0);
    EXPECT_EQ(query_int(db, "SELECT available_minor FROM budgets WHERE month = 4"), 950);
}

// A failing counterpart read or budget recomputation fails the whole call: nothing is deleted
// or changed, where passing over the failure would commit a half-done change.
TEST_F(BulkTransactions, DeleteAndUpdateRollBackWhenAReadOrRecomputationFails) {
    // arrange plants the cause of the failure in a populated database, act makes the call, and the
    // rows are compared before and after it.
    struct Case {
        const char* name;
        std::function<void(db::Connection&)> arrange;
        std::function<Result<void>(db::Connection&)> act;
        ErrorKind kind;
        const char* message;
    };
    // Taking "minus" out of rent carries 1 into a month already budgeted at the maximum.
    const auto overflow_rent = [](db::Connection& conn) {
        // The two rows cancel out in March, so the trouble starts only once "minus" leaves rent.
        // Then 1 is left over and April would need max_minor + 1.
        add_row(conn, {.id = "plus", .amount = 1, .category = "rent"});
        add_row(conn, {.id = "minus", .amount = -1, .category = "rent"});
        add_budget(conn, "rent", 2024, 4, max_minor);
    };
    // Deleting and updating succeed with different types; dropping the value lets both share one
    // signature while the error is passed on.
    const auto to_void = [](auto result) -> Result<void> {
        if (!result) return fail(std::move(result).error());
        return {};
    };
    const Case cases[] = {
        {"delete with an unreadable counterpart",
         [](db::Connection& conn) {
             // SQLite keeps 1.5 as a real number even in an integer column, so reading this row as
             // a transaction fails.
             ASSERT_THAT(conn.execute("UPDATE transactions SET amount_minor = 1.5 WHERE id = 'in'"),
                         IsOk());
         },
         [&](db::Connection& conn) {
             // "a" comes first and could be deleted without trouble, so its survival shows that
             // work done before the failure is undone.
             const std::vector<std::string> ids = {"a", "out"};
             return to_void(bulk_delete(conn, "L", ids));
         },
         ErrorKind::StorageError, "Invalid column type Real at index: 6, name: amount_minor"},
        {"delete whose budget rows overflow", overflow_rent,
         [&](db::Connection& conn) {
             const std::vector<std::string> ids = {"minus"};
             return to_void(bulk_delete(conn, "L", ids));
         },
         ErrorKind::Validation, "Budget available balance is out of range"},
        {"update whose old category overflows", overflow_rent,
         [&](db::Connection& conn) {
             const std::vector<std::string> ids = {"a", "minus"};
             // Moving "minus" to food takes it out of rent, and it is rent, the category left
             // behind, whose recomputation fails. The memo would show up in the snapshot if any
             // part of the update stayed.
             return to_void(bulk_update(conn, "L", ids, {.category_id = "food", .memo = "x"}));
         },
         ErrorKind::Validation, "Budget available balance is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db::Connection local = qm::testing::fresh_db();
        populate(local);
        c.arrange(local);
        // Deleted rows drop out of this text, and updated ones show a different category, memo or
        // updated_at. It is taken after arrange, so the planted rows are part of the expected
        // state.
        const std::string snapshot_sql =
            "SELECT group_concat(id || ':' || COALESCE(category_id, '') || ':' || "
            "COALESCE(memo, '') || ':' || updated_at, ' ') FROM transactions";
        const std::string before = query_text(local, snapshot_sql);
        EXPECT_THAT(c.act(local), IsError(c.kind, c.message));
        EXPECT_EQ(query_text(local, snapshot_sql), before);
    }
}

TEST_F(BulkTransactions, UpdateFailsOnAMissingRowCategoryOrAccountAndChangesNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        BulkChanges changes;
        const char* message;
    };
    // Unlike deleting, updating treats an unknown transaction id as an error for the whole call.
    // The valid "a" is listed before it and must still come out unchanged.
    const Case cases[] = {
        {"missing row among valid ones",
         {"a", "nope"},
         {.memo = "x"},
         "Transaction not found: nope"},
        {"missing category", {"a"}, {.category_id = "gone"}, "Category not found: gone"},
        {"missing account", {"a"}, {.account_id = "gone"}, "Account not found: gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(bulk_update(db, "L", c.ids, c.changes),
                    IsError(ErrorKind::NotFound, c.message));
        EXPECT_EQ(column(db, "a", "updated_at"), stamp);
        EXPECT_EQ(column(db, "a", "memo"), "NULL");
    }
    // A category that no row reaches goes unnoticed.
    const std::vector<std::string> transfer = {"out"};
    // "out" is a transfer row and does not take a category, so the id "gone" is never looked up
    // and the call succeeds with a count of 0.
    QM_ASSERT_OK_AND_ASSIGN(auto result, bulk_update(db, "L", transfer, {.category_id = "gone"}));
    EXPECT_EQ(result.success_count, 0);
}

TEST_F(BulkTransactions, UpdatePassesOverRowsThatCannotTakeTheChange) {
    // listed holds the ids expected in the result, in the order given and with repeats; the other
    // ids are passed over without an error.
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        BulkChanges changes;
        std::vector<std::string> listed;
    };
    const std::vector<std::string> all = {"a", "out", "opening", "interest", "theirs"};
    // What a row accepts depends on the field. The transfer side "out" takes a payee or memo but
    // no category or account, the opening row takes only a memo, and the generated and foreign
    // rows take nothing. A closed account, or a category or account of another ledger, leaves
    // every row out, while an id that does not exist at all is an error.
    const Case cases[] = {
        {"category", all, {.category_id = "rent"}, {"a"}},
        {"category of another ledger", {"a"}, {.category_id = "m-food"}, {}},
        {"account", all, {.account_id = "B"}, {"a"}},
        {"closed account", {"a"}, {.account_id = "X"}, {}},
        {"account of another ledger", {"a"}, {.account_id = "MA"}, {}},
        {"payee", all, {.payee = "Cafe"}, {"a", "out"}},
        {"memo", all, {.memo = ""}, {"a", "out", "opening"}},
        {"nothing, with a repeated id", {"a", "out", "a"}, {}, {"a", "out", "a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db::Connection local = qm::testing::fresh_db();
        populate(local);
        QM_ASSERT_OK_AND_ASSIGN(auto result, bulk_update(local, "L", c.ids, c.changes));
        EXPECT_EQ(result.success_count, static_cast<int64_t>(c.listed.size()));
        EXPECT_THAT(ids_of(result.updated_transactions), ElementsAreArray(c.listed));
        // A repeated id counts twice in success_count but is one row in the table, so the expected
        // number comes from a set: {"a", "out", "a"} gives 3 successes and 2 changed rows. A row
        // that is passed over must keep its old updated_at. The last case also shows that an
        // update without any change still sets the time.
        EXPECT_EQ(
            query_int(local, fmt::format("SELECT COUNT(*) FROM transactions WHERE "
                                         "updated_at != '{}'",
                                         stamp)),
            static_cast<int64_t>(std::set<std::string>(c.listed.begin(), c.listed.end()).size()));
    }
}

TEST_F(BulkTransactions, UpdateAppliesPayeeMemoAccountAndBudgetImpact) {
    add_budget(db, "food", 2024, 3);
    settle(db);
    const std::vector<std::string> both = {"a", "out"};
    // The payee is stored without its surrounding spaces. Changing it on one side of a transfer
    // leaves the other side's payee alone.
    ASSERT_THAT(bulk_update(db, "L", both, {.payee = "  Cafe  "}), IsOk());
    EXPECT_EQ(column(db, "a", "payee"), "Cafe");
    EXPECT_EQ(column(db, "out", "payee"), "Cafe");
    EXPECT_EQ(column(db, "in", "payee"), "Transfer: Checking");

    const std::vector<std::string> one = {"a"};
    // A payee of nothing but spaces is ignored and the old one stays, whereas the memo is stored
    // exactly as given, spaces included.
    ASSERT_THAT(bulk_update(db, "L", one, {.payee = "   ", .memo = "  note "}), IsOk());
    EXPECT_EQ(column(db, "a", "payee"), "Cafe");
    EXPECT_EQ(column(db, "a", "memo"), "  note ");

    // Into a tracking account the row loses its budget impact, and its old month is recomputed.
    QM_ASSERT_OK_AND_ASSIGN(auto moved, bulk_update(db, "L", one, {.account_id = "T"}));
    ASSERT_EQ(moved.updated_transactions.size(), 1u);
    EXPECT_EQ(moved.updated_transactions[0].account_id, "T");
    EXPECT_FALSE(moved.updated_transactions[0].budget_impact);
    // "a" is the only row in "T", so its balance there is its own amount.
    EXPECT_EQ(moved.updated_transactions[0].running_balance_minor, -100);
    // The single food budget row is March's, which held -100 from "a" before the move; "locked"
    // falls in February and does not count here.
    EXPECT_EQ(query_int(db, "SELECT activity_minor FROM budgets WHERE category_id = 'food'"), 0);
    EXPECT_EQ(stale_balances(db), 0);
}

TEST_F(BulkTransactions, UpdateGivesEachRowTheImpactOfItsOwnAccount) {
    // Placed between two rows of a cash account, so an impact worked out for one row and reused
    // for the next would give a wrong answer in the second or third place.
    add_row(db, {.id = "t1", .account = "T", .budget_impact = false});
    add_row(db, {.id = "a2", .date = "2024-03-11"});
    const std::vector<std::string> rows = {"a", "t1", "a2"};
    QM_ASSERT_OK_AND_ASSIGN(auto result, bulk_update(db, "L", rows, {.category_id = "rent"}));
    ASSERT_EQ(result.updated_transactions.size(), 3u);
    EXPECT_TRUE(result.updated_transactions[0].budget_impact);
    EXPECT_FALSE(result.updated_transactions[1].budget_impact);
    EXPECT_TRUE(result.updated_transactions[2].budget_impact);
}

// The balances and budget rows after one bulk update equal those after the same change made
// row by row with update_transaction, each of which recomputes at once.
TEST_F(BulkTransactions, UpdateOverYearsMatchesRowByRowRecomputation) {
    db::Connection bulk = qm::testing::fresh_db();
    db::Connection single = qm::testing::fresh_db();
    std::vector<std::string> selected;
    // Both databases get identical data, so a difference at the end can only come from the way the
    // update was made.
    for (db::Connection* target : {&bulk, &single}) {
        seed(*target);
        for (int year = 2022; year <= 2024; ++year) {
            for (int month = 1; month <= 12; ++month) {
                add_budget(*target, "food", year, month, 400);
                // Rent has a budget row only every third month, so recomputation also has to cope
                // with gaps between rows, while food has one for each month.
                if (month % 3 == 0) add_budget(*target, "rent", year, month, 900);
            }
        }
        // Spreads 60 rows over three years, two accounts, two categories and no category, with
        // every sixth amount positive. For i = 7 the row is "r07": food, account A, 2023-02-08,
        // amount -(100 + 7 * 37) = -359.
        for (int i = 0; i < 60; ++i) {
            const std::optional<std::string> category =
                i % 5 == 0 ? std::nullopt : std::optional<std::string>(i % 2 ? "food" : "rent");
            add_row(*target, {.id = fmt::format("r{:02}", i),
                              .account = i % 4 == 0 ? "B" : "A",
                              .date = fmt::format("{}-{:02}-{:02}", 2022 + i % 3, 1 + (i * 7) % 12,
                                                  1 + i % 28),
                              .amount = (i % 6 == 0 ? 1 : -1) * (100 + i * 37),
                              .category = category});
        }
        settle(*target);
    }
    // Picks 20 rows of mixed kinds. Some, such as "r12", are already in rent and account B, and
    // they still count as successes.
    for (int i = 0; i < 60; i += 3) selected.push_back(fmt::format("r{:02}", i));

    QM_ASSERT_OK_AND_ASSIGN(
        auto result, bulk_update(bulk, "L", selected, {.category_id = "rent", .account_id = "B"}));
    ASSERT_EQ(result.success_count, static_cast<int64_t>(selected.size()));
    for (const std::string& id : selected) {
        ASSERT_THAT(update_transaction(single, "L", id, {.category_id = "rent", .account_id = "B"}),
                    IsOk());
    }

    // The inner ORDER BY gives both databases the same row order; otherwise equal contents could
    // be joined into different texts.
    const std::string rows_sql =
        "SELECT group_concat(id || ':' || account_id || ':' || COALESCE(category_id, '-') || ':' "
        "|| budget_impact || ':' || running_balance_minor, ' ') FROM (SELECT * FROM transactions "
        "ORDER BY id)";
    const std::string budgets_sql =
        "SELECT group_concat(category_id || ':' || year || '-' || month || ':' || activity_minor "
        "|| ':' || available_minor, ' ') FROM (SELECT * FROM budgets ORDER BY category_id, year, "
        "month)";
    EXPECT_EQ(query_text(bulk, rows_sql), query_text(single, rows_sql));
    EXPECT_EQ(query_text(bulk, budgets_sql), query_text(single, budgets_sql));
    EXPECT_EQ(stale_balances(bulk), 0);
    // The returned rows must carry the balances as they stand after recomputation, not those read
    // before it.
    for (const TransactionDto& row : result.updated_transactions) {
        EXPECT_EQ(std::to_string(row.running_balance_minor),
                  column(bulk, row.id, "running_balance_minor"));
    }
}

TEST_F(BulkTransactions, ReplaceWithTransferKeepsTheDirectionOfMoney) {
    // The row always lies in "A" and the transfer partner is always "B"; the sign of the amount
    // decides which of them pays.
    struct Case {
        const char* name;
        int64_t amount;
        const char* outflow_account;
        const char* inflow_account;
    };
    const Case cases[] = {
        {"money into the row's account", 2500, "B", "A"},
        {"money out of the row's account", -2500, "A", "B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db::Connection local = qm::testing::fresh_db();
        populate(local);
        add_row(local, {.id = "row", .date = "2024-05-05", .amount = c.amount});
        settle(local);
        // Read before the replacement, because the checks below compare balances with these. "A"
        // must stay the same, as its new side has the amount of the row it replaces. "B" moves the
        // other way: for 2500 it drops by 2500, for -2500 it rises by 2500.
        QM_ASSERT_OK_AND_ASSIGN(auto before_a,
                                db::repositories::transactions::account_balance(local, "A"));
        QM_ASSERT_OK_AND_ASSIGN(auto before_b,
                                db::repositories::transactions::account_balance(local, "B"));
        QM_ASSERT_OK_AND_ASSIGN(TransactionDto row,
                                db::repositories::transactions::get(local, "row"));

        QM_ASSERT_OK_AND_ASSIGN(auto result, replace_with_transfer(local, "L", row, "B"));
        EXPECT_EQ(result.outflow_transaction.account_id, c.outflow_account);
        EXPECT_EQ(result.outflow_transaction.amount_minor, -2500);
        EXPECT_EQ(result.inflow_transaction.account_id, c.inflow_account);
        EXPECT_EQ(result.inflow_transaction.amount_minor, 2500);
        EXPECT_EQ(result.outflow_transaction.date, "2024-05-05");
        // The original row is gone, and the two sides take its place under ids of their own.
        EXPECT_EQ(query_int(local, "SELECT COUNT(*) FROM transactions WHERE id = 'row'"), 0);
        EXPECT_EQ(db::repositories::transactions::account_balance(local, "A"), before_a);
        EXPECT_EQ(db::repositories::transactions::account_balance(local, "B"), before_b - c.amount);
        EXPECT_EQ(stale_balances(local), 0);
    }
}

TEST_F(BulkTransactions, ReplaceWithTransferRefusalsLeaveTheRowAsItWas) {
    struct Case {
        const char* name;
        int64_t amount;
        const char* target;
        const char* message;
    };
    // A transfer takes a positive amount and puts the direction in its accounts, so a row of zero
    // is refused. For the closed account the sign picks the message: -10 would pay into "X", 10
    // would draw from it.
    const Case cases[] = {
        {"zero amount", 0, "B", "Amount must be positive"},
        {"smallest amount", min_minor, "B", "Transfer amount is out of range"},
        {"outflow to a closed account", -10, "X", "Cannot transfer to closed account"},
        {"inflow from a closed account", 10, "X", "Cannot transfer from closed account"},
        {"same account", -10, "A", "Cannot transfer to the same account"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db::Connection local = qm::testing::fresh_db();
        // Uses seed and not populate, so "row" is the only transaction and the id list below also
        // reveals a transfer side left behind by a refused call.
        seed(local);
        add_row(local, {.id = "row", .account = "A", .amount = c.amount});
        QM_ASSERT_OK_AND_ASSIGN(TransactionDto row,
                                db::repositories::transactions::get(local, "row"));
        EXPECT_THAT(replace_with_transfer(local, "L", row, c.target),
                    IsError(ErrorKind::Validation, c.message));
        EXPECT_EQ(row_ids(local), "row");
        EXPECT_EQ(column(local, "row", "updated_at"), stamp);
    }
}

}  // namespace
}  // namespace qm::domain::transactions
