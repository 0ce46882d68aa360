#pragma once

#include <optional>
#include <string>

// Which environment and service mode the process runs in, read from the environment at every
// call. Every other module asks these functions instead of reading the variables itself.
namespace qm::app_env {

inline constexpr const char* bundle_identifier = "org.quillmarsh.app";

// The maker's web host (a build setting): it serves the built-in update endpoint, and the update
// check keeps only links that point to it.
inline constexpr const char* update_host = QM_UPDATE_HOST;

// "dev" when QUILLMARSH_ENV is exactly "dev", otherwise "production".
std::string current_environment();

// True when QUILLMARSH_SERVICE_MODE is exactly "codex-test".
bool is_test_service_mode();

// "Quillmarsh", "Quillmarsh Dev" or "Quillmarsh Codex Test"; the test service mode wins.
std::string data_dir_name();

// The bundle identifier with ".dev" or ".codex-test" appended outside production.
std::string app_identifier();

// The trimmed QUILLMARSH_TEST_DATA_DIR in the test service mode, when not empty.
std::optional<std::string> test_data_dir_override();

// QUILLMARSH_UPDATES_ENDPOINT trimmed and stripped of every trailing "/" when the trimmed value
// is not empty (so "///" gives ""), otherwise https://{update_host}/updates/stable.json.
std::string update_metadata_endpoint();

// A variable's value when it is set and valid UTF-8.
std::optional<std::string> read_env(const char* name);

}  // namespace qm::app_env
