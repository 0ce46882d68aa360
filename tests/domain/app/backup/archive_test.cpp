/*
 * Tests the backup path from a live database to an archive on disk, and back to the list of
 * backups. Archives are made with create_backup_at and then examined with the unzip, sqlite3 and
 * sha256sum tools, so the format is not judged solely by the code that wrote it. Other tests cover
 * the choice between reading the database in place and copying it, the sweep of leftovers, the
 * text formats and the manifest reader. Hand-made archives from write_zip supply the damaged and
 * incomplete cases.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <regex>

#include "db/connection.h"
#include "db/migrations.h"
#include "domain/app/backup/backup.h"
#include "domain/app/backup/database_image.h"
#include "domain/app/backup/zip_archive.h"
#include "support/matchers.h"
#include "support/seed.h"
#include "support/shell.h"
#include "support/test_db.h"

namespace qm::domain::app::backup {
namespace {

namespace fs = std::filesystem;
using qm::testing::IsError;
using qm::testing::shell_output;
using qm::testing::shell_quote;
using qm::testing::TempDir;
using ::testing::MatchesRegex;

// A final line feed adds no empty last line, so the result's size is the number of lines the tool
// printed.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// An archive holding exactly `entries` (name, content), in order.
void write_zip(const fs::path& path,
               const std::vector<std::pair<std::string, std::string>>& entries) {
    // Puts an empty file at the path first, so the writer opens a file that already exists.
    std::ofstream(path).close();
    auto writer = ZipWriter::open(path);
    ASSERT_TRUE(writer.has_value()) << writer.error();
    for (const auto& [name, content] : entries) ASSERT_TRUE(writer->add_bytes(name, content));
    ASSERT_TRUE(writer->finish());
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted before a test compares
    // them.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(BackupArchive, ReadFromTheOutsideWithUnzipAndSqlite) {
    TempDir temp;
    db::Connection db = qm::testing::fresh_db();
    qm::testing::seed_ledger(db, "l1", "Home");
    qm::testing::seed_ledger(db, "l2", "Holiday");
    const fs::path folder = temp.path() / "backups";

    QM_ASSERT_OK_AND_ASSIGN(BackupResult result, create_backup_at(db, "Home", folder));
    const fs::path archive = result.path;
    EXPECT_EQ(archive.parent_path(), folder);
    // The digits are the date (20 plus six more) and then hours, minutes, seconds and milliseconds
    // as nine digits in one run.
    EXPECT_THAT(archive.filename().string(),
                MatchesRegex(R"(quillmarsh_20[0-9]{6}_[0-9]{9}\.quillmarsh-backup)"));
    EXPECT_EQ(result.size_bytes, fs::file_size(archive));
    // A backup contains the whole ledger data, so no permission bits beyond the owner's read and
    // write may be set.
    EXPECT_EQ(fs::status(archive).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{archive.filename().string()})
        << "the working folder is removed";

    // Listing: mode, method (Deflate, normal level), the fixed 1980 time, names in order.
    auto listing = lines_of(shell_output("unzip -Z " + shell_quote(archive)));
    // The listing has two heading lines, one line for each of the two entries and a closing total,
    // so the entries are at index 2 and 3.
    ASSERT_EQ(listing.size(), 5u) << shell_output("unzip -Z " + shell_quote(archive));
    // The tool's version and size columns, its guess at text or binary and the presence of an
    // extra field are left open; mode, method and time must match exactly.
    const std::regex entry(R"(-rw-r--r-- +[0-9.]+ unx +[0-9]+ [tb][x-] defN 80-Jan-01 00:00 (.*))");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(listing[2], match, entry)) << listing[2];
    EXPECT_EQ(match[1], "manifest.json");
    ASSERT_TRUE(std::regex_match(listing[3], match, entry)) << listing[3];
    EXPECT_EQ(match[1], "quillmarsh.sqlite3");

    // The manifest's bytes are exactly its pretty form, with no final line feed.
    const std::string manifest =
        shell_output("unzip -p " + shell_quote(archive) + " manifest.json");
    // created_at and checksum differ from run to run, so they are read back from the manifest and
    // put into the expected text; their own values are checked separately.
    QM_ASSERT_OK_AND_ASSIGN(BackupManifest read, parse_manifest(manifest));
    // The fraction of a second is absent or has 3, 6 or 9 digits, and the offset is written as
    // +00:00 rather than Z.
    EXPECT_THAT(
        read.created_at,
        MatchesRegex(
            R"(20[0-9]{2}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{3}|\.[0-9]{6}|\.[0-9]{9})?\+00:00)"));
    EXPECT_EQ(manifest,
              fmt::format("{{\n  \"app_version\": \"0.3.3\",\n  \"schema_version\": {},\n"
                          "  \"created_at\": \"{}\",\n  \"ledger_name\": \"Home\",\n"
                          "  \"checksum\": \"{}\"\n}}",
                          db::migrations::current_version, read.created_at, read.checksum));

    // The checksum is the SHA-256 of the database entry, which is the whole database.
    const fs::path copy = temp.path() / "copy.sqlite3";
    shell_output("unzip -p " + shell_quote(archive) + " quillmarsh.sqlite3 > " + shell_quote(copy));
    // Reading from standard input makes sha256sum print "-" in place of a file name, so the
    // expected line does not depend on the temporary path.
    EXPECT_EQ(shell_output("sha256sum < " + shell_quote(copy)), read.checksum + "  -\n");
    // The backup was asked for under the name Home, yet Holiday is there as well: the ledger name
    // labels the archive and does not filter its contents.
    EXPECT_EQ(
        shell_output("sqlite3 " + shell_quote(copy) + " 'SELECT name FROM ledgers ORDER BY name'"),
        "Holiday\nHome\n");
}

// The database entry holds the committed rows still only in the log, both where the file is
// read in place (the log is emptied first) and where another process's reader keeps the log
// and the database is copied with VACUUM INTO; either way it is a plain rollback-journal
// database that the sqlite3 shell checks whole, and its checksum is the manifest's.
TEST(BackupArchive, DatabaseEntryHoldsRowsStillOnlyInTheLog) {
    for (const bool other_reader : {false, true}) {
        SCOPED_TRACE(other_reader ? "another reader keeps the log" : "read in place");
        TempDir temp;
        const fs::path file = temp.path() / "live.db";
        const fs::path log = temp.path() / "live.db-wal";
        QM_ASSERT_OK_AND_ASSIGN(db::Connection db, db::connection::open_connection(file));
        ASSERT_TRUE(db::migrations::run_all(db));
        // Truncating empties the log, and an autocheckpoint of 0 stops SQLite from moving later
        // commits into the main file by itself. The ledger seeded next therefore stays in the log,
        // which the size check confirms.
        ASSERT_TRUE(
            db.execute_batch("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA wal_autocheckpoint = 0"));
        qm::testing::seed_ledger(db, "l1", "Only in the log");
        ASSERT_GT(fs::file_size(log), 0u);
        QM_ASSERT_OK_AND_ASSIGN(db::Connection reader, db::Connection::open(file.string()));
        if (other_reader) {
            // BEGIN alone takes no snapshot in SQLite; the SELECT does, and the open transaction
            // then holds it. Without the SELECT this connection would not hold the log back.
            ASSERT_TRUE(reader.execute_batch("BEGIN; SELECT count(*) FROM ledgers;"));
        }

        QM_ASSERT_OK_AND_ASSIGN(BackupResult result, create_backup_at(db, "x", temp.path() / "b"));
        const std::string archive = shell_quote(result.path);
        EXPECT_THAT(shell_output("unzip -tq " + archive), ::testing::HasSubstr("No errors"));
        const fs::path copy = temp.path() / "copy.sqlite3";
        shell_output("unzip -p " + archive + " quillmarsh.sqlite3 > " + shell_quote(copy));
        // The live file is in WAL mode, which SQLite records in the file header. The answer
        // "delete" shows that the entry does not carry that mark, so it opens without a log beside
        // it.
        EXPECT_EQ(shell_output("sqlite3 " + shell_quote(copy) +
                               " 'PRAGMA integrity_check; PRAGMA journal_mode; "
                               "SELECT name FROM ledgers'"),
                  "ok\ndelete\nOnly in the log\n");
        QM_ASSERT_OK_AND_ASSIGN(BackupManifest manifest,
                                read_manifest_from_zip(fs::path(result.path)));
        // Hashes the extracted bytes, so a checksum taken from the live file instead of the stored
        // image would fail here if the two differed.
        QM_ASSERT_OK_AND_ASSIGN(std::string checksum, sha256_file(copy));
        EXPECT_EQ(manifest.checksum, checksum);
        if (other_reader) {
            ASSERT_TRUE(reader.execute_batch("COMMIT"));
        }
    }
}

// The image is read in place (one pass that compresses, hashes and sums it) whenever the log
// can be emptied into the file; only a reader of another connection that holds the log back
// sends the backup down the slower copy.
TEST(BackupArchive, TheDatabaseIsReadInPlaceUnlessAnotherReaderHoldsTheLog) {
    for (const bool other_reader : {false, true}) {
        SCOPED_TRACE(other_reader ? "another reader keeps the log" : "nothing holds the log");
        TempDir temp;
        const fs::path file = temp.path() / "live.db";
        QM_ASSERT_OK_AND_ASSIGN(db::Connection db, db::connection::open_connection(file));
        ASSERT_TRUE(db::migrations::run_all(db));
        ASSERT_TRUE(
            db.execute_batch("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA wal_autocheckpoint = 0"));
        QM_ASSERT_OK_AND_ASSIGN(db::Connection reader, db::Connection::open(file.string()));
        if (other_reader) {
            ASSERT_TRUE(reader.execute_batch("BEGIN; SELECT count(*) FROM ledgers;"));
        }
        // Seeded after the reader's snapshot has begun, so the new pages cannot be moved into the
        // main file while that reader may still need the old ones.
        qm::testing::seed_ledger(db, "l1", "Only in the log");

        QM_ASSERT_OK_AND_ASSIGN(std::optional<DeflatedDatabase> image, deflate_database(db));
        // A log that is held back is an ordinary outcome: the call succeeds with an empty
        // optional, which tells the caller to take the copy instead. An error result would fail
        // the assertion above.
        EXPECT_EQ(image.has_value(), !other_reader);
        if (image) {
            // A database file consists of whole pages, so its size must divide evenly by the
            // 4096-byte page size expected here.
            EXPECT_EQ(image->size % 4096, 0u);
            EXPECT_GT(image->compressed_size, 0u);
        }
        if (other_reader) {
            ASSERT_TRUE(reader.execute_batch("COMMIT"));
        }
    }
}

TEST(BackupArchive, DestinationThatIsAFileFailsBeforeAnythingIsWritten) {
    TempDir temp;
    std::ofstream(temp.path() / "taken") << "x";
    db::Connection db = qm::testing::fresh_db();
    // The path exists but is a regular file, so the failure comes from preparing the folder and
    // carries the system's own reason.
    EXPECT_THAT(create_backup_at(db, "x", temp.path() / "taken"),
                IsError(ErrorKind::StorageError, "Failed to create backup dir: Not a directory"));
}

TEST(BackupArchive, AFailedBackupLeavesNothingBehind) {
    TempDir temp;
    db::Connection db = qm::testing::fresh_db();
    // VACUUM cannot run inside a transaction, so an open one makes the copy fail after the
    // destination folder has been created.
    ASSERT_TRUE(db.execute_batch("BEGIN"));
    EXPECT_THAT(create_backup_at(db, "x", temp.path() / "b"),
                IsError(ErrorKind::StorageError,
                        "VACUUM INTO failed: cannot VACUUM from within a transaction"));
    // Iterating a missing folder would throw, so this also shows that the destination itself
    // remains, but with no archive or working folder in it.
    EXPECT_EQ(names_in(temp.path() / "b"), std::vector<std::string>{});
}

TEST(BackupSweep, RemovesWhatAKilledBackupLeftButNeverAWholeArchive) {
    TempDir temp;
    const fs::path folder = temp.path();
    db::Connection db = qm::testing::fresh_db();
    // A genuine archive in the swept folder, with a name in the same form as the leftovers below;
    // its readable manifest is what sets it apart.
    QM_ASSERT_OK_AND_ASSIGN(BackupResult whole, create_backup_at(db, "Kept", folder));
    // Renamed by its owner, and so no longer in the form the program writes: kept either way.
    std::ofstream(folder / "mine.quillmarsh-backup") << "not a zip";

    struct Case {
        const char* name;
        std::string file;
        std::string content;  // written as the file; "<zip>" is an archive without manifest
        bool removed;
    };
    // A finished name alone does not condemn a file: its content must also fail to give a
    // manifest. The temporary row ends in a dot and six characters, while the kept rows have a
    // different suffix, five characters, or a letter among the date digits. The kept ones are
    // empty files, so it is the name that protects them.
    const std::vector<Case> cases = {
        {"working folder", "_tmp_backup_9f1c", "", true},
        {"libzip temporary", "quillmarsh_20260101_000000000.quillmarsh-backup.a1B2c3", "PK", true},
        {"empty archive", "quillmarsh_20260101_000000001.quillmarsh-backup", "", true},
        {"no zip data", "quillmarsh_20260101_000000002.quillmarsh-backup", "PK\x03\x04", true},
        {"zip without manifest", "quillmarsh_20260101_000000003.quillmarsh-backup", "<zip>", true},
        {"manifest that does not read", "quillmarsh_20260101_000000004.quillmarsh-backup",
         "<bad manifest>", true},
        {"a name of the user's", "notes.quillmarsh-backup.txt", "", false},
        {"five characters after the extension", "a.quillmarsh-backup.abcde", "", false},
        {"no digits in the time", "quillmarsh_2026010a_000000000.quillmarsh-backup", "", false},
    };
    for (const Case& c : cases) {
        const fs::path path = folder / c.file;
        if (c.file.starts_with("_tmp_backup_")) {
            fs::create_directory(path);
            // Putting a file inside makes the sweep remove a folder with contents, as a killed
            // backup would leave it.
            std::ofstream(path / "quillmarsh.sqlite3") << "copy";
        } else if (c.content == "<zip>") {
            write_zip(path, {{"quillmarsh.sqlite3", "db"}});
        } else if (c.content == "<bad manifest>") {
            // This is valid JSON in a valid zip, but app_version is a number and the other keys
            // are absent, so reading the manifest fails.
            write_zip(path, {{"manifest.json", "{\"app_version\":1}"}});
        } else {
            std::ofstream(path) << c.content;
        }
    }
    // A folder stays even though its name has the exact form of an archive written by the program.
    fs::create_directory(folder / "quillmarsh_20260101_000000005.quillmarsh-backup");
    // Held by a backup still under way, however old it looks: only its holder removes it.
    QM_ASSERT_OK_AND_ASSIGN(WorkFolder held, tempdir_in(folder));
    std::ofstream(held / "quillmarsh.sqlite3") << "copy";

    remove_stale_scratch(folder);
    for (const Case& c : cases) EXPECT_EQ(!fs::exists(folder / c.file), c.removed) << c.name;
    // The working folder in the table is removed while this one stays with its contents, because
    // `held` is still in scope.
    EXPECT_TRUE(fs::exists(held / "quillmarsh.sqlite3"));
    EXPECT_TRUE(fs::exists(whole.path));
    EXPECT_TRUE(fs::exists(folder / "mine.quillmarsh-backup"));
    EXPECT_TRUE(fs::is_directory(folder / "quillmarsh_20260101_000000005.quillmarsh-backup"));
    QM_ASSERT_OK_AND_ASSIGN(auto list, list_backups_in(folder));
    // The foreign file and the folder kept by the sweep are skipped by the listing, which leaves
    // the one genuine backup.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].ledger_name, "Kept");
}

TEST(BackupTexts, TimesNamesManifestAndChecksums) {
    using namespace std::chrono;
    const sys_days day = 2026y / March / 14;
    const auto base = day + 9h + 30min + 15s;
    struct Case {
        system_clock::time_point moment;
        const char* rfc3339;
        const char* file_name;
    };
    // The time shows the shortest of 0, 3, 6 or 9 fraction digits that loses nothing, while the
    // file name cuts to milliseconds. For 42318 microseconds that gives .042318 in the time and
    // 042 in the name; one nanosecond gives nine digits and 000. The last case needs a
    // system_clock that counts nanoseconds, since a coarser one would not accept the value.
    for (const Case& c : {
             Case{base, "2026-03-14T09:30:15+00:00",
                  "quillmarsh_20260314_093015000.quillmarsh-backup"},
             Case{base + 42ms, "2026-03-14T09:30:15.042+00:00",
                  "quillmarsh_20260314_093015042.quillmarsh-backup"},
             Case{base + 42318us, "2026-03-14T09:30:15.042318+00:00",
                  "quillmarsh_20260314_093015042.quillmarsh-backup"},
             Case{base + 1ns, "2026-03-14T09:30:15.000000001+00:00",
                  "quillmarsh_20260314_093015000.quillmarsh-backup"},
         }) {
        SCOPED_TRACE(c.rfc3339);
        EXPECT_EQ(rfc3339_utc(c.moment), c.rfc3339);
        EXPECT_EQ(backup_file_name(c.moment), c.file_name);
    }

    // Strings escaped by the JSON rules, characters outside ASCII kept as UTF-8.
    EXPECT_EQ(
        manifest_text({.app_version = "0.3.3",
                       .schema_version = -1,
                       .created_at = "t",
                       .ledger_name = "Caf\xc3\xa9 \"A\"\\\n",
                       .checksum = ""}),
        "{\n  \"app_version\": \"0.3.3\",\n  \"schema_version\": -1,\n  \"created_at\": "
        "\"t\",\n  \"ledger_name\": \"Caf\xc3\xa9 \\\"A\\\"\\\\\\n\",\n  \"checksum\": \"\"\n}");

    TempDir temp;
    std::ofstream(temp.path() / "empty").close();
    std::ofstream(temp.path() / "abc") << "abc";
    // The digests for empty input and for "abc" are the well-known SHA-256 test values, so the
    // function is checked against the standard and not against itself.
    EXPECT_EQ(sha256_file(temp.path() / "empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_file(temp.path() / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_THAT(sha256_file(temp.path() / "missing"),
                IsError(ErrorKind::StorageError,
                        "Failed to open file for checksum: No such file or directory"));
}

TEST(BackupManifestReading, KeysAreRequiredOnceAndMatchedByName) {
    const std::string full =
        R"({"app_version":"0.3.3","schema_version":16,"created_at":"c","ledger_name":"n","checksum":"s"})";
    const BackupManifest expected{"0.3.3", 16, "c", "n", "s"};
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> error;  // none: reads as `expected`
    };
    // The array form assigns values by position, in the order of BackupManifest's fields. When
    // several keys are missing, the first in that order is named, whatever the order in the text:
    // the object with just checksum and ledger_name reports app_version. A repeated key is refused
    // instead of letting one value win, and 16.5 is refused instead of being cut to 16.
    const std::vector<Case> cases = {
        {"object", full, std::nullopt},
        {"array of the five values", R"(["0.3.3",16,"c","n","s"])", std::nullopt},
        {"other keys ignored, order free",
         R"({"checksum":"s","extra":[1],"ledger_name":"n","created_at":"c","schema_version":16,"app_version":"0.3.3"})",
         std::nullopt},
        {"first missing key in field order", R"({"checksum":"s","ledger_name":"n"})",
         "missing field `app_version`"},
        {"missing checksum",
         R"({"app_version":"0.3.3","schema_version":16,"created_at":"c","ledger_name":"n"})",
         "missing field `checksum`"},
        {"repeated key",
         R"({"app_version":"0.3.3","app_version":"1","schema_version":16,"created_at":"c","ledger_name":"n","checksum":"s"})",
         "duplicate field `app_version`"},
        {"fraction in schema_version",
         R"({"app_version":"0.3.3","schema_version":16.5,"created_at":"c","ledger_name":"n","checksum":"s"})",
         "invalid type: floating point `16.5`, expected i64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = parse_manifest(c.text);
        if (!c.error) {
            EXPECT_EQ(read, expected);
        } else {
            EXPECT_THAT(read,
                        IsError(ErrorKind::StorageError, "Invalid manifest JSON: " + *c.error));
        }
    }
    auto trailing = parse_manifest(full + " x");
    ASSERT_FALSE(trailing.has_value());
    // Text after a complete object is an error too; just the prefix is compared, so the parser's
    // own wording may vary.
    EXPECT_THAT(trailing.error().message, ::testing::StartsWith("Invalid manifest JSON: "));
}

TEST(BackupList, KeepsOnlyReadableBackupsNewestFirstAndStable) {
    TempDir temp;
    const fs::path folder = temp.path();
    // The name and time are what the listing shows and sorts by, so they vary; the other values
    // are the same in each manifest.
    auto manifest = [](const char* created_at, const char* name) {
        return manifest_text({"0.3.3", 16, created_at, name, "s"});
    };
    auto backup = [&](const std::string& file, const char* created_at, const char* name) {
        write_zip(folder / file,
                  {{"manifest.json", manifest(created_at, name)}, {"quillmarsh.sqlite3", "db"}});
    };
    // The older backup is written first, so returning the files in the order of their creation
    // would not satisfy the test.
    backup("old.quillmarsh-backup", "2026-01-01T00:00:00+00:00", "old");
    backup("new.quillmarsh-backup", "2026-02-01T00:00:00+00:00", "new");
    backup("tie1.quillmarsh-backup", "2026-01-15T00:00:00+00:00", "tie1");
    backup("tie2.quillmarsh-backup", "2026-01-15T00:00:00+00:00", "tie2");
    // Never listed, and no error for them.
    backup("upper.QUILLMARSH-BACKUP", "2026-03-01T00:00:00+00:00", "upper");
    backup("other.zip", "2026-03-01T00:00:00+00:00", "zip");
    // The whole name equals the extension without its dot, so it does not count as having that
    // extension.
    backup("quillmarsh-backup", "2026-03-01T00:00:00+00:00", "no extension");
    std::ofstream(folder / "bytes.quillmarsh-backup") << "not a zip at all";
    write_zip(folder / "nomanifest.quillmarsh-backup", {{"quillmarsh.sqlite3", "db"}});
    // Removes one key at a time, so each is shown to be required by itself. These manifests are
    // dated March, later than the valid ones, and would come first if they were listed.
    for (const char* key :
         {"app_version", "schema_version", "created_at", "ledger_name", "checksum"}) {
        nlohmann::json partial = nlohmann::json::parse(manifest("2026-03-01T00:00:00+00:00", "x"));
        partial.erase(key);
        write_zip(folder / fmt::format("without_{}.quillmarsh-backup", key),
                  {{"manifest.json", partial.dump()}});
    }
    fs::create_directory(folder / "dir.quillmarsh-backup");

    // Equal created_at keep the order in which the folder lists them.
    std::vector<std::string> tie_order;
    // The order of the two ties depends on the file system, so it is observed here and then
    // expected of the listing. A sort that is not stable could swap them.
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("tie")) tie_order.push_back(name.substr(0, 4));
    }
    ASSERT_EQ(tie_order.size(), 2u);

    // Stands in for the size lookup and reports no size for one file, a failure that is hard to
    // produce with a real one.
    auto size_of = [&](const fs::path& path) -> std::optional<uint64_t> {
        if (path.filename() == "old.quillmarsh-backup") return std::nullopt;
        return fs::file_size(path);
    };
    QM_ASSERT_OK_AND_ASSIGN(auto list, list_backups_in(folder, size_of));
    std::vector<std::string> names;
    for (const BackupInfo& info : list) names.push_back(info.ledger_name);
    EXPECT_EQ(names, (std::vector<std::string>{"new", tie_order[0], tie_order[1], "old"}));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], (BackupInfo{(folder / "new.quillmarsh-backup").string(), "new",
                                   "2026-02-01T00:00:00+00:00", "0.3.3",
                                   fs::file_size(folder / "new.quillmarsh-backup")}));
    // An unknown size does not drop the backup from the list; it appears with size 0, and the JSON
    // below shows a plain 0 rather than null.
    EXPECT_EQ(list[3].size_bytes, 0u) << "a size that cannot be read";
    EXPECT_EQ(
        json::to_json_text(list[3]),
        fmt::format(
            R"({{"path":"{}","ledger_name":"old","created_at":"2026-01-01T00:00:00+00:00","app_version":"0.3.3","size_bytes":0}})",
            (folder / "old.quillmarsh-backup").string()));

    // Damaged files are passed over silently, but a folder that cannot be read is an error, so the
    // caller can tell it from a folder without backups.
    EXPECT_THAT(
        list_backups_in(folder / "missing"),
        IsError(ErrorKind::StorageError, "Failed to read backups dir: No such file or directory"));
}

}  // namespace
}  // namespace qm::domain::app::backup
