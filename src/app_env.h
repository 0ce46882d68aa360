#pragma once

#include <optional>
#include <string>

// Which environment and service mode the process runs in, read from the environment at every
// call. Every other module asks these functions instead of reading the variables itself.
namespace qm::app_env {

inline constexpr const char* bundle_identifier = "org.quillmarsh.app";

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

// A variable's value when it is set and valid UTF-8.
std::optional<std::string> read_env(const char* name);

}  // namespace qm::app_env
