#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "db/connection.h"
#include "db/migrations.h"
#include "domain/app/backup/backup.h"
#include "domain/app/backup/restore_checks.h"
#include "domain/app/backup/zip_archive.h"
#include "files/private_files.h"
#include "types/text.h"

namespace qm::domain::app::backup {
namespace {

namespace fs = std::filesystem;

// One bit per RestoreStep that a test wants to fail.
std::atomic<unsigned> injected_faults{0};
// -1: the time limit follows the database's size; otherwise the limit a test set, in ms.
std::atomic<int64_t> time_limit_for_tests{-1};

// An honest archive's database entry compresses at about 5:1 (the benchmark ledger) and never
// anywhere near Deflate's limit of about 1000:1; an entry claiming more than this ratio, beyond a
// floor for tiny databases, is a bomb and is refused before a byte of it reaches the disk.
constexpr uint64_t honest_ratio = 200;
constexpr uint64_t honest_floor_bytes = uint64_t{16} << 20;

constexpr std::string_view oversized_entry =
    "The backup is damaged: its database would unpack to far more than the archive can hold; "
    "restore another backup";

// The checks and the migration of a restored copy may take this long before the restore is
// refused: a minute, and a second for every 4 MiB (the checks read about 50 MiB a second).
restore_checks::Clock::duration staging_time_limit(uint64_t database_bytes) {
    if (int64_t ms = time_limit_for_tests.load(); ms >= 0) return std::chrono::milliseconds(ms);
    return std::chrono::seconds(60) + std::chrono::seconds(database_bytes / (uint64_t{4} << 20));
}

bool fault_at(RestoreStep step) {
    return (injected_faults.load() & (1u << static_cast<unsigned>(step))) != 0;
}

std::error_code injected_error() {
    return std::make_error_code(std::errc::io_error);
}

bool present(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Makes a rename durable: the directory entry is on disk, not only in the page cache.
void sync_dir(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void sync_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::error_code remove_if_exists(const fs::path& path) {
    if (!present(path)) return {};
    std::error_code ec;
    fs::remove(path, ec);
    return ec;
}

// Copies `from` to a new file `to` (private, synced).
std::error_code copy_private(const fs::path& from, const fs::path& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return {errno, std::generic_category()};
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                     files::private_file_mode);
    if (out < 0) {
        int error = errno;
        ::close(in);
        return {error, std::generic_category()};
    }
    std::error_code ec;
    char buffer[65536];
    while (!ec) {
        ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            ec = {errno, std::generic_category()};
            break;
        }
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            ssize_t wrote = ::write(out, buffer + done, static_cast<size_t>(got - done));
            if (wrote < 0) {
                if (errno == EINTR) continue;
                ec = {errno, std::generic_category()};
                break;
            }
            done += wrote;
        }
    }
    if (!ec && ::fsync(out) != 0) ec = {errno, std::generic_category()};
    ::close(in);
    if (::close(out) != 0 && !ec) ec = {errno, std::generic_category()};
    return ec;
}

// The most the database entry may inflate to: what its archive claims, and no more than an honest
// archive of its compressed size can hold.
uint64_t honest_size_bound(const ZipEntrySizes& sizes) {
    const uint64_t by_ratio = sizes.compressed_size > max_database_bytes / honest_ratio
                                  ? max_database_bytes
                                  : sizes.compressed_size * honest_ratio;
    return std::min(max_database_bytes, std::max(honest_floor_bytes, by_ratio));
}

// Streams the database entry into `target`, stopping as soon as it passes the size its archive
// declared (the file is removed with the working folder).
Result<void> extract_database(const fs::path& archive, const fs::path& target) {
    auto reader = ZipReader::open(archive);
    if (!reader) {
        if (reader.error().failure == ZipFailure::OpenFile) {
            return fail(AppError::storage("Failed to open backup", reader.error().text));
        }
        return fail(AppError::storage("Invalid zip archive", reader.error().text));
    }
    auto sizes = reader->entry_sizes(database_entry);
    if (!sizes) {
        if (sizes.error().failure == ZipFailure::MissingEntry) {
            return fail(ErrorKind::StorageError, "Backup missing database file");
        }
        return fail(AppError::storage("Failed to extract database", sizes.error().text));
    }
    if (sizes->size > honest_size_bound(*sizes)) {
        return fail(ErrorKind::StorageError, std::string(oversized_entry));
    }
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    files::private_file_mode);
    if (fd < 0) return fail(AppError::storage("Failed to create temp file", errno_text(errno)));
    auto streamed =
        reader->stream_entry(database_entry, sizes->size,
                             [fd](std::string_view chunk) -> std::expected<void, std::string> {
                                 while (!chunk.empty()) {
                                     ssize_t wrote = ::write(fd, chunk.data(), chunk.size());
                                     if (wrote < 0) {
                                         if (errno == EINTR) continue;
                                         return std::unexpected(errno_text(errno));
                                     }
                                     chunk.remove_prefix(static_cast<size_t>(wrote));
                                 }
                                 return {};
                             });
    int closed = ::close(fd);
    if (!streamed) {
        if (streamed.error().failure == ZipFailure::MissingEntry) {
            return fail(ErrorKind::StorageError, "Backup missing database file");
        }
        if (streamed.error().failure == ZipFailure::TooLarge) {
            return fail(ErrorKind::StorageError, std::string(oversized_entry));
        }
        return fail(AppError::storage("Failed to extract database", streamed.error().text));
    }
    if (closed != 0)
        return fail(AppError::storage("Failed to extract database", errno_text(errno)));
    return {};
}

