/*
 * Tests the path of a tool call: the name is looked up, the arguments are read, the run works on
 * the database under the state's lock, and its events go out once the lock is free. The caller
 * waits on a pending result with a time limit, and a run that exceeds it still finishes and sends
 * its events. Real tools cover the argument and ledger rules, while hand-made runners stand in
 * where a test has to control the changes, the timing or a failure. The last tests need no host
 * and compare result shapes, error codes, the tool definitions and the instructions text.
 */
#include "mcp/tools/framework.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "db/repositories/transactions.h"
#include "json/reader.h"
#include "json/record.h"
#include "runtime.h"
#include "support/mcp_fixture.h"
#include "support/seed.h"

namespace qm::mcp::tools {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using qm::testing::FakeHost;

// Gives each test its own host and runtime, so the events, the lock count and a poisoned lock of
// one test do not reach another.
class ToolCall : public ::testing::Test {
  protected:
    // One call through the framework, waited for; `arguments` is JSON text parsed as the
    // endpoint parses request bodies (repeated keys marked).
    ToolResult<json> call(const std::string& name, const std::string& arguments = "{}",
                          RunnerLookup lookup = runner) {
        auto parsed = qm::json::parse_strict(arguments);
        EXPECT_TRUE(parsed.has_value());
        auto pending = start_call(host, runtime, name, *parsed, std::move(lookup));
        // The limit is far above what a call needs, so a slow machine does not turn a result into
        // a timeout. The timeout test sets its own short limit instead.
        return with_timeout(*pending, 5min);
    }

    // The lock is held only until the return, so the connection is to be used while no call is
    // running. It is taken on the state directly and does not add to host->locks.
    db::Connection& db() {
        auto lock = host->state.lock();
        return lock->db();
    }

