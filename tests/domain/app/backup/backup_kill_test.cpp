// Backups and restores through qm-harness, killed with SIGKILL at random moments: no kill ever
// leaves a file under an archive's own name that is not a whole archive or a live file that is
// not a whole database, what a kill leaves elsewhere is private to its owner, and the start-up
// sweep takes all of it away while it leaves alone what a running process holds.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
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

constexpr int64_t large_ledger_rows = 6000;

// The ledger "L" with the account "cash" and rows whose memos do not compress away: a database
// of some megabytes, so that a kill lands in the middle of a copy, an archive or a check.
void seed_large_ledger(db::Connection& db, const std::string& name) {
    qm::testing::seed_ledger(db, "L", name);
    qm::testing::seed_account(db, "L", "cash", "Cash", "cash");
    ASSERT_TRUE(db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
        "INSERT INTO transactions (id, ledger_id, account_id, payee, memo, amount_minor, "
        "date, budget_impact, created_at, updated_at) SELECT 'r' || i, 'L', 'cash', 'Shop', "
        "hex(randomblob(100)), i, '2024-01-01', 0, 't', 't' FROM n",
        large_ledger_rows));
}

unsigned backup_kill_mode(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 07777;
    return info.st_mode & 07777;
}

// Runs qm-harness on `script` (a first request, then `steps` slow ones) killed at a random
// moment up to `latest_ms` after its first reply, until 20 runs were cut short, and calls
// `after_kill` after each run. A run that outpaces its kill (the machine got faster) is no kill
// and does not count.
void kill_runs(const fs::path& data, const fs::path& script, int steps, int64_t latest_ms,
               std::mt19937_64& random, const std::function<void()>& after_kill) {
    constexpr int wanted_kills = 20;
    int kills = 0;
    for (int round = 0; kills < wanted_kills && round < 3 * wanted_kills; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        const auto kill_after =
            std::chrono::milliseconds(std::uniform_int_distribution<int64_t>(0, latest_ms)(random));
        const auto replies = run_harness(data, script, kill_after);
        ASSERT_GE(replies.size(), 1u);
        if (replies.size() <= static_cast<size_t>(steps)) ++kills;
        after_kill();
    }
    EXPECT_EQ(kills, wanted_kills);
}

// The archive at `path` is private and holds the database its manifest describes, whole.
void expect_whole_archive(const fs::path& path, const fs::path& scratch) {
    SCOPED_TRACE(path);
    EXPECT_EQ(backup_kill_mode(path), 0600u);
    QM_ASSERT_OK_AND_ASSIGN(BackupManifest manifest, read_manifest_from_zip(path));
    auto reader = ZipReader::open(path);
    ASSERT_TRUE(reader.has_value());
    const fs::path copy = scratch / "copy.sqlite3";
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
    EXPECT_EQ(query_int(opened, "SELECT COUNT(*) FROM transactions"), large_ledger_rows);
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
    {
        auto db = db::connection::open_connection(data / db::connection::database_file_name);
        ASSERT_TRUE(db.has_value()) << db.error().message;
        seed_large_ledger(*db, "Kill");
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

    int kills_that_left_scratch = 0;
    kill_runs(data, script, backups_a_run, one_backup * 2, random, [&] {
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
            if (name.starts_with("_tmp_init_")) {
                // Killed between making a working folder and taking it: empty, and private.
                EXPECT_EQ(backup_kill_mode(entry.path()), 0700u) << name;
                EXPECT_TRUE(fs::is_empty(entry.path())) << name;
                continue;
            }
            EXPECT_TRUE(read_manifest_from_zip(entry.path()).has_value())
                << name << " is not a whole archive";
        }
        if (left_scratch) ++kills_that_left_scratch;

        // The next start sweeps: no process holds what the killed one left.
        sweep_data_folder(data);
    });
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
    for (const BackupInfo& info : list) expect_whole_archive(info.path, temp.path());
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
        seed_large_ledger(db, "Busy");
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

// Bytes under `path`, a folder's files counted in full.
uintmax_t bytes_under(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return fs::file_size(path, ec);
    uintmax_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(path, ec)) {
        if (entry.is_regular_file(ec)) total += entry.file_size(ec);
    }
    return total;
}

// What the data folder holds beyond what a clean start left: its names and their bytes.
std::pair<std::vector<std::string>, uintmax_t> leftovers(const fs::path& data,
                                                         const std::set<std::string>& clean) {
    std::vector<std::string> names;
    uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(data)) {
        const std::string name = entry.path().filename().string();
        if (clean.contains(name)) continue;
        names.push_back(name);
        bytes += bytes_under(entry.path());
    }
    return {names, bytes};
}

