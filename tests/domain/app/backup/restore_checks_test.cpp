// Restores of backups that were damaged or crafted: each is refused with its sentence and leaves
// the live file as it was, or (figures that disagree with the rows) comes back with the figures
// its rows define. The archives are written by the program's own writer and re-packed with a
// correct checksum, so only the content checks can refuse them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>

#include "db/connection.h"
#include "db/migrations.h"
#include "db/month_sums.h"
#include "domain/app/backup/backup.h"
#include "domain/app/backup/stored_values.h"
#include "domain/app/backup/zip_archive.h"
#include "domain/budgets/budgets.h"
#include "domain/imports/ynab/write_out.h"
#include "domain/ledgers/ledgers.h"
#include "domain/ledgers/sample_data.h"
#include "domain/transactions/running_balances.h"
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

// Builds a small ledger, backs it up, and restores edited copies of that backup over a live
// database, checking both the refusal sentences and the state left behind. SetUp keeps the good
// archive, its raw SQLite bytes and the figures they hold; a case then edits the bytes through
// altered or altered_sql, wraps them with repacked, or changes archive headers with patched. A
// refusal must leave live_bytes equal to a snapshot taken earlier and leave no temporary file,
// while an accepted restore must give back the figures taken in SetUp. The scope class here
// shortens the restore's time limit for one block. A test outside the fixture compares the list of
// column rules with the schema of each version.
class ScopedRestoreTimeLimit {
  public:
    // The limit holds from here until the object leaves its scope, so the restore to be cut short
    // has to run inside the same block.
    explicit ScopedRestoreTimeLimit(std::chrono::milliseconds limit) {
        set_restore_time_limit_for_tests(limit);
    }
    // Passing no value lifts the override, so a restore that follows the block, even in the same
    // test, runs under the normal limit again.
    ~ScopedRestoreTimeLimit() { set_restore_time_limit_for_tests(std::nullopt); }
    // A copy would lift the limit in its own destructor while the first object was still in scope,
    // so copying is ruled out.
    ScopedRestoreTimeLimit(const ScopedRestoreTimeLimit&) = delete;
    ScopedRestoreTimeLimit& operator=(const ScopedRestoreTimeLimit&) = delete;
};

class RestoreChecksTest : public ::testing::Test {
  protected:
    // Prepares two databases: the live one, which a restore may replace, and a source that exists
    // only to be backed up. The order matters: rows first, then balances, budgets and month sums,
    // then the snapshots of the figures, and last the backup, so that the archive and the
    // snapshots describe the same state.
    void SetUp() override {
        // The default connection is found through the two environment variables that the fixture's
        // members set before SetUp runs. The ledger seeded into it has another name than the
        // backed-up one, so a ledger's name alone tells whether a restore replaced the file.
        QM_ASSERT_OK_AND_ASSIGN(live, db::connection::open_default_connection());
        qm::testing::seed_ledger(live, "live", "Live");

        // The backed-up ledger: rows in two months, a budget row in each, all figures computed
        // by the program's own functions.
        QM_ASSERT_OK_AND_ASSIGN(db::Connection source,
                                db::connection::open_connection(temp.path() / "source.db"));
        ASSERT_THAT(db::migrations::run_all(source), IsOk());
        qm::testing::seed_ledger(source, "l", "Home");
        qm::testing::seed_group(source, "l", "g", "Bills");
        qm::testing::seed_category(source, "l", "g", "food", "Food");
        qm::testing::seed_account(source, "l", "a", "Checking");
        // Each row gives id, date, amount and category. The amounts sum to 48000, and food has
        // -1200 in January and -800 in February, so figures that run across months differ from
        // those of a single month.
        const char* rows[][4] = {{"t1", "2024-01-05", "-1200", "food"},
                                 {"t2", "2024-01-20", "50000", "l-inflow"},
                                 {"t3", "2024-02-02", "-800", "food"}};
        for (const auto& row : rows) {
            // The placeholders are numbered because the columns come in another order than the
            // row's fields: ?4 is the category and ?3 the amount. The amount is turned from text
            // into an integer first; text in that column is one of the things a restore refuses.
            ASSERT_THAT(
                source.execute("INSERT INTO transactions (id, ledger_id, account_id, "
                               "category_id, payee, amount_minor, date, created_at, "
                               "updated_at) VALUES (?1, 'l', 'a', ?4, 'Shop', ?3, ?2, "
                               "'2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z')",
                               row[0], row[1], static_cast<int64_t>(std::stoll(row[2])), row[3]),
                IsOk());
        }
        // The rows were inserted with plain SQL, which bypasses the program's own functions, so
        // the balances have to be worked out here before anything reads them.
        ASSERT_THAT(domain::transactions::running_balances::recalculate(source, "a", std::nullopt),
                    IsOk());
        ASSERT_THAT(budgets::set_budget_amount(source, "l", "food", 2024, 1, 3000), IsOk());
        ASSERT_THAT(budgets::set_budget_amount(source, "l", "food", 2024, 2, 1000), IsOk());
        // Rows and budgets have just changed, so the month sums are brought up to date before
        // figures reads them; otherwise the expected text could hold stale sums.
        ASSERT_THAT(db::month_sums::refresh_for_read(source), IsOk());
        // These three texts are what later restores are measured against: the figures must come
        // back equal, the budget rows' update times must survive when nothing was wrong, and the
        // log id must differ.
        source_figures = figures(source);
        source_budgets = query_text(source, budgets_sql);
        source_log_id = query_text(source, "SELECT log_id FROM transaction_change_log");
        QM_ASSERT_OK_AND_ASSIGN(BackupResult made,
                                create_backup_at(source, "Home", temp.path() / "made"));
        good_archive = made.path;
        // The database is read back out of the finished archive instead of from source.db, so the
        // cases edit exactly the bytes that a restore would unpack.
        auto reader = ZipReader::open(good_archive);
        ASSERT_TRUE(reader.has_value());
        auto entry = reader->read_entry(database_entry, max_database_bytes);
        ASSERT_TRUE(entry.has_value());
        good_database = *entry;
    }

