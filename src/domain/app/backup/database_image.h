#pragma once

// The live database as it lies in its file, Deflate-compressed for a backup in one reading of
// the file, without an intermediate copy on disk.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <zip.h>

#include "db/sqlite.h"
#include "errors.h"

namespace qm::domain::app::backup {

// A raw Deflate stream of the database image with what a ZIP entry records of it, and the
// SHA-256 the manifest carries.
struct DeflatedDatabase {
    std::unique_ptr<unsigned char[]> bytes;
    size_t compressed_size = 0;
    uint64_t size = 0;
    uint32_t crc32 = 0;
    std::string sha256;

    std::span<const unsigned char> compressed() const { return {bytes.get(), compressed_size}; }
};

// The whole database of `db` in one consistent state: its write-ahead log is first checkpointed
// into the file, and the file is read under a read transaction begun while the log was empty.
// Such a reader reads the file alone, and SQLite moves no later write into the file while it
// lasts, so the bytes read are that state whatever writes come meanwhile. The image says
// rollback-journal mode in its header, as a copy made with VACUUM INTO does.
//
// Nothing (and no error) when the file cannot be read so: the database is in memory, a
// transaction is open, or the log could not be emptied (another process reading it).
[[nodiscard]] Result<std::optional<DeflatedDatabase>> deflate_database(db::Connection& db);

// A libzip source that hands `database`'s stream to an archive as data already compressed
// with Deflate, with its size and CRC, so that libzip copies it rather than compressing again.
// `database` must outlive the archive's closing. Null, with `error` set, when libzip refuses.
zip_source_t* deflated_source(const DeflatedDatabase& database, zip_error_t* error);

// The SHA-256 of `bytes`, as lower-case hexadecimal.
[[nodiscard]] Result<std::string> sha256_hex(std::span<const unsigned char> bytes);

}  // namespace qm::domain::app::backup
