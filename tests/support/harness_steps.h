#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm::testing {

// One reply of qm-harness with the event lines printed since the reply before it.
struct HarnessStep {
    std::vector<nlohmann::json> events;
    nlohmann::json reply;
    // The reply line as printed, for comparisons of its exact text.
    std::string raw_reply;
};

// A request line of qm-harness: {"cmd": cmd, "args": args}.
nlohmann::json request(const std::string& cmd, nlohmann::json args);

// The local date `days` from today, as dates are written ("2024-03-15").
std::string days_from_today(int days);

// Writes `requests` as the request lines of `script`, runs qm-harness on them in the test
// service mode against `data_dir` to the end, and returns one step per reply; a failure to
// start, a non-zero exit or a missing reply fails the test.
std::vector<HarnessStep> run_harness_steps(const std::filesystem::path& data_dir,
                                           const std::filesystem::path& script,
                                           const std::vector<nlohmann::json>& requests);

}  // namespace qm::testing
