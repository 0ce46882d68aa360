#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "db/connection.h"
#include "db/repositories/backup.h"
#include "domain/app/backup/backup.h"
#include "domain/app/backup/database_image.h"
#include "domain/app/backup/zip_archive.h"
#include "domain/app/updates.h"
#include "files/private_files.h"
#include "json/writer.h"
#include "types/ids.h"
#include "types/text.h"

namespace qm::domain::app::backup {
namespace {

namespace fs = std::filesystem;

struct UtcParts {
    int year;
    unsigned month, day;
    int64_t hours, minutes, seconds;
    int64_t nanoseconds;
};

UtcParts utc_parts(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    auto nanos = floor<nanoseconds>(moment);
    auto days_part = floor<days>(nanos);
    year_month_day date{days_part};
    hh_mm_ss<nanoseconds> time{nanos - days_part};
    return {static_cast<int>(date.year()),
            static_cast<unsigned>(date.month()),
            static_cast<unsigned>(date.day()),
            time.hours().count(),
            time.minutes().count(),
            time.seconds().count(),
            time.subseconds().count()};
}

constexpr std::string_view work_prefix = "_tmp_backup_";
// A working folder is made under this name, locked, and only then renamed to its own: a sweep
// never meets a working folder that is not yet held. One left by a kill in between is empty.
constexpr std::string_view unborn_prefix = "_tmp_init_";
// What earlier builds named a restore's staged and previous files, beside the live file.
constexpr std::string_view legacy_restore_prefix = "_tmp_restore_";

// Takes `fd`'s lock without waiting; false when another open file holds it.
bool try_lock(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool same_file(const fs::path& a, const fs::path& b) {
    struct stat first {
    }, second{};
    return ::lstat(a.c_str(), &first) == 0 && ::lstat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Removes the working folder at `path` when no process holds it. The lock is kept while the
// folder goes, so a second sweep meanwhile leaves it to this one.
void remove_unheld_work_folder(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (try_lock(fd)) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    ::close(fd);
}

bool is_ascii_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "quillmarsh_YYYYMMDD_HHMMSSmmm.quillmarsh-backup", the name create_backup_at gives.
bool is_backup_file_name(std::string_view name) {
    constexpr std::string_view prefix = "quillmarsh_";
    const std::string suffix = fmt::format(".{}", backup_extension);
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    name.remove_prefix(prefix.size());
    name.remove_suffix(suffix.size());
    return name.size() == 18 && name[8] == '_' && is_ascii_digits(name.substr(0, 8)) &&
           is_ascii_digits(name.substr(9));
}

// "<archive>.quillmarsh-backup.XXXXXX": the file libzip writes an archive into before it
// renames it over the archive's name, six letters or digits after the extension.
bool is_zip_temporary_name(std::string_view name) {
    const std::string marker = fmt::format(".{}.", backup_extension);
    const size_t at = name.rfind(marker);
    if (at == std::string_view::npos || at == 0) return false;
    std::string_view tail = name.substr(at + marker.size());
    return tail.size() == 6 && std::all_of(tail.begin(), tail.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
}

// True when the file at `path` could be read and holds no manifest that reads: an archive cut
// short, an empty file. A file that cannot even be opened (permissions, too many open files)
// counts as whole, since nothing is known of it.
bool is_unreadable_archive(const fs::path& path) {
    auto reader = ZipReader::open(path);
    if (!reader) return reader.error().failure != ZipFailure::OpenFile;
    auto manifest = reader->read_entry(manifest_entry, max_manifest_bytes);
    if (!manifest) return true;
    return !text::is_valid_utf8(*manifest) || !parse_manifest(*manifest).has_value();
}

// Makes what was written to the file, or the entries of the folder, durable.
std::expected<void, std::string> sync_path(const fs::path& path, bool directory) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
    if (fd < 0) return std::unexpected(errno_text(errno));
    int synced = ::fsync(fd);
    int error = errno;
    ::close(fd);
    if (synced != 0) return std::unexpected(errno_text(error));
    return {};
}

}  // namespace

std::string rfc3339_utc(std::chrono::system_clock::time_point moment) {
    UtcParts t = utc_parts(moment);
    std::string fraction;
    if (t.nanoseconds % 1'000'000'000 != 0) {
        if (t.nanoseconds % 1'000'000 == 0) {
            fraction = fmt::format(".{:03}", t.nanoseconds / 1'000'000);
        } else if (t.nanoseconds % 1'000 == 0) {
            fraction = fmt::format(".{:06}", t.nanoseconds / 1'000);
        } else {
            fraction = fmt::format(".{:09}", t.nanoseconds);
        }
    }
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", t.year, t.month, t.day,
                       t.hours, t.minutes, t.seconds, fraction);
}

std::string backup_file_name(std::chrono::system_clock::time_point moment) {
    UtcParts t = utc_parts(moment);
    return fmt::format("quillmarsh_{:04}{:02}{:02}_{:02}{:02}{:02}{:03}.{}", t.year, t.month, t.day,
                       t.hours, t.minutes, t.seconds, t.nanoseconds / 1'000'000, backup_extension);
}

std::string manifest_text(const BackupManifest& manifest) {
    std::string out;
    out.reserve(128);
    auto text_line = [&out](std::string_view key, std::string_view value, bool last) {
        out += "  \"";
        out += key;
        out += "\": ";
        json::append_escaped(out, value);
        if (!last) out += ",\n";
    };
    out += "{\n";
    text_line("app_version", manifest.app_version, false);
    out += fmt::format("  \"schema_version\": {},\n", manifest.schema_version);
    text_line("created_at", manifest.created_at, false);
    text_line("ledger_name", manifest.ledger_name, false);
    text_line("checksum", manifest.checksum, true);
    out += "\n}";
    return out;
}

Result<BackupManifest> parse_manifest(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return fail(AppError::storage("Invalid manifest JSON", parsed.error()));
    auto manifest = json::read_record<BackupManifest>(*parsed);
    if (!manifest) return fail(AppError::storage("Invalid manifest JSON", manifest.error()));
    return std::move(*manifest);
}

Result<std::string> sha256_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(AppError::storage("Failed to open file for checksum", errno_text(errno)));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        ::close(fd);
        return fail(ErrorKind::Internal, "SHA-256 is not available");
    }
    std::array<unsigned char, 8192> chunk{};
    while (true) {
        ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            ::close(fd);
            return fail(AppError::storage("Read error during checksum", errno_text(error)));
        }
        if (got == 0) break;
        EVP_DigestUpdate(context.get(), chunk.data(), static_cast<size_t>(got));
    }
    ::close(fd);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0f];
    }
    return out;
}

