/*
 * Drives backup, restore, export and reset through the dispatcher against a real database file in
 * a temporary data folder. Restore and reset replace the connection held by the shared state, so
 * the tests keep issuing ordinary ledger commands afterwards to prove that these reach the new
 * database. Failure cases check both the reply and what is left on disk or still readable. The
 * last test runs a reset on a separate state, with placeholder files at the live path, to make the
 * order of deletion visible.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "commands/app/app.h"
#include "commands/dispatcher.h"
#include "db/connection.h"
#include "domain/app/backup/backup.h"
#include "state.h"
#include "support/matchers.h"
#include "support/recording_sink.h"
#include "support/test_db.h"

namespace qm::commands::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qm::testing::ScopedEnv;
using qm::testing::TempDir;

// The commands against a live database in a test data folder, as the program runs them.
class BackupCommandsTest : public ::testing::Test {
  protected:
    // Expects success and returns the parsed reply. On failure it records the command and its
    // error text and returns a null json, so an error payload is not mistaken for a result.
    json ok(std::string_view name, const json& args = json::object()) {
        auto reply = invoke(context, name, args);
        EXPECT_TRUE(reply && reply->ok) << name << ": " << (reply ? reply->json : "unknown");
        return reply && reply->ok ? json::parse(reply->json) : json();
    }
    // Counterpart of ok for refusals. Two shapes come back: a command that fails gives an object
    // with code and message, while arguments that cannot be read give a plain JSON string.
    json error(std::string_view name, const json& args = json::object()) {
        auto reply = invoke(context, name, args);
        EXPECT_TRUE(reply && !reply->ok) << name;
        return reply ? json::parse(reply->json) : json();
    }
    // Creates a ledger with the "template" setup, which supplies category groups that later steps
    // can pick from, and returns the new id.
    std::string ledger(const std::string& name) {
        return ok("ledger_create",
                  {{"input", {{"name", name}}}, {"setupMethod", "template"}})["id"];
    }
    // Every read the screens and the assistant make of a ledger, and of each of its accounts
    // and loans; each must answer.
    void expect_every_read_works(const std::string& ledger_id) {
        // Names the ledger in each failure below, since the same reads run for several ledgers.
        SCOPED_TRACE(ledger_id);
        for (const char* name : {"ledger_list", "ledger_stats_list"}) ok(name);
        ok("ledger_get", {{"id", ledger_id}});
        const json by_ledger = {{"ledgerId", ledger_id}};
        for (const char* name : {"account_list", "category_list", "category_group_list",
                                 "transaction_list", "transaction_report_rows",
                                 "recurring_transaction_list", "loan_interest_list_settings"}) {
            ok(name, by_ledger);
        }
        // These Decembers lie on both sides of the loan postings made for 2026 in the Home ledger,
        // so months before, in and after that year are computed.
        for (int year : {2023, 2024, 2025, 2026, 2027}) {
            ok("budget_get_month", {{"ledgerId", ledger_id}, {"year", year}, {"month", 12}});
        }
        // October to December is three months, the most that the range command accepts in one
        // request.
        ok("budget_get_month_range",
           {{"ledgerId", ledger_id},
            {"input",
             {{"start_year", 2026}, {"start_month", 10}, {"end_year", 2026}, {"end_month", 12}}}});
        for (const json& account : ok("account_list", by_ledger)) {
            const json id = account["id"];
            ok("account_get", {{"id", id}});
            ok("account_balance_details", {{"id", id}});
            ok("transaction_list", {{"ledgerId", ledger_id}, {"accountId", id}});
        }
        // Interest data is looked up by the loan's account id. A ledger without interest settings
        // yields an empty list, and the loop does nothing.
        for (const json& loan : ok("loan_interest_list_settings", by_ledger)) {
            const json id = loan["account_id"];
            for (const char* name :
                 {"loan_interest_get", "loan_interest_list_rates", "loan_interest_list_postings"}) {
                ok(name, {{"accountId", id}});
            }
        }
        // This folder lies beside the data folder rather than in it, so the exports do not mix
        // with the default exports folder.
        const fs::path exports = temp.path() / "exports";
        ok("app_export_data", {{"ledgerId", ledger_id}, {"exportDir", exports.string()}});
        ok("app_export_transactions_csv",
           {{"ledgerId", ledger_id}, {"exportDir", exports.string()}});
    }

    // A backup of the live database, restored over it.
    void back_up_and_restore() {
        // Nothing is written between the two calls, so the ledgers must look the same before and
        // after. A difference comes from the round trip itself.
        const json backup = ok("app_backup_now");
        ok("app_restore_from_backup", {{"backupPath", backup["path"]}});
    }

    std::vector<std::string> ledger_names() {
        std::vector<std::string> names;
        for (const json& l : ok("ledger_list")) names.push_back(l["name"]);
        // Sorted so that comparisons do not depend on the order in which ledger_list answers.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir temp;
    fs::path data = temp.path() / "data";
    // Both variables must be set before state is built, because state opens the default connection
    // in its initialiser. Destruction runs in reverse, so state goes before the variables are
    // restored and before temp goes.
    ScopedEnv mode{"QUILLMARSH_SERVICE_MODE", "codex-test"};
    ScopedEnv dir{"QUILLMARSH_TEST_DATA_DIR", data.string()};
    state::AppState state{db::connection::open_default_connection().value()};
    qm::testing::RecordingSink sink;
    Context context{.state = state, .events = sink};
};

TEST_F(BackupCommandsTest, BackupNowLabelsTheArchiveAndTheListShowsIt) {
    EXPECT_EQ(ok("app_list_backups"), json::array()) << "the folder is created when missing";
    EXPECT_TRUE(fs::is_directory(data / "backups"));
    ledger("Home");
    struct Case {
        const char* name;
        json args;
        const char* label;
    };
    // A missing or null name falls back to "Quillmarsh", but an empty string is a name of its own
    // and is kept as given.
    for (const Case& c : {Case{"absent", json::object(), "Quillmarsh"},
                          Case{"null", {{"ledgerName", nullptr}}, "Quillmarsh"},
                          Case{"empty", {{"ledgerName", ""}}, ""},
                          Case{"given", {{"ledgerName", "Home budget"}}, "Home budget"}}) {
        SCOPED_TRACE(c.name);
        json result = ok("app_backup_now", c.args);
        ASSERT_TRUE(result.is_object());
        EXPECT_EQ(result.size(), 2u);
        const fs::path path = result["path"].get<std::string>();
        EXPECT_EQ(path.parent_path(), data / "backups");
        EXPECT_EQ(result["size_bytes"], fs::file_size(path));
        // The label is read back from the archive itself, not from the reply, which carries just
        // the path and the size.
        auto manifest = domain::app::backup::read_manifest_from_zip(path);
        ASSERT_TRUE(manifest.has_value());
        EXPECT_EQ(manifest->ledger_name, c.label);
        // Distinct file names: they carry milliseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    json list = ok("app_list_backups");
    ASSERT_EQ(list.size(), 4u);
    // Newest first: the fourth backup, "Home budget", leads, and the first one, labelled by
    // default, comes last.
    EXPECT_EQ(list[0]["ledger_name"], "Home budget");
    EXPECT_EQ(list[3]["ledger_name"], "Quillmarsh");
    // The wrong type is refused while the arguments are read, so the reply is a plain string
    // without a code.
    EXPECT_EQ(error("app_backup_now", {{"ledgerName", 5}}),
              "invalid args `ledgerName` for command `app_backup_now`: invalid type: integer `5`, "
              "expected a string");
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(BackupCommandsTest, RestoreSwapsTheConnectionForEveryLaterCommand) {
    ledger("Before");
    const std::string path = ok("app_backup_now")["path"];
    ledger("After the backup");
    EXPECT_EQ(ok("app_restore_from_backup", {{"backupPath", path}}), nullptr);
    // The ledger made after the backup is gone, so reads already go to the restored file. The next
    // creation checks that writes go there too.
    EXPECT_EQ(ledger_names(), std::vector<std::string>{"Before"});
    ledger("Next");
    EXPECT_EQ(ledger_names(), (std::vector<std::string>{"Before", "Next"}));
    EXPECT_EQ(error("app_restore_from_backup", {{"backupPath", "/no/such.quillmarsh-backup"}}),
              (json{{"code", "not_found"},
                    {"message", "Backup file not found: /no/such.quillmarsh-backup"}}));
    EXPECT_EQ(error("app_restore_from_backup"),
              "invalid args `backupPath` for command `app_restore_from_backup`: command "
              "app_restore_from_backup missing required key backupPath");
}

// A restore takes whatever some version of the program wrote: a loan at any rate of 0 or more,
// and amounts that each fit although their magnitudes together pass what 64 bits hold.
TEST_F(BackupCommandsTest, WhatAnyVersionWroteRestoresAndEveryReadWorks) {
    // Home carries the loan with the extreme rate and Rich the extreme amounts, so a failure in
    // the reads below points to one of the two.
    const std::string home = ledger("Home");
    const json groups = ok("category_group_list", {{"ledgerId", home}});
    const json category = groups[1]["categories"][0]["id"];
    const json loan = ok("account_create", {{"ledgerId", home},
                                            {"input",
                                             {{"name", "Payday loan"},
                                              {"account_type", "loan"},
                                              {"transfer_category_id", category},
                                              {"opening_balance_minor", -50000}}}});
    ok("loan_interest_configure", {{"ledgerId", home},
                                   {"input",
                                    {{"account_id", loan["id"]},
                                     {"accrual_start_date", "2026-01-01"},
                                     {"payee", "Lender"},
                                     {"initial_rate_micropct", int64_t{1'200'000'000}}}}});
    // The postings are written before the backup, so the archive has to carry them and the count
    // after the restore can be checked.
    ok("loan_interest_materialize_due", {{"ledgerId", home}, {"asOf", "2026-06-30"}});
    // 3,000,000,000,000,000,000 and -2,000,000,000,000,000,000 each fit in 64 bits, and their sum
    // is 1,000,000,000,000,000,000, the figure expected below.
    const std::string rich = ledger("Rich");
    ok("account_create", {{"ledgerId", rich},
                          {"input",
                           {{"name", "Vault"},
                            {"account_type", "cash"},
                            {"opening_balance_minor", int64_t{3'000'000'000'000'000'000}}}}});
    ok("account_create", {{"ledgerId", rich},
                          {"input",
                           {{"name", "Black card"},
                            {"account_type", "credit"},
                            {"opening_balance_minor", int64_t{-2'000'000'000'000'000'000}}}}});

    back_up_and_restore();
    EXPECT_EQ(ledger_names(), (std::vector<std::string>{"Home", "Rich"}));
    // The account id was taken before the restore and still finds its loan, so ids must survive
    // the round trip unchanged.
    const json rates = ok("loan_interest_list_rates", {{"accountId", loan["id"]}});
    ASSERT_EQ(rates.size(), 1u);
    EXPECT_EQ(rates[0]["annual_rate_micropct"], 1'200'000'000);
    // January to May: June's posting is due once June has ended.
    EXPECT_EQ(ok("loan_interest_list_postings", {{"accountId", loan["id"]}}).size(), 5u);
    // Adding up the two balances stays in range whichever account comes first, so the sum does not
    // rely on the order of the list.
    int64_t balances = 0;
    for (const json& account : ok("account_list", {{"ledgerId", rich}})) {
        balances += account["current_balance_minor"].get<int64_t>();
    }
    EXPECT_EQ(balances, int64_t{1'000'000'000'000'000'000});
    expect_every_read_works(home);
    expect_every_read_works(rich);
}

// The data folder of the build before the current schema, restored: every read of every ledger
// answers.
TEST_F(BackupCommandsTest, ThePreviousVersionsBackupRestoresAndEveryReadWorks) {
    const fs::path copy = data / "backups" / "previous-version.quillmarsh-backup";
    // copy_file does not create parent folders, and no command has made the backups folder yet in
    // this test. Working on a copy keeps the fixture in the source tree out of the restore.
    fs::create_directories(copy.parent_path());
    fs::copy_file(fs::path(QM_TESTS_SOURCE_DIR) / "fixtures/previous-version.quillmarsh-backup",
                  copy);
    ok("app_restore_from_backup", {{"backupPath", copy.string()}});
    EXPECT_EQ(ledger_names(), (std::vector<std::string>{"From YNAB", "Household", "Sample"}));
    // Ids come from the restored database itself, so the check covers whatever ledgers the fixture
    // holds.
    for (const json& l : ok("ledger_list")) expect_every_read_works(l["id"]);
}

// A failed restore whose recovery could open no database: the reply says where the data is, and
// the next command opens it again instead of answering from an empty stand-in.
TEST_F(BackupCommandsTest, ASessionWhoseRecoveryOpenedNothingKeepsAnswering) {
    ledger("Home");
    const json backup = ok("app_backup_now");
    // Made after the backup, so this name tells the two outcomes apart: it is present if the
    // earlier data was put back, and absent if the backup took its place.
    ledger("Later");
    {
        // Both the reopening of the restored file and the recovery after it are made to fail. The
        // faults last until the end of this block, so the command after it can open the database
        // again.
        domain::app::backup::ScopedRestoreFault faults(
            {domain::app::backup::RestoreStep::Reopen, domain::app::backup::RestoreStep::Recovery});
        const json refused = error("app_restore_from_backup", {{"backupPath", backup["path"]}});
        EXPECT_EQ(refused["message"],
                  fmt::format("Failed to reopen restored database: Storage error: disk I/O error. "
                              "Nothing was restored: the data Quillmarsh had before is back in {}. "
                              "It could not be opened just now; Quillmarsh opens it again at your "
                              "next step, or after a restart.",
                              (data / "quillmarsh.db").string()));
    }
    EXPECT_EQ(ledger_names(), (std::vector<std::string>{"Home", "Later"}));
}

TEST_F(BackupCommandsTest, ExportsGoToTheExportsFolderUnlessOneIsGiven) {
    const std::string id = ledger("Home");
    const fs::path archive = ok("app_export_data", {{"ledgerId", id}}).get<std::string>();
    EXPECT_EQ(archive.parent_path(), data / "exports");
    // Neither level of this path exists yet; the export has to create both.
    const fs::path chosen = temp.path() / "chosen" / "folder";
    const fs::path csv =
        ok("app_export_transactions_csv", {{"ledgerId", id}, {"exportDir", chosen.string()}})
            .get<std::string>();
    EXPECT_EQ(csv.parent_path(), chosen);
    // An unknown ledger is refused with not_found instead of producing an empty archive.
    EXPECT_EQ(error("app_export_data", {{"ledgerId", "missing"}}),
              (json{{"code", "not_found"}, {"message", "Ledger not found: missing"}}));
}

TEST_F(BackupCommandsTest, ResetStartsAnEmptyDatabaseAndKeepsTheBackups) {
    ledger("Home");
    ok("app_backup_now");
    // A file in the data folder that is no part of the database; a reset that cleared the whole
    // folder would take it along.
    std::ofstream(data / "exports.keep") << "x";
    EXPECT_EQ(ok("app_reset_local_data"), nullptr);
    EXPECT_EQ(ok("ledger_list"), json::array());
    EXPECT_EQ(ok("app_list_backups").size(), 1u);
    EXPECT_TRUE(fs::exists(data / "exports.keep"));
    ledger("Fresh");
    EXPECT_EQ(ledger_names(), std::vector<std::string>{"Fresh"});

    // The old connection must really close before its files go: while it cannot, nothing is
    // deleted and it stays live.
    db::Statement held;
    {
        // The lock is held just long enough to prepare the statement. The block releases it before
        // the next command needs the same state, while the statement lives on outside.
        auto lock = state.lock();
        ASSERT_TRUE(lock.has_value());
        held = lock->db().prepare("SELECT 1").value();
    }
    // SQLite refuses to close a connection that still has a prepared statement, which is what the
    // message reports.
    EXPECT_EQ(error("app_reset_local_data"),
              (json{{"code", "storage_error"},
                    {"message",
                     "Failed to close database: unable to close due to unfinalized "
                     "statements or unfinished backups"}}));
    EXPECT_EQ(ledger_names(), std::vector<std::string>{"Fresh"});
    // Assigning an empty Statement finalizes the held one, so the connection can close and the
    // same reset now succeeds.
    held = db::Statement();
    EXPECT_EQ(ok("app_reset_local_data"), nullptr);
    EXPECT_EQ(ok("ledger_list"), json::array());
}

TEST_F(BackupCommandsTest, ResetRemovesTheLogBeforeTheDatabaseFile) {
    // The state runs on a connection of its own; the files at the live path are stand-ins whose
    // removal order shows: a -shm that cannot be removed stops the reset with the database file
    // still there.
    const fs::path folder = temp.path() / "stand-ins";
    // Overrides the fixture's data folder until the test ends, so the reset looks for its files
    // here and not at the fixture's live database.
    ScopedEnv here("QUILLMARSH_TEST_DATA_DIR", folder.string());
    fs::create_directories(folder);
    state::AppState memory_state{qm::testing::fresh_db()};
    Context memory_context{.state = memory_state, .events = sink};
    std::ofstream(folder / "quillmarsh.db") << "x";
    std::ofstream(folder / "quillmarsh.db-wal") << "x";
    // A directory with something in it cannot be removed as a single file, which forces the
    // failure at the -shm step on purpose.
    fs::create_directories(folder / "quillmarsh.db-shm" / "inside");
    auto reply = invoke(memory_context, "app_reset_local_data", json::object());
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(json::parse(reply->json),
              (json{{"code", "storage_error"},
                    {"message", "Failed to delete " + (folder / "quillmarsh.db-shm").string() +
                                    ": Directory not empty"}}));
    // The -wal file is gone and the database file is still there, which shows the order: -wal,
    // then -shm, then the database.
    EXPECT_FALSE(fs::exists(folder / "quillmarsh.db-wal"));
    EXPECT_TRUE(fs::exists(folder / "quillmarsh.db"));
    // The empty stand-in stays live until a reset succeeds.
    auto failed = invoke(memory_context, "ledger_list", json::object());
    // After the failed reset a read must give an error. An empty list here would look like a reset
    // that had worked.
    EXPECT_EQ(json::parse(failed->json)["code"], "storage_error");
    // With the obstacle gone, a second reset finishes the deletion even though the -wal file was
    // already removed, and reads then answer from a new, empty database.
    fs::remove_all(folder / "quillmarsh.db-shm");
    EXPECT_TRUE(invoke(memory_context, "app_reset_local_data", json::object())->ok);
    EXPECT_EQ(json::parse(invoke(memory_context, "ledger_list", json::object())->json),
              json::array());
}

}  // namespace
}  // namespace qm::commands::app
