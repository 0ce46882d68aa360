/*
 * Runs the harness program as a child process with a script as its standard input, collects the
 * reply lines from its standard output, and kills it a set time after the first reply or once its
 * output ends. The environment and descriptors are prepared before the spawn, and the child is
 * reaped before its error output is read.
 */
#include "support/harness_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>

extern char** environ;

namespace qm::testing {

std::vector<std::string> run_harness(const std::filesystem::path& data_dir,
                                     const std::filesystem::path& script,
                                     std::chrono::milliseconds kill_after, std::string* errors) {
    int out[2];
    // The close-on-exec flag leaves the child only the copies that dup2 makes at 0, 1 and 2.
    if (::pipe2(out, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    int in = ::open(script.c_str(), O_RDONLY | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::filesystem::path error_file = script.string() + ".stderr";
    int error_fd = -1;
    // Errors go to a file, not a second pipe, so the loop below has one pipe to drain and the
    // child cannot block on a full one.
    if (errors != nullptr) {
        error_fd = ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        posix_spawn_file_actions_adddup2(&actions, error_fd, 2);
    }

    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        // Inherited settings with this prefix are dropped, so the child sees just the two added
        // below.
        if (text.starts_with("QUILLMARSH_")) continue;
        variables.emplace_back(text);
    }
    variables.emplace_back("QUILLMARSH_SERVICE_MODE=codex-test");
    variables.push_back("QUILLMARSH_TEST_DATA_DIR=" + data_dir.string());
    std::vector<char*> env;
    // These pointers refer into the strings of variables, which must not change until the spawn is
    // done.
    for (std::string& variable : variables) env.push_back(variable.data());
    env.push_back(nullptr);
    std::string program = QM_HARNESS_PATH;
    char* argv[] = {program.data(), nullptr};
    pid_t child = 0;
    int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, env.data());
    // The parent closes its copies of the child's ends. If the pipe's write end stayed open here,
    // read would not report the end of output after the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in);
    ::close(out[1]);
    if (error_fd >= 0) ::close(error_fd);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program;
        ::close(out[0]);
        return {};
    }

    std::vector<std::string> replies;
    std::string pending;
    std::optional<std::chrono::steady_clock::time_point> kill_at;
    bool open = true;
    while (open) {
        int wait_ms = 100;
        if (kill_at) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *kill_at - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            // With 250 ms left and no output, the waits are about 100, 100 and 50 ms.
            wait_ms = static_cast<int>(std::min<int64_t>(left.count(), 100));
        }
        pollfd ready{out[0], POLLIN, 0};
        if (::poll(&ready, 1, wait_ms) <= 0) continue;
        char buffer[65536];
        ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0) {
            open = false;
            break;
        }
        pending.append(buffer, static_cast<size_t>(got));
        // One read may hold several lines or part of one: "a\nb" yields the reply a and keeps b
        // for the next read.
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.starts_with("{\"event\"")) replies.push_back(std::move(line));
        }
        // Event lines do not start the countdown, only the first reply does.
        if (!kill_at && !replies.empty()) kill_at = std::chrono::steady_clock::now() + kill_after;
    }
    ::kill(child, SIGKILL);
    // Waiting reaps the child and makes sure that it has stopped writing before the error file is
    // read.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(out[0]);
    if (errors != nullptr) {
        std::ifstream file(error_file, std::ios::binary);
        errors->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // A line cut short by the kill is no reply.
    return replies;
}

}  // namespace qm::testing