WorkFolder::WorkFolder(WorkFolder&& other) noexcept
    : path_(std::move(other.path_)), lock_fd_(std::exchange(other.lock_fd_, -1)) {
    other.path_.clear();
}

WorkFolder& WorkFolder::operator=(WorkFolder&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        other.path_.clear();
        lock_fd_ = std::exchange(other.lock_fd_, -1);
    }
    return *this;
}

WorkFolder::~WorkFolder() {
    release();
}

void WorkFolder::release() {
    // Removed while still held, so no sweep takes part in the removal.
    if (!path_.empty()) {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
        path_.clear();
    }
    if (lock_fd_ >= 0) ::close(std::exchange(lock_fd_, -1));
}

Result<WorkFolder> tempdir_in(const fs::path& parent) {
    constexpr std::string_view what = "Failed to create temp dir";
    QM_TRY(files::create_private_dir(parent, what));
    // A sweep in another process may remove the unborn folder between two of these steps (it
    // is empty and not yet held); then the next name is tried.
    constexpr int attempts = 8;
    int error = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const std::string id = types::ids::new_id();
        const fs::path unborn = parent / fmt::format("{}{}", unborn_prefix, id);
        const fs::path born = parent / fmt::format("{}{}", work_prefix, id);
        if (::mkdir(unborn.c_str(), files::private_dir_mode) != 0) {
            return fail(AppError::storage(what, errno_text(errno)));
        }
        WorkFolder folder;
        folder.lock_fd_ = ::open(unborn.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder.lock_fd_ < 0 || !try_lock(folder.lock_fd_) ||
            ::rename(unborn.c_str(), born.c_str()) != 0) {
            error = errno;
            ::rmdir(unborn.c_str());
            continue;
        }
        folder.path_ = born;
        return folder;
    }
    return fail(AppError::storage(what, errno_text(error)));
}

void remove_stale_scratch(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    if (ec) return;
    const fs::path live = folder / db::connection::database_file_name;
    for (; entries != fs::directory_iterator(); entries.increment(ec)) {
        if (ec) break;
        const fs::path path = entries->path();
        const std::string name = path.filename().string();
        std::error_code ignored;
        if (name.starts_with(work_prefix)) {
            remove_unheld_work_folder(path);
            continue;
        }
        if (name.starts_with(unborn_prefix)) {
            // Only ever empty: removing one that its process is about to name makes that
            // process take another.
            ::rmdir(path.c_str());
            continue;
        }
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (name.starts_with(legacy_restore_prefix)) {
            // An earlier build kept the previous database under this name when it could not
            // be put back; unless it is a second name of the live file it is the only copy.
            if (name.ends_with(".previous") && !same_file(path, live)) {
                (void)keep_copy(path, folder);
            } else {
                fs::remove(path, ignored);
            }
        } else if (is_zip_temporary_name(name)) {
            fs::remove(path, ignored);
        } else if (is_backup_file_name(name) && is_unreadable_archive(path)) {
            // Only a file that opens and is no archive goes: a whole one is never removed.
            fs::remove(path, ignored);
        }
    }
}