    // What a restore must recompute, in one text: every running balance, the budget rows'
    // figures and the month sums.
    static std::string figures(db::Connection& db) {
        // The inner selects fix the order, so two databases with equal figures give the same text
        // whatever order their rows are stored in. A null figure makes its whole item null, which
        // group_concat leaves out, so it shows up as a missing item in the comparison.
        return query_text(db,
                          "SELECT group_concat(id || '=' || running_balance_minor, ' ') FROM "
                          "(SELECT id, running_balance_minor FROM transactions ORDER BY id)") +
               " | " +
               query_text(db,
                          "SELECT group_concat(month || ':' || activity_minor || '/' || "
                          "available_minor, ' ') FROM (SELECT month, activity_minor, "
                          "available_minor FROM budgets ORDER BY year, month)") +
               " | " +
               query_text(db,
                          "SELECT group_concat(category_id || '@' || month || ':' || "
                          "activity_minor || ',' || budgeted_minor || ',' || "
                          "activity_through_minor || ',' || budgeted_through_minor, ' ') FROM "
                          "(SELECT * FROM category_month_sums ORDER BY category_id, year, month)");
    }
    // A budget row that is written again would get a new updated_at, so this text shows whether a
    // restore left correct budget rows alone.
    static constexpr const char* budgets_sql =
        "SELECT group_concat(id || ',' || updated_at, ' ') FROM (SELECT id, updated_at FROM "
        "budgets ORDER BY id)";

    // The good backup's database after `change`, with the program's connection settings off (as
    // a person with a database tool would edit it).
    std::string altered(const std::function<void(db::Connection&)>& change) {
        // The counter is shared with repacked and patched and grows on each call, so no call
        // writes over the file of an earlier one in the same test.
        const fs::path file = temp.path() / fmt::format("altered{}.sqlite3", ++counter);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before SQLite opens it.
        std::ofstream(file, std::ios::binary) << good_database;
        {
            // The inner scope closes the connection before the file is read back, so the returned
            // bytes hold the finished edit. SQLite does not enforce foreign keys unless a
            // connection asks for it, which is what lets a case insert a row whose account does
            // not exist.
            auto db = db::Connection::open(file.string());
            EXPECT_TRUE(db.has_value());
            if (db) change(*db);
        }
        return qm::testing::read_file(file);
    }
    // Runs a whole script of statements against a copy of the good database. The script must
    // succeed: a mistake in a case's SQL would otherwise leave the database sound and make the
    // case test nothing. The error text is read only when the check fails, as there is no error to
    // read otherwise.
    std::string altered_sql(const std::string& sql) {
        return altered([&](db::Connection& db) {
            auto done = db.execute_batch(sql);
            EXPECT_TRUE(done.has_value()) << done.error().message << "\n" << sql;
        });
    }

    // An archive of `database` whose manifest carries its checksum, as the program writes one;
    // `manifest` replaces the manifest's text when given.
    fs::path repacked(const std::string& database, std::optional<std::string> manifest = {}) {
        // The bytes go to a file because sha256_file hashes a file. Each call writes over it,
        // which does no harm, since the hash is taken before the call returns.
        const fs::path bytes = temp.path() / "entry";
        std::ofstream(bytes, std::ios::binary) << database;
        const fs::path path = temp.path() / fmt::format("crafted{}.quillmarsh-backup", ++counter);
        std::ofstream(path).close();
        auto writer = ZipWriter::open(path);
        EXPECT_TRUE(writer.has_value());
        // Without a manifest of its own, a case gets one that matches its database in checksum and
        // carries the current schema version, so a refusal comes from what the database holds. A
        // given manifest is used word for word, and no checksum is worked out for it.
        const std::string text =
            manifest
                ? *manifest
                : manifest_text({"0.3.3", db::migrations::current_version,
                                 "2026-01-01T00:00:00+00:00", "x", sha256_file(bytes).value()});
        EXPECT_TRUE(writer->add_bytes(manifest_entry, text));
        EXPECT_TRUE(writer->add_bytes(database_entry, database));
        EXPECT_TRUE(writer->finish());
        return path;
    }

    // The archive's bytes with `patch` applied to the database entry's local and central
    // headers (`at` is the offset of the header's signature).
    fs::path patched(const fs::path& archive,
                     const std::function<void(std::string&, size_t at, bool central)>& patch) {
        // The patch works on the raw bytes and must keep their length, because the ZIP directory
        // finds entries by their offset in the file. Both headers are changed alike, since a
        // reader may take a field from either one.
        std::string bytes = qm::testing::read_file(archive);
        const std::string name(database_entry);
        // A ZIP entry is described twice: by a local header, whose name starts 30 bytes after the
        // signature, and by a central directory header, whose name starts after 46.
        for (const auto& [signature, name_at, central] :
             {std::tuple{std::string("PK\x03\x04"), size_t{30}, false},
              std::tuple{std::string("PK\x01\x02"), size_t{46}, true}}) {
            for (size_t at = bytes.find(signature); at != std::string::npos;
                 at = bytes.find(signature, at + 1)) {
                // The four signature bytes can also turn up inside compressed data, and the
                // manifest has headers of its own, so a hit counts only when the database entry's
                // name stands at the expected place.
                if (bytes.compare(at + name_at, name.size(), name) == 0) patch(bytes, at, central);
            }
        }
        const fs::path path = temp.path() / fmt::format("patched{}.quillmarsh-backup", ++counter);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Lists what a restore left in the data folder under its temporary prefix. The tests expect it
    // to be empty after a refusal as well as after a success.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(data)) {
            std::string name = entry.path().filename().string();
            if (name.starts_with("_tmp_")) names.push_back(name);
        }
        return names;
    }

    // The live file's bytes with every committed change in it.
    std::string live_bytes() {
        // In write-ahead-log mode, committed changes may still sit in the log beside the database.
        // The checkpoint moves them into the main file and empties the log, so comparing that one
        // file's bytes covers everything committed.
        EXPECT_THAT(live.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"), IsOk());
        return qm::testing::read_file(data / "quillmarsh.db");
    }

    // The declaration order matters: the folder comes first, the path and the environment
    // variables are built from it, and the connection is opened in SetUp once they are in place.
    // Destruction runs the other way round, so the connection closes before the folder is removed.
    TempDir temp;
    fs::path data = temp.path() / "data";
    ScopedEnv mode{"QUILLMARSH_SERVICE_MODE", "codex-test"};
    ScopedEnv dir{"QUILLMARSH_TEST_DATA_DIR", data.string()};
    db::Connection live;
    // The path of the archive that the program itself wrote, while good_database holds the bytes
    // of the SQLite file inside it. Cases edit copies and leave both as they are.
    std::string good_archive;
    std::string good_database;
    std::string source_figures;
    std::string source_budgets;
    std::string source_log_id;
    int counter = 0;
};

