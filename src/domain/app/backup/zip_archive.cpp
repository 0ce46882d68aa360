/*
 * Builds and reads zip archives through libzip, turning its codes and handles into std::expected
 * results and owning objects. Writing goes open, adds, finish: the adds only register sources, and
 * their content is compressed when finish closes the archive, so buffers and files must last until
 * then. Reading starts from a descriptor checked to be a regular file before libzip gets it;
 * entries are then found by exact name and decompressed in chunks under a byte limit. Both classes
 * hold one zip_t pointer, where null means that nothing is left to discard.
 */
#include "domain/app/backup/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace qm::domain::app::backup {
namespace {

constexpr zip_uint32_t entry_deflate_level = 6;
// 1980-01-01 00:00:00, the earliest moment the DOS fields can hold: date (1980 - 1980) << 9 |
// 1 << 5 | 1, time 0.
constexpr zip_uint16_t fixed_dos_time = 0x0000;
constexpr zip_uint16_t fixed_dos_date = 0x0021;
// Unix zip tools keep the file mode in the upper 16 bits of the external attributes, hence the
// shift: octal 0100644 is 0x81A4, which becomes 0x81A40000.
constexpr zip_uint32_t regular_file_0644 = 0100644u << 16;

// Returns a copy, because libzip's text belongs to the archive and goes away with it; finish()
// discards the archive before it hands the text on.
std::string archive_error(zip_t* archive) {
    return zip_error_strerror(zip_get_error(archive));
}

// What a failure to read an archive means for the person who chose the file. libzip's own
// texts ("Invalid argument", "Zip archive inconsistent") name its internals; the archives this
// program writes are plain Deflate entries, so nearly every failure means the file is damaged.
std::string reading_problem(zip_error_t* error) {
    switch (zip_error_code_zip(error)) {
        case ZIP_ER_NOZIP:
            return "Not a zip archive";
        case ZIP_ER_MULTIDISK:
            return "the archive is split over several files";
        case ZIP_ER_COMPNOTSUPP:
            return "the archive uses a compression method that Quillmarsh does not write";
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
            return "the archive is encrypted, and Quillmarsh never encrypts its backups";
        case ZIP_ER_MEMORY:
            return "there is not enough memory to read the archive";
        case ZIP_ER_OPEN:
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
        case ZIP_ER_TELL:
            // A seek that the system refuses as out of range comes from an offset in the
            // archive that points past any file (a ZIP64 record claiming 2^64 - 1): damage, not
            // a file that cannot be read.
            if (zip_error_code_zip(error) == ZIP_ER_SEEK &&
                zip_error_system_type(error) == ZIP_ET_SYS &&
                (zip_error_code_system(error) == EFBIG || zip_error_code_system(error) == EINVAL ||
                 zip_error_code_system(error) == EOVERFLOW)) {
                return "the archive is damaged or incomplete";
            }
            // Only an error of the system type carries an errno value that can be put into words;
            // the others get the plain sentence below.
            if (zip_error_system_type(error) == ZIP_ET_SYS) {
                return fmt::format(
                    "the file cannot be read ({})",
                    std::error_code(zip_error_code_system(error), std::generic_category())
                        .message());
            }
            return "the file cannot be read";
        default:
            return "the archive is damaged or incomplete";
    }
}

// zip_fdopen leaves only a code when it fails, with no archive to ask, so a temporary zip_error_t
// is built around the code.
std::string reading_problem(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = reading_problem(&error);
    zip_error_fini(&error);
    return text;
}

}  // namespace

std::string zip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // Copied before zip_error_fini, which frees the text that libzip may have built inside the
    // error.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// ---- ZipWriter

std::expected<ZipWriter, std::string> ZipWriter::open(const std::filesystem::path& path) {
    int code = 0;
    // ZIP_TRUNCATE makes libzip ignore what the file holds instead of reading it as an archive.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) return std::unexpected(zip_error_text(code));
    return ZipWriter(archive);
}

