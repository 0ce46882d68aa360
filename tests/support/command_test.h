#pragma once

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "state.h"
#include "support/recording_sink.h"
#include "support/test_db.h"

namespace qm::testing {

// Runs commands through the dispatcher exactly as the page does, on a fresh migrated
// database, with a recording event sink.
class CommandTest : public ::testing::Test {
protected:
    // The reply of `name` with the JSON object `args`; fails the test for an unknown name.
    commands::Reply call(const std::string& name, const std::string& args = "{}") {
        auto parsed = nlohmann::json::parse(args);
        auto reply = commands::invoke(context, name, parsed);
        if (!reply) {
            ADD_FAILURE() << "unknown command " << name;
            return {};
        }
        return *reply;
    }

    // The parsed value of a successful call; fails the test (and returns null) otherwise.
    nlohmann::json ok(const std::string& name, const std::string& args = "{}") {
        commands::Reply reply = call(name, args);
        if (!reply.ok) {
            ADD_FAILURE() << name << " failed: " << reply.json;
            return nullptr;
        }
        return nlohmann::json::parse(reply.json);
    }

    // The parsed error of a failed call (a string or an envelope object).
    nlohmann::json error(const std::string& name, const std::string& args = "{}") {
        commands::Reply reply = call(name, args);
        if (reply.ok) {
            ADD_FAILURE() << name << " succeeded: " << reply.json;
            return nullptr;
        }
        return nlohmann::json::parse(reply.json);
    }

    // The connection, for checks with SQL between commands (no command may be running).
    db::Connection& db() {
        // The lock is released at once; tests are single-threaded.
        auto lock = state.lock();
        return lock->db();
    }

    state::AppState state{fresh_db()};
    RecordingSink sink;
    commands::Context context{state, sink};
};

}  // namespace qm::testing
