/*
 * Stores, reads and creates the bearer token of the assistant server. Two stores sit behind one
 * interface: the keychain store opens the secret service afresh for each call and finds its item
 * by service and account, while the file store reads a small text file and replaces it through a
 * temporary file and a rename. Both refuse to return bytes that are not valid UTF-8, and both tell
 * "nothing stored" (an empty optional) apart from a failure. A new token is drawn separately, so a
 * caller has to generate it first and then hand it to a store.
 */
#include "mcp/token.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "app_env.h"
#include "types/text.h"

namespace qm::mcp {
namespace {

// These deleters hand GLib and libsecret objects to unique_ptr, so an early return frees them with
// the matching call. unique_ptr skips the deleter for null, so none of these calls receives a null
// pointer.
struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SecretValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using ServicePtr = std::unique_ptr<SecretService, GObjectDeleter>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableDeleter>;
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueDeleter>;

std::string error_text(const GError* error) {
    return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

// Items are matched by their two attributes alone, so an item written by another tool under the
// same service and account is the same entry.
const SecretSchema* token_schema() {
    // Built once, on the first call, and kept for the life of the process, so the returned pointer
    // stays valid. The value-initialised struct leaves the attribute slots after the second empty,
    // which is how libsecret finds the end of the list.
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.quillmarsh.app.McpToken";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

struct Entry {
    ServicePtr service;
    AttributesPtr attributes;
};

Result<Entry> open_entry() {
    GError* raw_error = nullptr;
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw_error));
    // Ownership is taken after the call, because raw_error is only filled in during it.
    ErrorPtr error(raw_error);
    if (!service || error) {
        return fail(ErrorKind::StorageError,
                    "Failed to open keychain entry: " + error_text(error.get()));
    }
    std::string service_name = app_env::app_identifier();
    // The names must be those declared in token_schema, and the closing nullptr ends the variable
    // argument list.
    AttributesPtr attributes(secret_attributes_build(
        token_schema(), "service", service_name.c_str(), "account", keychain_account, nullptr));
    if (!attributes) {
        return fail(ErrorKind::StorageError,
                    "Failed to open keychain entry: the item's attributes were refused");
    }
    return Entry{std::move(service), std::move(attributes)};
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(ErrorKind::StorageError, errno_text(errno));
        }
        // A write may take only part of the data: if 40 of 64 bytes go out, the next round sends
        // the remaining 24.
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

// Narrows an open token file to at most 0600: the owner's read and write bits are all a token
// file needs, so the group's, others', execute and special bits go.
void tighten_token_file(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
    // The mask 07177 holds each mode bit outside 0600. For 0644 the result is 0044, so the mode is
    // narrowed to 0600; for 0400 it is 0, and the file stays as it is instead of gaining a write
    // bit.
    if ((info.st_mode & 07177) == 0) return;
    ::fchmod(fd, info.st_mode & 0600);
}

}  // namespace

Result<std::optional<std::string>> KeychainTokenStore::get() {
    QM_TRY_ASSIGN(Entry entry, open_entry());
    GError* raw_error = nullptr;
    SecretValuePtr value(secret_service_lookup_sync(entry.service.get(), token_schema(),
                                                    entry.attributes.get(), nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (error) {
        return fail(ErrorKind::StorageError,
                    "Failed to read MCP token: " + error_text(error.get()));
    }
    // Null without an error means that no item matched, so this test has to follow the error
    // check.
    if (!value) return std::optional<std::string>{};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string token(bytes == nullptr ? "" : bytes, bytes == nullptr ? 0 : length);
    if (!text::is_valid_utf8(token)) {
        return fail(ErrorKind::StorageError,
                    "Failed to read MCP token: the stored password is not valid UTF-8");
    }
    return std::optional<std::string>(std::move(token));
}

Result<void> KeychainTokenStore::set(std::string_view token) {
    QM_TRY_ASSIGN(Entry entry, open_entry());
    // The length is passed explicitly because a string_view need not end in a zero byte.
    SecretValuePtr value(
        secret_value_new(token.data(), static_cast<gssize>(token.size()), "text/plain"));
    GError* raw_error = nullptr;
    // An item with the same attributes in the default collection is updated, so repeated calls do
    // not pile up entries.
    gboolean stored = secret_service_store_sync(
        entry.service.get(), token_schema(), entry.attributes.get(), SECRET_COLLECTION_DEFAULT,
        "Quillmarsh assistant access token", value.get(), nullptr, &raw_error);
    ErrorPtr error(raw_error);
    if (!stored || error) {
        return fail(ErrorKind::StorageError,
                    "Failed to store MCP token: " + error_text(error.get()));
    }
    return {};
}

FileTokenStore::FileTokenStore(std::filesystem::path path) : path_(std::move(path)) {
    // At once, not at the first read: the server may stay off for the whole run.
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // A file that cannot be opened, such as one not yet created, is no failure here; a later get
    // reports what it finds.
    if (fd < 0) return;
    tighten_token_file(fd);
    ::close(fd);
}

Result<std::optional<std::string>> FileTokenStore::get() {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return fail(ErrorKind::StorageError, errno_text(errno));
    }
    tighten_token_file(fd);
    std::string content;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno.
            int error = errno;
            ::close(fd);
            return fail(ErrorKind::StorageError, errno_text(error));
        }
        if (got == 0) break;
        content.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    if (!text::is_valid_utf8(content)) {
        return fail(ErrorKind::StorageError, "stream did not contain valid UTF-8");
    }
    // A trailing newline does not become part of the token. A file holding only white space gives
    // a present but empty text, unlike the empty optional for a missing file.
    return std::optional<std::string>(std::string(text::trim(content)));
}

Result<void> FileTokenStore::set(std::string_view token) {
    std::lock_guard lock(write_mutex_);
    std::filesystem::path temporary = path_;
    // "mcp-token" becomes "mcp-token.tmp" in the same directory, which keeps the later rename
    // within one file system.
    temporary.replace_extension(".tmp");
    // A temporary file left by an earlier run (perhaps with a wider mode, perhaps held open by
    // another program) is removed, so the token is only ever written into a file made 0600.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
        return fail(ErrorKind::StorageError, errno_text(errno));
    }
    // O_EXCL makes the open fail if the name has been taken again since the unlink, so an existing
    // file is never written into.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(ErrorKind::StorageError, errno_text(errno));
    // The umask may have narrowed the mode further; make it exactly 0600.
    if (::fchmod(fd, 0600) != 0) {
        int error = errno;
        ::close(fd);
        return fail(ErrorKind::StorageError, errno_text(error));
    }
    auto written = write_all(fd, token);
    if (!written) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return written;
    }
    // close can report a delayed write error, so it is checked before the old token is replaced.
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return fail(ErrorKind::StorageError, errno_text(error));
    }
    // The rename swaps the file in one step: a reader opening the path gets either the whole old
    // token or the whole new one.
    if (::rename(temporary.c_str(), path_.c_str()) != 0) {
        return fail(ErrorKind::StorageError, errno_text(errno));
    }
    return {};
}

Result<std::string> generate_token() {
    unsigned char bytes[32];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        // getrandom may return fewer bytes than asked for, so each round continues at the first
        // unfilled byte.
        ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(ErrorKind::Internal,
                        "Failed to read the system's random source: " + errno_text(errno));
        }
        filled += static_cast<size_t>(got);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    token.reserve(64);
    for (unsigned char byte : bytes) {
        // The high half of the byte comes first: 0xA7 becomes "a7", and 32 bytes give the 64
        // characters reserved above.
        token += digits[byte >> 4];
        token += digits[byte & 0x0F];
    }
    return token;
}

}  // namespace qm::mcp
