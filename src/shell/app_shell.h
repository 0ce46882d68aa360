#pragma once

#include <filesystem>
#include <functional>

#include "app_context/app_context.h"
#include "errors.h"
#include "runtime.h"
#include "state.h"

namespace qm::mcp {
class McpServer;
}
namespace qm::services::native_services {
class FilePickerService;
}
namespace qm::commands {
struct Context;
}
namespace qm::files {
class WindowSocket;
}

namespace qm::shell {

// The shared values start-up hands to the window; they outlive run_application.
struct ShellServices {
    state::AppState& state;
    mcp::McpServer& mcp;
    services::native_services::FilePickerService& picker;
    runtime::Runtime& runtime;
};

struct ShellOptions {
    // Lets WebKitWebDriver drive the window (end-to-end tests).
    bool automation = false;
    // The open-file dialog answers from the file-picker service; the test hooks are on.
    bool test_service_mode = false;
    // Base folder of the web view's persistent website data (local storage) and its cache.
    std::filesystem::path website_data_dir;
    // The listening socket on which a second start on the data folder asks for the window to
    // come forward; none when null. The caller holds the data folder's lock and keeps the
    // socket; the shell closes it when its loop has ended.
    files::WindowSocket* window_socket = nullptr;
};

// Opens the display, builds the GTK application with the window "main" and its web view, and
// runs the event loop on this thread until the user quits. `setup` runs once, on this thread,
// right after the window exists, with the commands' context (the window's event sink in it). When
// the loop has ended the window goes, the page commands already queued still run to their ends
// (each reported on standard error when quitting outlasted their bound and they never ran), and
// then the runtime is shut down, before the window's event sink goes away. Internal error when no
// display can be opened; otherwise the loop's exit status.
[[nodiscard]] Result<int> run_application(const app_context::AppContext& context,
                                          ShellServices services, const ShellOptions& options,
                                          std::function<void(commands::Context&)> setup);

}  // namespace qm::shell
