/*
 * Carries one tool call from its name to the JSON reply, and holds the error and ledger helpers
 * the tools share. start_call queues a worker that finds the runner, runs it under the database
 * lock and sends the resulting events once the lock is gone. The outcome lands in a PendingCall
 * owned jointly by worker and caller, so either side may finish first. The caller waits on it
 * through with_timeout, and tool_result shapes what comes back.
 */
#include "mcp/tools/framework.h"

#include <cstdio>
#include <exception>

#include "db/repositories/ledgers.h"
#include "events/announce.h"
#include "json/record.h"
#include "mcp/tools/read.h"
#include "mcp/tools/write.h"
#include "runtime.h"

namespace qm::mcp::tools {
namespace {

// Carries the results out of the locked scope of run_locked, so that run_call can send the events
// without holding the database.
struct RunDone {
    nlohmann::json value;
    // The events of the run's change record, built while the lock is held.
    std::vector<events::Announcement> announcements;
};

// Steps on the worker up to the release of the lock. An exception that leaves the run passes
// through the lock's scope, which poisons the application state as a failed holder must.
ToolResult<RunDone> run_locked(ToolHost& host, const ToolRunner& runner,
                               const nlohmann::json& arguments) {
    // The lock lives until the function returns, which covers both the run and the building of the
    // announcements from the same connection.
    auto lock = host.lock_db();
    if (!lock) return std::unexpected(ToolError::from(lock.error()));
    db::Connection& db = lock->db();
    // One of the two functions must be set, since calling an empty std::function throws. The
    // folder is passed as a callback, so it is looked up when the tool asks for it and not for
    // every call.
    RunOutcome outcome =
        runner.plain ? runner.plain(db, arguments)
                     : runner.with_snapshot(db, arguments, [&host] { return host.snapshot_dir(); });
    if (!outcome) return std::unexpected(std::move(outcome).error());
    return RunDone{std::move(outcome->first),
                   events::announcements(db, outcome->second, events::Form::value)};
}

ToolResult<nlohmann::json> run_call(ToolHost& host, const RunnerLookup& lookup,
                                    const std::string& name, const nlohmann::json& arguments) {
    auto found = lookup(name);
    if (!found) {
        return std::unexpected(
            ToolError::create("unknown_tool", fmt::format("Unknown tool '{}'", name)));
    }
    auto done = run_locked(host, *found, arguments);
    if (!done) return std::unexpected(std::move(done).error());
    // run_locked has returned and released its lock, so a slow receiver does not keep other calls
    // from the database. A failed run has already left above and sends nothing.
    for (events::Announcement& announcement : done->announcements) {
        host.emit(announcement.name, std::move(announcement.payload_json));
    }
    return std::move(done->value);
}

}  // namespace

ToolError ToolError::from(const AppError& error) {
    ErrorEnvelope envelope = ErrorEnvelope::from(error);
    return create(std::move(envelope.code), std::move(envelope.message));
}

// Lets a tool report a rejected input under its own code, as the reports in read.cpp do with
// "invalid_arguments". The message is then taken straight from the error, not from the envelope.
ToolError app_error(const AppError& error, std::string_view code) {
    if (error.kind == ErrorKind::Validation)
        return ToolError::create(std::string(code), error.message);
    return ToolError::from(error);
}

nlohmann::json ToolError::to_json() const {
    nlohmann::json out = {{"code", code}, {"message", message}};
    if (rows) out["rows"] = *rows;
    return out;
}

std::string unknown_field_message(std::string_view key, std::span<const std::string_view> keys) {
    return qm::json::unknown_field_text(key, keys);
}

ToolResult<std::string> resolve_ledger(db::Connection& db,
                                       const std::optional<std::string>& ledger_id) {
    auto ledgers = db::repositories::ledgers::list(db);
    if (!ledgers) return std::unexpected(ToolError::from(ledgers.error()));
    // Points into `ledgers`, which must stay alive and unchanged while this list is used; the ids
    // returned below are copies.
    std::vector<const types::dto::LedgerDto*> ready;
    for (const auto& ledger : *ledgers) {
        if (ledger.setup_status == "ready") ready.push_back(&ledger);
    }
    // An explicit id is not replaced by a fallback: if it names a ledger that is not ready, the
    // answer is the same "not_found" as for an id that does not exist.
    if (ledger_id) {
        for (const auto* ledger : ready) {
            if (ledger->id == *ledger_id) return ledger->id;
        }
        return std::unexpected(ToolError::create(
            "not_found", fmt::format("ledger_id '{}' not found; call list_ledgers", *ledger_id)));
    }
    // Ledgers still being set up do not count: with three ledgers of which one is ready, the id
    // may be left out.
    if (ready.size() == 1) return ready.front()->id;
    nlohmann::json rows = nlohmann::json::array();
    for (const auto* ledger : ready) rows.push_back({{"id", ledger->id}, {"name", ledger->name}});
    ToolError error = ToolError::create(
        "ledger_required", "Several budgets exist; pass ledger_id (see rows or list_ledgers).");
    error.rows = std::move(rows);
    return std::unexpected(std::move(error));
}

std::optional<ToolRunner> runner(std::string_view name) {
    using Plain = std::function<RunOutcome(db::Connection&, const nlohmann::json&)>;
    struct Entry {
        std::string_view name;
        Plain run;
    };
    // Built on the first call; the language makes that initialisation thread-safe, so workers may
    // look up names at once. Keep the array size in step with the entries: a size too large leaves
    // an entry with an empty name and no function.
    static const std::array<Entry, 8> read_tools{{
        {"list_ledgers", read::run_list_ledgers},
        {"list_accounts", read::run_list_accounts},
        {"list_categories", read::run_list_categories},
        {"list_payees", read::run_list_payees},
        {"list_transactions", read::run_list_transactions},
        {"get_budget_month", read::run_get_budget_month},
        {"get_spending_summary", read::run_get_spending_summary},
        {"list_scheduled", read::run_list_scheduled},
    }};
    for (const auto& entry : read_tools) {
        if (entry.name == name) return ToolRunner{entry.run, nullptr};
    }

    // The write tools.
    using WithSnapshot =
        std::function<RunOutcome(db::Connection&, const nlohmann::json&, SnapshotDirFn)>;
    struct WriteEntry {
        std::string_view name;
        Plain plain;
        WithSnapshot with_snapshot;
    };
    // Each entry fills one of its two functions and leaves the other null; run_locked picks its
    // way of calling by that.
    static const std::array<WriteEntry, 8> write_tools{{
        {"import_transactions", nullptr, write::run_import_transactions},
        {"edit_transactions", nullptr, write::run_edit_transactions},
        {"set_budget_amounts", write::run_set_budget_amounts, nullptr},
        {"rename_payee", nullptr, write::run_rename_payee},
        {"revert_import", nullptr, write::run_revert_import},
        {"create_category", write::run_create_category, nullptr},
        {"set_cleared", write::run_set_cleared, nullptr},
        {"reconcile", write::run_reconcile, nullptr},
    }};
    for (const auto& entry : write_tools) {
        if (entry.name == name) return ToolRunner{entry.plain, entry.with_snapshot};
    }
    return std::nullopt;
}

void PendingCall::fulfil(ToolResult<nlohmann::json> result) {
    {
        std::lock_guard lock(mutex_);
        // The first result stands, and a later one is dropped without a word.
        if (result_) return;
        result_ = std::move(result);
    }
    ready_.notify_all();
}

std::optional<ToolResult<nlohmann::json>> PendingCall::wait_until(
    std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // The predicate covers a result that arrived before the wait began as well as spurious
    // wake-ups. The outcome is returned as a copy, so a further wait would find it again.
    ready_.wait_until(lock, deadline, [this] { return result_.has_value(); });
    return result_;
}

std::shared_ptr<PendingCall> start_call(std::shared_ptr<ToolHost> host, runtime::Runtime& runtime,
                                        std::string name, nlohmann::json arguments,
                                        RunnerLookup lookup) {
    auto pending = std::make_shared<PendingCall>();
    // The worker owns or shares everything it captures, so it can run to its end after the caller
    // has given up and dropped its PendingCall.
    runtime.spawn_blocking([host = std::move(host), name = std::move(name),
                            arguments = std::move(arguments), lookup = std::move(lookup), pending] {
        // An exception has to become a result here, otherwise the waiting side would learn nothing
        // until its deadline.
        try {
            pending->fulfil(run_call(*host, lookup, name, arguments));
        } catch (const std::exception& error) {
            pending->fulfil(std::unexpected(
                ToolError::create("internal", fmt::format("tool task failed: {}", error.what()))));
        } catch (...) {
            pending->fulfil(std::unexpected(ToolError::create("internal", "tool task failed")));
        }
    });
    return pending;
}

ToolResult<nlohmann::json> with_timeout(PendingCall& call, std::chrono::milliseconds timeout) {
    // The time counts from this wait, not from start_call, and running out does not stop the
    // worker.
    auto outcome = call.wait_until(std::chrono::steady_clock::now() + timeout);
    if (!outcome) return std::unexpected(ToolError::create("timeout", timeout_message));
    return std::move(*outcome);
}

nlohmann::json tool_result(ToolResult<nlohmann::json> result) {
    nlohmann::json value = result ? std::move(*result) : result.error().to_json();
    // Moving the value out leaves `result` still holding one, so has_value() remains correct here.
    // The text must be dumped before `value` is moved below.
    nlohmann::json out = {
        {"content", nlohmann::json::array({{{"type", "text"}, {"text", qm::json::dump(value)}}})},
        {"isError", !result.has_value()},
    };
    // An error's JSON is an object too, so failed calls also carry structured content.
    if (value.is_object()) out["structuredContent"] = std::move(value);
    return out;
}

}  // namespace qm::mcp::tools