void sweep_data_folder(const fs::path& data_dir) {
    remove_stale_scratch(data_dir);
    remove_stale_scratch(data_dir / "backups");
}

std::string kept_copy_name(std::chrono::system_clock::time_point moment) {
    UtcParts t = utc_parts(moment);
    return fmt::format("{}{}{:04}{:02}{:02}T{:02}{:02}{:02}{:03}Z",
                       db::connection::database_file_name, kept_copy_marker, t.year, t.month, t.day,
                       t.hours, t.minutes, t.seconds, t.nanoseconds / 1'000'000);
}

Result<fs::path> keep_copy(const fs::path& file, const fs::path& folder) {
    auto moment = std::chrono::system_clock::now();
    // Never over another kept copy: two made in one millisecond take the next free one.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const fs::path kept = folder / kept_copy_name(moment);
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) {
            (void)sync_path(folder, true);
            return kept;
        }
        if (errno != EEXIST)
            return fail(AppError::storage("Failed to keep the copy", errno_text(errno)));
        moment += std::chrono::milliseconds(1);
    }
    return fail(AppError::storage("Failed to keep the copy", errno_text(EEXIST)));
}

std::vector<fs::path> kept_copies(const fs::path& folder) {
    const std::string prefix =
        fmt::format("{}{}", db::connection::database_file_name, kept_copy_marker);
    std::vector<fs::path> found;
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    if (ec) return found;
    for (; entries != fs::directory_iterator(); entries.increment(ec)) {
        if (ec) break;
        const std::string name = entries->path().filename().string();
        // Not its -wal or -shm should a person have opened one with a database tool.
        if (name.starts_with(prefix) && name.ends_with("Z")) found.push_back(entries->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::optional<std::string> kept_copies_notice(const fs::path& folder) {
    const std::vector<fs::path> kept = kept_copies(folder);
    if (kept.empty()) return std::nullopt;
    std::string names;
    for (const fs::path& path : kept) {
        if (!names.empty()) names += ", ";
        names += text::path_text(path);
    }
    return fmt::format(
        "A restore could not put the earlier database back, so Quillmarsh kept it: {}. To use "
        "it again, quit Quillmarsh and rename it to {}; to let it go, delete it.",
        names, text::path_text(folder / db::connection::database_file_name));
}

Result<fs::path> backups_dir() {
    QM_TRY_ASSIGN(fs::path data, db::connection::get_data_dir());
    fs::path dir = data / "backups";
    QM_TRY(files::create_private_dir(dir, "Failed to create backups dir"));
    return dir;
}

Result<BackupResult> create_backup_at(db::Connection& db, std::string_view label,
                                      const fs::path& folder) {
    QM_TRY(files::create_private_dir(folder, "Failed to create backup dir"));
    const fs::path archive_path = folder / backup_file_name(std::chrono::system_clock::now());
    // Everything of this backup that is not yet the finished archive lives in the working
    // folder: it goes on every outcome here, and with the next sweep after a kill.
    QM_TRY_ASSIGN(const WorkFolder work, tempdir_in(folder));
    // The database goes into the archive compressed straight from its file; where it cannot be
    // read so, a VACUUM INTO copy in the working folder is archived instead.
    QM_TRY_ASSIGN(std::optional<DeflatedDatabase> image, deflate_database(db));
    const fs::path copy = work / database_entry;
    std::string checksum;
    if (image) {
        checksum = image->sha256;
    } else {
        // The copy is the whole database: it is created private and empty (which VACUUM INTO
        // accepts and keeps), rather than with SQLite's default mode.
        QM_TRY(files::ensure_private_file(copy, "VACUUM INTO failed"));
        if (auto done = db::repositories::backup::copy_into(db, text::path_text(copy)); !done) {
            return fail(AppError::storage("VACUUM INTO failed", done.error().message));
        }
        QM_TRY_ASSIGN(checksum, sha256_file(copy));
    }
    QM_TRY_ASSIGN(const int64_t schema_version, db::repositories::backup::schema_version(db));
    BackupManifest manifest{
        .app_version = domain::app::updates::current_version,
        .schema_version = schema_version,
        .created_at = rfc3339_utc(std::chrono::system_clock::now()),
        .ledger_name = std::string(label),
        .checksum = std::move(checksum),
    };

    // The archive is written under a scratch name in the working folder and takes its own name
    // only once it is complete and on disk, so that name never holds a partial archive. The
    // scratch file is created empty and private first: libzip writes a temporary file beside it
    // with the same mode and renames that over it when the archive is closed.
    const fs::path scratch = work / "archive.partial";
    QM_TRY(files::ensure_private_file(scratch, "Failed to create backup file"));
    {
        auto writer = ZipWriter::open(scratch);
        if (!writer) return fail(AppError::storage("Failed to create backup file", writer.error()));
        if (auto added = writer->add_bytes(manifest_entry, manifest_text(manifest)); !added) {
            return fail(AppError::storage("Zip error (manifest)", added.error()));
        }
        auto added = image ? writer->add_source(database_entry, deflated_source(*image, nullptr))
                           : writer->add_file(database_entry, copy);
        if (!added) {
            return fail(AppError::storage("Zip error (db)", added.error()));
        }
        if (auto finished = writer->finish(); !finished) {
            return fail(AppError::storage("Zip finish error", finished.error()));
        }
    }
    if (auto synced = sync_path(scratch, false); !synced) {
        return fail(AppError::storage("Zip finish error", synced.error()));
    }
    // A rename replaces an archive of the same name (two backups in one millisecond) in one step.
    if (::rename(scratch.c_str(), archive_path.c_str()) != 0) {
        return fail(AppError::storage("Failed to create backup file", errno_text(errno)));
    }
    if (auto synced = sync_path(folder, true); !synced) {
        return fail(AppError::storage("Failed to create backup file", synced.error()));
    }

    std::error_code size_error;
    uint64_t size = fs::file_size(archive_path, size_error);
    if (size_error) size = 0;
    return BackupResult{.path = text::path_text(archive_path), .size_bytes = size};
}

Result<BackupManifest> read_manifest_from_zip(const fs::path& path) {
    auto reader = ZipReader::open(path);
    if (!reader) {
        const ZipReadError& error = reader.error();
        if (error.failure == ZipFailure::OpenFile) {
            return fail(AppError::storage("Failed to open backup", error.text));
        }
        return fail(AppError::storage("Invalid zip archive", error.text));
    }
    auto text = reader->read_entry(manifest_entry, max_manifest_bytes);
    if (!text) {
        if (text.error().failure == ZipFailure::MissingEntry) {
            return fail(ErrorKind::StorageError, "Backup missing manifest.json");
        }
        if (text.error().failure == ZipFailure::TooLarge) {
            return fail(ErrorKind::StorageError,
                        "The backup's manifest is far larger than any Quillmarsh writes, so the "
                        "file is damaged or not a Quillmarsh backup; restore another backup");
        }
        return fail(AppError::storage("Failed to read manifest", text.error().text));
    }
    if (!text::is_valid_utf8(*text)) {
        return fail(
            AppError::storage("Failed to read manifest", "stream did not contain valid UTF-8"));
    }
    return parse_manifest(*text);
}

Result<std::vector<BackupInfo>> list_backups_in(const fs::path& folder, const SizeReader& size_of) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(AppError::storage("Failed to read backups dir", ec.message()));
    std::vector<BackupInfo> list;
    const std::string wanted = fmt::format(".{}", backup_extension);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        // Compared byte for byte: ".QUILLMARSH-BACKUP" is not a backup.
        if (path.extension().native() != wanted) continue;
        auto manifest = read_manifest_from_zip(path);
        if (!manifest) continue;
        std::optional<uint64_t> size;
        if (size_of) {
            size = size_of(path);
        } else {
            std::error_code size_error;
            uint64_t bytes = fs::file_size(path, size_error);
            if (!size_error) size = bytes;
        }
        list.push_back(BackupInfo{
            .path = text::path_text(path),
            .ledger_name = std::move(manifest->ledger_name),
            .created_at = std::move(manifest->created_at),
            .app_version = std::move(manifest->app_version),
            .size_bytes = size.value_or(0),
        });
    }
    std::stable_sort(list.begin(), list.end(), [](const BackupInfo& a, const BackupInfo& b) {
        return a.created_at > b.created_at;
    });
    return list;
}

Result<std::vector<BackupInfo>> list_backups() {
    QM_TRY_ASSIGN(fs::path folder, backups_dir());
    return list_backups_in(folder);
}

}  // namespace qm::domain::app::backup
