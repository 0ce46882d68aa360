#pragma once

// What a database taken from a backup archive must pass before it can become the live database,
// and the recomputation of the figures it stores. A backup is a file a person may have been sent
// or may have damaged: it can carry corrupt pages, triggers and views of its own, rows that refer
// to nothing, values of the wrong kind and figures that disagree with its rows. What passes is a
// database this program could have written, at its own schema version or an older one.

#include <chrono>
#include <filesystem>
#include <string_view>

#include "db/sqlite.h"
#include "errors.h"

namespace qm::domain::app::backup::restore_checks {

using Clock = std::chrono::steady_clock;

inline constexpr std::string_view too_slow_message =
    "Checking the backup's database took too long, so it may be damaged; restore another backup";

// Interrupts every statement of `db` once `deadline` has passed (a progress handler), so that no
// crafted file can hold the caller's lock for ever. Must end before `db` closes.
class TimeLimit {
  public:
    TimeLimit(db::Connection& db, Clock::time_point deadline);
    ~TimeLimit();
    TimeLimit(const TimeLimit&) = delete;
    TimeLimit& operator=(const TimeLimit&) = delete;

    // True once a statement was interrupted because the deadline had passed.
    bool expired() const { return expired_; }

  private:
    static int on_progress(void* self);

    sqlite3* db_;
    Clock::time_point deadline_;
    bool expired_ = false;
};

// Switches off what a database's own schema could run with side effects (defensive mode, an
// untrusted schema). StorageError with the engine's text.
[[nodiscard]] Result<void> distrust(db::Connection& db);

// An archive holds no -wal file, so a database file whose header asks for write-ahead logging
// has every page in the file already; its header is set back to the rollback journal that
// VACUUM INTO writes, and the live connection chooses its own mode. StorageError "The backup's
// database is damaged; …" for a header of a file format version that SQLite has never written.
[[nodiscard]] Result<void> normalise_journal_header(const std::filesystem::path& file);

// Opens `file` read-only and refuses it, each with one sentence, unless: it is a database with a
// `ledgers` table ("Backup database does not contain Quillmarsh data"); its schema version is
// not newer than this program's; its schema is exactly the one this program's migrations build
// at that version, with no table, index, view or trigger of its own; every page is sound; every
// reference has its record; and every value has the storage type of its column and text is
// UTF-8. The schema is compared first, so the later checks only ever evaluate this program's
// own constraints and index definitions. Returns the schema version.
[[nodiscard]] Result<int> check_database(const std::filesystem::path& file,
                                         Clock::time_point deadline);

// On the restored copy once migrated, in one transaction: rewrites every stored running balance
// that its account's rows do not give, rebuilds the month sums of every category from their
// rows, recomputes the budget rows whose activity or available amount disagrees with them, and
// gives the change log a new id (its history is another database's), starting it again when its
// sequence could not go on.
// A total beyond the 64-bit range refuses the backup.
[[nodiscard]] Result<void> recompute_figures(db::Connection& db);

}  // namespace qm::domain::app::backup::restore_checks