TEST_F(RestoreChecksTest, HostileBackupsAreRefusedWithTheirSentenceAndTouchNothingLive) {
    const std::string damaged = "The backup's database is damaged; restore another backup";
    const std::string altered_schema =
        "The backup's database was changed outside Quillmarsh: its tables, indexes or triggers "
        "are not the program's; restore another backup";
    const std::string oversized =
        "The backup is damaged: its database would unpack to far more than the archive can hold; "
        "restore another backup";

    // The page that holds the transactions overwritten with garbage.
    std::string corrupt = good_database;
    {
        // The copy on disk exists only so that SQLite can say how large a page is and where the
        // table starts; the damage is done to the bytes in memory.
        const fs::path file = temp.path() / "pages.sqlite3";
        std::ofstream(file, std::ios::binary) << good_database;
        QM_ASSERT_OK_AND_ASSIGN(db::Connection probe, db::Connection::open(file.string()));
        const int64_t page = query_int(probe, "PRAGMA page_size");
        const int64_t root =
            query_int(probe, "SELECT rootpage FROM sqlite_schema WHERE name = 'transactions'");
        // SQLite numbers its pages from 1, so page n begins at (n - 1) times the page size: root
        // page 5 with pages of 4096 bytes would begin at 16384. The first byte of a table's page
        // states its kind, and 0x5a is no kind that SQLite knows.
        std::memset(corrupt.data() + (root - 1) * page, 0x5a, static_cast<size_t>(page));
    }
    std::string wal_header_unknown = good_database;
    // Byte 18 of an SQLite header is the format version for writing: 1 for a rollback journal, 2
    // for a write-ahead log. Byte 19, the version for reading, stays as it was. SQLite opens such
    // a file read-only instead of rejecting it, so a successful open does not prove the header
    // sound.
    wal_header_unknown[18] = 3;
    // 40 MiB of zeros deflate to about 40 KiB: a thousand to one.
    const std::string bomb(size_t{40} << 20, '\0');
    // An entry that claims a tenth of what it holds.
    const fs::path lying = patched(repacked(std::string(size_t{4} << 20, 'x')),
                                   [](std::string& bytes, size_t at, bool central) {
                                       // The unpacked size is a four-byte field, 22 bytes into the
                                       // local header and 24 into the central one. It is copied
                                       // out and back with memcpy because it need not be aligned.
                                       // Where it reads 4194304, the claim becomes 419430, so the
                                       // real content runs on well past the announced end.
                                       const size_t size_at = at + (central ? 24 : 22);
                                       uint32_t claimed = 0;
                                       std::memcpy(&claimed, bytes.data() + size_at, 4);
                                       claimed /= 10;
                                       std::memcpy(bytes.data() + size_at, &claimed, 4);
                                   });
    // Method 97 is WavPack, which no build of libzip reads.
    const fs::path unknown_method = patched(
        good_archive,
        [](std::string& bytes, size_t at, bool central) { bytes[at + (central ? 10 : 8)] = 97; });
    const fs::path wrong_crc =
        patched(good_archive, [](std::string& bytes, size_t at, bool central) {
            // The CRC of the content sits 14 bytes into the local header and 16 into the central
            // one. Flipping one bit ensures that it no longer fits the content, while the
            // manifest's checksum of the database stays right.
            bytes[at + (central ? 16 : 14)] ^= 0x01;
        });
    // A version of 16.5 is valid JSON and a valid number, but not a whole one. The manifest has to
    // be refused as it stands, not rounded down to 16 and accepted.
    const std::string float_version =
        "{\"app_version\": \"0.3.3\", \"schema_version\": 16.5, \"created_at\": \"c\", "
        "\"ledger_name\": \"x\", \"checksum\": \"" +
        std::string(64, '0') + "\"}";

    struct Case {
        const char* name;
        fs::path archive;
        std::string message;
    };
    // Each case expects one exact sentence, so the list also fixes which check speaks first. The
    // endless view is the strictest about that: its ORDER BY needs every row before it can give
    // the first, so a plain read of ledgers would never return, and the refusal must come without
    // running it. The altered triggers must likewise be found by comparing the schema, before a
    // write could fire them.
    const std::vector<Case> cases = {
        {"corrupt pages", repacked(corrupt), damaged},
        {"a table missing", repacked(altered_sql("DROP TABLE accounts")), altered_schema},
        {"a trigger of its own",
         repacked(altered_sql("CREATE TRIGGER pwn AFTER INSERT ON transactions BEGIN UPDATE "
                              "transactions SET payee = 'PWNED', amount_minor = 0; END")),
         altered_schema},
        {"a trigger loading an extension",
         repacked(altered_sql("CREATE TRIGGER ext AFTER INSERT ON ledgers BEGIN SELECT "
                              "load_extension('/tmp/no-such-extension'); END")),
         altered_schema},
        {"one of the program's triggers rewritten",
         repacked(altered_sql(
             "DROP TRIGGER trg_ledgers_change_delete; CREATE TRIGGER trg_ledgers_change_delete "
             "AFTER DELETE ON ledgers BEGIN DELETE FROM transactions; END")),
         altered_schema},
        {"an index of its own",
         repacked(altered_sql("CREATE INDEX idx_mine ON transactions(memo)")), altered_schema},
        {"ledgers a view over an endless recursive query",
         repacked(altered_sql("DROP TABLE ledgers; CREATE VIEW ledgers AS WITH RECURSIVE n(i) AS "
                              "(SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i AS id, 'x' AS "
                              "name FROM n ORDER BY i DESC")),
         "Backup database does not contain Quillmarsh data"},
        {"a newer schema version",
         repacked(altered_sql("INSERT INTO schema_migrations (version) VALUES (999)")),
         "The backup was made by a newer version of Quillmarsh; update the program to restore "
         "it"},
        {"a gap in the schema versions",
         repacked(altered_sql("DELETE FROM schema_migrations WHERE version = 7")), altered_schema},
        {"no schema versions at all", repacked(altered_sql("DROP TABLE schema_migrations")),
         altered_schema},
        {"a row of a missing account",
         repacked(altered_sql("INSERT INTO transactions (id, ledger_id, account_id, date, "
                              "created_at, updated_at) "
                              "VALUES ('ghost', 'l', 'no-such-account', '2024-03-01', 't', 't')")),
         "The backup's database is damaged: some of its rows refer to records it does not "
         "hold; "
         "restore another backup"},
        {"text in an amount",
         repacked(altered_sql("UPDATE transactions SET amount_minor = 'twelve' WHERE id = 't1'")),
         "The backup's transaction \"Shop\" of 2024-01-05 holds a value in its amount_minor that "
         "Quillmarsh never writes; restore another backup"},
        {"text that is not UTF-8",
         repacked(altered_sql("UPDATE transactions SET payee = CAST(X'C328' AS TEXT)")),
         "The backup's transaction \"\xEF\xBF\xBD(\" of 2024-01-05 holds a value in its payee "
         "that Quillmarsh never writes; restore another backup"},
        {"a file format version SQLite never wrote", repacked(wal_header_unknown), damaged},
        {"a bomb", repacked(bomb), oversized},
        {"an entry larger than it claims", lying, oversized},
        {"an unknown compression method", unknown_method,
         "Failed to extract database: the archive uses a compression method that Quillmarsh "
         "does not write"},
        {"content that fails the archive's own checksum", wrong_crc,
         "Failed to extract database: the archive is damaged or incomplete"},
        {"a manifest with a fractional schema version", repacked(good_database, float_version),
         "Invalid manifest JSON: the backup's manifest is damaged or was not written by "
         "Quillmarsh"},
        {"a folder named as a backup",
         [&] {
             // The lambda is called while the list is being built, so the folder exists before any
             // restore runs. Its name ends like a backup's, which leaves its being a directory as
             // the reason for the refusal.
             fs::create_directories(temp.path() / "folder.quillmarsh-backup");
             return temp.path() / "folder.quillmarsh-backup";
         }(),
         "Failed to open backup: Is a directory"},
    };

    // Taken once, before the first case, so a change made by any case shows in the comparisons
    // from then on.
    const std::string before = live_bytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(restore_backup(live, c.archive.string()),
                    IsError(ErrorKind::StorageError, c.message));
        // The comparison is made inside EXPECT_TRUE so that a failure prints the short message and
        // not two whole databases.
        EXPECT_TRUE(live_bytes() == before) << "the live file changed";
        // Asked through the same connection that was handed to the restore, so this also shows
        // that the connection still works and still reads its own file after a refusal.
        EXPECT_EQ(query_text(live, "SELECT group_concat(name) FROM ledgers"), "Live");
        EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
    }
}

