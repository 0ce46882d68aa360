/*
 * Answers the page's questions about the program itself: where its data lies, which version and
 * environment run, which file was picked and whether an update exists. The storage paths are the
 * base, since the info command calls that one and reuses its result. Nothing here uses the
 * database connection.
 */
#include "commands/app.h"

#include <filesystem>

#include <fmt/format.h>

#include "app_env.h"
#include "db/connection.h"
#include "domain/native_services.h"
#include "domain/updates.h"
#include "files/private_files.h"
#include "types/text.h"

namespace qm::commands::app {
namespace {

// Replaces invalid bytes so that the text can be sent to the page; it may then differ from the
// real path.
std::string path_text(const std::filesystem::path& path) {
    return text::to_valid_utf8(path.native());
}

// The data folder's text with one component appended, without doubling a trailing "/".
std::string join(const std::string& dir, std::string_view component) {
    std::string out = dir;
    if (out.empty() || out.back() != '/') out += '/';
    out += component;
    return out;
}

}  // namespace

Result<types::dto::StoragePathsDto> app_get_storage_paths(Context&) {
    QM_TRY_ASSIGN(std::filesystem::path dir, db::connection::get_data_dir());
    // Folders are created from the real path, not from the text made for the page below, so a
    // folder name that is not UTF-8 still works.
    QM_TRY(files::create_private_dir(dir / "backups", "Failed to create backup dir"));
    QM_TRY(files::create_private_dir(dir / "exports", "Failed to create export dir"));
    std::string dir_text = path_text(dir);
    return types::dto::StoragePathsDto{
        .environment = app_env::current_environment(),
        .data_dir = dir_text,
        .db_path = join(dir_text, db::connection::database_file_name),
        .backup_dir = join(dir_text, "backups"),
        .export_dir = join(dir_text, "exports"),
    };
}

Result<types::dto::AppInfoDto> app_get_info(Context& context) {
    // Also creates the backup and export folders, so a failure there fails this command too.
    QM_TRY_ASSIGN(types::dto::StoragePathsDto paths, app_get_storage_paths(context));
    return types::dto::AppInfoDto{
        .version = domain::updates::current_version,
        .environment = app_env::current_environment(),
        .identifier = app_env::app_identifier(),
        .data_dir = std::move(paths.data_dir),
        .db_path = std::move(paths.db_path),
    };
}

Result<std::optional<std::string>> app_next_picked_file(Context& context) {
    // No picker is a normal state and gives an empty answer, not an error.
    if (context.picker == nullptr) return std::optional<std::string>{};
    return context.picker->next_picked_file();
}

Result<types::dto::AppUpdateStatusDto> app_check_for_updates(Context&) {
    return domain::native_services::update_service()->check_for_updates();
}

}  // namespace qm::commands::app
