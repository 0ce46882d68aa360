/*
 * Chooses the update check, the file picker and the token store by one question, whether the test
 * service mode is on, asked at each factory call. The test variants do without network, dialogs
 * and the system's secret store: a fixed answer, a queue of paths from the environment, and a file
 * in the data folder. The caller owns the service it gets.
 */
#include "services/native_services.h"

#include <cstdlib>
#include <string_view>

#include "app_env.h"
#include "db/connection.h"
#include "domain/app/updates.h"
#include "mcp/token.h"
#include "types/text.h"

namespace qm::services::native_services {

types::dto::AppUpdateStatusDto RealUpdateService::check_for_updates() {
    return domain::app::updates::check_for_updates();
}

types::dto::AppUpdateStatusDto CodexUpdateService::check_for_updates() {
    types::dto::AppUpdateStatusDto status;
    status.status = "up_to_date";
    status.current_version = domain::app::updates::current_version;
    status.latest_version = domain::app::updates::current_version;
    return status;
}

std::optional<std::string> QueuedFilePicker::next_picked_file() {
    // The lock makes the check and the removal one step, so two threads cannot get the same path.
    std::lock_guard lock(mutex_);
    if (paths_.empty()) return std::nullopt;
    std::optional<std::string> next = std::move(paths_.front());
    paths_.pop_front();
    return next;
}

std::unique_ptr<UpdateService> update_service() {
    if (app_env::is_test_service_mode()) return std::make_unique<CodexUpdateService>();
    return std::make_unique<RealUpdateService>();
}

std::unique_ptr<FilePickerService> file_picker_service() {
    if (!app_env::is_test_service_mode()) return std::make_unique<NativeDialogFilePicker>();
    std::deque<std::string> paths;
    // Raw bytes, split like PATH; only the entries themselves are made valid text.
    if (const char* raw = std::getenv("QUILLMARSH_TEST_FILE_PICKS")) {
        std::string_view rest(raw);
        for (;;) {
            // "a::b" gives "a", an empty entry that is skipped, and "b"; on the last round colon
            // is npos, and substr takes all that is left.
            size_t colon = rest.find(':');
            std::string_view entry = rest.substr(0, colon);
            if (!entry.empty()) paths.push_back(text::to_valid_utf8(entry));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return std::make_unique<QueuedFilePicker>(std::move(paths));
}

Result<std::shared_ptr<mcp::McpTokenStore>> mcp_token_store() {
    if (!app_env::is_test_service_mode()) {
        return std::make_shared<mcp::KeychainTokenStore>();
    }
    QM_TRY_ASSIGN(std::filesystem::path dir, db::connection::get_data_dir());
    return std::make_shared<mcp::FileTokenStore>(dir / mcp::token_file_name);
}

}  // namespace qm::services::native_services