// The manifest reader's texts for a manifest that is not JSON of the right shape come from the
// JSON reader ("invalid type: floating point `16.5`, expected i64"); a person choosing a file
// needs to know only that the file is not a sound backup.
AppError readable_manifest_error(AppError error) {
    constexpr std::string_view not_ours =
        "the backup's manifest is damaged or was not written by Quillmarsh";
    if (error.message.starts_with("Invalid manifest JSON: ")) {
        error.message = fmt::format("Invalid manifest JSON: {}", not_ours);
    } else if (error.message == "Failed to read manifest: stream did not contain valid UTF-8") {
        error.message = fmt::format("Failed to read manifest: {}", not_ours);
    }
    return error;
}

// The file at the live path gets the previous database back (or, when there was none, loses the
// restored one) and the state gets a connection to it; when even that open fails the empty
// temporary connection stays. Returns whether the previous database is back at the live path.
// Never fails: the caller reports the step that did.
bool recover_database_after_restore_failure(db::Connection& live, const fs::path& live_path,
                                            const fs::path& previous) {
    // Side files of the restored database must not be read as the previous one's.
    for (const fs::path& companion : sqlite_sidecar_paths(live_path)) {
        (void)remove_if_exists(companion);
    }
    bool put_back = true;
    struct stat live_info {
    }, previous_info{};
    if (::lstat(live_path.c_str(), &live_info) == 0 &&
        ::lstat(previous.c_str(), &previous_info) == 0 &&
        live_info.st_dev == previous_info.st_dev && live_info.st_ino == previous_info.st_ino) {
        // Nothing was moved in yet: the previous name is a second link of the live file.
        (void)remove_if_exists(previous);
    } else if (present(previous)) {
        // One rename puts the previous file back over whatever is at the live path, so there is
        // never a moment without a whole database there.
        std::error_code ec;
        if (fault_at(RestoreStep::PutBack)) {
            ec = injected_error();
        } else {
            fs::rename(previous, live_path, ec);
        }
        put_back = !ec;
    } else {
        (void)remove_if_exists(live_path);
    }
    sync_dir(live_path.parent_path());
    if (!fault_at(RestoreStep::Recovery)) {
        if (auto reopened = db::connection::open_connection(live_path)) live = std::move(*reopened);
    }
    return put_back;
}

