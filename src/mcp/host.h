#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "events/events.h"
#include "mcp/tools/framework.h"
#include "state.h"

namespace qm::mcp {

// The application's tool host: the shared application state's lock, the backups folder in the
// data folder, and the window's event sink. Holds no state of its own.
class AppHost final : public tools::ToolHost {
  public:
    AppHost(state::AppState& state, events::EventSink& events) : state_(state), events_(events) {}

    [[nodiscard]] Result<state::AppState::Lock> lock_db() override { return state_.lock(); }
    // "backups" in the data folder, created (0700) when missing.
    [[nodiscard]] Result<std::filesystem::path> snapshot_dir() override;
    void emit(std::string_view name, std::string payload_json) override {
        events::emit_text(events_, name, std::move(payload_json));
    }

  private:
    state::AppState& state_;
    events::EventSink& events_;
};

}  // namespace qm::mcp
