/*
 * Runs the recurring-transaction commands by name with JSON arguments and checks the reply, the
 * recorded events and, where it matters, the stored rows. Every test seeds ledger L and has the
 * date fixed at 2024-06-20, so how many occurrences are already due follows from a rule's start
 * date and interval. Rules are saved through the create command, and the id and revision it
 * returns feed the later commands. The sink gathers events until it is cleared, so checking one
 * command's events needs a clear before that command.
 */
#include "commands/recurring/recurring.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/command_test.h"
#include "support/seed.h"
#include "types/timestamps.h"

namespace qm::commands {
namespace {

using nlohmann::json;
using qm::testing::query_int;

// The materialization result when nothing was due. Comparing against the whole object also catches
// a missing or additional field.
json zero_result() {
    return json::parse(R"({"generated_occurrence_count":0,"created_transaction_count":0,)"
                       R"("blocked_rules":[],"failed_rules":[],"has_more_due":false})");
}

class RecurringCommands : public qm::testing::CommandTest {
  protected:
    void SetUp() override {
        using namespace qm::testing;
        seed_ledger(db(), "L");
        seed_group(db(), "L", "G", "Bills");
        seed_category(db(), "L", "G", "food", "Food");
        seed_account(db(), "L", "checking", "Checking");
        seed_account(db(), "L", "savings", "Savings");
        seed_account(db(), "L", "visa", "Visa", "credit");
    }

    // Input for a monthly rule without an end date. The start date decides what is due: 2024-04-20
    // gives three dates up to today, 2024-07-05 gives none. Tests edit the returned object to get
    // invalid or update input.
    static json rule_input(const std::string& start, const std::string& account = "checking") {
        return {{"rule_kind", "regular"}, {"source_account_id", account}, {"category_id", "food"},
                {"payee", "Shop"},        {"amount_minor", -1500},        {"start_date", start},
                {"interval_count", 1},    {"interval_unit", "month"}};
    }

    json create(const json& input) {
        return ok("recurring_transaction_create", json{{"ledgerId", "L"}, {"input", input}}.dump());
    }

    // The single event recorded since the last clear.
    json only_event() {
        // The size check guards the indexing below. It cannot be an ASSERT, which needs a void
        // function, so a wrong count returns null and the caller's comparison fails too.
        const auto events = sink.events();
        EXPECT_EQ(events.size(), 1u);
        if (events.size() != 1) return nullptr;
        EXPECT_EQ(events[0].name, "recurring_transactions_changed");
        return events[0].payload();
    }

