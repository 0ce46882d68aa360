#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "db/sqlite.h"
#include "errors.h"
#include "events/events.h"
#include "state.h"
#include "types/text.h"

namespace qm::bench {

// Does with each event what the shell does before handing it to the page: the name and the
// payload text are checked for valid UTF-8 (repaired when not) and copied once into the call's
// arguments, so that building and copying event texts counts in a command's cost.
class SerializingSink final : public events::EventSink {
  public:
    std::optional<std::string> deliver(std::string_view name, std::string payload_json) override {
        bytes_ += copied(name).size() + copied(payload_json).size();
        ++events_;
        return std::nullopt;
    }

    uint64_t bytes() const { return bytes_; }
    uint64_t events() const { return events_; }

  private:
    static std::string copied(std::string_view text) {
        if (text::is_valid_utf8(text)) return std::string(text);
        return text::to_valid_utf8(text);
    }

    uint64_t bytes_ = 0;
    uint64_t events_ = 0;
};

// The state's connection, for direct SQL between commands. The lock is released at once: the
// benchmarks run on one thread, and every command takes the lock for itself.
inline db::Connection& connection_of(state::AppState& state) {
    auto lock = state.lock();
    if (!lock) std::abort();
    return lock->db();
}

inline bool command_exists(std::string_view name) {
    for (const commands::CommandEntry& entry : commands::command_table()) {
        if (entry.name == name) return true;
    }
    return false;
}

// The command's reply parsed, or the error text (unknown command, failed reply).
inline Result<nlohmann::json> call(commands::Context& context, std::string_view name,
                                   const nlohmann::json& args) {
    std::optional<commands::Reply> reply = commands::invoke(context, name, args);
    if (!reply) return fail(ErrorKind::NotFound, std::string(name) + " not available");
    if (!reply->ok) return fail(ErrorKind::Internal, std::string(name) + ": " + reply->json);
    nlohmann::json value = nlohmann::json::parse(reply->json, nullptr, false);
    if (value.is_discarded())
        return fail(ErrorKind::Internal, "unreadable reply of " + std::string(name));
    return value;
}

// The first column of the first row as text (empty when there is no row).
template <class... Args>
[[nodiscard]] Result<std::string> query_text(db::Connection& db, std::string_view sql,
                                             const Args&... args) {
    QM_TRY_ASSIGN(db::Statement stmt, db.prepare(sql));
    stmt.bind_all(args...);
    QM_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return std::string();
    return stmt.text(0);
}

template <class... Args>
[[nodiscard]] Result<int64_t> query_int(db::Connection& db, std::string_view sql,
                                        const Args&... args) {
    QM_TRY_ASSIGN(db::Statement stmt, db.prepare(sql));
    stmt.bind_all(args...);
    QM_TRY_ASSIGN(bool row, stmt.step());
    if (!row || stmt.is_null(0)) return int64_t{0};
    return stmt.i64(0);
}

}  // namespace qm::bench
