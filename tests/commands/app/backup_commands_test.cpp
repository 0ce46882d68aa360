#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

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
    json ok(std::string_view name, const json& args = json::object()) {
        auto reply = invoke(context, name, args);
        EXPECT_TRUE(reply && reply->ok) << name << ": " << (reply ? reply->json : "unknown");
        return reply && reply->ok ? json::parse(reply->json) : json();
    }
    json error(std::string_view name, const json& args = json::object()) {
        auto reply = invoke(context, name, args);
        EXPECT_TRUE(reply && !reply->ok) << name;
        return reply ? json::parse(reply->json) : json();
    }
    std::string ledger(const std::string& name) {
        return ok("ledger_create",
                  {{"input", {{"name", name}}}, {"setupMethod", "template"}})["id"];
    }
    std::vector<std::string> ledger_names() {
        std::vector<std::string> names;
        for (const json& l : ok("ledger_list")) names.push_back(l["name"]);
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir temp;
    fs::path data = temp.path() / "data";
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
        auto manifest = domain::app::backup::read_manifest_from_zip(path);
        ASSERT_TRUE(manifest.has_value());
        EXPECT_EQ(manifest->ledger_name, c.label);
        // Distinct file names: they carry milliseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    json list = ok("app_list_backups");
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0]["ledger_name"], "Home budget");
    EXPECT_EQ(list[3]["ledger_name"], "Quillmarsh");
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

TEST_F(BackupCommandsTest, ExportsGoToTheExportsFolderUnlessOneIsGiven) {
    const std::string id = ledger("Home");
    const fs::path archive = ok("app_export_data", {{"ledgerId", id}}).get<std::string>();
    EXPECT_EQ(archive.parent_path(), data / "exports");
    const fs::path chosen = temp.path() / "chosen" / "folder";
    const fs::path csv =
        ok("app_export_transactions_csv", {{"ledgerId", id}, {"exportDir", chosen.string()}})
            .get<std::string>();
    EXPECT_EQ(csv.parent_path(), chosen);
    EXPECT_EQ(error("app_export_data", {{"ledgerId", "missing"}}),
              (json{{"code", "not_found"}, {"message", "Ledger not found: missing"}}));
}

TEST_F(BackupCommandsTest, ResetStartsAnEmptyDatabaseAndKeepsTheBackups) {
    ledger("Home");
    ok("app_backup_now");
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
        auto lock = state.lock();
        ASSERT_TRUE(lock.has_value());
        held = lock->db().prepare("SELECT 1").value();
    }
    EXPECT_EQ(error("app_reset_local_data"),
              (json{{"code", "storage_error"},
                    {"message",
                     "Failed to close database: unable to close due to unfinalized "
                     "statements or unfinished backups"}}));
    EXPECT_EQ(ledger_names(), std::vector<std::string>{"Fresh"});
    held = db::Statement();
    EXPECT_EQ(ok("app_reset_local_data"), nullptr);
    EXPECT_EQ(ok("ledger_list"), json::array());
}

TEST_F(BackupCommandsTest, ResetRemovesTheLogBeforeTheDatabaseFile) {
    // The state runs on a connection of its own; the files at the live path are stand-ins whose
    // removal order shows: a -shm that cannot be removed stops the reset with the database file
    // still there.
    const fs::path folder = temp.path() / "stand-ins";
    ScopedEnv here("QUILLMARSH_TEST_DATA_DIR", folder.string());
    fs::create_directories(folder);
    state::AppState memory_state{qm::testing::fresh_db()};
    Context memory_context{.state = memory_state, .events = sink};
    std::ofstream(folder / "quillmarsh.db") << "x";
    std::ofstream(folder / "quillmarsh.db-wal") << "x";
    fs::create_directories(folder / "quillmarsh.db-shm" / "inside");
    auto reply = invoke(memory_context, "app_reset_local_data", json::object());
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(json::parse(reply->json),
              (json{{"code", "storage_error"},
                    {"message", "Failed to delete " + (folder / "quillmarsh.db-shm").string() +
                                    ": Directory not empty"}}));
    EXPECT_FALSE(fs::exists(folder / "quillmarsh.db-wal"));
    EXPECT_TRUE(fs::exists(folder / "quillmarsh.db"));
    // The empty stand-in stays live until a reset succeeds.
    auto failed = invoke(memory_context, "ledger_list", json::object());
    EXPECT_EQ(json::parse(failed->json)["code"], "storage_error");
    fs::remove_all(folder / "quillmarsh.db-shm");
    EXPECT_TRUE(invoke(memory_context, "app_reset_local_data", json::object())->ok);
    EXPECT_EQ(json::parse(invoke(memory_context, "ledger_list", json::object())->json),
              json::array());
}

}  // namespace
}  // namespace qm::commands::app
