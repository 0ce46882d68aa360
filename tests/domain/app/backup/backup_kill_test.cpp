// Backups through qm-harness, killed with SIGKILL at random moments: no kill ever leaves a file
// under an archive's own name that is not a whole archive, what a kill leaves elsewhere is
// private to its owner, and the start-up sweep takes all of it away, so that every file left in
// the backups folder is a listed archive whose database matches its checksum.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/connection.h"
#include "domain/app/backup/backup.h"
#include "domain/app/backup/zip_archive.h"
#include "support/harness_runner.h"
#include "support/matchers.h"
#include "support/seed.h"
#include "support/test_db.h"

namespace qm::domain::app::backup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qm::testing::query_int;
using qm::testing::query_text;
using qm::testing::run_harness;

void write_backup_kill_script(const fs::path& script, int backups) {
    std::ofstream lines(script);
    lines << json{{"cmd", "app_get_info"}, {"args", json::object()}}.dump() << "\n";
    for (int i = 0; i < backups; ++i) {
        lines << json{{"cmd", "app_backup_now"}, {"args", {{"ledgerName", "Kill"}}}}.dump() << "\n";
    }
}

unsigned backup_kill_mode(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 07777;
    return info.st_mode & 07777;
}

TEST(BackupKill, KilledBackupsLeaveNoBrokenArchiveAndTheSweepLeavesOnlyWholeOnes) {
    qm::testing::TempDir temp;
    const fs::path data = temp.path() / "data";
    const fs::path backups = data / "backups";
    const fs::path script = temp.path() / "script.jsonl";
    std::mt19937_64 random(20261217);

    // One run of `count` backups, left to finish; how long it took.
    auto timed_run = [&](int count) {
        write_backup_kill_script(script, count);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(run_harness(data, script, std::chrono::hours(1)).size(),
                  static_cast<size_t>(count) + 1);
        return std::chrono::steady_clock::now() - started;
    };
    const auto start_only = timed_run(0);
    // A database of some megabytes, so that a kill lands in the middle of the copy or the
    // archive: a ledger and rows whose memos do not compress away.
    {
        auto db = db::connection::open_connection(data / db::connection::database_file_name);
        ASSERT_TRUE(db.has_value()) << db.error().message;
        qm::testing::seed_ledger(*db, "L", "Kill");
        qm::testing::seed_account(*db, "L", "cash", "Cash", "cash");
        ASSERT_TRUE(db->execute_batch(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
            "INSERT INTO transactions (id, ledger_id, account_id, payee, memo, amount_minor, "
            "date, budget_impact, created_at, updated_at) SELECT 'r' || i, 'L', 'cash', 'Shop', "
            "hex(randomblob(100)), i, '2024-01-01', 0, 't', 't' FROM n"));
    }
    ASSERT_GT(fs::file_size(data / db::connection::database_file_name), 2'000'000u);

    // Two backups uninterrupted: archives to find afterwards, and how long one takes here, which
    // bounds the kill moments so that they fall within the four backups of each killed run.
    const auto one_backup = std::max<int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(timed_run(2) - start_only).count() /
            2,
        20);
    constexpr int backups_a_run = 4;
    write_backup_kill_script(script, backups_a_run);

    constexpr int wanted_kills = 20;
    int kills = 0;
    int kills_that_left_scratch = 0;
    // A run that outpaces its kill (the machine got faster) is no kill and does not count.
    for (int round = 0; kills < wanted_kills && round < 3 * wanted_kills; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        const auto kill_after = std::chrono::milliseconds(
            std::uniform_int_distribution<int64_t>(0, one_backup * 2)(random));
        const auto replies = run_harness(data, script, kill_after);
        ASSERT_GE(replies.size(), 1u);
        if (replies.size() <= static_cast<size_t>(backups_a_run)) ++kills;

        // What the kill left: archives under their own names, each whole, and working folders
        // whose files nobody else may read.
        bool left_scratch = false;
        for (const auto& entry : fs::directory_iterator(backups)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("_tmp_backup_")) {
                left_scratch = true;
                EXPECT_EQ(backup_kill_mode(entry.path()), 0700u) << name;
                for (const auto& inner : fs::directory_iterator(entry.path())) {
                    EXPECT_EQ(backup_kill_mode(inner.path()), 0600u) << inner.path();
                }
                continue;
            }
            EXPECT_TRUE(read_manifest_from_zip(entry.path()).has_value())
                << name << " is not a whole archive";
        }
        if (left_scratch) ++kills_that_left_scratch;

        // The next start sweeps: no process holds what the killed one left.
        sweep_data_folder(data);
    }
    EXPECT_EQ(kills, wanted_kills);
    EXPECT_GT(kills_that_left_scratch, 0) << "no kill landed in the middle of a backup";

    // Only archives are left, every one is listed, and every listed one holds the database its
    // manifest describes.
    QM_ASSERT_OK_AND_ASSIGN(std::vector<BackupInfo> list, list_backups_in(backups));
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(backups)) {
        ++files;
        EXPECT_TRUE(entry.path().extension() == ".quillmarsh-backup") << entry.path();
    }
    EXPECT_EQ(list.size(), files);
    EXPECT_GE(list.size(), 2u);
    for (const fs::path& folder : {data, backups}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_FALSE(entry.path().filename().string().starts_with("_tmp_")) << entry.path();
        }
    }
    const fs::path copy = temp.path() / "copy.sqlite3";
    for (const BackupInfo& info : list) {
        SCOPED_TRACE(info.path);
        EXPECT_EQ(backup_kill_mode(info.path), 0600u);
        QM_ASSERT_OK_AND_ASSIGN(BackupManifest manifest, read_manifest_from_zip(info.path));
        auto reader = ZipReader::open(info.path);
        ASSERT_TRUE(reader.has_value());
        {
            std::ofstream out(copy, std::ios::binary | std::ios::trunc);
            ASSERT_TRUE(
                reader->stream_entry(database_entry, max_database_bytes, [&](std::string_view c) {
                    out.write(c.data(), static_cast<std::streamsize>(c.size()));
                    return std::expected<void, std::string>{};
                }));
        }
        EXPECT_EQ(sha256_file(copy), manifest.checksum);
        QM_ASSERT_OK_AND_ASSIGN(db::Connection opened, db::Connection::open(copy.string()));
        EXPECT_EQ(query_text(opened, "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(query_int(opened, "SELECT COUNT(*) FROM transactions"), 6000);
    }
}

// Two qm-harness processes on one data folder: one writes row after row while the other takes
// backup after backup. Every write waits for the other's lock instead of failing, every archive
// holds a whole database, and a sweep at the writer's start leaves the other's working folder
// alone.
TEST(BackupKill, WritesOfAnotherProcessNeverFailDuringBackups) {
    qm::testing::TempDir temp;
    const fs::path data = temp.path() / "data";
    {
        qm::testing::ScopedEnv mode{"QUILLMARSH_SERVICE_MODE", "codex-test"};
        qm::testing::ScopedEnv dir{"QUILLMARSH_TEST_DATA_DIR", data.string()};
        QM_ASSERT_OK_AND_ASSIGN(db::Connection db, db::connection::open_default_connection());
        qm::testing::seed_ledger(db, "L", "Busy");
        qm::testing::seed_account(db, "L", "cash", "Cash", "cash");
        ASSERT_TRUE(db.execute_batch(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
            "INSERT INTO transactions (id, ledger_id, account_id, payee, memo, amount_minor, "
            "date, budget_impact, created_at, updated_at) SELECT 'r' || i, 'L', 'cash', 'Shop', "
            "hex(randomblob(100)), i, '2024-01-01', 0, 't', 't' FROM n"));
    }
    constexpr int backups = 20;
    constexpr int writes = 300;
    const fs::path backup_script = temp.path() / "backups.jsonl";
    write_backup_kill_script(backup_script, backups);
    const fs::path write_script = temp.path() / "writes.jsonl";
    {
        std::ofstream lines(write_script);
        for (int i = 0; i < writes; ++i) {
            const json input = {{"account_id", "cash"},
                                {"payee", "Shop"},
                                {"amount_minor", -(i + 1)},
                                {"date", "2024-02-01"}};
            lines << json{{"cmd", "transaction_create_regular"},
                          {"args", {{"ledgerId", "L"}, {"input", input}}}}
                         .dump()
                  << "\n";
        }
    }

    // A backup under way in this process: the starts of both runners sweep the folder.
    QM_ASSERT_OK_AND_ASSIGN(const WorkFolder held, tempdir_in(data / "backups"));
    std::ofstream(held / "quillmarsh.sqlite3") << "copy";

    std::vector<std::string> backup_replies;
    std::thread backing_up(
        [&] { backup_replies = run_harness(data, backup_script, std::chrono::hours(1)); });
    const std::vector<std::string> write_replies =
        run_harness(data, write_script, std::chrono::hours(1));
    backing_up.join();

    ASSERT_EQ(write_replies.size(), static_cast<size_t>(writes));
    for (const std::string& reply : write_replies) {
        EXPECT_TRUE(reply.starts_with("{\"ok\":true")) << reply;
    }
    ASSERT_EQ(backup_replies.size(), static_cast<size_t>(backups) + 1);
    for (const std::string& reply : backup_replies) {
        EXPECT_TRUE(reply.starts_with("{\"ok\":true")) << reply;
    }
    QM_ASSERT_OK_AND_ASSIGN(std::vector<BackupInfo> list, list_backups_in(data / "backups"));
    EXPECT_EQ(list.size(), static_cast<size_t>(backups));
    EXPECT_TRUE(fs::exists(held / "quillmarsh.sqlite3"));
    for (const auto& entry : fs::directory_iterator(data / "backups")) {
        EXPECT_TRUE(!entry.path().filename().string().starts_with("_tmp_") ||
                    entry.path() == held.path())
            << entry.path();
    }
}

}  // namespace
}  // namespace qm::domain::app::backup
