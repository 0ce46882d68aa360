/*
 * Turns the assistant endpoint on and off and reports its state. Starting loads the token and
 * binds the port on the caller's thread, then a listener thread serves until it is told to stop.
 * The slot mutex guards the running listener and is held for the whole of a start or stop, while a
 * status query only tries it. The enabled flag lives in a settings file, and the token is kept
 * both in the token store and in a live copy shared with the endpoint under its own lock.
 */
#include "mcp/server.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "app_env.h"
#include "json/reader.h"
#include "mcp/host.h"
#include "runtime.h"

namespace qm::mcp {
namespace {

// Fails if the last path component is a symbolic link (O_NOFOLLOW). Mode 0600 applies only when
// the file is created; an existing file keeps its permissions.
Result<void> write_file(const std::filesystem::path& path, std::string_view text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(ErrorKind::StorageError, errno_text(errno));
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            // Saved first because close may overwrite errno.
            int error = errno;
            ::close(fd);
            return fail(ErrorKind::StorageError, errno_text(error));
        }
        // write may take fewer bytes than it was given, so the loop goes on with the rest.
        text.remove_prefix(static_cast<size_t>(written));
    }
    if (::close(fd) != 0) return fail(ErrorKind::StorageError, errno_text(errno));
    return {};
}

}  // namespace

// A missing, unreadable or malformed file counts as disabled, so a failure here never turns the
// endpoint on.
bool load_config(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) return false;
    auto parsed = qm::json::parse_strict(content.str());
    // The record reader also takes the array form; the settings file is an object only.
    if (!parsed || !parsed->is_object()) return false;
    auto config = qm::json::read_record<McpConfig>(*parsed);
    return config && config->enabled;
}

// Writes a sibling file and renames it over the target, so a reader finds either the old settings
// or the new ones, not half a file. For example, mcp.json is written as mcp.json.tmp first.
Result<void> save_config(const std::filesystem::path& path, bool enabled) {
    std::filesystem::path temporary = path;
    temporary.replace_extension("json.tmp");
    QM_TRY(write_file(temporary, qm::json::to_json_text(McpConfig{enabled})));
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return fail(ErrorKind::StorageError, errno_text(errno));
    }
    return {};
}

uint16_t port() {
    if (app_env::is_test_service_mode()) {
        if (auto text = app_env::read_env(test_port_variable)) {
            unsigned value = 0;
            auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
            // The whole text must be a number from 1 to 65535: "8080x" stops short of the end, and
            // "0" and "70000" are out of range, so all three fall back to test_port.
            if (ec == std::errc() && end == text->data() + text->size() && value > 0 &&
                value <= 65535) {
                return static_cast<uint16_t>(value);
            }
        }
        return test_port;
    }
    return app_env::current_environment() == "dev" ? dev_port : production_port;
}

McpServer::McpServer(std::shared_ptr<McpTokenStore> token_store,
                     std::filesystem::path settings_path)
    : settings_path_(std::move(settings_path)), token_store_(std::move(token_store)) {}

McpServer::~McpServer() {
    stop();
}

// The caller holds slot_mutex_ and gives up its Running, so this can block a start or stop for
// about 2.5 s.
void McpServer::shut_down(Running running) {
    using namespace std::chrono_literals;
    auto ended_within = [&](std::chrono::milliseconds bound) {
        auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            running.endpoint->stop();
            if (running.ended.wait_for(20ms) == std::future_status::ready) return true;
        }
        return false;
    };
    // Cancel and wait up to 2 s; a thread cannot be aborted, so it gets half a second more and
    // is then left to end on its own (it owns everything it still uses).
    if (!ended_within(2000ms) && !ended_within(500ms)) {
        // Destroying a std::thread that is still joinable terminates the process, so it must be
        // detached before returning.
        running.thread.detach();
        return;
    }
    running.thread.join();
}

