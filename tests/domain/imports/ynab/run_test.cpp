/*
 * Runs the whole YNAB import against a seeded ledger and checks what remains after success,
 * refusal and failure. The tests show the order of the steps: the state of the ledger is checked
 * first, then the snapshot is taken, then an earlier success is looked for, and last the data is
 * written. How far a run got can be read from two counts, the files in the snapshot folder and the
 * rows in ynab_imports.
 */
#include "domain/imports/ynab/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "domain/imports/ynab/ynab_fixture.h"
#include "support/matchers.h"
#include "support/seed.h"
#include "support/test_db.h"

namespace qm::domain::imports::ynab {
namespace {

namespace fs = std::filesystem;
using qm::testing::IsError;
using qm::testing::query_int;
using qm::testing::query_text;

class YnabRun : public qm::testing::DbTest {
  protected:
    // The folder is created here because snapshots() iterates over it, and a directory iterator
    // throws if the folder does not exist, as it might after a refused run.
    void SetUp() override {
        domain::imports::ynab::testing::seed_pending_ledger(db);
        folder = temp.path() / "backups";
        fs::create_directories(folder);
    }

    // Passes on the current value of data, so a test can change that member between two runs.
    Result<YnabImportResult> run(std::string_view ledger = "l1") {
        return ynab_import_with_snapshot(db, ledger, data, folder);
    }

    int64_t snapshots() {
        return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    }
    int64_t entries() { return query_int(db, "SELECT COUNT(*) FROM ynab_imports"); }

    // Has to stay above dir, whose initializer uses the path: members are initialized in the order
    // of their declaration.
    qm::testing::TempDir temp;
    qm::testing::ScopedEnv mode{"QUILLMARSH_SERVICE_MODE", "codex-test"};
    qm::testing::ScopedEnv dir{"QUILLMARSH_TEST_DATA_DIR", (temp.path() / "data").string()};
    fs::path folder;
    YnabImportData data;
};

// Each ledger breaks exactly one precondition, so each message can be tied to its own check.
TEST_F(YnabRun, RefusalsBeforeTheSnapshotWriteNothing) {
    qm::testing::seed_ledger(db, "ready");
    qm::testing::seed_ledger(db, "with-account");
    qm::testing::seed_ledger(db, "with-group");
    qm::testing::seed_ledger(db, "with-category");
    qm::testing::seed_ledger(db, "with-budget");
    // The pattern leaves 'ready' out, so that ledger is refused for its status before its contents
    // matter.
    ASSERT_TRUE(db.execute("UPDATE ledgers SET setup_status = 'ynab_import_pending' WHERE id "
                           "LIKE 'with-%'")
                    .has_value());
    qm::testing::seed_account(db, "with-account", "a1", "Checking");
    qm::testing::seed_group(db, "with-group", "g1", "Bills");
    // A user category in the system group, so that only the category count sees it.
    qm::testing::seed_category(db, "with-category", "with-category-sys", "c1", "Rent");
    // The budget row uses the ledger's own inflow category; a new category would trigger the
    // categories message instead.
    ASSERT_TRUE(db.execute("INSERT INTO budgets (id, ledger_id, category_id, year, month, "
                           "budgeted_minor, created_at, updated_at) VALUES ('b1', 'with-budget', "
                           "'with-budget-inflow', 2024, 1, 5, 'x', 'x')")
                    .has_value());
    struct Case {
        const char* ledger;
        ErrorKind kind;
        const char* message;
    };
    const Case cases[] = {
        {"missing", ErrorKind::NotFound, "Ledger not found: missing"},
        {"ready", ErrorKind::ImportError,
         "YNAB import is only available while this budget setup is pending."},
        {"with-account", ErrorKind::ImportError,
         "YNAB import requires a pristine pending budget; found accounts."},
        {"with-group", ErrorKind::ImportError,
         "YNAB import requires a pristine pending budget; found category groups."},
        {"with-category", ErrorKind::ImportError,
         "YNAB import requires a pristine pending budget; found categories."},
        {"with-budget", ErrorKind::ImportError,
         "YNAB import requires a pristine pending budget; found budget rows."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ledger);
        EXPECT_THAT(run(c.ledger), IsError(c.kind, c.message));
    }
    // Counted after all six refusals, so one snapshot or entry from any of them would show.
    EXPECT_EQ(snapshots(), 0);
    EXPECT_EQ(entries(), 0);
}

// Faults in the data come back as a result with success false and a list of errors, not as an
// error of the call.
TEST_F(YnabRun, AFailedRunIsRecordedAndACorrectedRetrySucceeds) {
    data.category_groups = {"Debt"};
    data.categories = {{"Debt", {"Car"}}};
    // No category 'Debt:Truck' exists, so the account is not created, and its starting balance in
    // row 2 then fails as well. One wrong key therefore gives two messages.
    data.accounts = {domain::imports::ynab::testing::account("Car", "loan", "Debt:Truck")};
    data.starting_balances = {domain::imports::ynab::testing::row(2, "Car", "2024-01-01", -500000)};

    QM_ASSERT_OK_AND_ASSIGN(auto failed, run());
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.errors, (std::vector<std::string>{
                                 "Transfer category 'Debt:Truck' was not found for account 'Car'",
                                 "Row 2: Account 'Car' not found for starting balance"}));
    // The failed entry has no stats and holds the messages joined by line breaks.
    EXPECT_EQ(query_text(db,
                         "SELECT status || '|' || COALESCE(stats, 'null') || '|' || "
                         "error_message FROM ynab_imports"),
              "failed|null|Transfer category 'Debt:Truck' was not found for account 'Car'\n"
              "Row 2: Account 'Car' not found for starting balance");
    EXPECT_EQ(snapshots(), 1);
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM accounts"), 0);
    // The one group is the seeded one: "Debt" was undone together with the rest of the write.
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM category_groups WHERE ledger_id = 'l1'"), 1);
    // The ledger stays pending, which is what allows the retry below.
    EXPECT_EQ(query_text(db, "SELECT setup_status FROM ledgers"), "ynab_import_pending");

