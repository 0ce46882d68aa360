#pragma once

#include <optional>
#include <string>

#include "commands/context.h"
#include "errors.h"
#include "types/app_dto.h"

// The shell's own page commands. None reads an argument, takes the state lock or emits an event.
namespace qm::commands::app {

// The data folder (created when missing) and the paths derived from it; creates "backups" and
// then "exports" in it. StorageError from get_data_dir unchanged, then
// "Failed to create backup dir: {}" (exports is then not tried) or
// "Failed to create export dir: {}".
[[nodiscard]] Result<types::dto::StoragePathsDto> app_get_storage_paths(Context& context);

// Version, environment and identifier with the data folder and database path; the same work
// and errors as app_get_storage_paths.
[[nodiscard]] Result<types::dto::AppInfoDto> app_get_info(Context& context);

// The file-picker service's next path; none without a service. Never fails.
[[nodiscard]] Result<std::optional<std::string>> app_next_picked_file(Context& context);

// The update status from the service of the current mode (chosen anew at every call). Never
// fails: problems are an "error" status.
[[nodiscard]] Result<types::dto::AppUpdateStatusDto> app_check_for_updates(Context& context);

}  // namespace qm::commands::app