// The recovery, and then the previous file, when it could not be put back, leaves the working
// folder for a kept copy beside the live file: it is the only copy of the old database, and
// the working folder goes with the restore. When not even that move works the copy is copied
// out; the notice at start names what was kept too. Returns `failure` with a sentence after it
// that says which data Quillmarsh now uses and where a kept copy is.
AppError recover(db::Connection& live, const fs::path& live_path, const fs::path& previous,
                 AppError failure) {
    const bool put_back = recover_database_after_restore_failure(live, live_path, previous);
    std::optional<fs::path> kept;
    if (!put_back && present(previous)) {
        const fs::path folder = live_path.parent_path();
        if (auto moved = keep_copy(previous, folder)) {
            kept = *moved;
        } else {
            const fs::path copied = previous.parent_path() / "kept.sqlite3";
            if (!copy_private(previous, copied)) {
                if (auto moved_copy = keep_copy(copied, folder)) kept = *moved_copy;
            }
        }
    }
    const bool open = db::connection::holds_database_file(live);
    std::string sentence;
    if (put_back && open) {
        sentence = "Nothing was restored: Quillmarsh goes on with the data it had before.";
    } else if (put_back) {
        sentence = fmt::format(
            "Nothing was restored: the data Quillmarsh had before is back in {}. It could not be "
            "opened just now; Quillmarsh opens it again at your next step, or after a restart.",
            text::path_text(live_path));
    } else {
        const std::string where =
            kept ? fmt::format(
                       "Quillmarsh kept the data it had before the restore in {}; to "
                       "use it again, quit Quillmarsh and rename it to {}.",
                       text::path_text(*kept), text::path_text(live_path))
                 : fmt::format(
                       "The data Quillmarsh had before the restore could not be kept "
                       "beside {}; look for it in that folder before anything else.",
                       text::path_text(live_path));
        // The restored file is in place: the previous one could be put back otherwise.
        sentence = open ? fmt::format("Quillmarsh now uses the backup's data, in {}. {}",
                                      text::path_text(live_path), where)
                        : fmt::format(
                              "The backup's data is in {}. It could not be opened "
                              "just now; Quillmarsh opens it again at your next step, or "
                              "after a restart. {}",
                              text::path_text(live_path), where);
    }
    failure.message = fmt::format("{}. {}", failure.message, sentence);
    return failure;
}

}  // namespace

void set_restore_faults_for_tests(std::initializer_list<RestoreStep> steps) {
    unsigned bits = 0;
    for (RestoreStep step : steps) bits |= 1u << static_cast<unsigned>(step);
    injected_faults.store(bits);
}

void set_restore_time_limit_for_tests(std::optional<std::chrono::milliseconds> limit) {
    time_limit_for_tests.store(limit ? limit->count() : -1);
}

std::vector<fs::path> sqlite_sidecar_paths(const fs::path& live) {
    const std::string text = text::to_valid_utf8(live.native());
    return {fs::path(text + "-wal"), fs::path(text + "-shm"), fs::path(text + "-journal")};
}

