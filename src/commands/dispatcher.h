#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/context.h"

namespace qm::commands {

// The one reply of a command: on success the JSON text of the result (null for a command
// without a value); on failure the JSON text of either a plain string (an argument the glue
// could not read) or the error envelope object (a failed handler).
struct Reply {
    bool ok = false;
    std::string json;

    friend bool operator==(const Reply&, const Reply&) = default;
};

using ReplyFn = std::function<void(Reply)>;

struct CommandEntry {
    std::string_view name;
    // Synchronous commands answer before they return. The asynchronous one replies later,
    // from a runtime thread, through the function it is handed.
    std::function<Reply(Context&, const nlohmann::json& args)> run;
    std::function<void(Context&, const nlohmann::json& args, ReplyFn reply)> run_async;
};

// Every command of the program, in one central list.
std::span<const CommandEntry> command_table();

// Whether `name` is a command of the table.
bool is_command(std::string_view name);

// Handles one invocation from the page. Returns false, without replying, when `name` is no
// command of the table (the shell then answers "Command {name} not found"); otherwise calls
// `reply` exactly once, also when the handler throws (an Internal error envelope then).
bool dispatch(Context& context, std::string_view name, const nlohmann::json& args, ReplyFn reply);

// The reply of one command as the page would receive it, waiting for an asynchronous command;
// none when the name is unknown. For tests, benchmarks and tools.
std::optional<Reply> invoke(Context& context, std::string_view name, const nlohmann::json& args);

// The reply texts for an error and a success.
Reply error_reply(const AppError& error);
Reply argument_error_reply(std::string_view key, std::string_view command, std::string_view reason);

}  // namespace qm::commands
