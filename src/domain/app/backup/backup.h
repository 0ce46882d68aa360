#pragma once

// Backup archives of the whole database, their listing and their restore. An archive is a ZIP
// file named "quillmarsh_<UTC %Y%m%d_%H%M%S%3f>.quillmarsh-backup" holding "manifest.json" and
// "quillmarsh.sqlite3" (a VACUUM INTO copy), in that order. Entries are only ever looked up by
// those fixed names: nothing is extracted under a name that an archive supplies.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "errors.h"
#include "json/reader.h"
#include "json/record.h"

namespace qm::domain::app::backup {

inline constexpr std::string_view manifest_entry = "manifest.json";
inline constexpr std::string_view database_entry = "quillmarsh.sqlite3";
inline constexpr std::string_view backup_extension = "quillmarsh-backup";
inline constexpr std::string_view default_label = "Quillmarsh";

// The most a restore extracts from an archive's database entry, and reads of its manifest: an
// archive claiming more is refused before it fills the disk or the memory.
inline constexpr uint64_t max_database_bytes = uint64_t{64} << 30;
inline constexpr uint64_t max_manifest_bytes = uint64_t{1} << 20;

struct BackupResult {
    std::string path;
    uint64_t size_bytes = 0;

    friend bool operator==(const BackupResult&, const BackupResult&) = default;
};
QM_RECORD(BackupResult, path, size_bytes)

struct BackupInfo {
    std::string path;
    std::string ledger_name;
    std::string created_at;
    std::string app_version;
    uint64_t size_bytes = 0;

    friend bool operator==(const BackupInfo&, const BackupInfo&) = default;
};
QM_RECORD(BackupInfo, path, ledger_name, created_at, app_version, size_bytes)

struct BackupManifest {
    std::string app_version;
    int64_t schema_version = 0;
    std::string created_at;
    std::string ledger_name;
    std::string checksum;

    friend bool operator==(const BackupManifest&, const BackupManifest&) = default;
};
QM_RECORD(BackupManifest, app_version, schema_version, created_at, ledger_name, checksum)

// ---- Texts and names

// RFC 3339 in UTC with the offset "+00:00" and 0, 3, 6 or 9 fraction digits, as few as show
// every non-zero sub-second digit: 2026-03-14T09:30:15.042318+00:00.
std::string rfc3339_utc(std::chrono::system_clock::time_point moment);

// "quillmarsh_20260314_093015042.quillmarsh-backup" for that moment (UTC, milliseconds).
std::string backup_file_name(std::chrono::system_clock::time_point moment);

// The manifest pretty-printed: one key per line indented by two spaces, no line feed after the
// closing brace.
std::string manifest_text(const BackupManifest& manifest);

// Reads manifest text: an object with all five keys (others ignored, none repeated) or an array
// of the five values. StorageError "Invalid manifest JSON: {}" with the parser's text.
[[nodiscard]] Result<BackupManifest> parse_manifest(std::string_view text);

// ---- Files

// The lower-case hexadecimal SHA-256 of the file's bytes. StorageError
// "Failed to open file for checksum: {}" or "Read error during checksum: {}".
[[nodiscard]] Result<std::string> sha256_file(const std::filesystem::path& path);

// A working folder "_tmp_backup_<uuid>" that this process holds for its scratch: the folder is
// locked (flock on the folder itself) before it takes that name and until it is removed, so a
// sweep in any process can tell a folder still in use from one whose process is gone, without
// guessing from its age. Removed with everything in it when the object goes.
class WorkFolder {
  public:
    WorkFolder() = default;
    WorkFolder(WorkFolder&& other) noexcept;
    WorkFolder& operator=(WorkFolder&& other) noexcept;
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    friend Result<WorkFolder> tempdir_in(const std::filesystem::path& parent);
    void release();

