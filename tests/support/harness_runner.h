#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace qm::testing {

// One run of qm-harness over the request lines of `script` against `data_dir`, killed with
// SIGKILL `kill_after` after its first reply (or left to finish when that is longer than it
// needs). The reply lines it wrote, in order; event lines are left out. With `errors`, what it
// wrote to standard error goes there.
std::vector<std::string> run_harness(const std::filesystem::path& data_dir,
                                     const std::filesystem::path& script,
                                     std::chrono::milliseconds kill_after,
                                     std::string* errors = nullptr);

}  // namespace qm::testing
