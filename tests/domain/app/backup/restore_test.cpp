/*
 * Exercises restoring a backup archive over a live database, on real files in a temporary data
 * folder. A test typically seeds the live connection, makes an archive from it or builds one by
 * hand, changes the live data so that the two can be told apart, and calls `restore_backup` on the
 * same connection. It then checks three things: the result or exact error text, the rows that
 * `live` now sees, and the names left in the data folder. Refused archives, failures injected at a
 * chosen step, and the sweep of stale files are covered in the same way, and closing and reopening
 * shows what really reached the disk.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>

#include "db/connection.h"
#include "db/migrations.h"
#include "domain/app/backup/backup.h"
#include "domain/app/backup/zip_archive.h"
#include "support/matchers.h"
#include "support/seed.h"
#include "support/test_db.h"

namespace qm::domain::app::backup {
namespace {

namespace fs = std::filesystem;
using qm::testing::IsError;
using qm::testing::IsOk;
using qm::testing::query_int;
using qm::testing::query_text;
using qm::testing::ScopedEnv;
using qm::testing::TempDir;

// A live database in a test data folder, as the program opens it.
class RestoreTest : public ::testing::Test {
  protected:
    // Runs after the fixture's members exist, so the environment variables already point at the
    // test folder when the default connection is opened. A fatal failure here keeps the test body
    // from running, which is why the tests use `live` without checking it.
    void SetUp() override {
        auto opened = db::connection::open_default_connection();
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        live = std::move(*opened);
    }

    // Whatever a restore may leave in the data folder besides the live files and the backups.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(data)) {
            std::string name = entry.path().filename().string();
            // Only the start of the name counts: a kept copy named `quillmarsh.db.kept-…` or a
            // user's `notes_tmp_backup_c` is not a leftover.
            if (name.starts_with("_tmp_")) names.push_back(name);
        }
        return names;
    }

    // An archive whose manifest carries the checksum of `database` (or `checksum` when given).
    fs::path archive_of(const std::string& database, std::optional<std::string> checksum = {}) {
        // The checksum is taken from a file, so the bytes go to disk first. The unnamed stream
        // closes at the end of its statement, before `sha256_file` reads the file; a named one
        // could still hold unflushed bytes. Each call overwrites the same file.
        const fs::path bytes = temp.path() / "entry";
        std::ofstream(bytes, std::ios::binary) << database;
        // The counter gives each archive its own name, so several crafted ones can exist side by
        // side in one table of cases.
        const fs::path path = temp.path() / fmt::format("crafted{}.quillmarsh-backup", ++crafted);
        std::ofstream(path).close();
        auto writer = ZipWriter::open(path);
        EXPECT_TRUE(writer.has_value());
        std::string sum = checksum ? *checksum : sha256_file(bytes).value();
        // Apart from the checksum, the manifest is the same whatever the database holds. An
        // archive built with the default checksum therefore passes that comparison, and a refusal
        // must come from a later look at the contents.
        EXPECT_TRUE(writer->add_bytes(
            manifest_entry, manifest_text({"0.3.3", 16, "2026-01-01T00:00:00+00:00", "x", sum})));
        EXPECT_TRUE(writer->add_bytes(database_entry, database));
        EXPECT_TRUE(writer->finish());
        return path;
    }

    // Reads through stream buffer iterators, which skip no whitespace and don't stop at zero
    // bytes, so binary files come back exact. A file that can't be opened gives an empty string.
    std::string file_bytes(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The order of these members matters. `data` is built from `temp`, and `dir` from `data`; on
    // destruction, which runs in reverse, `live` goes before the environment settings and the
    // folder its files are in.
    TempDir temp;
    fs::path data = temp.path() / "data";
    ScopedEnv mode{"QUILLMARSH_SERVICE_MODE", "codex-test"};
    ScopedEnv dir{"QUILLMARSH_TEST_DATA_DIR", data.string()};
    db::Connection live;
    int crafted = 0;
};

TEST_F(RestoreTest, PutsTheArchivedDatabaseInPlaceAndLeavesNothingBehind) {
    qm::testing::seed_ledger(live, "kept", "Kept");
    QM_ASSERT_OK_AND_ASSIGN(BackupResult backup, create_backup_at(live, "Kept", data / "backups"));
    // This ledger is in the live database but not in the archive, so its absence after the restore
    // proves that the data was replaced and not merged.
    qm::testing::seed_ledger(live, "later", "Made after the backup");
    // Side files the old database leaves must not survive next to the restored one.
    ASSERT_TRUE(fs::exists(data / "quillmarsh.db-wal"));

    // The restore swaps the files under `live` and must hand back the same object connected to the
    // restored database, since the queries below go on using it.
    ASSERT_THAT(restore_backup(live, backup.path), IsOk());
    EXPECT_EQ(query_text(live, "SELECT group_concat(name) FROM ledgers"), "Kept");
    EXPECT_EQ(query_text(live, "PRAGMA journal_mode"), "wal");
    EXPECT_THAT(live.execute("INSERT INTO ledgers (id, name, created_at, updated_at) VALUES "
                             "('n', 'New', 't', 't')"),
                IsOk());
    EXPECT_TRUE(leftovers().empty());
    // Closing and opening again shows that the restored data and the new row are in the file the
    // program opens by default, not merely visible through the connection the restore left behind.
    ASSERT_TRUE(live.close());
    QM_ASSERT_OK_AND_ASSIGN(db::Connection reopened, db::connection::open_default_connection());
    EXPECT_EQ(query_text(reopened,
                         "SELECT group_concat(name, ',') FROM (SELECT name FROM ledgers "
                         "ORDER BY name)"),
              "Kept,New");
}

// Each archive is built to get past the earlier checks and fail at one particular check, and the
// exact message tells which one refused it. One live connection serves all cases, so a refusal
// that closed or changed it would also show up in the cases that follow.
TEST_F(RestoreTest, ArchivesThatFailTheirChecksLeaveTheLiveDatabaseAlone) {
    qm::testing::seed_ledger(live, "live", "Live");
    QM_ASSERT_OK_AND_ASSIGN(BackupResult good, create_backup_at(live, "x", temp.path() / "b"));

    TempDir other_dir;
    const fs::path no_ledgers_path = other_dir.path() / "other.sqlite3";
    {
        // The block closes this connection before the file is read as bytes, so that the main file
        // holds the table by itself, without side files.
        QM_ASSERT_OK_AND_ASSIGN(db::Connection other,
                                db::Connection::open(no_ledgers_path.string()));
        ASSERT_TRUE(other.execute_batch("CREATE TABLE accounts (id TEXT)"));
    }
    const std::string no_ledgers = file_bytes(no_ledgers_path);
    std::string tampered;
    {
        auto reader = ZipReader::open(good.path);
        ASSERT_TRUE(reader.has_value());
        auto entry = reader->read_entry(database_entry, max_database_bytes);
        ASSERT_TRUE(entry.has_value());
        tampered = *entry;
        // Flips the lowest bit of the middle byte, for example 0x40 to 0x41. The size stays the
        // same, so a comparison of lengths could not notice it.
        tampered[tampered.size() / 2] ^= 0x01;
    }
    const std::string claimed = sha256_file(good.path).value();  // any other digest
    // The altered bytes are packed into a new archive, whose own zip checksums match them. Only
    // the digest in the manifest can give the change away.
    const fs::path tampered_path = archive_of(tampered, claimed);
    std::ofstream(temp.path() / "plain.txt") << "no zip";
    const fs::path no_entry = temp.path() / "no-entry.quillmarsh-backup";
    {
        std::ofstream(no_entry).close();
        auto writer = ZipWriter::open(no_entry);
        ASSERT_TRUE(writer->add_bytes(manifest_entry, manifest_text({"0.3.3", 16, "c", "x", "s"})));
        // Differs from the expected entry name in case, so a lookup that ignored case would find
        // it and go on to a different error.
        ASSERT_TRUE(writer->add_bytes("QUILLMARSH.SQLITE3", "case counts"));
        ASSERT_TRUE(writer->finish());
    }
    const fs::path huge_manifest = temp.path() / "huge-manifest.quillmarsh-backup";
    {
        std::ofstream(huge_manifest).close();
        auto writer = ZipWriter::open(huge_manifest);
        // 2 << 20 is 2,097,152 bytes. The text is all spaces and not a manifest either, but the
        // expected message is about its size, so the size has to be judged before the text is
        // parsed.
        ASSERT_TRUE(writer->add_bytes(manifest_entry, std::string(2 << 20, ' ')));
        ASSERT_TRUE(writer->add_bytes(database_entry, "x"));
        ASSERT_TRUE(writer->finish());
    }

    // The good archive with a ZIP64 end record in front of its end record, which then defers to
    // it; `far` (2^64 - 1) goes into the record's central directory offset or into the
    // locator's offset of the record.
    constexpr uint64_t far = UINT64_MAX;
    // Builds a variant of the good archive with one offset at the top of the 64-bit range. A
    // bounds check that adds a length to such an offset wraps round: 2^64 - 1 plus 56 is 55, which
    // looks as if it lay inside the file.
    auto zip64_archive = [&](const char* name, bool far_directory) {
        std::string bytes = file_bytes(good.path);
        // An end record without a comment is exactly 22 bytes long, so it starts that far from the
        // end. The signature check below confirms this before any field is read.
        const size_t end = bytes.size() - 22;  // the archive has no comment
        EXPECT_EQ(bytes.substr(end, 4), std::string("PK\x05\x06", 4));
        std::string end_record = bytes.substr(end);
        // Writes a value in little-endian order, as zip fields are stored: `number(45, 2)` gives
        // the bytes 2D 00.
        auto number = [](uint64_t value, int width) {
            std::string out;
            for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
            return out;
        };
        // The inverse of `number`: it starts at the highest byte and shifts down to the lowest, so
        // 02 00 reads as 2. The cast to unsigned keeps bytes from 0x80 up from being sign-extended
        // into the upper bits.
        auto read = [&](size_t at, int width) {
            uint64_t value = 0;
            for (int i = width - 1; i >= 0; --i) {
                value = value << 8 | static_cast<unsigned char>(end_record[at + i]);
            }
            return value;
        };
        // In the end record the total number of entries is at offset 10, the directory's size at
        // 12 and its offset at 16. They must be read before the offset is overwritten below,
        // because `read` looks at `end_record` itself.
        const uint64_t entries = read(10, 2);
        const uint64_t directory_size = read(12, 4);
        const uint64_t directory_offset = read(16, 4);
        // The record is 56 bytes long, and its size field leaves out the signature and the field
        // itself: 56 - 4 - 8 = 44. Both 45s are zip version 4.5, the first with ZIP64. The entry
        // count appears twice, for this disk and for the whole archive.
        const std::string record =
            std::string("PK\x06\x06", 4) + number(44, 8) + number(45, 2) + number(45, 2) +
            number(0, 4) + number(0, 4) + number(entries, 8) + number(entries, 8) +
            number(directory_size, 8) + number(far_directory ? far : directory_offset, 8);
        // The record is inserted where the old end record began, so `end` is its true offset. When
        // the directory offset is the broken field, the locator stays correct, so that a reader
        // gets as far as the record.
        const std::string locator = std::string("PK\x06\x07", 4) + number(0, 4) +
                                    number(far_directory ? end : far, 8) + number(1, 4);
        // An offset of all ones is the zip format's sign that the real value is in the ZIP64
        // record. Without it a reader could use the old offset and open the archive normally.
        end_record.replace(16, 4, number(0xFFFFFFFF, 4));
        // The 76 new bytes go in after the central directory, so the entries and the directory
        // keep their offsets and nothing else in the archive needs adjusting.
        bytes = bytes.substr(0, end) + record + locator + end_record;
        const fs::path path = temp.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    };

    struct Case {
        const char* name;
        std::string path;
        ErrorKind kind;
        std::string message;
    };
    // Named because the same path is both the input and part of the expected message.
    const std::string missing = (temp.path() / "nope.quillmarsh-backup").string();
    const std::vector<Case> cases = {
        {"missing file", missing, ErrorKind::NotFound, "Backup file not found: " + missing},
        {"not a zip", (temp.path() / "plain.txt").string(), ErrorKind::StorageError,
         "Invalid zip archive: Not a zip archive"},
        {"no database entry by its exact name", no_entry.string(), ErrorKind::StorageError,
         "Backup missing database file"},
        {"ZIP64 central directory at 2^64 - 1",
         zip64_archive("far-directory.quillmarsh-backup", true), ErrorKind::StorageError,
         "Invalid zip archive: the archive is damaged or incomplete"},
        {"ZIP64 end record at 2^64 - 1", zip64_archive("far-record.quillmarsh-backup", false),
         ErrorKind::StorageError, "Invalid zip archive: the archive is damaged or incomplete"},
        {"tampered entry", tampered_path.string(), ErrorKind::StorageError,
         "The backup is damaged: its contents do not match its checksum; restore another backup"},
        {"a manifest of 2 MiB", huge_manifest.string(), ErrorKind::StorageError,
         "The backup's manifest is far larger than any Quillmarsh writes, so the file is damaged "
         "or not a Quillmarsh backup; restore another backup"},
        {"random bytes", archive_of("\x01\x02 random bytes, no database").string(),
         ErrorKind::StorageError, "Backup database does not contain Quillmarsh data"},
        {"database without ledgers", archive_of(no_ledgers).string(), ErrorKind::StorageError,
         "Backup database does not contain Quillmarsh data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(restore_backup(live, c.path), IsError(c.kind, c.message));
        EXPECT_TRUE(leftovers().empty());
        EXPECT_EQ(query_text(live, "SELECT group_concat(name) FROM ledgers"), "Live");
    }
}

// The source database stops at schema 9 and has no ledgers. Restoring it shows that an old schema
// is brought up to date, and that the test for Quillmarsh data asks for the ledger table, not for
// rows in it.
TEST_F(RestoreTest, OlderSchemaIsMigratedAndAnEmptyLedgerTableIsEnough) {
    const fs::path old_file = temp.path() / "old.sqlite3";
    fs::path archive;
    {
        QM_ASSERT_OK_AND_ASSIGN(db::Connection old, db::connection::open_connection(old_file));
        ASSERT_TRUE(db::migrations::run_up_to(old, 9));
        QM_ASSERT_OK_AND_ASSIGN(BackupResult made, create_backup_at(old, "Old", temp.path() / "b"));
        archive = made.path;
    }
    QM_ASSERT_OK_AND_ASSIGN(BackupManifest manifest, read_manifest_from_zip(archive));
    // The manifest must record the version of the database that was backed up, not the newest one
    // the program knows.
    EXPECT_EQ(manifest.schema_version, 9);

    ASSERT_THAT(restore_backup(live, archive.string()), IsOk());
    EXPECT_EQ(query_int(live, "SELECT MAX(version) FROM schema_migrations"),
              db::migrations::current_version);
    EXPECT_EQ(query_int(live, "SELECT COUNT(*) FROM ledgers"), 0);
}

TEST_F(RestoreTest, LateFailuresPutTheOldDatabaseBackWithEveryCommittedRow) {
    // Ends the messages of the failures that come once the live file has been moved. The
    // `MoveAside` case lacks it.
    const std::string nothing_restored =
        "Nothing was restored: Quillmarsh goes on with the data it had before.";
    struct Case {
        RestoreStep step;
        std::string message;
    };
    const std::vector<Case> cases = {
        {RestoreStep::MoveAside, "Failed to move current database aside: Input/output error"},
        {RestoreStep::RemoveCompanions, "Failed to remove " +
                                            (data / "quillmarsh.db-wal").string() +
                                            ": Input/output error. " + nothing_restored},
        {RestoreStep::MoveIn,
         "Failed to replace database: Input/output error. " + nothing_restored},
        {RestoreStep::Reopen,
         "Failed to reopen restored database: Storage error: disk I/O error. " + nothing_restored},
    };
    qm::testing::seed_ledger(live, "l", "Live");
    qm::testing::seed_account(live, "l", "a", "Cash");
    // Taken before any transaction exists. If a failed restore left the backup's data live, the
    // count below would be 0 instead of `rows`.
    QM_ASSERT_OK_AND_ASSIGN(BackupResult backup, create_backup_at(live, "x", temp.path() / "b"));
    // Runs on across the cases, keeping the row ids unique and the expected count exact. Each case
    // adds five rows before the restore and one after it: the first checks 5, the second 11, and
    // the file ends with 24.
    int64_t rows = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Committed after the backup and still only in the log when the restore starts.
        ASSERT_TRUE(live.execute_batch("PRAGMA wal_autocheckpoint = 0"));
        for (int i = 0; i < 5; ++i, ++rows) {
            ASSERT_TRUE(live.execute(
                "INSERT INTO transactions (id, ledger_id, account_id, date, created_at, "
                "updated_at) VALUES (?1, 'l', 'a', '2024-01-01', 't', 't')",
                fmt::format("row-{}", rows)));
        }
        {
            // The fault lasts only for this block, so the checks and the insert that follow run
            // without it.
            ScopedRestoreFault fault(c.step);
            EXPECT_THAT(restore_backup(live, backup.path),
                        IsError(ErrorKind::StorageError, c.message));
        }
        EXPECT_EQ(query_int(live, "SELECT COUNT(*) FROM transactions"), rows);
        EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
        // An in-memory database would answer "memory" here, so this rules out a recovery that
        // leaves `live` on a substitute without a file.
        EXPECT_EQ(query_text(live, "PRAGMA journal_mode"), "wal") << "a file connection is live";
        ASSERT_THAT(live.execute("INSERT INTO transactions (id, ledger_id, account_id, date, "
                                 "created_at, updated_at) VALUES (?1, 'l', 'a', '2024-01-02', "
                                 "'t', 't')",
                                 fmt::format("row-{}", rows++)),
                    IsOk());
    }
    // The final count goes through a fresh connection, which shows that the rows from all the
    // cases, including those written after each recovery, are in the file on disk.
    ASSERT_TRUE(live.close());
    QM_ASSERT_OK_AND_ASSIGN(db::Connection reopened, db::connection::open_default_connection());
    EXPECT_EQ(query_int(reopened, "SELECT COUNT(*) FROM transactions"), rows);
    EXPECT_EQ(query_text(reopened, "PRAGMA integrity_check"), "ok");
}

TEST_F(RestoreTest, ConnectionThatWillNotCloseStopsTheRestoreBeforeAnyFileMoves) {
    qm::testing::seed_ledger(live, "l", "Live");
    QM_ASSERT_OK_AND_ASSIGN(BackupResult backup, create_backup_at(live, "x", temp.path() / "b"));
    qm::testing::seed_ledger(live, "m", "Later");
    {
        // SQLite refuses to close a connection that still has an unfinalized statement. The block
        // finalizes this one at its end, so the same connection can be closed, and the restore
        // succeeds, further down.
        QM_ASSERT_OK_AND_ASSIGN(db::Statement held, live.prepare("SELECT 1"));
        EXPECT_THAT(restore_backup(live, backup.path),
                    IsError(ErrorKind::StorageError,
                            "Failed to close database: unable to close due to unfinalized "
                            "statements or unfinished backups"));
    }
    // The ledger added after the backup is still there, so `live` remained usable on its own data.
    // The successful restore below brings the count down to 1.
    EXPECT_EQ(query_int(live, "SELECT COUNT(*) FROM ledgers"), 2);
    EXPECT_TRUE(leftovers().empty());
    ASSERT_THAT(restore_backup(live, backup.path), IsOk());
    EXPECT_EQ(query_int(live, "SELECT COUNT(*) FROM ledgers"), 1);
}

TEST_F(RestoreTest, AStartSweepsWhatAKilledRestoreOrBackupLeftAtOnce) {
    // A folder with a file two levels down, so the sweep has to remove whole trees and not just
    // files and empty folders.
    fs::create_directories(data / "_tmp_backup_a" / "inner");
    std::ofstream(data / "_tmp_backup_a" / "inner" / "quillmarsh.sqlite3") << "copy";
    fs::create_directories(data / "_tmp_init_b");
    // What an earlier build left beside the live file: a staged copy, and a previous file that
    // is a second name of the live file.
    std::ofstream(data / "_tmp_restore_b.sqlite3") << "staged";
    // A hard link gives the live file a second name. Removing that name loses no data, so the
    // sweep may delete it, and no kept copy is expected from it.
    ASSERT_EQ(::link((data / "quillmarsh.db").c_str(), (data / "_tmp_restore_b.previous").c_str()),
              0);
    // Contains the scratch prefix in the middle of its name, so it survives only if the sweep
    // matches from the start.
    std::ofstream(data / "notes_tmp_backup_c") << "not ours";

    remove_stale_scratch(data);
    EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
    EXPECT_TRUE(fs::exists(data / "notes_tmp_backup_c"));
    EXPECT_TRUE(kept_copies(data).empty());
    EXPECT_EQ(query_int(live, "SELECT COUNT(*) FROM ledgers"), 0);
    // A data folder that does not exist must be accepted quietly; an exception here would fail the
    // test.
    remove_stale_scratch(data / "missing");

    // An earlier build's previous file that is not the live one was all that was left of a
    // database: it is kept, not swept.
    std::ofstream(data / "_tmp_restore_d.previous") << "the only copy";
    remove_stale_scratch(data);
    // One kept copy and no leftovers together mean that the file no longer has its `_tmp_` name,
    // so later sweeps have no reason to touch it.
    ASSERT_EQ(kept_copies(data).size(), 1U);
    EXPECT_EQ(qm::testing::read_file(kept_copies(data).front()), "the only copy");
    EXPECT_TRUE(leftovers().empty());
}

// The recovery of a restore that cannot put the earlier database back keeps it beside the live
// file under a name of its own, which neither the program's sweep nor qm-harness's touches, and
// both say where it is.
TEST_F(RestoreTest, TheCopyARecoveryKeepsOutlivesEverySweep) {
    qm::testing::seed_ledger(live, "l", "Before");
    QM_ASSERT_OK_AND_ASSIGN(BackupResult backup, create_backup_at(live, "x", temp.path() / "b"));
    qm::testing::seed_ledger(live, "m", "Only here");
    {
        // Two faults are needed: the first makes the restore fail after the files have been
        // swapped, the second makes the recovery fail as well. With the first alone the old
        // database would simply go back.
        ScopedRestoreFault faults({RestoreStep::Reopen, RestoreStep::PutBack});
        auto restored = restore_backup(live, backup.path);
        ASSERT_FALSE(restored.has_value());
        const std::vector<fs::path> kept = kept_copies(data);
        ASSERT_EQ(kept.size(), 1U);
        // The reply says which data is live and where the earlier data went.
        EXPECT_EQ(restored.error().message,
                  fmt::format("Failed to reopen restored database: Storage error: disk I/O error. "
                              "Quillmarsh now uses the backup's data, in {0}. Quillmarsh kept the "
                              "data it had before the restore in {1}; to use it again, quit "
                              "Quillmarsh and rename it to {0}.",
                              (data / "quillmarsh.db").string(), kept.front().string()));
    }
    // The backup's data is live here, without the ledger added later. That ledger now exists only
    // in the kept copy.
    EXPECT_EQ(query_text(live, "SELECT group_concat(name, ', ') FROM ledgers"), "Before");
    EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
    // Recorded before the sweeps and compared afterwards as full paths, so a copy that was renamed
    // would fail the test just like one that was deleted.
    const std::vector<fs::path> kept = kept_copies(data);
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_TRUE(kept.front().filename().string().starts_with("quillmarsh.db.kept-"));

    remove_stale_scratch(data);
    const fs::path script = temp.path() / "script.jsonl";
    std::ofstream(script) << "{\"cmd\":\"app_get_info\",\"args\":{}}\n";
    std::string notice;
    // The harness runs on the same data folder, so its own sweep meets the kept copy. One command
    // in the script gives one reply.
    EXPECT_EQ(qm::testing::run_harness(data, script, std::chrono::hours(1), &notice).size(), 1U);
    EXPECT_EQ(kept_copies(data), kept);
    EXPECT_THAT(notice, ::testing::HasSubstr(kept.front().string()));
    EXPECT_EQ(kept_copies_notice(data).value_or(""),
              fmt::format("A restore could not put the earlier database back, so Quillmarsh kept "
                          "it: {}. To use it again, quit Quillmarsh and rename it to {}; to let "
                          "it go, delete it.",
                          kept.front().string(), (data / "quillmarsh.db").string()));

    // Opening the kept file directly shows that it is a complete database under its new name,
    // including the ledger committed after the backup.
    QM_ASSERT_OK_AND_ASSIGN(db::Connection copy, db::Connection::open(kept.front().string()));
    EXPECT_EQ(query_text(copy,
                         "SELECT group_concat(name, ', ') FROM (SELECT name FROM ledgers "
                         "ORDER BY name)"),
              "Before, Only here");
}

// An archive that an earlier build wrote (its database copied with VACUUM INTO and compressed
// by libzip) restores with this one: a ledger with an account opened at 2,500.00 and twelve
// purchases of 10.37, 10.74, … 14.44.
TEST_F(RestoreTest, AnArchiveWrittenByAnEarlierBuildRestores) {
    // The fixture is copied into the data folder, so the restore works on the copy and not on the
    // file in the source tree.
    const fs::path archive = data / "backups" / "earlier.quillmarsh-backup";
    fs::create_directories(archive.parent_path());
    fs::copy_file(fs::path(QM_TESTS_SOURCE_DIR) / "domain/app/backup/fixtures" /
                      "written-by-0.3.3.quillmarsh-backup",
                  archive);
    ASSERT_THAT(restore_backup(live, archive.string()), IsOk());
    EXPECT_EQ(query_text(live, "SELECT name FROM ledgers"), "Fixture Budget");
    EXPECT_EQ(query_int(live, "SELECT COUNT(*) FROM transactions WHERE payee LIKE 'Grocer %'"), 12);
    // The newest transaction carries the balance after all twelve purchases. In minor units they
    // add up to 12 × (1037 + 1444) / 2 = 14886, so the expected balance is 235114, or 2,351.14.
    EXPECT_EQ(query_int(live,
                        "SELECT running_balance_minor FROM transactions ORDER BY date DESC, "
                        "created_at DESC LIMIT 1"),
              250000 - 14886);
}

}  // namespace
}  // namespace qm::domain::app::backup