// Restores through qm-harness, killed with SIGKILL at random moments: the live file is always a
// whole database, and the next start of qm-harness leaves nothing of the killed restore behind
// (no working folder, no extracted or staged copy, no kept copy: 0 bytes).
TEST(BackupKill, KilledRestoresLeaveNothingOnceTheNextStartHasSwept) {
    qm::testing::TempDir temp;
    const fs::path data = temp.path() / "data";
    const fs::path script = temp.path() / "script.jsonl";
    const fs::path start_script = temp.path() / "start.jsonl";
    write_backup_kill_script(start_script, 0);
    std::mt19937_64 random(20261218);
    fs::path archive;
    {
        qm::testing::ScopedEnv mode{"QUILLMARSH_SERVICE_MODE", "codex-test"};
        qm::testing::ScopedEnv dir{"QUILLMARSH_TEST_DATA_DIR", data.string()};
        QM_ASSERT_OK_AND_ASSIGN(db::Connection db, db::connection::open_default_connection());
        seed_large_ledger(db, "Kill");
        QM_ASSERT_OK_AND_ASSIGN(BackupResult made,
                                create_backup_at(db, "Kill", temp.path() / "archives"));
        archive = made.path;
    }
    ASSERT_GT(fs::file_size(data / db::connection::database_file_name), 2'000'000u);
    constexpr int restores_a_run = 3;
    {
        std::ofstream lines(script);
        lines << json{{"cmd", "app_get_info"}, {"args", json::object()}}.dump() << "\n";
        for (int i = 0; i < restores_a_run; ++i) {
            lines << json{{"cmd", "app_restore_from_backup"},
                          {"args", {{"backupPath", archive.string()}}}}
                         .dump()
                  << "\n";
        }
    }

    // A clean start names what the data folder holds besides scratch; one uninterrupted run
    // tells how long a restore takes here, which bounds the kill moments so that they fall
    // within the restores of each killed run.
    auto run_to_end = [&](const fs::path& lines) {
        const auto started = std::chrono::steady_clock::now();
        const std::vector<std::string> replies = run_harness(data, lines, std::chrono::hours(1));
        for (const std::string& reply : replies) EXPECT_TRUE(reply.starts_with("{\"ok\":true"));
        return std::chrono::steady_clock::now() - started;
    };
    const auto start_only = run_to_end(start_script);
    const auto restores = run_to_end(script);
    std::set<std::string> clean;
    for (const auto& entry : fs::directory_iterator(data)) {
        clean.insert(entry.path().filename().string());
    }
    for (const char* side : {"quillmarsh.db-wal", "quillmarsh.db-shm"}) clean.insert(side);
    ASSERT_TRUE(leftovers(data, clean).first.empty());
    const auto one_restore = std::max<int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(restores - start_only).count() /
            restores_a_run,
        20);

    uintmax_t most_left_by_a_kill = 0;
    kill_runs(data, script, restores_a_run, one_restore * restores_a_run, random, [&] {
        most_left_by_a_kill = std::max(most_left_by_a_kill, leftovers(data, clean).second);

        run_to_end(start_script);
        const auto [names, bytes] = leftovers(data, clean);
        EXPECT_TRUE(names.empty()) << ::testing::PrintToString(names);
        EXPECT_EQ(bytes, 0u);
        QM_ASSERT_OK_AND_ASSIGN(
            db::Connection live,
            db::Connection::open((data / db::connection::database_file_name).string()));
        EXPECT_EQ(query_text(live, "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(query_int(live, "SELECT COUNT(*) FROM transactions"), large_ledger_rows);
    });
    // The sweep had something to do: some kill left a copy of the database behind.
    EXPECT_GT(most_left_by_a_kill, 1'000'000u);
}

// A sweep in this process, run again and again while qm-harness takes backups in its own,
// finds the backups' working folders held and leaves them alone: every backup succeeds and
// every archive is whole.
TEST(BackupKill, ASweepLeavesTheWorkingFolderOfABackupInAnotherProcessAlone) {
    qm::testing::TempDir temp;
    const fs::path data = temp.path() / "data";
    const fs::path backups = data / "backups";
    {
        qm::testing::ScopedEnv mode{"QUILLMARSH_SERVICE_MODE", "codex-test"};
        qm::testing::ScopedEnv dir{"QUILLMARSH_TEST_DATA_DIR", data.string()};
        QM_ASSERT_OK_AND_ASSIGN(db::Connection db, db::connection::open_default_connection());
        seed_large_ledger(db, "Swept");
    }
    constexpr int count = 10;
    const fs::path script = temp.path() / "backups.jsonl";
    write_backup_kill_script(script, count);

    std::atomic<bool> done{false};
    std::vector<std::string> replies;
    std::thread backing_up([&] {
        replies = run_harness(data, script, std::chrono::hours(1));
        done = true;
    });
    int sweeps_that_met_a_backup = 0;
    while (!done) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(backups, ec)) {
            if (entry.path().filename().string().starts_with("_tmp_backup_")) {
                ++sweeps_that_met_a_backup;
                break;
            }
        }
        sweep_data_folder(data);
    }
    backing_up.join();

    ASSERT_EQ(replies.size(), static_cast<size_t>(count) + 1);
    for (const std::string& reply : replies) {
        EXPECT_TRUE(reply.starts_with("{\"ok\":true")) << reply;
    }
    EXPECT_GT(sweeps_that_met_a_backup, 0) << "no sweep ran while a backup was under way";
    QM_ASSERT_OK_AND_ASSIGN(std::vector<BackupInfo> list, list_backups_in(backups));
    EXPECT_EQ(list.size(), static_cast<size_t>(count));
    for (const BackupInfo& info : list) expect_whole_archive(info.path, temp.path());
}

}  // namespace
}  // namespace qm::domain::app::backup
