#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "errors.h"
#include "json/record.h"
#include "mcp/token.h"

namespace qm::mcp {

inline constexpr const char* settings_file_name = "mcp-settings.json";
inline constexpr const char* endpoint_unavailable_message =
    "The MCP endpoint is not available in this build";

// The settings file "mcp-settings.json": one object with the switch.
struct McpConfig {
    bool enabled = false;
};
QM_RECORD(McpConfig, enabled)

// The `enabled` flag of the settings file at `path`; false when the file is missing, cannot be
// read, or is not one JSON object with a boolean `enabled` (other keys are ignored).
bool load_config(const std::filesystem::path& path);

// The assistant server's state for the whole process: its token store, the settings path, the
// live copy of the bearer token, the time of the last authorised request and the last start
// failure. Created with nothing running and nothing loaded; creating it touches no file.
//
// Thread safety: every member function may be called from any thread. Starts run one at a time
// (start_mutex_); the live token is behind a reader-writer lock, the last request time and the
// last error behind plain mutexes held only to copy or replace them.
class McpServer {
  public:
    McpServer(std::shared_ptr<McpTokenStore> token_store, std::filesystem::path settings_path);
    McpServer(const McpServer&) = delete;
    McpServer& operator=(const McpServer&) = delete;

    const std::filesystem::path& settings_path() const { return settings_path_; }
    const std::shared_ptr<McpTokenStore>& token_store() const { return token_store_; }

    // Clears the last error and loads or creates the bearer token; a token failure is recorded
    // as "Could not load the access token: {display form}". Nothing listens yet in this build,
    // so a start that got its token records endpoint_unavailable_message. Never reports to the
    // caller: the outcome shows only in last_error(). Blocks on the token store (the Secret
    // Service), so run it on a runtime thread, not the window's.
    void start();

    // Reads the store's token, making and storing a new one when it holds none or an empty
    // text, and puts it in the live copy. The store's errors are returned unchanged and leave
    // the live copy as it was.
    [[nodiscard]] Result<void> load_live_token();

    // Replaces the last error.
    void set_error(std::optional<std::string> error);
    std::optional<std::string> last_error() const;

    // The token the request guard accepts; empty until a start has loaded one.
    std::string live_token() const;
    // When the last authorised request arrived; none until then.
    std::optional<std::string> last_request_at() const;

  private:
    struct LiveToken {
        mutable std::shared_mutex mutex;
        std::string value;
    };
    struct LastRequestAt {
        mutable std::mutex mutex;
        std::optional<std::string> value;
    };

    const std::filesystem::path settings_path_;
    const std::shared_ptr<McpTokenStore> token_store_;
    // Shared with every start's request guard, so they outlive a stop and carry a rotated token
    // and the last request time over to the next start.
    const std::shared_ptr<LiveToken> live_token_ = std::make_shared<LiveToken>();
    const std::shared_ptr<LastRequestAt> last_request_at_ = std::make_shared<LastRequestAt>();
    std::mutex start_mutex_;
    mutable std::mutex error_mutex_;
    std::optional<std::string> last_error_;
};

}  // namespace qm::mcp
