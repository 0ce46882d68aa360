#pragma once

// The framework every assistant tool runs through: the error record, what a run answers, the host
// through which tools reach the application, argument decoding, the choice of the ledger and the
// path of one call from the tool name to the reply.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "domain/changes.h"
#include "errors.h"
#include "json/reader.h"
#include "state.h"
#include "types/dto.h"

namespace qm::runtime {
class Runtime;
}

namespace qm::mcp::tools {

// How a failed call reaches the assistant.
struct ToolError {
    std::string code;
    std::string message;
    // A list of objects or one object; absent in most errors.
    std::optional<nlohmann::json> rows;

    static ToolError create(std::string code, std::string message) {
        return {std::move(code), std::move(message), std::nullopt};
    }
    // The envelope's code and message; field errors are dropped.
    static ToolError from(const AppError& error);

    // {"code", "message"} and "rows" only when present.
    nlohmann::json to_json() const;

    friend bool operator==(const ToolError&, const ToolError&) = default;
};

// Like ToolError::from, except that a Validation error is filed under `code`.
ToolError app_error(const AppError& error, std::string_view code);

template <class T>
using ToolResult = std::expected<T, ToolError>;

// A run answers its value with what it changed: empty for every read and every preview.
using RunOutcome = ToolResult<std::pair<nlohmann::json, domain::ChangeRecord>>;
using SnapshotDirFn = std::function<Result<std::filesystem::path>()>;

struct ToolRunner {
    std::function<RunOutcome(db::Connection&, const nlohmann::json&)> plain;
    // Set instead of `plain` for the tools that take a safety backup before a real change.
    std::function<RunOutcome(db::Connection&, const nlohmann::json&, SnapshotDirFn)> with_snapshot;
};

// The runner of a tool, compared byte for byte; none for a name outside the catalogue.
std::optional<ToolRunner> runner(std::string_view name);

// How tools reach the application. Shared by every session and every running call.
class ToolHost {
  public:
    virtual ~ToolHost() = default;
    // The database connection of the application state, locked.
    [[nodiscard]] virtual Result<state::AppState::Lock> lock_db() = 0;
    // The folder for safety backups.
    [[nodiscard]] virtual Result<std::filesystem::path> snapshot_dir() = 0;
    // Delivers one event, its payload as JSON text, to the window; a failure is reported on
    // standard error only.
    virtual void emit(std::string_view name, std::string payload_json) = 0;
};

// ---- Argument decoding

// The message forms of the JSON reader for an undeclared field.
std::string unknown_field_message(std::string_view key, std::span<const std::string_view> keys);

// Records whose non-optional fields may be missing (they take their default) declare them:
//     static constexpr std::array<std::string_view, 1> defaulted_keys{"include_closed"};
template <class T>
constexpr bool is_defaulted(std::string_view key) {
    if constexpr (requires { T::defaulted_keys; }) {
        for (std::string_view k : T::defaulted_keys) {
            if (k == key) return true;
        }
    }
    return false;
}

// Decodes the arguments object into the tool's record. Refuses, at the first problem met, an
// undeclared field, a repeated field, a value of the wrong type and then a missing required
// field, with "invalid_arguments" and the reader's text. Members are met in byte order of
// their keys.
template <json::IsRecord T>
ToolResult<T> args(const nlohmann::json& arguments) {
    constexpr size_t count = json::field_count<T>();
    static constexpr auto keys = json::detail::field_keys<T>();
    static constexpr auto required = json::detail::field_required<T>();
    auto refuse = [](std::string message) {
        return std::unexpected(ToolError::create("invalid_arguments", std::move(message)));
    };
    if (!arguments.is_object()) {
        return refuse(json::invalid_type(arguments, json::expected_part<T>()));
    }
    std::vector<std::string> repeated;
    if (auto it = arguments.find(json::duplicate_keys_member);
        it != arguments.end() && it->is_array()) {
        for (const auto& key : *it) {
            if (key.is_string()) repeated.push_back(key.get<std::string>());
        }
    }
    T out{};
    std::array<bool, count> met{};
    for (const auto& [key, member] : arguments.items()) {
        if (key == json::duplicate_keys_member) continue;
        size_t index = count;
        for (size_t i = 0; i < count; ++i) {
            if (keys[i] == key) {
                index = i;
                break;
            }
        }
        if (index == count) {
            return refuse(unknown_field_message(key, std::span<const std::string_view>(keys)));
        }
        if (auto error = json::detail::read_field(index, member, out)) {
            return refuse(std::move(*error));
        }
        met[index] = true;
        for (const auto& r : repeated) {
            if (r == key) return refuse(fmt::format("duplicate field `{}`", key));
        }
    }
    for (size_t i = 0; i < count; ++i) {
        if (required[i] && !met[i] && !is_defaulted<T>(keys[i])) {
            return refuse(fmt::format("missing field `{}`", keys[i]));
        }
    }
    return out;
}

// The ready ledger the call works on: the given id when it names a ready ledger ("not_found"
// otherwise), else the only ready ledger ("ledger_required" with every ready ledger as rows
// {"id", "name"}, oldest first, when there is not exactly one).
[[nodiscard]] ToolResult<std::string> resolve_ledger(db::Connection& db,
                                                     const std::optional<std::string>& ledger_id);

// ---- The call path

inline constexpr std::chrono::milliseconds call_timeout{30000};
inline constexpr const char* timeout_message =
    "The request took longer than 30 seconds and was abandoned. Check Quillmarsh before "
    "retrying; a write may still complete.";

// One call in flight: becomes ready once with the result value or the tool error.
class PendingCall {
  public:
    void fulfil(ToolResult<nlohmann::json> result);
    // The outcome when it is ready by `deadline`; none otherwise.
    std::optional<ToolResult<nlohmann::json>> wait_until(
        std::chrono::steady_clock::time_point deadline);

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<ToolResult<nlohmann::json>> result_;
};

// Starts one tool call on the runtime's blocking pool and returns at once. On the worker: the
// runner is looked up (nothing is locked for an unknown name), the database is locked, the tool
// runs, the announcements of its change record are built (the running-balance payloads of its
// changed accounts read), the lock is released, and then they are sent in the announcer's order
// ("running_balances_updated", "transaction_updated", "budgets_updated", "import_complete",
// "categories_changed"), in the value form. The
// events are sent even when nobody waits for the call any more, so the window never keeps
// showing balances a late commit changed.
// `lookup` is the tool table; tests hand in runners of their own.
using RunnerLookup = std::function<std::optional<ToolRunner>(std::string_view)>;
std::shared_ptr<PendingCall> start_call(std::shared_ptr<ToolHost> host, runtime::Runtime& runtime,
                                        std::string name, nlohmann::json arguments,
                                        RunnerLookup lookup = runner);

// Waits for the call at most `timeout`; past that, the "timeout" tool error.
ToolResult<nlohmann::json> with_timeout(PendingCall& call, std::chrono::milliseconds timeout);

// The tool result of the protocol: "content" with the compact JSON text, "isError", and
// "structuredContent" when the value is an object (a list would be refused by clients, whose
// protocol types it as an object).
// Takes the value: a long result is moved into the reply, never copied.
nlohmann::json tool_result(ToolResult<nlohmann::json> result);

// ---- Catalogue and server information

// The sixteen tool definitions in catalogue order.
nlohmann::json definitions();

// The instructions sent in every initialize answer.
const std::string& instructions();

}  // namespace qm::mcp::tools