TEST_F(RestoreChecksTest, ChecksThatRunOutOfTimeRefuseTheBackup) {
    const std::string before = live_bytes();
    {
        // With a limit of zero, the time is already up when the checks first look at the clock, so
        // the outcome does not depend on how fast the machine is.
        ScopedRestoreTimeLimit limit(std::chrono::milliseconds(0));
        EXPECT_THAT(restore_backup(live, good_archive),
                    IsError(ErrorKind::StorageError,
                            "Checking the backup's database took too long, so it may be "
                            "damaged; restore another backup"));
    }
    EXPECT_TRUE(live_bytes() == before);
    EXPECT_TRUE(leftovers().empty());
    // The archive that was just refused is now accepted, so only the limit stood in its way, and
    // the refusal left nothing behind that hinders a later restore.
    ASSERT_THAT(restore_backup(live, good_archive), IsOk());
    EXPECT_EQ(query_text(live, "SELECT group_concat(name) FROM ledgers"), "Home");
}

TEST_F(RestoreChecksTest, RestoredFiguresAreTheOnesTheRowsDefine) {
    struct Case {
        const char* name;
        std::string database;
    };
    // Bytes 18 and 19 both set to 2 are how SQLite marks a file in write-ahead-log mode. This is a
    // valid header, unlike the value 3 in the refused case, so the backup has to be accepted.
    std::string wal_header = good_database;
    wal_header[18] = 2;
    wal_header[19] = 2;
    // None of these edits touches a transaction's amount, date or category, or a budgeted amount,
    // so the right figures can still be worked out. The month sums added for category 'nothing',
    // year -5 and month 13 stand for no row at all: they have to be gone afterwards, as correcting
    // only the sums that belong there would leave them in the compared text.
    const std::vector<Case> cases = {
        {"a sound backup", good_database},
        {"wrong running balances, budget figures and month sums",
         altered_sql("UPDATE transactions SET running_balance_minor = 777;"
                     "UPDATE budgets SET activity_minor = 1, available_minor = 2;"
                     "UPDATE category_month_sums SET activity_minor = 5, "
                     "activity_through_minor = 5;"
                     "INSERT INTO category_month_sums (ledger_id, category_id, year, month, "
                     "activity_minor, budgeted_minor, activity_through_minor, "
                     "budgeted_through_minor) VALUES ('l', 'nothing', 2023, 1, 9, 9, 9, 9), "
                     "('l', 'food', -5, 1, 9, 9, 9, 9), ('l', 'food', 2024, 13, 9, 9, 9, 9);")},
        {"month sums gone and notes of its own pending",
         altered_sql("DELETE FROM category_month_sums;"
                     "INSERT INTO category_month_sums_pending (ledger_id, category_id, "
                     "from_year, from_month) VALUES ('l', 'food', 2024, 2);")},
        // The next change's sequence would leave the 64-bit range, or meet an entry already
        // there: either way every write would fail.
        {"a change log at its end",
         altered_sql("UPDATE transaction_change_log SET seq = 9223372036854775807, "
                     "floor = 9223372036854775807")},
        {"change entries past the log's sequence",
         altered_sql("INSERT INTO transaction_changes (seq, ledger_id, kind) SELECT seq + 1, "
                     "'l', 'row' FROM transaction_change_log")},
        {"a write-ahead-log header", wal_header},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one live database, so each restore replaces the result of the one
        // before, including the row that the loop adds at its end.
        ASSERT_THAT(restore_backup(live, repacked(c.database).string()), IsOk());
        EXPECT_EQ(figures(live), source_figures);
        EXPECT_EQ(query_text(live, "PRAGMA integrity_check"), "ok");
        // The restored database must run in write-ahead-log mode whichever journal mode the
        // backup's header named.
        EXPECT_EQ(query_text(live, "PRAGMA journal_mode"), "wal");
        // The restored change log carries an id of its own, so it can be told apart from the log
        // of the database that was backed up.
        EXPECT_NE(query_text(live, "SELECT log_id FROM transaction_change_log"), source_log_id);
        EXPECT_TRUE(leftovers().empty());
        // The restored file takes new rows as the program writes them, each logged once.
        const int64_t logged = query_int(live, "SELECT COUNT(*) FROM transaction_changes");
        // The insert proves that the log can take a next entry: with the sequence left at
        // 9223372036854775807, or with an entry already at the next number, it would fail.
        ASSERT_THAT(live.execute("INSERT INTO transactions (id, ledger_id, account_id, date, "
                                 "created_at, updated_at) VALUES ('new', 'l', 'a', '2024-03-01', "
                                 "'t', 't')"),
                    IsOk());
        // The count is compared with the one taken just before the insert, so the check holds
        // whatever entries the restored log starts with.
        EXPECT_EQ(query_int(live, "SELECT COUNT(*) FROM transaction_changes"), logged + 1);
    }
    {
        SCOPED_TRACE("budget rows whose figures were right are not rewritten");
        ASSERT_THAT(restore_backup(live, good_archive), IsOk());
        // The good archive is restored as it was made, so a difference here would mean that the
        // restore wrote budget rows whose figures needed no change.
        EXPECT_EQ(query_text(live, budgets_sql), source_budgets);
    }
}

