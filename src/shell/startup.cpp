#include "shell/startup.h"

#include <pthread.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

#include "app_context/app_context.h"
#include "app_env.h"
#include "commands/context.h"
#include "db/connection.h"
#include "domain/app/backup/backup.h"
#include "errors.h"
#include "files/folder_lock.h"
#include "files/private_files.h"
#include "mcp/server.h"
#include "runtime.h"
#include "services/native_services.h"
#include "shell/app_shell.h"
#include "shell/dialogs.h"
#include "state.h"

namespace qm::shell {
namespace {

constexpr int fatal_status = 101;
constexpr size_t context_stack_size = 8 * 1024 * 1024;
constexpr std::string_view automation_switch = "--automation";
// How long a second start waits for the program on its data folder to answer.
constexpr std::chrono::seconds holder_answer_wait{5};

int fatal(std::string_view message, const AppError& error) {
    std::string line = fmt::format("{}: {}\n", message, error.debug());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return fatal_status;
}

bool has_switch(int argc, char** argv, std::string_view name) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr && name == argv[i]) return true;
    }
    return false;
}

struct ContextBuild {
    app_context::AssetTable assets;
    std::optional<app_context::AppContext> context;
};

void* build_context(void* data) {
    pthread_setname_np(pthread_self(), "gen-app-context");
    auto* build = static_cast<ContextBuild*>(data);
    try {
        build->context = app_context::build_app_context(build->assets);
    } catch (...) {
        build->context.reset();
    }
    return nullptr;
}

// A second start on a data folder that another program holds: that program is asked to bring
// its window forward. When it cannot be reached the person is told so, in a dialog too where
// there is a display (never in the test service mode), and the start fails.
int hand_over(const std::filesystem::path& data_dir) {
    files::HandOver outcome = files::hand_over(data_dir, holder_answer_wait);
    std::fprintf(stderr, "%s\n", outcome.message.c_str());
    std::fflush(stderr);
    if (outcome.status != 0 && !app_env::is_test_service_mode()) {
        show_start_failure(outcome.message);
    }
    return outcome.status;
}

int start(bool automation) {
    // One program per data folder, decided before the database opens. A folder that cannot be
    // made is left to the database's opening, which reports it.
    files::FolderLock folder_lock;
    std::optional<files::WindowSocket> window_socket;
    if (auto dir = db::connection::get_data_dir()) {
        auto lock = files::FolderLock::take(*dir);
        if (!lock) return fatal("Failed to open database", lock.error());
        if (lock->taken_elsewhere()) return hand_over(*dir);
        if (lock->unsupported()) {
            std::fprintf(stderr, "%s\n", lock->unsupported()->c_str());
        } else {
            // Without its socket the window still opens; a second start then says that it
            // cannot reach this program.
            auto socket = files::WindowSocket::listen(*dir);
            if (socket) {
                window_socket = std::move(*socket);
            } else {
                std::fprintf(stderr,
                             "%s; a second start on this data folder cannot bring this "
                             "window forward.\n",
                             socket.error().message.c_str());
            }
        }
        folder_lock = std::move(*lock);
    }
    auto connection = db::connection::open_default_connection();
    if (!connection) return fatal("Failed to open database", connection.error());
    auto token_store = services::native_services::mcp_token_store();
    if (!token_store) return fatal("Failed to create data directory", token_store.error());
    auto data_dir = db::connection::get_data_dir();
    if (!data_dir) return fatal("data dir", data_dir.error());
    // WebKit keeps the page's local storage and caches here; they are as private as the rest.
    if (auto web_dir =
            files::create_private_dir(*data_dir / "WebKit", "Failed to create data directory");
        !web_dir) {
        return fatal("data dir", web_dir.error());
    }
    domain::app::backup::sweep_data_folder(*data_dir);
    const std::optional<std::string> kept = domain::app::backup::kept_copies_notice(*data_dir);
    if (kept) std::fprintf(stderr, "%s\n", kept->c_str());
    mcp::McpServer server(*token_store, *data_dir / mcp::settings_file_name);

    ContextBuild build{.assets = app_context::embedded_assets(), .context = std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, context_stack_size);
    pthread_t thread{};
    int created = pthread_create(&thread, &attributes, build_context, &build);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        return fatal(
            "unable to create thread with 8MiB stack",
            AppError::internal(std::error_code(created, std::generic_category()).message()));
    }
    pthread_join(thread, nullptr);
    if (!build.context) {
        std::fputs("the thread that creates the generated application context failed\n", stderr);
        return fatal_status;
    }

    state::AppState state(std::move(*connection));
    std::unique_ptr<services::native_services::FilePickerService> picker =
        services::native_services::file_picker_service();
    runtime::Runtime& runtime = runtime::Runtime::shared();

    ShellOptions options{.automation = automation,
                         .test_service_mode = app_env::is_test_service_mode(),
                         .website_data_dir = *data_dir / "WebKit",
                         .window_socket = window_socket ? &*window_socket : nullptr};
    // The autostart task: the server starts only when its switch is on, and how the start went
    // shows only in the server's status.
    auto setup = [&server, &runtime](commands::Context& context) {
        mcp::AppHandle app{context.state, context.events, runtime};
        runtime.spawn([&server, app] { server.autostart(app); });
    };
    auto status = run_application(*build.context, ShellServices{state, server, *picker, runtime},
                                  options, setup);
    // The listener's threads use the state and the window's sink: end them before those go.
    server.stop();
    if (!status) return fatal("Failed to run the application", status.error());
    return *status;
}

}  // namespace

int run(int argc, char** argv) {
    bool automation = has_switch(argc, argv, automation_switch);
    // With this variable set, WebKit opens a loopback port from which any local process can
    // script the page; only the end-to-end tests, which pass --automation, may have it.
    if (!automation) unsetenv("WEBKIT_INSPECTOR_SERVER");
    unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    // The web process paints the page on the CPU rather than through GL. The page is one
    // document whose lists draw only the rows in view and whose charts paint on canvases in
    // memory already; painted through GL, its layers also take GL textures and a painting
    // context, which where GL is emulated in software (a virtual machine, a remote desktop, no
    // GPU) sit in the web process's own memory: 80 MB on the budget screen of a ten-year
    // ledger, 200 MB with its Reports open. Compositing stays on: without it WebKit's automation
    // takes no snapshot of the page. Set unless the environment chooses, before the web process
    // starts (it inherits the variable).
    setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
    try {
        return start(automation);
    } catch (const std::exception& error) {
        return fatal("Failed to run the application", AppError::internal(error.what()));
    } catch (...) {
        return fatal("Failed to run the application", AppError::internal("unknown failure"));
    }
}

}  // namespace qm::shell