    // A member is built before SetUp runs and destroyed with the fixture, so the date holds for
    // the seeding and the whole test body.
    types::timestamps::ScopedToday today{std::chrono::year{2024} / 6 / 20};
};

TEST_F(RecurringCommands, EveryWritingCommandAnnouncesItsResult) {
    json saved = create(rule_input("2024-04-20"));
    // April 20, May 20 and June 20 are due; the last one counts because a date equal to today is
    // included.
    EXPECT_EQ(saved["materialization"]["generated_occurrence_count"], 3);
    EXPECT_EQ(only_event(),
              (json{{"ledger_id", "L"}, {"materialization", saved["materialization"]}}));
    const std::string id = saved["recurring_transaction"]["id"];
    // One for the new rule plus one for each of the three occurrences. The update below has to
    // send this number as its expected revision.
    EXPECT_EQ(saved["recurring_transaction"]["revision"], 4);

    sink.clear();
    json input = rule_input("2024-06-21");
    input.erase("rule_kind");
    input["expected_revision"] = 4;
    json updated = ok("recurring_transaction_update",
                      json{{"ledgerId", "L"}, {"id", id}, {"input", input}}.dump());
    // The new start lies one day past today, so the edit leaves nothing due and the start itself
    // becomes the next date.
    EXPECT_EQ(updated["recurring_transaction"]["next_date"], "2024-06-21");
    EXPECT_EQ(only_event(),
              (json{{"ledger_id", "L"}, {"materialization", updated["materialization"]}}));

    sink.clear();
    json entered =
        ok("recurring_transaction_enter_next", json{{"ledgerId", "L"}, {"id", id}}.dump());
    // The coming occurrence is entered ahead of its date: June 21, although today is June 20.
    EXPECT_EQ(entered["generated_occurrence_count"], 1);
    EXPECT_EQ(only_event(), (json{{"ledger_id", "L"}, {"materialization", entered}}));

    sink.clear();
    // The next monthly date is now in July, so nothing is due. The event is sent all the same,
    // with the zero result as its payload.
    json due = ok("recurring_transaction_materialize_due", R"({"ledgerId":"L"})");
    EXPECT_EQ(due, zero_result());
    EXPECT_EQ(only_event(), (json{{"ledger_id", "L"}, {"materialization", zero_result()}}));

    sink.clear();
    // Entering the occurrence moved the revision on by one after the update reply was taken, and
    // stopping moves it once more.
    const int64_t revision = updated["recurring_transaction"]["revision"].get<int64_t>() + 1;
    json stopped = ok("recurring_transaction_stop",
                      json{{"ledgerId", "L"}, {"id", id}, {"expectedRevision", revision}}.dump());
    EXPECT_EQ(stopped["revision"], revision + 1);
    EXPECT_TRUE(stopped["stopped_at"].is_string());
    EXPECT_EQ(only_event(), (json{{"ledger_id", "L"}, {"materialization", nullptr}}));
}

TEST_F(RecurringCommands, FailuresAnnounceNothingAndLeaveNothing) {
    json bad = rule_input("2024-04-20");
    bad["interval_count"] = 0;
    EXPECT_EQ(error("recurring_transaction_create", json{{"ledgerId", "L"}, {"input", bad}}.dump()),
              (json{{"code", "validation"},
                    {"message", "Recurring interval must be greater than zero"}}));
    // The argument type is refused before the rule is looked up: the id is unknown too, yet the
    // reply is a plain string about the type and not a not_found object.
    EXPECT_EQ(error("recurring_transaction_stop",
                    R"({"ledgerId":"L","id":"nope","expectedRevision":"3"})"),
              "invalid args `expectedRevision` for command `recurring_transaction_stop`: invalid "
              "type: string \"3\", expected i64");
    EXPECT_EQ(error("recurring_transaction_enter_next", R"({"ledgerId":"L","id":"nope"})"),
              (json{{"code", "not_found"}, {"message", "Recurring transaction not found: nope"}}));
    // June 1 is due and July 1 is not, so one transaction is entered and the revision moves past
    // 1, which makes the number sent below stale.
    json saved = create(rule_input("2024-06-01"));
    sink.clear();
    EXPECT_EQ(error("recurring_transaction_stop", json{{"ledgerId", "L"},
                                                       {"id", saved["recurring_transaction"]["id"]},
                                                       {"expectedRevision", 1}}
                                                      .dump()),
              (json{{"code", "conflict"},
                    {"message", "Recurring transaction changed since it was opened"}}));
    EXPECT_TRUE(sink.events().empty());
    // Both counts come from the one accepted rule and its June 1 occurrence, so the rejected
    // create left no row behind.
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM recurring_transactions"), 1);
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM transactions"), 1);
}

TEST_F(RecurringCommands, ListNarrowsToRulesTouchingTheAccount) {
    const std::string regular = create(rule_input("2024-07-05"))["recurring_transaction"]["id"];
    json transfer = {{"rule_kind", "transfer"},
                     {"source_account_id", "visa"},
                     {"destination_account_id", "savings"},
                     {"payee", ""},
                     {"amount_minor", 900},
                     {"start_date", "2024-07-01"},
                     {"interval_count", 2},
                     {"interval_unit", "week"}};
    const std::string moving = create(transfer)["recurring_transaction"]["id"];
    json stopped = create(rule_input("2024-07-09"))["recurring_transaction"];
    ok("recurring_transaction_stop",
       json{{"ledgerId", "L"}, {"id", stopped["id"]}, {"expectedRevision", stopped["revision"]}}
           .dump());
    auto ids = [&](const std::string& args) {
        std::vector<std::string> out;
        for (const json& rule : ok("recurring_transaction_list", args)) out.push_back(rule["id"]);
        return out;
    };
    using V = std::vector<std::string>;
    // The transfer comes first although it was created second, since July 1 precedes July 5. The
    // stopped rule is left out, and a null account acts like a missing one.
    EXPECT_EQ(ids(R"({"ledgerId":"L"})"), (V{moving, regular}));
    EXPECT_EQ(ids(R"({"ledgerId":"L","accountId":null})"), (V{moving, regular}));
    // Savings is only the destination of the transfer, so either side is enough for a match.
    EXPECT_EQ(ids(R"({"ledgerId":"L","accountId":"savings"})"), (V{moving}));
    EXPECT_EQ(ids(R"({"ledgerId":"L","accountId":"checking"})"), (V{regular}));
    EXPECT_EQ(ids(R"({"ledgerId":"L","accountId":"nope"})"), V{});
}

TEST_F(RecurringCommands, PreviewAnswersWhileAnotherCallerHoldsTheState) {
    std::optional<Result<state::AppState::Lock>> held;
    held.emplace(state.lock());
    ASSERT_TRUE(held->has_value());
    // The call needs its own thread: if the preview wanted the lock, calling it here would block
    // the one thread able to release it.
    auto answer = std::async(std::launch::async, [&] {
        return call("recurring_transaction_preview",
                    R"({"input":{"start_date":"2024-01-31","interval_count":1,)"
                    R"("interval_unit":"month"}})");
    });
    const bool answered = answer.wait_for(std::chrono::minutes(5)) == std::future_status::ready;
    // An ASSERT here would return early and destroy the future before the lock. Its destructor
    // waits for the task, so a blocked preview would hang the test.
    EXPECT_TRUE(answered) << "the preview waited for the state lock";
    held.reset();  // lets a waiting preview finish
    Reply reply = answer.get();
    ASSERT_TRUE(reply.ok) << reply.json;
    // Each date is counted from the start, not from the date before it: February is cut to the
    // 29th, yet March is back at the 31st.
    EXPECT_EQ(reply.json, R"({"dates":["2024-01-31","2024-02-29","2024-03-31"]})");
    EXPECT_TRUE(sink.events().empty());
}

}  // namespace
}  // namespace qm::commands
