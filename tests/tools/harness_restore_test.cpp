// Restores through qm-harness, the program's own command path: the round trip, and restores
// killed with SIGKILL at random moments, after which the live database must still be one whole
// database, the old one or the restored one.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/connection.h"
#include "db/migrations.h"
#include "support/harness_runner.h"
#include "support/test_db.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qm::testing::query_int;
using qm::testing::query_text;
using qm::testing::run_harness;

// Google Test builds a new fixture for each test, so each one starts from its own empty directory.
// Repeated runs inside a test share the data directory and rewrite the script, which is how state
// passes from one run to the next.
class HarnessRestore : public ::testing::Test {
  protected:
    // The values of an uninterrupted run of `requests`; every one must succeed.
    std::vector<json> run(const std::vector<json>& requests) {
        std::ofstream lines(script);
        for (const json& request : requests) lines << request.dump() << "\n";
        lines.close();
        std::vector<json> values;
        for (const std::string& line : run_harness(data, script, std::chrono::hours(1))) {
            // Unlike a parse with exceptions off, this one throws on a malformed line, which ends
            // the test as a failure.
            json reply = json::parse(line);
            EXPECT_EQ(reply["ok"], true) << line;
            values.push_back(reply["value"]);
        }
        // ASSERT needs a function that returns void, so a shortfall is only recorded here and the
        // values are still returned. Tests that index into them depend on the full count.
        EXPECT_EQ(values.size(), requests.size());
        return values;
    }

    static json create_ledger(const std::string& name) {
        return {{"cmd", "ledger_create"},
                {"args", {{"input", {{"name", name}}}, {"setupMethod", "template"}}}};
    }
    static json restore(const std::string& path) {
        return {{"cmd", "app_restore_from_backup"}, {"args", {{"backupPath", path}}}};
    }

    // The ledger names of the live file, opened as the program opens it.
    std::string live_ledgers() {
        auto db = db::connection::open_connection(data / db::connection::database_file_name);
        EXPECT_TRUE(db.has_value());
        // An empty string equals none of the names the tests expect, so a failed open also fails
        // the caller's comparison.
        if (!db) return "";
        EXPECT_EQ(query_text(*db, "PRAGMA integrity_check"), "ok");
        // Whichever file is live must be at the schema version this build expects, also after a
        // restore.
        EXPECT_EQ(query_int(*db, "SELECT MAX(version) FROM schema_migrations"),
                  db::migrations::current_version);
        // Sorting in the inner query gives a stable text such as "Before,Next", and COALESCE turns
        // a file without ledgers into an empty string instead of null.
        return query_text(*db,
                          "SELECT COALESCE(group_concat(name, ','), '') FROM (SELECT name "
                          "FROM ledgers ORDER BY name)");
    }

    // Members are initialised in the order they are declared, so the directory must stay above the
    // two paths built from it.
    qm::testing::TempDir temp;
    fs::path data = temp.path() / "data";
    fs::path script = temp.path() / "script.jsonl";
};

TEST_F(HarnessRestore, ChangesAfterTheBackupAreGoneAndLaterCommandsUseTheRestoredFile) {
    auto made =
        run({create_ledger("Before"), {{"cmd", "app_backup_now"}, {"args", json::object()}}});
    const std::string backup = made[1]["path"];
    // All five requests share one script, so the commands after the restore show whether they see
    // the restored file. "After" must vanish from the list, and "Next" must be written to the new
    // file.
    auto after = run({create_ledger("After"),
                      restore(backup),
                      {{"cmd", "ledger_list"}, {"args", json::object()}},
                      create_ledger("Next"),
                      {{"cmd", "app_list_backups"}, {"args", json::object()}}});
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after[1], nullptr);
    ASSERT_EQ(after[2].size(), 1u);
    EXPECT_EQ(after[2][0]["name"], "Before");
    // The backup that was restored from is still listed, and first, after the restore.
    EXPECT_EQ(after[4][0]["path"], backup);
    EXPECT_EQ(live_ledgers(), "Before,Next");
}

TEST_F(HarnessRestore, KilledRestoresAlwaysLeaveTheOldOrTheRestoredDatabase) {
    auto alpha =
        run({create_ledger("Alpha"), {{"cmd", "app_backup_now"}, {"args", json::object()}}});
    const std::string alpha_id = alpha[0]["id"];
    // Alpha is deleted before Beta is made, so each backup holds exactly one ledger and its name
    // identifies the whole database. A mixture would read "Alpha,Beta" or nothing.
    auto beta = run({{{"cmd", "ledger_delete"}, {"args", {{"id", alpha_id}}}},
                     create_ledger("Beta"),
                     {{"cmd", "app_backup_now"}, {"args", json::object()}}});
    const std::string a = alpha[1]["path"];
    const std::string b = beta[2]["path"];

    std::mt19937_64 random(20261216);
    int interrupted = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        std::ofstream lines(script);
        lines << json{{"cmd", "ledger_list"}, {"args", json::object()}}.dump() << "\n";
        // Even steps restore Alpha and odd steps Beta, so each restore after the first replaces
        // the database with different content.
        for (int i = 0; i < 200; ++i) lines << restore(i % 2 == 0 ? a : b).dump() << "\n";
        lines.close();
        const auto kill_after =
            std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 400)(random));
        auto replies = run_harness(data, script, kill_after);
        for (const std::string& line : replies) ASSERT_EQ(json::parse(line)["ok"], true) << line;
        // A full run gives 201 replies, one for the list and 200 for the restores; fewer means the
        // kill came before the end.
        if (replies.size() < 201) ++interrupted;
        // Opening the file checks its integrity and schema version too. Whatever is live now is
        // also the starting point of the next round.
        const std::string ledgers = live_ledgers();
        EXPECT_TRUE(ledgers == "Alpha" || ledgers == "Beta") << ledgers;
    }
    // At least 11 of the 20 rounds must have been cut short, or the test would say little about
    // interrupted restores.
    EXPECT_GT(interrupted, 10) << "most runs are killed in the middle of their restores";
}

}  // namespace
}  // namespace qm
