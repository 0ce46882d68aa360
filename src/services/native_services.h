#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "errors.h"
#include "types/app_dto.h"

namespace qm::mcp {
class McpTokenStore;
}

namespace qm::services::native_services {

// Asks whether a newer version exists. Never fails: problems are part of the status.
class UpdateService {
  public:
    virtual ~UpdateService() = default;
    virtual types::dto::AppUpdateStatusDto check_for_updates() = 0;
};

// Hands out the path the page should open next (test service mode), or none.
class FilePickerService {
  public:
    virtual ~FilePickerService() = default;
    virtual std::optional<std::string> next_picked_file() = 0;
};

// The real update check over HTTPS.
class RealUpdateService final : public UpdateService {
  public:
    types::dto::AppUpdateStatusDto check_for_updates() override;
};

// The test service mode's answer: always up to date, no network.
class CodexUpdateService final : public UpdateService {
  public:
    types::dto::AppUpdateStatusDto check_for_updates() override;
};

// Production: the page opens the system's file dialog itself, so this always answers none.
class NativeDialogFilePicker final : public FilePickerService {
  public:
    std::optional<std::string> next_picked_file() override { return std::nullopt; }
};

// The queued test file picks, one per call, then none for ever.
class QueuedFilePicker final : public FilePickerService {
  public:
    explicit QueuedFilePicker(std::deque<std::string> paths) : paths_(std::move(paths)) {}
    std::optional<std::string> next_picked_file() override;

  private:
    std::mutex mutex_;
    std::deque<std::string> paths_;
};

// CodexUpdateService in the test service mode, RealUpdateService otherwise; chosen anew at
// every check.
std::unique_ptr<UpdateService> update_service();

// In the test service mode a QueuedFilePicker filled once from QUILLMARSH_TEST_FILE_PICKS,
// otherwise a NativeDialogFilePicker.
std::unique_ptr<FilePickerService> file_picker_service();

// The assistant server's token store: the file store ("mcp-token" in the data folder) in the
// test service mode, otherwise the system secret store. StorageError when the data folder
// cannot be created (test service mode).
[[nodiscard]] Result<std::shared_ptr<mcp::McpTokenStore>> mcp_token_store();

}  // namespace qm::services::native_services