ZipWriter::ZipWriter(ZipWriter&& other) noexcept
    : archive_(other.archive_), buffers_(std::move(other.buffers_)) {
    // The moved-from writer must not discard the archive as well. Moving the deque hands over its
    // elements in place, so the addresses already given to libzip stay valid.
    other.archive_ = nullptr;
}

ZipWriter::~ZipWriter() {
    if (archive_ != nullptr) zip_discard(archive_);
}

std::expected<void, std::string> ZipWriter::add_source(std::string_view name,
                                                       zip_source_t* source) {
    return add(name, source);
}

std::expected<void, std::string> ZipWriter::add(std::string_view name, zip_source_t* source) {
    // libzip's source constructors return null on failure and leave the reason in the archive, so
    // add_bytes and add_file can pass their result straight in.
    if (source == nullptr) return std::unexpected(archive_error(archive_));
    // libzip needs a terminating zero, which a string_view does not promise.
    const std::string entry(name);
    zip_int64_t index = zip_file_add(archive_, entry.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // The archive takes over the source only when zip_file_add succeeds, so a refused one is
        // still ours to free.
        zip_source_free(source);
        return std::unexpected(archive_error(archive_));
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // The entry is registered by now. If one of these calls fails it stays in the archive, so an
    // error here means that the writer should be dropped, not finished.
    if (zip_set_file_compression(archive_, i, ZIP_CM_DEFLATE, entry_deflate_level) != 0 ||
        zip_file_set_dostime(archive_, i, fixed_dos_time, fixed_dos_date, 0) != 0 ||
        zip_file_set_external_attributes(archive_, i, 0, ZIP_OPSYS_UNIX, regular_file_0644) != 0) {
        return std::unexpected(archive_error(archive_));
    }
    return {};
}

std::expected<void, std::string> ZipWriter::add_bytes(std::string_view name, std::string bytes) {
    // libzip keeps only the pointer, and the final 0 below tells it not to free the data. A deque
    // leaves earlier strings where they are as it grows; a vector would move them, and a short
    // string's bytes lie inside the string object itself.
    const std::string& kept = buffers_.emplace_back(std::move(bytes));
    return add(name, zip_source_buffer(archive_, kept.data(), kept.size(), 0));
}

std::expected<void, std::string> ZipWriter::add_file(std::string_view name,
                                                     const std::filesystem::path& file) {
    // Start 0 and length -1 take the file from its beginning to its end.
    return add(name, zip_source_file(archive_, file.c_str(), 0, -1));
}

// zip_close does the compressing and writing, so a full disk, for instance, shows up here and not
// in the adds. It leaves the archive open when it fails, hence the discard. Either way archive_
// ends null, and no add or second finish may follow.
std::expected<void, std::string> ZipWriter::finish() {
    if (zip_close(archive_) != 0) {
        std::string text = archive_error(archive_);
        zip_discard(archive_);
        archive_ = nullptr;
        return std::unexpected(std::move(text));
    }
    archive_ = nullptr;
    buffers_.clear();
    return {};
}

// ---- ZipReader

std::expected<ZipReader, ZipReadError> ZipReader::open(const std::filesystem::path& path) {
    auto system_error = [](int error) {
        return std::unexpected(ZipReadError{
            ZipFailure::OpenFile, std::error_code(error, std::generic_category()).message()});
    };
    // Without O_NONBLOCK, opening a pipe that nobody writes to would wait for ever.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return system_error(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // Saved first, because close may overwrite errno.
        int error = errno;
        ::close(fd);
        return system_error(error);
    }
    // Tests the open descriptor rather than the path, so the file checked is the very one that is
    // read.
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        if (S_ISDIR(info.st_mode)) return system_error(EISDIR);
        return std::unexpected(ZipReadError{ZipFailure::OpenFile, "not a regular file"});
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int code = 0;
    zip_t* archive = zip_fdopen(fd, ZIP_RDONLY, &code);
    if (archive == nullptr) {
        ::close(fd);  // zip_fdopen takes the descriptor only when it succeeds
        return std::unexpected(ZipReadError{ZipFailure::NotZip, reading_problem(code)});
    }
    // The archive now owns the descriptor, and discarding it closes the file too.
    return ZipReader(archive);
}