// One row per rule a stored value or a set of rows must keep: each backup breaks one of them and
// is refused with the sentence that names the row, before anything live is touched.
TEST_F(RestoreChecksTest, ValuesTheProgramNeverWritesAreRefusedByName) {
    // Complete on its own and consistent: a second ledger with a group, a category and an account.
    // A case then moves a single reference across to it, so the crossing of ledgers is the one
    // rule broken.
    const std::string other_ledger =
        "INSERT INTO ledgers (id, name, created_at, updated_at) VALUES ('m', 'Other', 't', 't');"
        "INSERT INTO category_groups (id, ledger_id, name, created_at, updated_at) "
        "VALUES ('gm', 'm', 'Theirs', 't', 't');"
        "INSERT INTO categories (id, ledger_id, group_id, name, created_at, updated_at) "
        "VALUES ('cm', 'm', 'gm', 'Their food', 't', 't');"
        "INSERT INTO accounts (id, ledger_id, name, account_type, created_at, updated_at) "
        "VALUES ('am', 'm', 'Their cash', 'cash', 't', 't');";
    // A sound loan whose first rate starts on the accrual start itself, the earliest day a rate
    // may have. The cases append one UPDATE that breaks a date or the account's type.
    const std::string loan =
        "INSERT INTO accounts (id, ledger_id, name, account_type, created_at, updated_at) "
        "VALUES ('car', 'l', 'Car loan', 'loan', 't', 't');"
        "INSERT INTO loan_interest_settings (account_id, ledger_id, accrual_start_date, payee, "
        "created_at, updated_at) VALUES ('car', 'l', '2024-01-01', 'Bank', 't', 't');"
        "INSERT INTO loan_interest_rates (account_id, effective_date, annual_rate_micropct, "
        "created_at, updated_at) VALUES ('car', '2024-01-01', 5000000, 't', 't');";
    // Gives a transfer a real account to point to. With an account that does not exist, the backup
    // would be refused for rows that refer to missing records, and the transfer rules would not be
    // what is tested.
    const std::string second_account =
        "INSERT INTO accounts (id, ledger_id, name, account_type, created_at, updated_at) "
        "VALUES ('b', 'l', 'Savings', 'cash', 't', 't');";
    // A monthly rule that agrees with itself: it starts on the 5th, is anchored to day 5 and is
    // next due on the 5th of the following month, so only the date changed afterwards is at fault.
    const std::string recurring =
        "INSERT INTO recurring_transactions (id, ledger_id, rule_kind, source_account_id, "
        "payee, amount_minor, start_date, next_date, interval_count, interval_unit, anchor_day, "
        "anchor_is_month_end, created_at, updated_at) VALUES ('r', 'l', 'regular', 'a', 'Gym', "
        "-3000, '2024-01-05', '2024-02-05', 1, 'month', 5, 0, 't', 't');";
    // Joins the name of a row and what is wrong with it. For example, the ledger "Home" and "has a
    // currency that Quillmarsh does not know" become: The backup's ledger "Home" has a currency
    // that Quillmarsh does not know; restore another backup.
    auto refusal = [](std::string_view row, std::string_view what) {
        return fmt::format("The backup's {} {}; restore another backup", row, what);
    };
    const std::string unknown = "that Quillmarsh does not know";
    const std::string not_a_day = "that is not a real day written YYYY-MM-DD";
    // A transaction is named by its payee and its date as stored, so the cases that change the
    // date spell out the name with the new date instead of using this one.
    const std::string t1 = "transaction \"Shop\" of 2024-01-05";

    struct Case {
        const char* name;
        std::string sql;
        std::string message;
    };
    // Several values sit just past an edge. 4294967296 is 2^32, which would turn into 0 if it were
    // cut to 32 bits. '2024-1-5' names a real day, but as text it sorts after '2024-01-20'. One
    // budget of 9223372036854775000 still fits in 64 bits, while two months of it together do not.
    // The unequal transfer pairs t1 at -1200 with t3 at -800, where 1200 would be needed. A budget
    // with an impossible month or year is named by its raw numbers, others as 2024-01.
    const std::vector<Case> cases = {
        {"an unknown currency", "UPDATE ledgers SET currency = 'ZZZ'",
         refusal("ledger \"Home\"", "has a currency " + unknown)},
        {"an empty currency", "UPDATE ledgers SET currency = ''",
         refusal("ledger \"Home\"", "has a currency " + unknown)},
        {"a currency not as the catalogue writes it", "UPDATE ledgers SET currency = 'usd'",
         refusal("ledger \"Home\"", "has a currency " + unknown)},
        {"an unknown date format", "UPDATE ledgers SET date_format = 'YDM'",
         refusal("ledger \"Home\"", "has a date format " + unknown)},
        {"an unknown number format", "UPDATE ledgers SET number_format = 'dot_dot'",
         refusal("ledger \"Home\"", "has a number format " + unknown)},
        {"a flag out of its range", "UPDATE ledgers SET demo = 2",
         refusal("ledger \"Home\"", "has a sample mark that is neither 0 nor 1")},
        {"a hidden flag out of its range", "UPDATE categories SET is_hidden = -1 WHERE id = 'food'",
         refusal("category \"Food\"", "has a hidden mark that is neither 0 nor 1")},
        {"a budget flag out of its range",
         "UPDATE transactions SET budget_impact = 7 WHERE id = 't1'",
         refusal(t1, "has a budget mark that is neither 0 nor 1")},
        {"a sort order beyond 32 bits",
         "UPDATE category_groups SET sort_order = 4294967296 WHERE id = 'g'",
         refusal("category group \"Bills\"",
                 "has a place in the order beyond what Quillmarsh stores")},
        {"an unknown account type", "UPDATE accounts SET account_type = 'bogus'",
         refusal("account \"Checking\"", "has an account type " + unknown)},
        {"an unknown transfer kind",
         "UPDATE transactions SET transfer_type = 'sideways' WHERE id = 't1'",
         refusal(t1, "has a transfer kind " + unknown)},
        {"a date that is no date", "UPDATE transactions SET date = 'garbage' WHERE id = 't1'",
         refusal("transaction \"Shop\" of garbage", "has a date " + not_a_day)},
        {"a day the calendar lacks", "UPDATE transactions SET date = '2024-02-30' WHERE id = 't1'",
         refusal("transaction \"Shop\" of 2024-02-30", "has a date " + not_a_day)},
        {"a year of five digits", "UPDATE transactions SET date = '10000-01-01' WHERE id = 't1'",
         refusal("transaction \"Shop\" of 10000-01-01", "has a date " + not_a_day)},
        {"a date without its zeros", "UPDATE transactions SET date = '2024-1-5' WHERE id = 't1'",
         refusal("transaction \"Shop\" of 2024-1-5", "has a date " + not_a_day)},
        {"budget month 0", "UPDATE budgets SET month = 0 WHERE month = 1",
         refusal("budget of \"Food\" for year 2024, month 0", "has a month outside 1 to 12")},
        {"budget month 13", "UPDATE budgets SET month = 13 WHERE month = 1",
         refusal("budget of \"Food\" for year 2024, month 13", "has a month outside 1 to 12")},
        {"budget month 1000", "UPDATE budgets SET month = 1000 WHERE month = 1",
         refusal("budget of \"Food\" for year 2024, month 1000", "has a month outside 1 to 12")},
        {"a budget before the earliest month a date falls in",
         "UPDATE budgets SET year = -5 WHERE month = 1",
         refusal("budget of \"Food\" for year -5, month 1",
                 "has a year before 2000 or beyond what Quillmarsh stores")},
        {"a budget year beyond 32 bits", "UPDATE budgets SET year = 4294967296 WHERE month = 1",
         refusal("budget of \"Food\" for year 4294967296, month 1",
                 "has a year before 2000 or beyond what Quillmarsh stores")},
        // No version wrote a budget whose available leaves 64 bits: refused where it is computed.
        {"budget amounts near 2^63", "UPDATE budgets SET budgeted_minor = 9223372036854775000",
         "The backup's figures cannot be computed: Budget available balance is out of range; "
         "restore another backup"},
        {"an accrual start that is no date",
         loan + "UPDATE loan_interest_settings SET accrual_start_date = 'x'",
         refusal("loan interest settings of \"Car loan\"",
                 "has an accrual start that is not the first day of a month")},
        {"an accrual start within a month",
         loan + "UPDATE loan_interest_settings SET accrual_start_date = '2023-12-15'",
         refusal("loan interest settings of \"Car loan\"",
                 "has an accrual start that is not the first day of a month")},
        {"a rate date that is no date",
         loan + "UPDATE loan_interest_rates SET effective_date = '2024-13-01'",
         refusal("interest rate of 2024-13-01", "has a date " + not_a_day)},
        {"a rate before its loan's start",
         loan + "UPDATE loan_interest_rates SET effective_date = '2023-06-01'",
         refusal("interest rate of 2023-06-01", "starts before its loan's accrual start")},
        {"interest settings of an account that is no loan",
         loan + "UPDATE accounts SET account_type = 'cash' WHERE id = 'car'",
         refusal("loan interest settings of \"Car loan\"",
                 "are for an account of another ledger, or for one that is not a loan")},
        {"a recurring date that is no date",
         recurring + "UPDATE recurring_transactions SET next_date = '2024-02-31'",
         refusal("recurring transaction \"Gym\"", "has a next date " + not_a_day)},
        {"a row of another ledger than its account",
         other_ledger +
             "UPDATE transactions SET ledger_id = 'm', category_id = 'cm' WHERE id = 't1'",
         refusal(t1, "belongs to another ledger than its account")},
        {"a row with a category of another ledger",
         other_ledger + "UPDATE transactions SET category_id = 'cm' WHERE id = 't1'",
         refusal(t1, "belongs to another ledger than its category")},
        {"a category of another ledger than its group",
         other_ledger + "UPDATE categories SET group_id = 'gm' WHERE id = 'food'",
         refusal("category \"Food\"", "belongs to another ledger than its category group")},
        {"a budget of another ledger than its category",
         other_ledger + "UPDATE budgets SET category_id = 'cm' WHERE month = 1",
         refusal("budget of \"Their food\" for 2024-01",
                 "belongs to another ledger than its category")},
        {"a transfer with its own account",
         "UPDATE transactions SET transfer_pair_id = 'p', transfer_account_id = 'a', "
         "transfer_type = 'regular_transfer', category_id = NULL WHERE id = 't1'",
         refusal(t1, "is a transfer with itself")},
        {"a transfer without its other side",
         second_account +
             "UPDATE transactions SET transfer_pair_id = 'p', transfer_account_id = 'b', "
             "transfer_type = 'regular_transfer', category_id = NULL WHERE id = 't1'",
         refusal(t1, "is one side of a transfer whose other side is missing or doubled")},
        {"a transfer whose sides are not of opposite amounts",
         second_account +
             "UPDATE transactions SET transfer_pair_id = 'p', transfer_account_id = 'b', "
             "transfer_type = 'regular_transfer', category_id = NULL WHERE id = 't1';"
             "UPDATE transactions SET transfer_pair_id = 'p', transfer_account_id = 'a', "
             "account_id = 'b', transfer_type = 'regular_transfer', category_id = NULL "
             "WHERE id = 't3';",
         refusal(t1,
                 "is one side of a transfer whose other side does not match it (the opposite "
                 "amount, the same ledger, each other's accounts)")},
    };

    const std::string before = live_bytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from the good database, so its edits do not add to those of
        // earlier cases and the sentence belongs to its own SQL alone.
        EXPECT_THAT(restore_backup(live, repacked(altered_sql(c.sql)).string()),
                    IsError(ErrorKind::StorageError, c.message));
        EXPECT_TRUE(live_bytes() == before) << "the live file changed";
        EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
    }
    {
        SCOPED_TRACE("a manifest whose schema version is not its database's");
        const fs::path entry = temp.path() / "good.sqlite3";
        // Written out only to be hashed. With the right checksum in the manifest, the schema
        // version 5 is all that disagrees with the database.
        std::ofstream(entry, std::ios::binary) << good_database;
        const std::string manifest = manifest_text(
            {"0.3.3", 5, "2026-01-01T00:00:00+00:00", "x", sha256_file(entry).value()});
        EXPECT_THAT(restore_backup(live, repacked(good_database, manifest).string()),
                    IsError(ErrorKind::StorageError,
                            fmt::format("The backup's manifest does not match its database "
                                        "(schema version 5 against {}); restore another backup",
                                        db::migrations::current_version)));
        // The manifest's mismatch is held to the same rule as the edited databases: a refusal
        // changes nothing in the live file.
        EXPECT_TRUE(live_bytes() == before);
    }
}

