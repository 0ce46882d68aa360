#pragma once

#include "events/events.h"
#include "state.h"

namespace qm::mcp {
class McpServer;
}
namespace qm::services::native_services {
class FilePickerService;
}
namespace qm::runtime {
class Runtime;
}

namespace qm::commands {

// The shared values a command handler may use besides the page's arguments. The shell (or a
// test) owns them; they live as long as the window's event loop.
struct Context {
    state::AppState& state;
    events::EventSink& events;
    mcp::McpServer* mcp = nullptr;
    services::native_services::FilePickerService* picker = nullptr;
    runtime::Runtime* runtime = nullptr;
};

}  // namespace qm::commands
