/*
 * Finds a page command by name and turns its outcome into JSON text. dispatch looks the name up in
 * an index built from command_table, runs the entry's synchronous or asynchronous handler and
 * passes the answer to the caller's function. invoke puts a promise behind that function for
 * callers that want to wait.
 */
#include "commands/dispatcher.h"

#include <fmt/format.h>

#include <future>
#include <unordered_map>

#include "commands/command_binding.h"
#include "json/writer.h"

namespace qm::commands {
namespace {

const std::unordered_map<std::string_view, const CommandEntry*>& index() {
    // Built once, on first use. The keys are views of the entries' names, so the table must
    // outlive the index; of two entries with the same name, emplace keeps the first.
    static const auto table = [] {
        std::unordered_map<std::string_view, const CommandEntry*> map;
        for (const CommandEntry& entry : command_table()) map.emplace(entry.name, &entry);
        return map;
    }();
    return table;
}

}  // namespace

Reply error_reply(const AppError& error) {
    return Reply{false, ErrorEnvelope::from(error).to_json_text()};
}

Reply argument_error_reply(std::string_view key, std::string_view command,
                           std::string_view reason) {
    json::Writer w;
    w.string(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
    return Reply{false, w.take()};
}

bool is_command(std::string_view name) {
    return index().contains(name);
}

bool dispatch(Context& context, std::string_view name, const nlohmann::json& args, ReplyFn reply) {
    const auto& commands = index();
    auto it = commands.find(name);
    if (it == commands.end()) return false;
    const CommandEntry& entry = *it->second;
    if (entry.run_async) {
        try {
            // Hands over a copy of reply, so the catch below still has a function to call when the
            // handler throws.
            entry.run_async(context, args, reply);
        } catch (const std::exception& error) {
            reply(error_reply(AppError::internal(error.what())));
        }
        return true;
    }
    reply(with_exception_barrier([&] { return entry.run(context, args); }));
    return true;
}

std::optional<Reply> invoke(Context& context, std::string_view name, const nlohmann::json& args) {
    std::promise<Reply> promise;
    auto answer = promise.get_future();
    // Setting a promise twice throws, so the flag lets the first reply through and drops later
    // ones.
    auto replied = std::make_shared<std::once_flag>();
    bool handled = dispatch(context, name, args, [&promise, replied](Reply reply) {
        std::call_once(*replied, [&] { promise.set_value(std::move(reply)); });
    });
    // Has to come before get(): for an unknown name nothing sets the promise and the wait would
    // not end.
    if (!handled) return std::nullopt;
    return answer.get();
}

}  // namespace qm::commands