// Every column that any version of the schema has comes with its rule, and the list names no
// column that none has: a migration that adds a column without one fails here.
TEST(StoredValueRules, EveryColumnOfEverySchemaVersionHasItsRule) {
    // Collects table and column pairs over all versions, so that the rules can also be checked the
    // other way round once the loop is done.
    std::set<std::pair<std::string, std::string>> seen;
    // Each version is built from nothing in a fresh database in memory and inspected there.
    // Looking only at the newest schema would miss a column that an earlier version had and a
    // later one dropped, and a backup of that age may still carry it.
    for (int version = 1; version <= db::migrations::current_version; ++version) {
        SCOPED_TRACE(fmt::format("version {}", version));
        QM_ASSERT_OK_AND_ASSIGN(db::Connection db, db::Connection::open(":memory:"));
        ASSERT_THAT(db::migrations::run_up_to(db, version), IsOk());
        QM_ASSERT_OK_AND_ASSIGN(db::Statement columns,
                                db.prepare("SELECT m.name, c.name FROM sqlite_schema m, "
                                           "pragma_table_info(m.name) c WHERE m.type = 'table' "
                                           "AND m.name NOT LIKE 'sqlite_%'"));
        while (columns.step().value_or(false)) {
            const std::string table = columns.text(0).value_or("");
            const std::string column = columns.text(1).value_or("");
            // Not an assertion that stops the test, so one run names every column that lacks a
            // rule.
            EXPECT_TRUE(stored_values::rule_of(table, column).has_value())
                << table << "." << column << " has no rule";
            seen.emplace(table, column);
        }
    }
    // The reverse check: a rule whose table or column is misspelt, or never existed, would match
    // nothing and go unnoticed without it.
    for (const stored_values::ColumnRule& rule : stored_values::column_rules()) {
        EXPECT_TRUE(seen.contains({std::string(rule.table), std::string(rule.column)}))
            << rule.table << "." << rule.column << " is in no version of the schema";
    }
}

