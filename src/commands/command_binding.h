#pragma once

// Declaring a command: the handler's parameter types say how each argument is read, the key
// list says under which camelCase key, in the handler's parameter order:
//
//     Result<AccountDto> account_create(Context&, std::string ledger_id, CreateAccountInput input);
//     command<&accounts::account_create>("account_create", {"ledgerId", "input"})
//
// Kinds by type: std::string (text), std::optional<std::string> (optional text), int32_t,
// int64_t, std::optional<int64_t>, bool, std::vector<std::string>, records and lists of records
// (the readers of json/reader.h), LedgerSetupMethod. A missing optional key or a null optional
// value is absent; everything else missing is refused. The first refused argument ends the
// call with "invalid args `{key}` for command `{name}`: {reason}".

#include <array>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <fmt/format.h>

#include "commands/dispatcher.h"
#include "json/reader.h"
#include "runtime.h"
#include "types/inputs.h"

namespace qm::commands {

namespace detail {

template <class T>
std::optional<std::string> read_argument_value(const nlohmann::json& value, T& out) {
    if constexpr (std::is_same_v<T, types::dto::LedgerSetupMethod>) {
        auto method = types::dto::read_ledger_setup_method(value);
        if (!method) return method.error();
        out = *method;
        return std::nullopt;
    } else {
        return qm::json::read_value(value, out);
    }
}

// Reads one argument; the refusal's reason, or none.
template <class T>
std::optional<std::string> read_argument(const nlohmann::json& args, std::string_view command,
                                         std::string_view key, T& out) {
    const nlohmann::json* value = nullptr;
    if (args.is_object()) {
        auto it = args.find(std::string(key));
        if (it != args.end()) value = &*it;
    }
    if constexpr (qm::json::is_optional<T>::value) {
        if (value == nullptr || value->is_null()) {
            out.reset();
            return std::nullopt;
        }
        typename T::value_type inner{};
        if (auto reason = read_argument_value(*value, inner)) return reason;
        out = std::move(inner);
        return std::nullopt;
    } else {
        if (value == nullptr)
            return fmt::format("command {} missing required key {}", command, key);
        return read_argument_value(*value, out);
    }
}

template <class F>
struct HandlerTraits;

template <class R, class... A>
struct HandlerTraits<Result<R> (*)(Context&, A...)> {
    using result = R;
    using arguments = std::tuple<std::remove_cvref_t<A>...>;
    static constexpr size_t arity = sizeof...(A);
};

template <class R>
Reply success_reply(Result<R>& result) {
    if constexpr (std::is_void_v<R>) {
        return Reply{true, "null"};
    } else if constexpr (std::is_same_v<R, qm::json::RawJson>) {
        // A reply written in one pass is handed on, not copied.
        return Reply{true, std::move(result->text)};
    } else {
        return Reply{true, qm::json::to_json_text(*result)};
    }
}

}  // namespace detail

// Runs `body` and turns an escaping exception into an Internal error reply, so that every
// call gets exactly one reply.
template <class Body>
Reply with_exception_barrier(Body&& body) {
    try {
        return body();
    } catch (const std::exception& error) {
        return error_reply(AppError::internal(error.what()));
    } catch (...) {
        return error_reply(AppError::internal("command failed with an unknown exception"));
    }
}

template <auto Handler>
CommandEntry command(std::string_view name, std::initializer_list<std::string_view> key_list) {
    using Traits = detail::HandlerTraits<decltype(Handler)>;
    std::array<std::string_view, Traits::arity> keys{};
    // A key list that does not match the handler's parameters is a programming error caught
    // by the command table test.
    size_t given = 0;
    for (std::string_view key : key_list) {
        if (given < keys.size()) keys[given] = key;
        ++given;
    }
    if (given != Traits::arity) std::terminate();

    CommandEntry entry;
    entry.name = name;
    entry.run = [name, keys](Context& context, const nlohmann::json& args) -> Reply {
        typename Traits::arguments values{};
        std::optional<Reply> refused;
        [&]<size_t... I>(std::index_sequence<I...>) {
            // Stops at the first refusal: later arguments are not read.
            (void)((
                       refused = [&]() -> std::optional<Reply> {
                           auto reason =
                               detail::read_argument(args, name, keys[I], std::get<I>(values));
                           if (!reason) return std::nullopt;
                           return argument_error_reply(keys[I], name, *reason);
                       }(),
                       !refused) &&
                   ...);
        }
        (std::make_index_sequence<Traits::arity>{});
        if (refused) return *refused;

        auto result = std::apply(
            [&](auto&... arguments) { return Handler(context, std::move(arguments)...); }, values);
        if (!result) return error_reply(result.error());
        return detail::success_reply(result);
    };
    return entry;
}

}  // namespace qm::commands

namespace qm::commands {

// Declares the one asynchronous command: the call returns at once, and on a runtime thread the
// arguments are read (same rules and texts), the handler runs and its reply is sent, so the
// window keeps serving other commands meanwhile.
template <auto Handler>
CommandEntry async_command(std::string_view name, std::initializer_list<std::string_view> keys) {
    CommandEntry sync = command<Handler>(name, keys);
    CommandEntry entry;
    entry.name = name;
    entry.run_async = [run = sync.run](Context& context, const nlohmann::json& args,
                                       ReplyFn reply) {
        runtime::Runtime& runtime =
            context.runtime != nullptr ? *context.runtime : runtime::Runtime::shared();
        runtime.spawn([run, &context, args, reply = std::move(reply)] {
            reply(with_exception_barrier([&] { return run(context, args); }));
        });
    };
    return entry;
}

}  // namespace qm::commands
