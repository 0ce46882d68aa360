/*
 * Drives qm-harness from a test. The requests go to a script file that the shell feeds to the
 * program, and its standard output is cut into lines and parsed as JSON. Event lines are held back
 * until the reply after them completes the step.
 */
#include "support/harness_steps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include "domain/recurring/recurrence.h"
#include "types/timestamps.h"

namespace qm::testing {

nlohmann::json request(const std::string& cmd, nlohmann::json args) {
    return {{"cmd", cmd}, {"args", std::move(args)}};
}

std::string days_from_today(int days) {
    const auto today = std::chrono::sys_days{types::timestamps::today_local()};
    // Counting in whole days carries over month ends: -1 from 2024-03-01 gives 2024-02-29.
    return domain::recurring::format_date(
        std::chrono::year_month_day{today + std::chrono::days{days}});
}

std::vector<HarnessStep> run_harness_steps(const std::filesystem::path& data_dir,
                                           const std::filesystem::path& script,
                                           const std::vector<nlohmann::json>& requests) {
    {
        // The inner scope closes the stream, so the whole script is written out before the shell
        // opens it.
        std::ofstream out(script);
        for (const nlohmann::json& request : requests) out << request.dump() << '\n';
    }
    const std::string command = fmt::format(
        "env QUILLMARSH_SERVICE_MODE=codex-test QUILLMARSH_TEST_DATA_DIR='{}' '{}' < '{}'",
        data_dir.string(), QM_HARNESS_PATH, script.string());
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot start " << command;
        return {};
    }
    std::string output;
    char buffer[65536];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, got);
    }
    // The wait status is 0 only for a normal exit with code 0, so death by a signal fails here
    // too.
    EXPECT_EQ(::pclose(pipe), 0);

    std::vector<HarnessStep> steps;
    HarnessStep pending;
    size_t begin = 0;
    for (size_t end; (end = output.find('\n', begin)) != std::string::npos; begin = end + 1) {
        std::string text = output.substr(begin, end - begin);
        nlohmann::json line = nlohmann::json::parse(text);
        if (line.contains("event")) {
            pending.events.push_back(std::move(line));
        } else {
            pending.reply = std::move(line);
            pending.raw_reply = std::move(text);
            steps.push_back(std::move(pending));
            // The moved-from step has unspecified content, so a new one must replace it before
            // more events are gathered.
            pending = HarnessStep{};
        }
    }
    // This check does not stop the test, so callers assert the size before indexing.
    EXPECT_EQ(steps.size(), requests.size()) << output;
    return steps;
}

}  // namespace qm::testing