Result<void> restore_backup(db::Connection& live, std::string_view archive_path) {
    QM_TRY_ASSIGN(fs::path data_dir, db::connection::get_data_dir());
    const fs::path live_path = data_dir / db::connection::database_file_name;
    const fs::path archive{std::string(archive_path)};

    struct stat archive_info {};
    if (::stat(archive.c_str(), &archive_info) != 0) {
        return fail(ErrorKind::NotFound, fmt::format("Backup file not found: {}", archive_path));
    }
    auto read_manifest = read_manifest_from_zip(archive);
    if (!read_manifest) return fail(readable_manifest_error(std::move(read_manifest).error()));
    const BackupManifest manifest = std::move(*read_manifest);
    QM_TRY(files::create_private_dir(data_dir, "Failed to create staging dir"));

    // Every file of the restore but the live one lives in this folder: the extracted copy, which
    // is checked, migrated and moved in, and the previous file. It is in the live file's folder,
    // so the copy is moved in by a rename.
    QM_TRY_ASSIGN(const WorkFolder work, tempdir_in(data_dir));
    const fs::path staged = work / database_entry;
    QM_TRY(extract_database(archive, staged));

    QM_TRY_ASSIGN(std::string checksum, sha256_file(staged));
    if (checksum != manifest.checksum) {
        return fail(ErrorKind::StorageError,
                    "The backup is damaged: its contents do not match its checksum; restore "
                    "another backup");
    }

    // Nothing of the copy is trusted until it has passed every check, and no check may hold the
    // caller's lock for longer than the copy's size can explain.
    std::error_code size_error;
    const uint64_t extracted_bytes = fs::file_size(staged, size_error);
    const auto deadline =
        restore_checks::Clock::now() + staging_time_limit(size_error ? 0 : extracted_bytes);
    QM_TRY(restore_checks::normalise_journal_header(staged));
    QM_TRY_ASSIGN(const int schema_version, restore_checks::check_database(staged, deadline));
    // Every archive the program writes records the version its database has.
    if (manifest.schema_version != schema_version) {
        return fail(ErrorKind::StorageError,
                    fmt::format("The backup's manifest does not match its database (schema "
                                "version {} against {}); restore another backup",
                                manifest.schema_version, schema_version));
    }

    const fs::path parent = live_path.parent_path();
    if (parent.empty()) {
        return fail(ErrorKind::StorageError,
                    fmt::format("Database path has no parent: {}", live_path.string()));
    }
    QM_TRY(files::create_private_dir(parent, "Failed to create db parent dir"));

    const fs::path previous = work / "previous.sqlite3";

    {
        auto opened = db::connection::open_connection(staged);
        if (!opened)
            return fail(
                AppError::storage("Failed to open restored database", opened.error().display()));
        if (auto distrusted = restore_checks::distrust(*opened); !distrusted) {
            return fail(AppError::storage("Failed to open restored database",
                                          distrusted.error().display()));
        }
        {
            // The schema is the program's own by now, so the migrations and the recomputation
            // run only its own triggers.
            restore_checks::TimeLimit limit(*opened, deadline);
            if (auto migrated = db::migrations::run_all(*opened); !migrated) {
                if (limit.expired()) {
                    return fail(ErrorKind::StorageError,
                                std::string(restore_checks::too_slow_message));
                }
                return fail(AppError::storage("Failed to migrate restored database",
                                              migrated.error().display()));
            }
            // Also gives the change log a new id: the copy carries the log of the database it
            // was taken from, very likely this one, and a new id tells every page that the
            // history it read is gone.
            if (auto recomputed = restore_checks::recompute_figures(*opened); !recomputed) {
                if (limit.expired()) {
                    return fail(ErrorKind::StorageError,
                                std::string(restore_checks::too_slow_message));
                }
                return fail(recomputed.error());
            }
        }
        if (auto closed = db::connection::close_checkpointed(*opened); !closed) {
            return fail(
                AppError::storage("Failed to open restored database", closed.error().display()));
        }
    }
    sync_file(staged);

    auto temporary = db::Connection::open(":memory:");
    if (!temporary) {
        return fail(
            AppError::storage("Failed to open temporary connection", temporary.error().message));
    }

    // From here the old file has no open connection. It must really be closed: a connection that
    // stays open could still hold committed rows in a -wal file that is deleted below.
    db::Connection old = std::move(live);
    live = std::move(*temporary);
    if (auto closed = db::connection::close_checkpointed(old); !closed) {
        live = std::move(old);
        return fail(closed.error());
    }

    // The previous file is a second name of the live file, which stays in place until the
    // restored file replaces it in one rename: a crash at any moment leaves one whole database
    // at the live path.
    auto reopen_live = [&] {
        if (auto reopened = db::connection::open_connection(live_path)) live = std::move(*reopened);
    };
    if (present(live_path)) {
        std::error_code ec;
        if (fault_at(RestoreStep::MoveAside)) {
            ec = injected_error();
        } else if (::link(live_path.c_str(), previous.c_str()) != 0) {
            ec = copy_private(live_path, previous);
        }
        if (ec) {
            (void)remove_if_exists(previous);
            reopen_live();
            return fail(AppError::storage("Failed to move current database aside", ec.message()));
        }
        sync_dir(work.path());
    }

    for (const fs::path& companion : sqlite_sidecar_paths(live_path)) {
        std::error_code ec = fault_at(RestoreStep::RemoveCompanions) ? injected_error()
                                                                     : remove_if_exists(companion);
        if (ec) {
            return fail(recover(live, live_path, previous,
                                AppError::storage(fmt::format("Failed to remove {}: {}",
                                                              companion.string(), ec.message()))));
        }
    }

    {
        std::error_code ec;
        if (fault_at(RestoreStep::MoveIn)) {
            ec = injected_error();
        } else {
            fs::rename(staged, live_path, ec);
            // The fallback writes beside the live file and renames, so it too never leaves a
            // half-written database at the live path.
            if (ec) {
                const fs::path beside = work / "copy.sqlite3";
                ec = copy_private(staged, beside);
                if (!ec) fs::rename(beside, live_path, ec);
                if (ec) (void)remove_if_exists(beside);
            }
        }
        if (ec) {
            return fail(recover(live, live_path, previous,
                                AppError::storage("Failed to replace database", ec.message())));
        }
        sync_dir(parent);
    }

    auto reopened = fault_at(RestoreStep::Reopen)
                        ? Result<db::Connection>(fail(ErrorKind::StorageError, "disk I/O error"))
                        : db::connection::open_connection(live_path);
    if (!reopened) {
        return fail(recover(
            live, live_path, previous,
            AppError::storage("Failed to reopen restored database", reopened.error().display())));
    }
    live = std::move(*reopened);
    return {};
}

}  // namespace qm::domain::app::backup
