#pragma once

// A thin RAII layer over libzip for the archives the system writes and reads. Every entry it
// writes carries the same fixed properties (Deflate at level 6, Unix mode 0644, the DOS time
// 1980-01-01 00:00), so two archives of the same content differ only in what they hold.

#include <zip.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "errors.h"

namespace qm::domain::app::backup {

// libzip's text for one of its error codes (with the system error where it has one).
std::string zip_error_text(int code);

class ZipWriter {
  public:
    // Starts an archive over the file at `path`, which the caller has just created (empty):
    // the archive is written into it by finish(). The text of a failure is libzip's.
    [[nodiscard]] static std::expected<ZipWriter, std::string> open(
        const std::filesystem::path& path);

    ZipWriter(ZipWriter&& other) noexcept;
    ZipWriter& operator=(ZipWriter&&) = delete;
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;
    // Discards an archive that was not finished: the file keeps what it had.
    ~ZipWriter();

    // Adds an entry holding `bytes` (kept by the writer until finish()).
    [[nodiscard]] std::expected<void, std::string> add_bytes(std::string_view name,
                                                             std::string bytes);
    // Adds an entry whose content libzip streams from `file` while finish() writes the archive,
    // so the file is never held in memory; it must stay in place until then.
    [[nodiscard]] std::expected<void, std::string> add_file(std::string_view name,
                                                            const std::filesystem::path& file);
    // Adds an entry read from `source` (taken over, also on failure); null is refused.
    [[nodiscard]] std::expected<void, std::string> add_source(std::string_view name,
                                                              zip_source_t* source);
    // Writes the archive (central directory included) and closes it.
    [[nodiscard]] std::expected<void, std::string> finish();

  private:
    explicit ZipWriter(zip_t* archive) : archive_(archive) {}
    [[nodiscard]] std::expected<void, std::string> add(std::string_view name, zip_source_t* source);

    zip_t* archive_ = nullptr;
    // Buffers of the entries added from memory; libzip reads them at finish().
    std::deque<std::string> buffers_;
};

// Why opening or reading an archive failed, so each caller can word its own message.
enum class ZipFailure { OpenFile, NotZip, MissingEntry, ReadEntry, TooLarge };

// `text` says what is wrong with the file in words a person can act on ("the archive is damaged
// or incomplete"), not libzip's code name; the system's text where the file could not be read.
struct ZipReadError {
    ZipFailure failure;
    std::string text;
};

// What an archive's central directory says of one entry. Both come from the archive, so they
// are claims: the content may inflate to more than `size`.
struct ZipEntrySizes {
    uint64_t size = 0;
    uint64_t compressed_size = 0;
};

class ZipReader {
  public:
    // Opens `path` for reading (OpenFile with the system's text; a folder, a pipe or a device is
    // refused without reading from it, so a pipe cannot block the caller) and reads its central
    // directory (NotZip).
    [[nodiscard]] static std::expected<ZipReader, ZipReadError> open(
        const std::filesystem::path& path);

    ZipReader(ZipReader&& other) noexcept;
    ZipReader& operator=(ZipReader&&) = delete;
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;
    ~ZipReader();

    // The declared sizes of the entry named exactly `name`; MissingEntry when there is none.
    [[nodiscard]] std::expected<ZipEntrySizes, ZipReadError> entry_sizes(std::string_view name);

    // The entry named exactly `name` (case and folders count), decompressed, in chunks handed to
    // `sink`; a sink that returns an error text ends the read with ReadEntry. More than
    // `max_bytes` of content ends it with TooLarge before the excess reaches the sink.
    [[nodiscard]] std::expected<void, ZipReadError> stream_entry(
        std::string_view name, uint64_t max_bytes,
        const std::function<std::expected<void, std::string>(std::string_view)>& sink);

    // The whole entry in memory, at most `max_bytes`.
    [[nodiscard]] std::expected<std::string, ZipReadError> read_entry(std::string_view name,
                                                                      uint64_t max_bytes);

  private:
    explicit ZipReader(zip_t* archive) : archive_(archive) {}

    zip_t* archive_ = nullptr;
};

}  // namespace qm::domain::app::backup