    // Shared with each started call, which may still be running after the test has stopped waiting
    // for it.
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    runtime::Runtime runtime{1, 2};
};

// Compares the code and the message but not the rows, which tests check separately. On a mismatch
// the listener shows the whole error, or the value of a call that succeeded.
MATCHER_P2(IsToolError, code, message, "") {
    if (arg.has_value()) {
        *result_listener << "succeeded with " << arg->dump();
        return false;
    }
    *result_listener << "failed with " << arg.error().to_json().dump();
    return arg.error().code == code && arg.error().message == message;
}

TEST_F(ToolCall, AnUnknownNameIsRefusedWithoutTakingTheLock) {
    qm::testing::seed_ledger(db(), "L");
    // Names must match exactly: other case, a trailing space and an empty name are all unknown,
    // and the message quotes the name unchanged.
    for (const char* name : {"List_Ledgers", "list_ledgers ", "", "nope"}) {
        SCOPED_TRACE(name);
        EXPECT_THAT(call(name),
                    IsToolError("unknown_tool", fmt::format("Unknown tool '{}'", name)));
    }
    // Still zero after four refusals, since the name is checked before the lock is taken. The
    // valid call that follows takes it exactly once.
    EXPECT_EQ(host->locks.load(), 0);
    ASSERT_TRUE(call("list_ledgers").has_value());
    EXPECT_EQ(host->locks.load(), 1);
}

TEST_F(ToolCall, ArgumentsAreRefusedWithTheReadersTexts) {
    qm::testing::seed_ledger(db(), "L");
    struct Case {
        const char* tool;
        const char* arguments;
        const char* message;
    };
    // The list of expected fields is worded by its length: none, one, two joined by "or", or "one
    // of" for three. Null is refused for `month`, `include_closed` and `category_ids`, so it is
    // not the same as leaving the field out. 18446744073709551615 is 2^64 - 1, above the i64
    // maximum of 9223372036854775807, so it is an invalid value and not an invalid type.
    const Case cases[] = {
        {"list_ledgers", R"({"ledger_id":"L"})", "unknown field `ledger_id`, there are no fields"},
        {"list_categories", R"({"x":1})", "unknown field `x`, expected `ledger_id`"},
        {"list_accounts", R"({"x":1})",
         "unknown field `x`, expected `ledger_id` or `include_closed`"},
        {"list_payees", R"({"x":1})",
         "unknown field `x`, expected one of `ledger_id`, `query`, `limit`"},
        {"get_budget_month", "{}", "missing field `month`"},
        {"get_budget_month", R"({"month":null})", "invalid type: null, expected a string"},
        {"list_accounts", R"({"include_closed":null})", "invalid type: null, expected a boolean"},
        {"list_payees", R"({"limit":1.5})", "invalid type: floating point `1.5`, expected i64"},
        {"list_payees", R"({"limit":"5"})", "invalid type: string \"5\", expected i64"},
        {"list_transactions", R"({"amount_minor":18446744073709551615})",
         "invalid value: integer `18446744073709551615`, expected i64"},
        {"list_payees", R"({"query":"a","query":"b"})", "duplicate field `query`"},
        {"get_spending_summary", R"({"from":"2024-01","to":"2024-02","category_ids":null})",
         "invalid type: null, expected a sequence"},
        {"list_scheduled", R"({"from":"2024-01-01"})", "missing field `to`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.tool, c.arguments));
        EXPECT_THAT(call(c.tool, c.arguments), IsToolError("invalid_arguments", c.message));
    }
}

TEST_F(ToolCall, TheLedgerIsTheGivenReadyOneOrTheOnlyReadyOne) {
    const std::string not_found = "ledger_id '{}' not found; call list_ledgers";
    // Gives JSON null for a success and for an error without rows, so an empty list of ledgers can
    // be told from no list at all.
    auto rows = [](const ToolResult<json>& result) {
        return result ? json() : result.error().rows.value_or(json());
    };
    // With no ledger at all the code and text are the same as with several. Only the empty rows
    // show the difference.
    auto required = call("list_categories");
    EXPECT_THAT(required, IsToolError("ledger_required",
                                      "Several budgets exist; pass ledger_id (see rows or "
                                      "list_ledgers)."));
    EXPECT_EQ(rows(required), json::array());

    qm::testing::seed_ledger(db(), "B", "Second");
    qm::testing::seed_ledger(db(), "A", "First");
    // A is inserted after B but dated back, and the rows below list it first, so insertion order
    // does not decide.
    ASSERT_TRUE(db().execute_batch("UPDATE ledgers SET created_at = '2023-01-01T00:00:00.000Z' "
                                   "WHERE id = 'A'")
                    .has_value());
    // Null counts as not given for `ledger_id`, unlike for the fields refused in the test above.
    required = call("list_categories", R"({"ledger_id":null})");
    EXPECT_THAT(required, IsToolError("ledger_required",
                                      "Several budgets exist; pass ledger_id (see rows or "
                                      "list_ledgers)."));
    EXPECT_EQ(rows(required),
              json::parse(R"([{"id":"A","name":"First"},{"id":"B","name":"Second"}])"));
    EXPECT_TRUE(call("list_categories", R"({"ledger_id":"B"})").has_value());
    // Ids are compared with their case, so "b" does not find B.
    EXPECT_THAT(call("list_categories", R"({"ledger_id":"b"})"),
                IsToolError("not_found", fmt::format(fmt::runtime(not_found), "b")));

    // A ledger still waiting for its import is neither offered nor accepted.
    ASSERT_TRUE(db().execute_batch("UPDATE ledgers SET setup_status = 'ynab_import_pending' "
                                   "WHERE id = 'B'")
                    .has_value());
    EXPECT_THAT(call("list_categories", R"({"ledger_id":"B"})"),
                IsToolError("not_found", fmt::format(fmt::runtime(not_found), "B")));
    // With B pending, A is the only ready ledger and is chosen without an id. The category id
    // shows that the rows are A's.
    auto only = call("list_categories");
    ASSERT_TRUE(only.has_value()) << only.error().to_json();
    EXPECT_EQ((*only)[0]["categories"][0]["id"], "A-inflow");
    EXPECT_EQ(call("list_ledgers")->size(), 1u);
}

// A write run of our own: two accounts, two transactions, one budget month, an import and a
// category change; `gate` holds the run (and the lock) until it is released.
struct FakeWrite {
    // A default-made future is not valid, and the run then does not wait. Only the timeout test
    // sets one.
    std::shared_future<void> gate;
    domain::ChangeRecord changes;
    // When set, the run reports an empty change record in place of `changes`, as a write that
    // changed nothing would.
    bool preview = false;

    // Answers to any tool name. The runner keeps a pointer to this object, so the object must live
    // until the run has ended, also when the caller gave up waiting.
    RunnerLookup lookup() const {
        return [this](std::string_view) -> std::optional<ToolRunner> {
            return ToolRunner{
                [this](db::Connection&, const json&) -> RunOutcome {
                    if (gate.valid()) gate.wait();
                    // A run returns its JSON answer together with the record of what it changed,
                    // and the events are derived from that record.
                    return std::pair{json{{"ok", true}}, preview ? domain::ChangeRecord{} : changes};
                },
                nullptr};
        };
    }
};

// Inserts t1 on account A and t2 on account B and records both as updated. That gives seven
// events: two for accounts, two for transactions and one each for the month, the import and the
// categories.
domain::ChangeRecord two_account_changes(db::Connection& db) {
    domain::ChangeRecord changes;
    for (const char* id : {"t1", "t2"}) {
        types::dto::TransactionDto txn;
        txn.id = id;
        txn.ledger_id = "L";
        // One side is made a std::string because comparing two char pointers would compare
        // addresses, not text.
        txn.account_id = id == std::string("t1") ? "A" : "B";
        txn.payee = "Shop";
        txn.amount_minor = -100;
        txn.date = "2024-05-01";
        txn.created_at = txn.updated_at = "2024-05-01T00:00:00.000Z";
        EXPECT_TRUE(db::repositories::transactions::insert(db, txn).has_value());
        changes.updated(txn);
    }
    changes.accounts = {"A", "B"};
    changes.budget_months = {{"L", 2024, 5}};
    changes.import = domain::ImportChange{"L", {{2024, 5}}};
    changes.categories_ledger_id = "L";
    return changes;
}

TEST_F(ToolCall, AWriteEmitsItsEventsInTheFixedOrderOnceTheLockIsFree) {
    qm::testing::seed_ledger(db(), "L");
    qm::testing::seed_account(db(), "L", "A", "Checking");
    qm::testing::seed_account(db(), "L", "B", "Savings");
    FakeWrite write;
    write.changes = two_account_changes(db());

    // The preview runs first, while no event has been recorded, so an empty list proves that it
    // sent none.
    write.preview = true;
    ASSERT_TRUE(call("fake", "{}", write.lookup()).has_value());
    EXPECT_THAT(host->event_names(), ::testing::IsEmpty());

    write.preview = false;
    auto result = call("fake", "{}", write.lookup());
    ASSERT_TRUE(result.has_value());
    // Balances come before the transactions, and within each kind the order of the record is kept:
    // A before B, t1 before t2.
    EXPECT_THAT(host->event_names(),
                ::testing::ElementsAre("running_balances_updated", "running_balances_updated",
                                       "transaction_updated", "transaction_updated",
                                       "budgets_updated", "import_complete", "categories_changed"));
    auto events = host->events();
    // Events go out after the lock is released, so a receiver that reads the state does not have
    // to wait for the run that sent them.
    for (const auto& event : events) EXPECT_TRUE(event.lock_free) << event.name;
    EXPECT_EQ(events[0].payload["account_id"], "A");
    EXPECT_EQ(events[1].payload["account_id"], "B");
    EXPECT_EQ(events[2].payload["transaction"]["id"], "t1");
    EXPECT_EQ(events[4].payload, json::parse(R"({"ledger_id":"L","month":5,"year":2024})"));
    EXPECT_EQ(events[5].payload,
              json::parse(R"({"affected_months":[{"month":5,"year":2024}],"ledger_id":"L"})"));
    EXPECT_EQ(events[6].payload, json::parse(R"({"ledger_id":"L"})"));
    // Generic objects all the way down: the nested transaction's keys print sorted too.
    EXPECT_TRUE(
        qm::json::dump(events[2].payload)
            .starts_with(
                R"({"transaction":{"account_id":"A","account_is_closed":null,"account_name":null,)"));
}

TEST_F(ToolCall, ARunPastItsBoundAnswersTimeoutAndItsLateEventsStillArrive) {
    qm::testing::seed_ledger(db(), "L");
    qm::testing::seed_account(db(), "L", "A", "Checking");
    qm::testing::seed_account(db(), "L", "B", "Savings");
    std::promise<void> release;
    FakeWrite write;
    write.changes = two_account_changes(db());
    write.gate = release.get_future().share();

    // Started directly because call() would wait its full five minutes: the run is held at the
    // gate until this test opens it further down.
    auto pending = start_call(host, runtime, "fake", json::object(), write.lookup());
    // The 50 ms bound only limits the waiting and does not end the run. The message is a fixed
    // text, so it speaks of 30 seconds whatever bound was used.
    EXPECT_THAT(with_timeout(*pending, 50ms), IsToolError("timeout", timeout_message));
    EXPECT_EQ(std::string(timeout_message),
              "The request took longer than 30 seconds and was abandoned. Check Quillmarsh "
              "before retrying; a write may still complete.");
    // The run has not passed the gate yet, so nothing has been sent.
    EXPECT_THAT(host->event_names(), ::testing::IsEmpty());

    release.set_value();
    const auto deadline = std::chrono::steady_clock::now() + 5min;
    // The events arrive from another thread, so the test polls for all seven. The deadline keeps a
    // failure from hanging the test.
    while (host->event_names().size() < 7 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(host->event_names().size(), 7u);
}

TEST_F(ToolCall, ARunThatThrowsIsInternalAndPoisonsTheLock) {
    RunnerLookup throwing = [](std::string_view) -> std::optional<ToolRunner> {
        return ToolRunner{
            [](db::Connection&, const json&) -> RunOutcome { throw std::runtime_error("boom"); },
            nullptr};
    };
    // The exception does not reach the caller. Its text follows "tool task failed: " in an
    // ordinary error result.
    EXPECT_THAT(call("fake", "{}", throwing), IsToolError("internal", "tool task failed: boom"));
    // A valid tool fails now too, because the exception left the run while the lock was held. The
    // state may be half changed, so later calls are refused.
    EXPECT_THAT(call("list_ledgers"),
                IsToolError("internal", "poisoned lock: another task failed inside"));
}

TEST(ToolResultShape, ObjectsAreStructuredListsAndErrorsAsTheProtocolAllows) {
    // The text part is compact JSON with sorted keys, so "a" comes before "b" although it was
    // given second.
    json object = tool_result(json{{"b", 1}, {"a", json::array({1, 2})}});
    EXPECT_EQ(object, json::parse(R"({"content":[{"type":"text","text":"{\"a\":[1,2],\"b\":1}"}],
                                      "isError":false,"structuredContent":{"a":[1,2],"b":1}})"));
    // The protocol allows only an object as structured content, so a list is returned as text
    // alone.
    json list = tool_result(json::array({json{{"id", "x"}}}));
    EXPECT_EQ(list, json::parse(R"({"content":[{"type":"text","text":"[{\"id\":\"x\"}]"}],
                                    "isError":false})"));
    ToolError error = ToolError::create("ledger_required", "pick one");
    // An empty list is still written out as "rows":[], which is how a caller learns that there is
    // nothing to choose from.
    error.rows = json::array();
    json failed = tool_result(std::unexpected(error));
    EXPECT_EQ(failed["isError"], true);
    EXPECT_EQ(failed["structuredContent"],
              json::parse(R"({"code":"ledger_required","message":"pick one","rows":[]})"));
    EXPECT_EQ(failed["content"][0]["text"],
              R"({"code":"ledger_required","message":"pick one","rows":[]})");
}

TEST(ToolError, DomainErrorsKeepTheirEnvelopeCodeUnlessFiledUnderAToolCode) {
    EXPECT_EQ(ToolError::from(AppError::not_found("Account not found: x")),
              ToolError::create("not_found", "Account not found: x"));
    // The second argument replaces the code of a validation error only. The storage error below
    // keeps "storage_error", so a disk failure is not blamed on the arguments.
    EXPECT_EQ(app_error(AppError::validation("bad"), "invalid_arguments"),
              ToolError::create("invalid_arguments", "bad"));
    EXPECT_EQ(app_error(AppError::storage("disk"), "invalid_arguments"),
              ToolError::create("storage_error", "disk"));
}

// Each definition is compared with the entry at the same position, so the order of the tools
// counts as well as their content.
TEST(Catalogue, EqualsTheCheckedInDefinitions) {
    std::ifstream file(std::string(QM_TESTS_SOURCE_DIR) + "/mcp/tools/tool_catalogue.json");
    ASSERT_TRUE(file.good());
    json golden = json::parse(file);
    json built = definitions();
    ASSERT_EQ(built.size(), 16u);
    for (size_t i = 0; i < built.size(); ++i) {
        SCOPED_TRACE(golden[i]["name"].get<std::string>());
        EXPECT_EQ(built[i], golden[i]);
        // A tool that is offered must also be callable: its name has to lead to a runner.
        EXPECT_TRUE(runner(built[i]["name"].get<std::string>()).has_value());
    }
}

TEST(Instructions, ThirteenParagraphsOf7092Bytes) {
    const std::string& text = instructions();
    EXPECT_EQ(text.size(), 7092u);
    EXPECT_TRUE(text.starts_with("Quillmarsh is a local zero-based budgeting app."));
    EXPECT_TRUE(text.ends_with("ask the user to fix it in Quillmarsh.\n"));
    size_t breaks = 0;
    // Continues two characters after each match, so a line break is not counted twice. Twelve
    // breaks separate thirteen paragraphs.
    for (size_t at = text.find("\n\n"); at != std::string::npos; at = text.find("\n\n", at + 2)) {
        ++breaks;
    }
    EXPECT_EQ(breaks, 12u);
}

}  // namespace
}  // namespace qm::mcp::tools