    std::filesystem::path path_;
    int lock_fd_ = -1;
};

// Creates a held working folder inside `parent` (and `parent` when missing), private to its
// owner. StorageError "Failed to create temp dir: {}".
[[nodiscard]] Result<WorkFolder> tempdir_in(const std::filesystem::path& parent);

// Removes from `folder`, at once, what a backup, snapshot or restore killed midway left behind:
// every working folder that no live process holds (one still held is left alone), and the
// scratch files that earlier builds left beside them ("_tmp_restore_*", libzip's
// "*.quillmarsh-backup.XXXXXX", files under an archive's name that hold no readable manifest).
// An earlier build's "_tmp_restore_*.previous" that is not the live file is the only copy of a
// database and becomes a kept copy instead. Never removes a kept copy or an archive whose
// manifest reads. Never fails: what cannot be read or removed stays for the next start.
void remove_stale_scratch(const std::filesystem::path& folder);

// remove_stale_scratch of the data folder (restores) and of its "backups" folder (backups and
// snapshots), as every program on the data folder does at start.
void sweep_data_folder(const std::filesystem::path& data_dir);

// "quillmarsh.db.kept-<UTC %Y%m%dT%H%M%S%3fZ>": where a restore whose recovery could not put
// the earlier database back leaves it, beside the live file. No sweep ever removes one; the
// person takes it back by hand (README, "Backups").
inline constexpr std::string_view kept_copy_marker = ".kept-";
std::string kept_copy_name(std::chrono::system_clock::time_point moment);

// Moves `file` (in `folder`'s file system) to a new kept copy in `folder`, never over another
// one, and returns its path. StorageError "Failed to keep the copy: {}".
[[nodiscard]] Result<std::filesystem::path> keep_copy(const std::filesystem::path& file,
                                                      const std::filesystem::path& folder);

// The kept copies in `folder`, by name.
std::vector<std::filesystem::path> kept_copies(const std::filesystem::path& folder);

// The sentence that tells a person about the kept copies at start; none when there are none.
std::optional<std::string> kept_copies_notice(const std::filesystem::path& folder);

// The data folder's "backups", created when missing. StorageError
// "Failed to create backups dir: {}", or the data folder's own failure.
[[nodiscard]] Result<std::filesystem::path> backups_dir();

// ---- Writing, listing, reading

// Writes one archive of the whole database into `folder` (created when missing) with `label` as
// the manifest's ledger_name. The caller holds the state lock, so the copy, its checksum and the
// schema version describe one moment; the copy streams into the archive without being held in
// memory. The database copy and the archive are written inside a held working folder and
// the archive is renamed to its name only when complete and synced, so that name never holds
// a partial archive; the working folder is removed on every outcome (after a kill, by
// remove_stale_scratch).
[[nodiscard]] Result<BackupResult> create_backup_at(db::Connection& db, std::string_view label,
                                                    const std::filesystem::path& folder);

// The manifest of one archive. StorageError "Failed to open backup: {}",
// "Invalid zip archive: {}", "Backup missing manifest.json", "Failed to read manifest: {}",
// "Invalid manifest JSON: {}".
[[nodiscard]] Result<BackupManifest> read_manifest_from_zip(const std::filesystem::path& path);

// The size of a file, or none when it cannot be read.
using SizeReader = std::function<std::optional<uint64_t>(const std::filesystem::path&)>;

// The archives of `folder` whose extension is exactly "quillmarsh-backup" and whose manifest
// reads, newest `created_at` first (a stable sort: equal ones keep the folder's order); others
// are left out silently. A size that cannot be read is 0. StorageError
// "Failed to read backups dir: {}".
[[nodiscard]] Result<std::vector<BackupInfo>> list_backups_in(const std::filesystem::path& folder,
                                                              const SizeReader& size_of = {});

// list_backups_in of backups_dir().
[[nodiscard]] Result<std::vector<BackupInfo>> list_backups();

// ---- Restore

// Replaces the live database ("quillmarsh.db" in the data folder) with the archive's and `live`
// (the state's connection, under the caller's lock) with a connection to it. The archive is
// checked first (manifest, checksum, a database entry no larger than its archive can honestly
// hold) and then its copy, with a time limit: a database of this program's own schema at this or
// an older version, sound, consistent, of the program's value types and of the values its own
// writes accept (restore_checks.h); each refusal is one sentence and touches nothing live. The copy
// is migrated and its running balances, month sums and budget figures recomputed from its rows; the
// old file stays at the live path until the new one replaces it in one rename, and is put back when
// a later step fails, so a crash at any moment leaves one whole database there. Before anything is
// moved the old connection is closed for real (statements finalized, WAL checkpointed); when it
// will not close nothing is moved. Every scratch file lives in one held working folder, removed on
// every outcome; when the earlier database could not be put back it is first moved out of it to a
// kept copy (kept_copy_name).
[[nodiscard]] Result<void> restore_backup(db::Connection& live, std::string_view archive_path);

// The steps of a restore that a test can make fail as the file system would; PutBack is the
// recovery's move of the previous database back to the live path, Recovery its open of the
// database at the live path afterwards.
enum class RestoreStep { MoveAside, RemoveCompanions, MoveIn, Reopen, PutBack, Recovery };
void set_restore_faults_for_tests(std::initializer_list<RestoreStep> steps);

// Replaces the time limit of a restore's checks and migration (normally a minute and a second
// for every 4 MiB of database); none puts the normal limit back.
void set_restore_time_limit_for_tests(std::optional<std::chrono::milliseconds> limit);

class ScopedRestoreFault {
  public:
    explicit ScopedRestoreFault(RestoreStep step) { set_restore_faults_for_tests({step}); }
    explicit ScopedRestoreFault(std::initializer_list<RestoreStep> steps) {
        set_restore_faults_for_tests(steps);
    }
    ~ScopedRestoreFault() { set_restore_faults_for_tests({}); }
    ScopedRestoreFault(const ScopedRestoreFault&) = delete;
    ScopedRestoreFault& operator=(const ScopedRestoreFault&) = delete;
};

// The -wal, -shm and -journal paths beside a database file, in that order.
std::vector<std::filesystem::path> sqlite_sidecar_paths(const std::filesystem::path& live);

// ---- Data export (one ledger as CSV)

// `amount` minor units as decimal text with `digits` fraction digits: -5 with 2 is "-0.05".
// Works for every 64-bit amount, the smallest included.
std::string format_minor_units(int64_t amount, uint32_t digits);

// The minor-unit digits of the ledger's currency. NotFound "Ledger not found: {}".
[[nodiscard]] Result<uint32_t> ledger_minor_unit(db::Connection& db, std::string_view ledger_id);

// The complete text of each CSV file of the export (header always, LF line ends).
[[nodiscard]] Result<std::string> export_accounts_csv(db::Connection& db,
                                                      std::string_view ledger_id);
[[nodiscard]] Result<std::string> export_categories_csv(db::Connection& db,
                                                        std::string_view ledger_id);
[[nodiscard]] Result<std::string> export_transactions_csv(db::Connection& db,
                                                          std::string_view ledger_id);
[[nodiscard]] Result<std::string> export_loan_interest_settings_csv(db::Connection& db,
                                                                    std::string_view ledger_id);
[[nodiscard]] Result<std::string> export_loan_interest_rates_csv(db::Connection& db,
                                                                 std::string_view ledger_id);
[[nodiscard]] Result<std::string> export_loan_interest_postings_csv(db::Connection& db,
                                                                    std::string_view ledger_id);
[[nodiscard]] Result<std::string> export_budget_rows_csv(db::Connection& db,
                                                         std::string_view ledger_id);

// Writes "quillmarsh_export_<UTC %Y%m%d_%H%M%S>.zip" into `folder` (created when missing): the
// manifest and the seven CSV files. Returns its path. NotFound "Ledger not found: {}" before any
// file is created.
[[nodiscard]] Result<std::string> export_data(db::Connection& db, std::string_view ledger_id,
                                              const std::filesystem::path& folder);

// Writes "quillmarsh_transactions_<UTC %Y%m%d_%H%M%S>.csv" into `folder` (created when missing).
// NotFound "Ledger not found: {}"; StorageError "Failed to write CSV: {}".
[[nodiscard]] Result<std::string> export_transactions_csv_file(db::Connection& db,
                                                               std::string_view ledger_id,
                                                               const std::filesystem::path& folder);

}  // namespace qm::domain::app::backup
