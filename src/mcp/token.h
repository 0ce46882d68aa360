#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "errors.h"

namespace qm::mcp {

inline constexpr const char* token_file_name = "mcp-token";
inline constexpr const char* keychain_account = "quillmarsh-mcp-bearer-token";

// Where the assistant server's bearer token is kept. Shared between threads; every operation
// reaches the storage anew. Texts of errors carry no file-system paths and never the token.
class McpTokenStore {
  public:
    virtual ~McpTokenStore() = default;
    // The stored token, or none when nothing is stored.
    [[nodiscard]] virtual Result<std::optional<std::string>> get() = 0;
    // Stores `token` in place of any earlier one.
    [[nodiscard]] virtual Result<void> set(std::string_view token) = 0;
};

// The system secret store (Secret Service): one item whose attributes are service =
// app_env::app_identifier() at the time of the call and account = keychain_account.
// StorageError "Failed to open keychain entry: {}" when the service cannot be reached,
// "Failed to read MCP token: {}" and "Failed to store MCP token: {}" when it refuses.
class KeychainTokenStore final : public McpTokenStore {
  public:
    [[nodiscard]] Result<std::optional<std::string>> get() override;
    [[nodiscard]] Result<void> set(std::string_view token) override;
};

// A file holding the token text (the test service mode). `get` trims white space and may give
// an empty text; `set` writes "{path}.tmp" created with mode 0600, then renames it over `path`.
// A token file found with a mode wider than 0600 (left so by an earlier build) is narrowed to
// 0600 when the store is made and whenever it is read. Failures are StorageError with the file
// system's error text.
class FileTokenStore final : public McpTokenStore {
  public:
    explicit FileTokenStore(std::filesystem::path path);

    [[nodiscard]] Result<std::optional<std::string>> get() override;
    [[nodiscard]] Result<void> set(std::string_view token) override;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    // Two writers sharing the temporary file could leave one's token on disk while the other's
    // write reports success.
    std::mutex write_mutex_;
};

// A new token: 32 bytes of the operating system's random source as 64 lower-case hexadecimal
// characters. Internal when the random source fails.
[[nodiscard]] Result<std::string> generate_token();

}  // namespace qm::mcp