ZipReader::ZipReader(ZipReader&& other) noexcept : archive_(other.archive_) {
    other.archive_ = nullptr;
}

ZipReader::~ZipReader() {
    if (archive_ != nullptr) zip_discard(archive_);
}

std::expected<ZipEntrySizes, ZipReadError> ZipReader::entry_sizes(std::string_view name) {
    const std::string entry(name);
    zip_stat_t stat;
    zip_stat_init(&stat);
    // ZIP_FL_ENC_RAW compares the name with the bytes stored in the archive, without converting
    // encodings.
    if (zip_stat(archive_, entry.c_str(), ZIP_FL_ENC_RAW, &stat) != 0) {
        return std::unexpected(ZipReadError{ZipFailure::MissingEntry, archive_error(archive_)});
    }
    // The valid mask tells which fields libzip filled in; a size without its bit means nothing.
    if ((stat.valid & ZIP_STAT_SIZE) == 0 || (stat.valid & ZIP_STAT_COMP_SIZE) == 0) {
        return std::unexpected(
            ZipReadError{ZipFailure::ReadEntry, "the archive is damaged or incomplete"});
    }
    return ZipEntrySizes{.size = stat.size, .compressed_size = stat.comp_size};
}

// The sink may already hold chunks when a later one fails, so its caller must treat them as
// incomplete until this returns success.
std::expected<void, ZipReadError> ZipReader::stream_entry(
    std::string_view name, uint64_t max_bytes,
    const std::function<std::expected<void, std::string>(std::string_view)>& sink) {
    const std::string entry(name);
    zip_int64_t index = zip_name_locate(archive_, entry.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0)
        return std::unexpected(ZipReadError{ZipFailure::MissingEntry, archive_error(archive_)});
    zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr) {
        return std::unexpected(
            ZipReadError{ZipFailure::ReadEntry, reading_problem(zip_get_error(archive_))});
    }
    std::array<char, 65536> buffer{};
    uint64_t total = 0;
    // Starts as success. The failures below replace it and break, so that they all reach
    // zip_fclose; their text is taken first because the error belongs to the open entry.
    std::expected<void, ZipReadError> outcome;
    while (true) {
        // Runs until libzip returns 0, not until the declared size is reached: a checksum mismatch
        // is reported only at the end of the data.
        zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
        if (got < 0) {
            outcome = std::unexpected(
                ZipReadError{ZipFailure::ReadEntry, reading_problem(zip_file_get_error(file))});
            break;
        }
        if (got == 0) break;
        total += static_cast<uint64_t>(got);
        // Counts decompressed bytes, whatever size the archive declares. With a limit of 100000, a
        // first full chunk (65536) passes, and a second one (131072 in total) is dropped whole.
        if (total > max_bytes) {
            outcome = std::unexpected(ZipReadError{
                ZipFailure::TooLarge, fmt::format("entry is larger than {} bytes", max_bytes)});
            break;
        }
        if (auto written = sink(std::string_view(buffer.data(), static_cast<size_t>(got)));
            !written) {
            outcome = std::unexpected(ZipReadError{ZipFailure::ReadEntry, written.error()});
            break;
        }
    }
    zip_fclose(file);
    return outcome;
}

std::expected<std::string, ZipReadError> ZipReader::read_entry(std::string_view name,
                                                               uint64_t max_bytes) {
    std::string out;
    // This sink never refuses, so a failure comes from the archive or the limit, and the partial
    // text is then dropped. The string grows with the bytes that really arrive, not by the
    // declared size.
    auto read = stream_entry(name, max_bytes, [&](std::string_view chunk) {
        out.append(chunk);
        return std::expected<void, std::string>{};
    });
    if (!read) return std::unexpected(std::move(read).error());
    return out;
}

}  // namespace qm::domain::app::backup