// A backup that the program wrote with every feature in use passes every check: the sample
// ledger (loans with interest, recurring rules, transfers), ledgers of every date and number
// format, and a YNAB import.
TEST_F(RestoreChecksTest, EverythingTheProgramWritesIsRestored) {
    // A separate source for this test; the small ledger from SetUp has neither loans, recurring
    // rules nor transfers.
    QM_ASSERT_OK_AND_ASSIGN(db::Connection source,
                            db::connection::open_connection(temp.path() / "everything.db"));
    ASSERT_THAT(db::migrations::run_all(source), IsOk());
    ASSERT_THAT(ledgers::create_sample_ledger(source, {.name = "Sample"},
                                              ledgers::sample_data::seed_ledger),
                IsOk());
    // Three pairs, not every combination: each date format and each number format in the list is
    // used once, so each value gets through the checks.
    const std::pair<const char*, const char*> formats[] = {
        {"MDY", "comma_dot"}, {"DMY", "dot_comma"}, {"YMD", "space_comma"}};
    for (const auto& [date_format, number_format] : formats) {
        ASSERT_THAT(ledgers::create_ledger_with_options(
                        source,
                        {.name = fmt::format("{} {}", date_format, number_format),
                         .currency = "EUR",
                         .date_format = date_format,
                         .number_format = number_format},
                        true, ledgers::setup_ready),
                    IsOk());
    }
    // The ledger is created in the state of waiting for its import, unlike the three above, which
    // are ready at once. The import below then fills it by its id.
    QM_ASSERT_OK_AND_ASSIGN(
        types::dto::LedgerDto imported,
        ledgers::create_ledger_with_options(source, {.name = "From YNAB"}, false,
                                            ledgers::setup_ynab_import_pending));
    imports::ynab::YnabImportData ynab;
    ynab.category_groups = {"Bills"};
    ynab.categories = {{"Bills", {"Rent"}}};
    ynab.accounts = {{"Checking", "cash", std::nullopt}, {"Savings", "cash", std::nullopt}};
    // Builds a row that differs only in number, account and amount; the date, payee and category
    // are the same for all. Each call gets its own row number.
    auto row = [](uint64_t number, std::string account, int64_t amount) {
        imports::ynab::YnabTransaction t;
        t.row_number = number;
        t.account = std::move(account);
        t.date = "2024-01-10";
        t.payee = "Landlord";
        t.category_group = "Bills";
        t.category = "Rent";
        t.amount_minor = amount;
        return t;
    };
    ynab.transactions = {row(2, "Checking", -5000)};
    ynab.starting_balances = {row(3, "Checking", 100000)};
    // One transfer given as its two sides, -2500 from Checking and 2500 into Savings: opposite
    // amounts on different accounts, as the restore's transfer rules demand.
    ynab.transfer_pairs = {{row(4, "Checking", -2500), row(5, "Savings", 2500)}};
    ynab.budgets = {{"Bills", "Rent", 2024, 1, 6000}};
    QM_ASSERT_OK_AND_ASSIGN(auto result,
                            imports::ynab::execute_ynab_import_inner(source, imported.id, ynab));
    // The import can return without an error and still report failure in its result, so this is
    // checked separately, with the import's own messages shown.
    ASSERT_TRUE(result.success) << ::testing::PrintToString(result.errors);
    // Guards against an empty success: if the sample data stopped using one of these features, the
    // restore would still pass while no longer covering it.
    ASSERT_GT(query_int(source, "SELECT COUNT(*) FROM loan_interest_postings"), 0);
    ASSERT_GT(query_int(source, "SELECT COUNT(*) FROM recurring_transactions"), 0);
    // The imported pair accounts for two rows by itself, so more than two shows that the sample
    // ledger brought transfers as well.
    ASSERT_GT(query_int(source,
                        "SELECT COUNT(*) FROM transactions WHERE transfer_pair_id IS NOT "
                        "NULL"),
              2);

    QM_ASSERT_OK_AND_ASSIGN(BackupResult made,
                            create_backup_at(source, "Everything", temp.path() / "everything"));
    ASSERT_THAT(restore_backup(live, made.path), IsOk());
    // One sample ledger, three with formats and one imported make five. The ledger seeded into the
    // live file is not among them, because a restore replaces the whole database and does not
    // merge the two.
    EXPECT_EQ(query_int(live, "SELECT COUNT(*) FROM ledgers"), 5);
    EXPECT_EQ(query_int(live, "SELECT COUNT(*) FROM transactions"),
              query_int(source, "SELECT COUNT(*) FROM transactions"));
}

}  // namespace
}  // namespace qm::domain::app::backup
