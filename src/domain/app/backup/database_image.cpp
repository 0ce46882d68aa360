#include "domain/app/backup/database_image.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <thread>

#include "db/connection.h"
#include "db/repositories/backup.h"

namespace qm::domain::app::backup {
namespace {

// The fastest of Deflate's levels: on a ledger's pages it compresses within about 1 % of the
// default level, in a fraction of the time.
constexpr int deflate_level = 1;

// Bytes 18 and 19 of the header: the file format versions, 1 for a rollback journal and 2 for a
// write-ahead log.
constexpr size_t write_version_offset = 18;
constexpr size_t read_version_offset = 19;

struct Mapping {
    void* address = MAP_FAILED;
    size_t length = 0;
    ~Mapping() {
        if (address != MAP_FAILED) ::munmap(address, length);
    }
    unsigned char* bytes() const { return static_cast<unsigned char*>(address); }
};

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// True, while a read transaction of this process is open on `file`, when the file itself holds
// every page of what that transaction reads: every frame of the log is in the file. The check
// is a passive checkpoint of a connection of its own (one cannot run inside the transaction),
// which waits for nothing. It moves no frame past the transaction's view into the file: a
// checkpoint never copies a frame that an open reader does not see. A frame written after the
// view began stays in the log, and the answer is false.
bool file_holds_snapshot(const std::string& file) {
    auto probe = db::Connection::open(file);
    if (!probe) return false;
    // A connection learns that the file is in WAL mode, and opens its log, on its first read;
    // before that a checkpoint reports no log at all.
    if (!probe->execute_batch("PRAGMA schema_version")) return false;
    int log_frames = -1;
    int checkpointed = -1;
    const int done = sqlite3_wal_checkpoint_v2(probe->handle(), "main",
                                               SQLITE_CHECKPOINT_PASSIVE, &log_frames,
                                               &checkpointed);
    return done == SQLITE_OK && log_frames >= 0 && log_frames == checkpointed;
}

struct Deflated {
    std::unique_ptr<unsigned char[]> bytes;
    size_t size = 0;
};

std::optional<Deflated> deflate_raw(std::span<const unsigned char> input) {
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
        libdeflate_alloc_compressor(deflate_level), &libdeflate_free_compressor);
    if (!compressor) return std::nullopt;
    const size_t bound = libdeflate_deflate_compress_bound(compressor.get(), input.size());
    // Left uninitialised: only the pages the stream reaches are ever touched.
    Deflated out{std::unique_ptr<unsigned char[]>(new unsigned char[bound]), 0};
    out.size = libdeflate_deflate_compress(compressor.get(), input.data(), input.size(),
                                           out.bytes.get(), bound);
    if (out.size == 0) return std::nullopt;
    return out;
}

struct SourceState {
    const DeflatedDatabase& database;
    size_t position = 0;
    zip_error_t error{};
};

zip_int64_t serve_deflated(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* state = static_cast<SourceState*>(user);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            state->position = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const auto stream = state->database.compressed();
            const size_t count =
                std::min<size_t>(static_cast<size_t>(length), stream.size() - state->position);
            std::memcpy(data, stream.data() + state->position, count);
            state->position += count;
            return static_cast<zip_int64_t>(count);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
            stat->size = state->database.size;
            stat->comp_size = state->database.compressed_size;
            stat->comp_method = ZIP_CM_DEFLATE;
            stat->crc = state->database.crc32;
            return sizeof(*stat);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&state->error, data, length);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&state->error);
            delete state;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&state->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

}  // namespace

zip_source_t* deflated_source(const DeflatedDatabase& database, zip_error_t* error) {
    auto* state = new SourceState{database};
    zip_error_init(&state->error);
    zip_source_t* source = zip_source_function_create(serve_deflated, state, error);
    if (source == nullptr) {
        zip_error_fini(&state->error);
        delete state;
    }
    return source;
}

Result<std::string> sha256_hex(std::span<const unsigned char> bytes) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) {
        return fail(ErrorKind::Internal, "SHA-256 is not available");
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xf];
    }
    return out;
}

Result<std::optional<DeflatedDatabase>> deflate_database(db::Connection& db) {
    if (db.in_transaction()) return std::nullopt;
    sqlite3* handle = db.handle();
    const char* name = sqlite3_db_filename(handle, "main");
    if (name == nullptr || *name == '\0') return std::nullopt;
    const std::string file(name);

    // Frames of the log go into the file as far as no reader needs them, without waiting for
    // and without holding off any writer: another process goes on writing during a backup.
    (void)sqlite3_wal_checkpoint_v2(handle, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    QM_TRY_ASSIGN(db::Transaction read,
                  db::Transaction::begin(db, db::TransactionBehavior::Deferred));
    // The first read starts the transaction's view of the database.
    QM_TRY_ASSIGN(int64_t page_size, db::repositories::backup::page_size(db));
    QM_TRY_ASSIGN(int64_t page_count, db::repositories::backup::page_count(db));
    if (!file_holds_snapshot(file)) return std::nullopt;

    const auto length = static_cast<size_t>(page_size) * static_cast<size_t>(page_count);
    FileDescriptor descriptor{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat info {};
    if (descriptor.fd < 0 || ::fstat(descriptor.fd, &info) != 0 || length == 0 ||
        static_cast<uint64_t>(info.st_size) < length) {
        return std::nullopt;
    }
    // A private mapping: the header is changed in this process's copy of its page alone.
    Mapping image{::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, descriptor.fd, 0),
                  length};
    if (image.address == MAP_FAILED) return std::nullopt;
    image.bytes()[write_version_offset] = 1;
    image.bytes()[read_version_offset] = 1;
    const std::span<const unsigned char> bytes(image.bytes(), length);

    Result<std::string> checksum = fail(ErrorKind::Internal, "SHA-256 is not available");
    std::thread hasher([&] { checksum = sha256_hex(bytes); });
    std::optional<Deflated> deflated = deflate_raw(bytes);
    const uint32_t crc = libdeflate_crc32(0, bytes.data(), bytes.size());
    hasher.join();
    QM_TRY(read.commit());
    if (!checksum) return std::unexpected(checksum.error());
    if (!deflated) return std::nullopt;
    return DeflatedDatabase{.bytes = std::move(deflated->bytes),
                            .compressed_size = deflated->size,
                            .size = length,
                            .crc32 = crc,
                            .sha256 = std::move(*checksum)};
}

}  // namespace qm::domain::app::backup
