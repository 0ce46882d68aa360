#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/token.h"
#include "mcp/tools/framework.h"
#include "state.h"
#include "support/test_db.h"

namespace qm::testing {

// A loopback port nobody listens on right now (the system's pick for port 0).
uint16_t free_port();

// The test service mode with the assistant server on `port`, restored at the end of the scope.
class ScopedMcpPort {
  public:
    explicit ScopedMcpPort(uint16_t port);
    uint16_t port() const { return port_; }

  private:
    uint16_t port_;
    ScopedEnv mode_;
    ScopedEnv port_env_;
};

// A token store in memory that counts its calls and can be told to fail either operation.
class FakeTokenStore final : public mcp::McpTokenStore {
  public:
    Result<std::optional<std::string>> get() override {
        std::lock_guard lock(mutex);
        ++gets;
        if (get_error) return std::unexpected(*get_error);
        return stored;
    }
    Result<void> set(std::string_view token) override {
        std::lock_guard lock(mutex);
        ++sets;
        if (set_error) return std::unexpected(*set_error);
        stored = std::string(token);
        return {};
    }

    std::mutex mutex;
    std::optional<std::string> stored;
    std::optional<AppError> get_error;
    std::optional<AppError> set_error;
    int gets = 0;
    int sets = 0;
};

// A tool host over a fresh database that counts its locks and records its events, noting for
// each event whether the database lock was free when it was sent.
class FakeHost final : public mcp::tools::ToolHost {
  public:
    struct Event {
        std::string name;
        nlohmann::json payload;
        bool lock_free = false;
    };

    Result<state::AppState::Lock> lock_db() override {
        ++locks;
        return state.lock();
    }
    Result<std::filesystem::path> snapshot_dir() override {
        ++snapshot_dir_calls;
        if (before_snapshot) before_snapshot();
        return snapshot_folder;
    }
    void emit(std::string_view name, std::string payload_json) override;

    std::vector<Event> events() const;
    std::vector<std::string> event_names() const;

    state::AppState state{fresh_db()};
    std::atomic<int> locks{0};
    // What snapshot_dir answers; a test that lets a tool write backups points it at a folder.
    std::filesystem::path snapshot_folder{"/nowhere"};
    std::atomic<int> snapshot_dir_calls{0};
    // Runs inside snapshot_dir, on the worker that holds the database lock.
    std::function<void()> before_snapshot;

  private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

}  // namespace qm::testing
