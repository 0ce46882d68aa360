/*
 * Packs a snapshot of the open ledger database into one archive file, and reads such archives back
 * for listing. A backup is built in a scratch folder inside the target folder: the snapshot is
 * taken, hashed, described in a manifest, and then both are zipped, so the checksum in the
 * manifest belongs to exactly the bytes that were packed. Listing goes the other way and parses
 * just the manifest of each archive, without reading the database entry. The steps share no state
 * in memory; they hand each other paths and Result values.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "db/connection.h"
#include "domain/backup/backup.h"
#include "domain/backup/zip_archive.h"
#include "domain/updates.h"
#include "files/private_files.h"
#include "json/writer.h"
#include "types/ids.h"
#include "types/text.h"

namespace qm::domain::backup {
namespace {

namespace fs = std::filesystem;

// COALESCE turns the NULL that MAX gives for an empty table into 0, so the query yields one row
// holding an integer in either case.
constexpr const char* schema_version_sql =
    "SELECT COALESCE(MAX(version), 0) FROM schema_migrations";

// A moment split into UTC calendar fields; nanoseconds is the part below one second, 0 to
// 999,999,999.
struct UtcParts {
    int year;
    unsigned month, day;
    int64_t hours, minutes, seconds;
    int64_t nanoseconds;
};

UtcParts utc_parts(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    auto nanos = floor<nanoseconds>(moment);
    // Rounding towards the past keeps the time of day non-negative before 1970: one second before
    // the epoch gives 1969-12-31 and 23:59:59, where truncation would give the next day and a
    // negative time.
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

}  // namespace

// Writes the shortest exact fraction of 0, 3, 6 or 9 digits: 500,000,000 ns gives ".500",
// 1,500,000 ns gives ".001500" and a whole second gives none. For four-digit years the texts still
// sort by time, because '+' orders before '.' and before the digits; list_backups_in depends on
// that.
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

// Fixed-width fields from year down to millisecond make names sort by time. The rest of the
// fraction is cut, not rounded: 5,999,999 ns becomes 005.
std::string backup_file_name(std::chrono::system_clock::time_point moment) {
    UtcParts t = utc_parts(moment);
    return fmt::format("quillmarsh_{:04}{:02}{:02}_{:02}{:02}{:02}{:03}.{}", t.year, t.month, t.day,
                       t.hours, t.minutes, t.seconds, t.nanoseconds / 1'000'000, backup_extension);
}

// Builds the JSON by hand with a fixed key order and a two-space indent. The keys are literals and
// go in unescaped; the values, such as a ledger name with quotes in it, must go through the
// escaper.
std::string manifest_text(const BackupManifest& manifest) {
    std::string out;
    out.reserve(128);
    auto text_line = [&out](std::string_view key, std::string_view value, bool last) {
        out += "  \"";
        out += key;
        out += "\": ";
        // No quotes are added around the value here, so append_escaped has to supply them.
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

// Text that is not JSON and JSON that does not fit the record give the same message; the detail
// tells them apart.
Result<BackupManifest> parse_manifest(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return fail(AppError::storage("Invalid manifest JSON", parsed.error()));
    auto manifest = json::read_record<BackupManifest>(*parsed);
    if (!manifest) return fail(AppError::storage("Invalid manifest JSON", manifest.error()));
    return std::move(*manifest);
}

// Hashes the file in chunks of 8192 bytes, so memory use does not grow with the database. The
// result is 64 lower-case hex digits.
Result<std::string> sha256_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(AppError::storage("Failed to open file for checksum", errno_text(errno)));
    // The context frees itself on every return, but the descriptor has no owner, so each exit
    // below closes it by hand.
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
            // A signal that arrives before any byte was read is no failure; the same read is tried
            // again.
            if (errno == EINTR) continue;
            // Saved first because close may overwrite errno.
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
        // High half first: the byte 0x3f gives '3' from the shift and 'f' from the mask.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0f];
    }
    return out;
}

// The prefix of the name must stay one that remove_stale_scratch looks for, or folders left behind
// would never be collected.
Result<fs::path> tempdir_in(const fs::path& parent) {
    constexpr std::string_view what = "Failed to create temp dir";
    QM_TRY(files::create_private_dir(parent, what));
    fs::path dir = parent / ("_tmp_backup_" + types::ids::new_id());
    // mkdir fails when the name already exists, so the folder handed back is new and empty.
    if (::mkdir(dir.c_str(), files::private_dir_mode) != 0) {
        return fail(AppError::storage(what, errno_text(errno)));
    }
    return dir;
}

// Best effort: a folder that cannot be opened, or an entry that cannot be examined or removed, is
// passed over without a report.
void remove_stale_scratch(const fs::path& folder, std::chrono::seconds min_age) {
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    if (ec) return;
    const auto now = std::chrono::system_clock::now();
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("_tmp_backup_") && !name.starts_with("_tmp_restore_")) continue;
        // The change time moves with every rename and new link, which a restore makes of its
        // files as it goes; the modification time of a linked database can be old.
        struct stat info {};
        // lstat looks at a symbolic link itself, not at its target, and remove_all likewise
        // deletes just the link.
        if (::lstat(entry.path().c_str(), &info) != 0) continue;
        const auto changed = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(info.st_ctim.tv_sec) +
                std::chrono::nanoseconds(info.st_ctim.tv_nsec)));
        // Younger entries may belong to a backup or restore still at work. With a limit of 3600
        // seconds, an entry changed 3599 seconds ago stays and one changed 3600 seconds ago goes;
        // a change time in the future counts as young.
        if (now - changed < min_age) continue;
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

// Creates the folder when needed, so that listing before the first backup finds an empty folder,
// not an error.
Result<fs::path> backups_dir() {
    QM_TRY_ASSIGN(fs::path data, db::connection::get_data_dir());
    fs::path dir = data / "backups";
    QM_TRY(files::create_private_dir(dir, "Failed to create backups dir"));
    return dir;
}

// The label goes into the manifest and not into the file name. The connection must have no open
// transaction, since SQLite refuses VACUUM inside one.
Result<BackupResult> create_backup_at(db::Connection& db, std::string_view label,
                                      const fs::path& folder) {
    QM_TRY(files::create_private_dir(folder, "Failed to create backup dir"));
    const fs::path archive_path = folder / backup_file_name(std::chrono::system_clock::now());
    QM_TRY_ASSIGN(fs::path work, tempdir_in(folder));
    // VACUUM INTO refuses a target that exists and is not empty; the new scratch folder rules that
    // out.
    const fs::path copy = work / database_entry;

    {
        QM_TRY_ASSIGN(db::Statement vacuum, db.prepare("VACUUM INTO ?1"));
        vacuum.bind(1, text::path_text(copy));
        if (auto done = vacuum.run(); !done) {
            return fail(AppError::storage("VACUUM INTO failed", done.error().message));
        }
    }
    // Must come after the snapshot is complete and before the manifest is written, which carries
    // the value.
    QM_TRY_ASSIGN(std::string checksum, sha256_file(copy));
    int64_t schema_version = 0;
    {
        QM_TRY_ASSIGN(db::Statement stmt, db.prepare(schema_version_sql));
        // An aggregate without GROUP BY gives exactly one row, so whether a row came back needs no
        // test.
        QM_TRY(stmt.step());
        QM_TRY_ASSIGN(schema_version, stmt.i64(0));
    }
    BackupManifest manifest{
        .app_version = updates::current_version,
        .schema_version = schema_version,
        .created_at = rfc3339_utc(std::chrono::system_clock::now()),
        .ledger_name = std::string(label),
        .checksum = std::move(checksum),
    };

    // Created here, empty and private, so that libzip (which writes a temporary file and renames
    // it over this one) keeps the mode and so that a folder we cannot write in fails at once.
    int fd = ::open(archive_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                    files::private_file_mode);
    if (fd < 0) return fail(AppError::storage("Failed to create backup file", errno_text(errno)));
    ::fchmod(fd, files::private_file_mode);
    ::close(fd);
    auto writer = ZipWriter::open(archive_path);
    if (!writer) return fail(AppError::storage("Failed to create backup file", writer.error()));
    if (auto added = writer->add_bytes(manifest_entry, manifest_text(manifest)); !added) {
        return fail(AppError::storage("Zip error (manifest)", added.error()));
    }
    if (auto added = writer->add_file(database_entry, copy); !added) {
        return fail(AppError::storage("Zip error (db)", added.error()));
    }
    if (auto finished = writer->finish(); !finished) {
        return fail(AppError::storage("Zip finish error", finished.error()));
    }

    std::error_code ignored;
    // Comes after finish because libzip reads the files it was given when the archive is closed. A
    // failure here is ignored, as the backup is already complete.
    fs::remove_all(work, ignored);
    uint64_t size = fs::file_size(archive_path, ignored);
    // An unknown size is reported as 0 and does not fail a finished backup. file_size clears the
    // error code when it succeeds, so a failed removal above does not end up here.
    if (ignored) size = 0;
    return BackupResult{.path = text::path_text(archive_path), .size_bytes = size};
}

// Keeps four cases apart in the message: the file cannot be opened, it is not a zip archive, it
// has no manifest, or the manifest cannot be read.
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
        return fail(AppError::storage("Failed to read manifest", text.error().text));
    }
    // Checked before parsing, so bad bytes are reported as a read failure and not as invalid JSON.
    if (!text::is_valid_utf8(*text)) {
        return fail(
            AppError::storage("Failed to read manifest", "stream did not contain valid UTF-8"));
    }
    return parse_manifest(*text);
}

// Just a folder that cannot be opened is an error. Without a size reader the sizes come from the
// file system, and a size that cannot be found is shown as 0.
Result<std::vector<BackupInfo>> list_backups_in(const fs::path& folder, const SizeReader& size_of) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(AppError::storage("Failed to read backups dir", ec.message()));
    std::vector<BackupInfo> list;
    // The dot is included because path::extension returns it too.
    const std::string wanted = fmt::format(".{}", backup_extension);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        // Compared byte for byte: ".QUILLMARSH-BACKUP" is not a backup.
        if (path.extension().native() != wanted) continue;
        auto manifest = read_manifest_from_zip(path);
        // One damaged or foreign file must not hide the other backups, so it is left out of the
        // list.
        if (!manifest) continue;
        std::optional<uint64_t> size;
        if (size_of) {
            size = size_of(path);
        } else {
            // Kept apart from ec, which the loop head tests: a failed size lookup must not end the
            // walk.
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
    // Newest first, comparing the manifest texts as they stand. This matches time order for texts
    // written by rfc3339_utc, which share one offset. Equal texts keep the order in which the
    // directory gave them.
    std::stable_sort(list.begin(), list.end(), [](const BackupInfo& a, const BackupInfo& b) {
        return a.created_at > b.created_at;
    });
    return list;
}

Result<std::vector<BackupInfo>> list_backups() {
    QM_TRY_ASSIGN(fs::path folder, backups_dir());
    return list_backups_in(folder);
}

}  // namespace qm::domain::backup