    data.accounts[0].transfer_category_key = "Debt:Car";
    QM_ASSERT_OK_AND_ASSIGN(auto succeeded, run());
    EXPECT_TRUE(succeeded.success) << ::testing::PrintToString(succeeded.errors);
    EXPECT_EQ(snapshots(), 2);
    // Sorted by rowid to get the order of insertion; the retry adds an entry and leaves the failed
    // one in place.
    EXPECT_EQ(query_text(db,
                         "SELECT group_concat(status, ',') FROM (SELECT status FROM "
                         "ynab_imports ORDER BY rowid)"),
              "failed,success");
    EXPECT_EQ(query_text(db,
                         "SELECT stats || '|' || COALESCE(error_message, 'null') FROM "
                         "ynab_imports WHERE status = 'success'"),
              R"({"groups_created":1,"categories_created":1,"accounts_created":1,)"
              R"("transactions_created":0,"transfers_created":0,"starting_balances_created":1,)"
              R"("budgets_set":0}|null)");
    // Success ends the pending state, so a third run stops at the first check and both counts stay
    // at 2.
    EXPECT_THAT(run(),
                IsError(ErrorKind::ImportError,
                        "YNAB import is only available while this budget setup is pending."));
    EXPECT_EQ(snapshots(), 2);
    EXPECT_EQ(entries(), 2);
}

TEST_F(YnabRun, AnEarlierSuccessRefusesAfterTheSnapshotAndWritesNoEntry) {
    // The ledger is still pending and has no accounts, so the earlier checks pass and only this
    // entry can cause the refusal.
    ASSERT_TRUE(db.execute("INSERT INTO ynab_imports (id, ledger_id, status, created_at, "
                           "updated_at) VALUES ('old', 'l1', 'success', 'x', 'x')")
                    .has_value());
    EXPECT_THAT(run(), IsError(ErrorKind::ImportError,
                               "This ledger already has a successful YNAB import. Delete the "
                               "existing data before importing again."));
    // One snapshot was taken before the refusal, and the one entry is the row inserted above.
    EXPECT_EQ(snapshots(), 1);
    EXPECT_EQ(entries(), 1);
}

TEST_F(YnabRun, AnAbortedWriteOutStoresTheErrorsDisplayText) {
    // Without this category the write cannot finish. This time the call itself returns an error,
    // yet a failed entry is still recorded.
    ASSERT_TRUE(db.execute("DELETE FROM categories WHERE id = 'l1-inflow'").has_value());
    EXPECT_THAT(run(),
                IsError(ErrorKind::NotFound, "System category 'inflow' not found for ledger l1"));
    // The stored text has the "Not found: " prefix of the error kind, which the message of the
    // returned error lacks.
    EXPECT_EQ(query_text(db, "SELECT status || '|' || error_message FROM ynab_imports"),
              "failed|Not found: System category 'inflow' not found for ledger l1");
    EXPECT_EQ(snapshots(), 1);
}

}  // namespace
}  // namespace qm::domain::imports::ynab
