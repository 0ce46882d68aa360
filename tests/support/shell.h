#pragma once

#include <filesystem>
#include <string>

namespace qm::testing {

// What `command` (run by /bin/sh) writes to standard output; fails the test when it exits with
// a non-zero status.
std::string shell_output(const std::string& command);

// `path` quoted for /bin/sh.
std::string shell_quote(const std::filesystem::path& path);

}  // namespace qm::testing
