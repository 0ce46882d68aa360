/*
 * Checks how JSON arguments become typed parameters, how results and errors become replies, and on
 * which thread an answer arrives. Small handlers are wrapped into command entries and run
 * directly, while dispatch() and invoke() are tried with names they must not find. Synchronous
 * entries return their reply through an exception barrier; asynchronous ones hand it to a
 * callback, which the tests await through promises.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "commands/command_binding.h"
#include "support/recording_sink.h"
#include "support/test_db.h"

namespace qm::commands {
namespace {

using types::dto::LedgerSetupMethod;
using types::dto::MonthRangeInput;

// One field per kind of parameter, so the reply shows what each argument was read as. A missing
// optional appears as null.
struct Echo {
    std::string ledger_id;
    std::optional<std::string> account_id;
    int32_t year = 0;
    std::optional<int64_t> limit;
    bool flag = false;
    std::vector<std::string> ids;
    int32_t range_end = 0;
};
// The order given here is the order of the keys in the reply, which the tests compare as text.
QM_RECORD(Echo, ledger_id, account_id, year, limit, flag, ids, range_end)

Result<Echo> echo(Context&, std::string ledger_id, std::optional<std::string> account_id,
                  int32_t year, std::optional<int64_t> limit, bool flag,
                  std::vector<std::string> ids, MonthRangeInput input) {
    // One member of the nested input is enough to show that the object was read.
    return Echo{ledger_id, account_id, year, limit, flag, ids, input.end_month};
}

Result<void> nothing(Context&) {
    return {};
}

Result<std::string> method_name(Context&, LedgerSetupMethod method) {
    return std::string(method == LedgerSetupMethod::Ynab ? "ynab" : "template");
}

Result<int64_t> failing(Context&, std::string id) {
    return fail(ErrorKind::NotFound, "Ledger not found: " + id);
}

// Throws where failing() returns an error, so the barrier has something to catch.
Result<int64_t> throwing(Context&) {
    throw std::runtime_error("boom");
}

class Glue : public ::testing::Test {
  protected:
    // Stands in for the caller of a synchronous entry: a handler that throws gives a failed reply
    // and does not end the test.
    Reply run(const CommandEntry& entry, const std::string& args) {
        return with_exception_barrier(
            [&] { return entry.run(context, nlohmann::json::parse(args)); });
    }

    state::AppState state{qm::testing::fresh_db()};
    qm::testing::RecordingSink sink;
    // Refers to the state and the sink, so it is declared after them.
    Context context{state, sink};
    // Names are paired by position with the handler's parameters after Context, so the list must
    // follow echo()'s order: seven names for seven parameters.
    CommandEntry echo_entry =
        command<&echo>("echo", {"ledgerId", "accountId", "year", "limit", "flag", "ids", "input"});
};

TEST_F(Glue, ReadsArgumentsByKindInParameterOrder) {
    const std::string range =
        R"("input":{"start_year":2024,"start_month":1,"end_year":2024,"end_month":3})";
    struct Case {
        std::string args;
        Reply reply;
    };
    // The accepted cases show that an unknown key is ignored, that a missing and a null optional
    // are alike, and that the smallest 64-bit integer survives unrounded. Reading stops at the
    // first bad argument, so the rejected cases can leave out the keys after it. 2147483648 is one
    // more than an int32_t can hold. Such errors are JSON strings, hence the quotes inside each
    // expected reply.
    const Case cases[] = {
        {R"({"ledgerId":"l1","year":2024,"flag":true,"ids":["a"],"extra":1,)" + range + "}",
         {true,
          R"({"ledger_id":"l1","account_id":null,"year":2024,"limit":null,"flag":true,"ids":["a"],"range_end":3})"}},
        {R"({"ledgerId":"l1","accountId":null,"year":1,"limit":null,"flag":false,"ids":[],)" +
             range + "}",
         {true,
          R"({"ledger_id":"l1","account_id":null,"year":1,"limit":null,"flag":false,"ids":[],"range_end":3})"}},
        {R"({"ledgerId":"l1","accountId":"a","year":1,"limit":-9223372036854775808,"flag":false,"ids":[],)" +
             range + "}",
         {true,
          R"({"ledger_id":"l1","account_id":"a","year":1,"limit":-9223372036854775808,"flag":false,"ids":[],"range_end":3})"}},
        // The first argument in parameter order is reported, even when a later one is bad too.
        {R"({"year":"2024","input":5})",
         {false,
          R"("invalid args `ledgerId` for command `echo`: command echo missing required key ledgerId")"}},
        {R"({"ledgerId":"l1","year":"2024"})",
         {false,
          R"("invalid args `year` for command `echo`: invalid type: string \"2024\", expected i32")"}},
        {R"({"ledgerId":"l1","year":2147483648})",
         {false,
          R"("invalid args `year` for command `echo`: invalid value: integer `2147483648`, expected i32")"}},
        {R"({"ledgerId":"l1","year":1,"limit":1.5})",
         {false,
          R"("invalid args `limit` for command `echo`: invalid type: floating point `1.5`, expected i64")"}},
        {R"({"ledgerId":null,"year":1})",
         {false,
          R"("invalid args `ledgerId` for command `echo`: invalid type: null, expected a string")"}},
        {R"({"ledgerId":"l1","year":1,"flag":1})",
         {false,
          R"("invalid args `flag` for command `echo`: invalid type: integer `1`, expected a boolean")"}},
        {R"({"ledgerId":"l1","year":1,"flag":true,"ids":"a"})",
         {false,
          R"("invalid args `ids` for command `echo`: invalid type: string \"a\", expected a sequence")"}},
        {R"({"ledgerId":"l1","year":1,"flag":true,"ids":[],"input":{"start_year":2024,"start_month":1,"end_year":2024}})",
         {false, R"("invalid args `input` for command `echo`: missing field `end_month`")"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(run(echo_entry, c.args), c.reply);
    }
}

TEST_F(Glue, RepliesNullEnvelopeOrInternalError) {
    // A void success is answered with null, a returned error with an envelope carrying its kind,
    // and an exception with the kind "internal" and the exception's own message.
    EXPECT_EQ(run(command<&nothing>("nothing", {}), "{}"), (Reply{true, "null"}));
    EXPECT_EQ(run(command<&failing>("failing", {"id"}), R"({"id":"x"})"),
              (Reply{false, R"({"code":"not_found","message":"Ledger not found: x"})"}));
    EXPECT_EQ(run(command<&throwing>("throwing", {}), "{}"),
              (Reply{false, R"({"code":"internal","message":"boom"})"}));
}

TEST_F(Glue, SetupMethodArgument) {
    auto entry = command<&method_name>("method", {"setupMethod"});
    EXPECT_EQ(run(entry, R"({"setupMethod":"ynab"})"), (Reply{true, R"("ynab")"}));
    // A variant may also be written as an object whose one key is its name and whose value is
    // null. Names are case-sensitive, so "Template" is refused below.
    EXPECT_EQ(run(entry, R"({"setupMethod":{"template":null}})"), (Reply{true, R"("template")"}));
    EXPECT_EQ(
        run(entry, R"({"setupMethod":"Template"})"),
        (Reply{
            false,
            R"("invalid args `setupMethod` for command `method`: unknown variant `Template`, expected `template` or `ynab`")"}));
}

TEST_F(Glue, UnknownNamesAreLeftToTheShell) {
    bool replied = false;
    // Names must match exactly: a capital letter or a trailing space is enough to miss. On a miss
    // dispatch() returns false without calling the callback, so the caller still has to answer.
    EXPECT_FALSE(
        dispatch(context, "Ledger_list", nlohmann::json::object(), [&](Reply) { replied = true; }));
    EXPECT_FALSE(dispatch(context, "ledger_list ", nlohmann::json::object(),
                          [&](Reply) { replied = true; }));
    EXPECT_FALSE(replied);
    // An empty optional sets an unknown name apart from a command that ran and failed.
    EXPECT_EQ(invoke(context, "no_such_command", nlohmann::json::object()), std::nullopt);
}

}  // namespace
}  // namespace qm::commands

namespace qm::commands {
namespace {

// Returns the opposite of its argument, so the reply cannot be mistaken for an echo of it.
Result<bool> slow_toggle(Context&, bool enabled) {
    return !enabled;
}

TEST_F(Glue, AsynchronousCommandRepliesFromTheRuntime) {
    auto entry = async_command<&slow_toggle>("toggle", {"enabled"});
    // An asynchronous entry leaves run empty, so a caller has to check which of the two functions
    // is set.
    ASSERT_FALSE(entry.run);
    std::promise<std::pair<Reply, std::thread::id>> replied;
    entry.run_async(context, nlohmann::json::parse(R"({"enabled":true})"), [&](Reply reply) {
        replied.set_value({std::move(reply), std::this_thread::get_id()});
    });
    // get() blocks until the callback has delivered, which keeps the captured promise alive for as
    // long as it is needed.
    auto [reply, thread] = replied.get_future().get();
    EXPECT_EQ(reply, (Reply{true, "false"}));
    EXPECT_NE(thread, std::this_thread::get_id());

    std::promise<Reply> refused;
    // A missing argument is reported through the same callback and is not thrown at the caller.
    entry.run_async(context, nlohmann::json::object(), [&](Reply r) { refused.set_value(r); });
    EXPECT_EQ(
        refused.get_future().get(),
        (Reply{
            false,
            R"("invalid args `enabled` for command `toggle`: command toggle missing required key enabled")"}));
}

}  // namespace
}  // namespace qm::commands

namespace qm::commands {
namespace {

// Set by the test while an asynchronous call waits on it.
std::promise<void>* release_blocked = nullptr;

// Passed as a template argument, the handler cannot capture anything, so it reaches the test's
// promise through the global pointer.
Result<std::string> wait_for_release(Context&, std::string label) {
    // Works once per promise, since get_future() may not be called twice on it.
    release_blocked->get_future().wait();
    return label;
}

TEST_F(Glue, SynchronousCommandsAreAnsweredWhileTheAsynchronousOneIsPending) {
    std::promise<void> release;
    // Set before the call starts, because the handler reads the pointer on another thread.
    release_blocked = &release;
    auto pending = async_command<&wait_for_release>("pending", {"label"});
    std::promise<Reply> async_reply;
    pending.run_async(context, nlohmann::json::parse(R"({"label":"late"})"),
                      [&](Reply reply) { async_reply.set_value(std::move(reply)); });
    auto async_answer = async_reply.get_future();

    // The input is given as an array here: its four values fill the fields by position.
    EXPECT_EQ(
        run(echo_entry, R"({"ledgerId":"l","year":1,"flag":true,"ids":[],"input":[1,1,1,1]})").ok,
        true);
    // A wait of zero only polls; the timeout shows that the first command was still pending when
    // the second was answered.
    EXPECT_EQ(async_answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    release.set_value();
    EXPECT_EQ(async_answer.get(), (Reply{true, R"("late")"}));
    // Cleared only after the reply has come, when the handler is done with the pointer to this
    // local promise.
    release_blocked = nullptr;
}

}  // namespace
}  // namespace qm::commands
