#pragma once

// Records of the shell's own commands: the installation's information and storage paths, and the
// update check with the metadata document it reads.

#include <optional>
#include <string>

#include "json/reader.h"
#include "json/record.h"

namespace qm::types::dto {

struct StoragePathsDto {
    std::string environment;
    std::string data_dir;
    std::string db_path;
    std::string backup_dir;
    std::string export_dir;

    friend bool operator==(const StoragePathsDto&, const StoragePathsDto&) = default;
};
QM_RECORD(StoragePathsDto, environment, data_dir, db_path, backup_dir, export_dir)

struct AppInfoDto {
    std::string version;
    std::string environment;
    std::string identifier;
    std::string data_dir;
    std::string db_path;

    friend bool operator==(const AppInfoDto&, const AppInfoDto&) = default;
};
QM_RECORD(AppInfoDto, version, environment, identifier, data_dir, db_path)

// The document the update endpoint serves.
struct AppUpdateMetadataDto {
    std::string latest_version;
    std::string released_at;
    std::string severity;
    std::string title;
    std::string summary;
    std::optional<std::string> changelog_url;
    std::optional<std::string> download_url;

    friend bool operator==(const AppUpdateMetadataDto&, const AppUpdateMetadataDto&) = default;
};
QM_RECORD(AppUpdateMetadataDto, latest_version, released_at, severity, title, summary,
          changelog_url, download_url)

// `status` is "update_available", "up_to_date" or "error"; which other fields are set depends on
// it (see domain/updates.h).
struct AppUpdateStatusDto {
    std::string status;
    std::string current_version;
    std::optional<std::string> latest_version;
    std::optional<std::string> released_at;
    std::optional<std::string> severity;
    std::optional<std::string> title;
    std::optional<std::string> summary;
    std::optional<std::string> changelog_url;
    std::optional<std::string> download_url;
    std::optional<std::string> message;

    friend bool operator==(const AppUpdateStatusDto&, const AppUpdateStatusDto&) = default;
};
QM_RECORD(AppUpdateStatusDto, status, current_version, latest_version, released_at, severity, title,
          summary, changelog_url, download_url, message)

}  // namespace qm::types::dto
