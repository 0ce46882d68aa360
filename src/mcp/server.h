#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "errors.h"
#include "events/events.h"
#include "json/record.h"
#include "mcp/auth.h"
#include "mcp/endpoint.h"
#include "mcp/token.h"
#include "state.h"

namespace qm::runtime {
class Runtime;
}

namespace qm::mcp {

inline constexpr const char* settings_file_name = "mcp-settings.json";
inline constexpr uint16_t production_port = 37541;
inline constexpr uint16_t dev_port = 37542;
inline constexpr uint16_t test_port = 37543;
// In the test service mode only: a port in place of test_port, so that tests running side by
// side each listen on a free port of their own.
inline constexpr const char* test_port_variable = "QUILLMARSH_TEST_MCP_PORT";
inline constexpr const char* listener_ended_message =
    "The MCP listener stopped unexpectedly. Turn MCP off and on again.";

// The settings file "mcp-settings.json": one object with the switch.
struct McpConfig {
    bool enabled = false;
};
QM_RECORD(McpConfig, enabled)

// What the page is shown; every key is always written, absent values as null.
struct McpStatusDto {
    bool enabled = false;
    // "off", "running" or "error".
    std::string state;
    uint16_t port = 0;
    std::string endpoint_url;
    std::optional<std::string> error;
    std::optional<std::string> last_request_at;

    friend bool operator==(const McpStatusDto&, const McpStatusDto&) = default;
};
QM_RECORD(McpStatusDto, enabled, state, port, endpoint_url, error, last_request_at)

// The `enabled` flag of the settings file at `path`; false when the file is missing, cannot be
// read, or is not one JSON object with a boolean `enabled` (other keys are ignored).
bool load_config(const std::filesystem::path& path);

// Writes exactly {"enabled":true} or {"enabled":false} to "{path}.tmp" (0600) and renames it
// over `path`. StorageError with the file system's text.
[[nodiscard]] Result<void> save_config(const std::filesystem::path& path, bool enabled);

// 37543 in the test service mode (or the port of QUILLMARSH_TEST_MCP_PORT there), 37542 in the
// dev environment, 37541 otherwise; worked out anew at every call.
uint16_t port();

// What a start needs of the application: the tool host is built from it.
struct AppHandle {
    state::AppState& state;
    events::EventSink& events;
    runtime::Runtime& runtime;
};

// The assistant server's state for the whole process: its token store, the settings path, the
// live copy of the bearer token, the time of the last authorised request, the listener slot and
// the last start failure. Created with nothing running and nothing loaded; creating it touches
// no file.
//
// Thread safety: every member function may be called from any thread. Start and stop hold the
// listener slot for their whole run, so they follow one another in lock order; status never
// waits for the slot (a busy slot reads as running). The live token is behind a reader-writer
// lock, the last request time and the last error behind plain mutexes held only to copy or
// replace them.
class McpServer {
  public:
    McpServer(std::shared_ptr<McpTokenStore> token_store, std::filesystem::path settings_path);
    // Stops a listener that still runs: its threads must not outlive the objects it uses.
    ~McpServer();
    McpServer(const McpServer&) = delete;
    McpServer& operator=(const McpServer&) = delete;

    const std::filesystem::path& settings_path() const { return settings_path_; }
    const std::shared_ptr<McpTokenStore>& token_store() const { return token_store_; }

    // Starts the listener on 127.0.0.1 unless one runs; a listener that ended by itself is shut
    // down first. Clears the last error, then records "Could not load the access token: {}" or
    // "Port {} is unavailable: {}" when the start fails; never reports to the caller. Blocks on
    // the token store and the bind, so it runs on a runtime thread, not the window's.
    void start(const AppHandle& app);
    // Shuts the listener down (cancel, up to 2 s for it to end, then up to 0.5 s more before it
    // is abandoned) and clears the last error, also when nothing ran.
    void stop();
    // Saves the switch, then starts or stops; the status afterwards, or the settings write's
    // error (nothing is started or stopped then).
    [[nodiscard]] Result<McpStatusDto> set_enabled(const AppHandle& app, bool enabled);
    // Starts the listener when the settings file says so; run once after the window exists.
    void autostart(const AppHandle& app);
    // Never waits and never fails.
    McpStatusDto status();

    // A new token, stored and made live at once: the very next request must carry it. The
    // store's error leaves everything as it was.
    [[nodiscard]] Result<std::string> rotate_token();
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

    // For tests: the bounds of the endpoint started next.
    void set_endpoint_options(EndpointOptions options) { endpoint_options_ = options; }

  private:
    struct Running {
        std::shared_ptr<Endpoint> endpoint;
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
        std::shared_future<void> ended;
    };
    static void shut_down(Running running);

    const std::filesystem::path settings_path_;
    const std::shared_ptr<McpTokenStore> token_store_;
    // Shared with every start's request guard, so they outlive a stop and carry a rotated token
    // and the last request time over to the next start.
    const std::shared_ptr<auth::LiveToken> live_token_ = std::make_shared<auth::LiveToken>();
    const std::shared_ptr<auth::LastRequestAt> last_request_at_ =
        std::make_shared<auth::LastRequestAt>();
    std::timed_mutex slot_mutex_;
    std::optional<Running> running_;
    mutable std::mutex error_mutex_;
    std::optional<std::string> last_error_;
    EndpointOptions endpoint_options_;
};

}  // namespace qm::mcp