// Does nothing while a listener is live, and clears away one that has ended by itself before
// starting anew. Failures are not returned but kept in last_error_, with running_ left empty,
// where status finds them.
void McpServer::start(const AppHandle& app) {
    std::lock_guard slot(slot_mutex_);
    if (running_ && !running_->finished->load()) return;
    if (running_) {
        shut_down(std::move(*running_));
        running_.reset();
    }
    set_error(std::nullopt);
    if (auto loaded = load_live_token(); !loaded) {
        set_error("Could not load the access token: " + loaded.error().display());
        return;
    }
    uint16_t listen_port = port();
    std::string address = fmt::format("127.0.0.1:{}", listen_port);
    auth::AuthState auth_state{address, live_token_, last_request_at_};
    auto host = std::make_shared<AppHost>(app.state, app.events);
    auto endpoint =
        std::make_shared<Endpoint>(host, app.runtime, std::move(auth_state), endpoint_options_);
    // Bound before the thread exists, so a port already in use is known by the time start returns.
    if (auto refused = endpoint->bind(listen_port)) {
        set_error(fmt::format("Port {} is unavailable: {}", listen_port, *refused));
        return;
    }
    // Two signals for one event: the flag can be polled without waiting, by start and status,
    // while the future gives shut_down a wait with a time limit.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::promise<void>>();
    Running next{endpoint, {}, finished, ended->get_future().share()};
    // Captures shared pointers by value and not this, so a detached thread can outlive the
    // McpServer.
    next.thread = std::thread([endpoint, finished, ended] {
        bool graceful = false;
        try {
            graceful = endpoint->serve();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "[mcp] listener stopped: %s\n", error.what());
            // The exception has been reported, so this keeps the second message below from being
            // printed too.
            graceful = true;
        }
        if (!graceful) std::fputs("[mcp] listener stopped: the server could not listen\n", stderr);
        // Set before the promise, so whoever sees the future ready also sees the flag true.
        finished->store(true);
        ended->set_value();
    });
    running_ = std::move(next);
}

// Also clears the last error, so that status then reports "off" even after a failed start.
void McpServer::stop() {
    std::lock_guard slot(slot_mutex_);
    if (running_) {
        shut_down(std::move(*running_));
        running_.reset();
    }
    set_error(std::nullopt);
}

// The setting is saved first; if that fails, the listener stays as it was. A failed start is still
// a successful result here, with state "error" in the returned status.
Result<McpStatusDto> McpServer::set_enabled(const AppHandle& app, bool enabled) {
    QM_TRY(save_config(settings_path_, enabled));
    if (enabled) {
        start(app);
    } else {
        stop();
    }
    return status();
}

void McpServer::autostart(const AppHandle& app) {
    if (load_config(settings_path_)) start(app);
}

McpStatusDto McpServer::status() {
    McpStatusDto out;
    out.enabled = load_config(settings_path_);
    // Live is the default because it stands when the lock below is not obtained: during a start or
    // stop, status answers "running" at once, unless an error is recorded.
    enum class Listener { Absent, Live, Ended } listener = Listener::Live;
    if (slot_mutex_.try_lock()) {
        if (!running_) {
            listener = Listener::Absent;
        } else {
            listener = running_->finished->load() ? Listener::Ended : Listener::Live;
        }
        slot_mutex_.unlock();
    }
    auto error = last_error();
    // A recorded error outranks the listener's state: after a failed bind there is no listener,
    // yet the answer is "error" and not "off".
    if (error) {
        out.state = "error";
        out.error = std::move(error);
    } else if (listener == Listener::Ended) {
        out.state = "error";
        out.error = listener_ended_message;
    } else if (listener == Listener::Live) {
        out.state = "running";
    } else {
        out.state = "off";
    }
    out.port = port();
    out.endpoint_url = fmt::format("http://127.0.0.1:{}/mcp", out.port);
    out.last_request_at = last_request_at();
    return out;
}

// The store is written before the live copy, so when storing fails the old token stays in force.
// The lock is taken only afterwards, so readers don't wait for the store.
Result<std::string> McpServer::rotate_token() {
    QM_TRY_ASSIGN(std::string token, generate_token());
    QM_TRY(token_store_->set(token));
    std::unique_lock writing(live_token_->mutex);
    live_token_->value = token;
    return token;
}

Result<void> McpServer::load_live_token() {
    QM_TRY_ASSIGN(std::optional<std::string> stored, token_store_->get());
    std::string token;
    // An empty stored token counts as none: a new one is generated and stored before it goes live.
    if (stored && !stored->empty()) {
        token = std::move(*stored);
    } else {
        QM_TRY_ASSIGN(token, generate_token());
        QM_TRY(token_store_->set(token));
    }
    std::unique_lock writing(live_token_->mutex);
    live_token_->value = std::move(token);
    return {};
}

void McpServer::set_error(std::optional<std::string> error) {
    std::lock_guard lock(error_mutex_);
    last_error_ = std::move(error);
}

std::optional<std::string> McpServer::last_error() const {
    std::lock_guard lock(error_mutex_);
    return last_error_;
}

// Returns a copy made under the shared lock, so a later rotation does not change what the caller
// holds.
std::string McpServer::live_token() const {
    std::shared_lock reading(live_token_->mutex);
    return live_token_->value;
}

std::optional<std::string> McpServer::last_request_at() const {
    std::lock_guard lock(last_request_at_->mutex);
    return last_request_at_->value;
}

}  // namespace qm::mcp
