// The recurring commands through qm-harness, as a script drives them: each writing command's
// "recurring_transactions_changed" line comes before its reply line and carries the reply's
// result; reads and failures print no event.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/harness_steps.h"
#include "support/test_db.h"

namespace qm {
namespace {

using nlohmann::json;

using Step = testing::HarnessStep;

using testing::days_from_today;
using testing::request;
using testing::run_harness_steps;

// Builds the whole event line a writing command should print. Callers pass the materialization
// taken from the reply, so comparing the two proves that the event and the reply agree; a stop
// passes null.
json changed(const std::string& ledger_id, const json& materialization) {
    return {{"event", "recurring_transactions_changed"},
            {"payload", {{"ledger_id", ledger_id}, {"materialization", materialization}}}};
}

TEST(RecurringHarness, WritingCommandsAnnounceBeforeTheirReply) {
    qm::testing::TempDir temp;
    const auto data = temp.path() / "data";
    const auto script = temp.path() / "script.jsonl";

    // Ids come out of one run's replies and go into the next run's requests, which is why the
    // setup is split into several scripts over the same data directory.
    auto setup = run_harness_steps(
        data, script,
        {request("ledger_create", {{"input", {{"name", "Home"}}}, {"setupMethod", "template"}}),
         request("app_get_info", json::object())});
    ASSERT_EQ(setup.size(), 2u);
    ASSERT_EQ(setup[0].reply["ok"], true) << setup[0].reply;
    const std::string ledger = setup[0].reply["value"]["id"];
    auto accounts = run_harness_steps(
        data, script,
        {request("account_create", {{"ledgerId", ledger},
                                    {"input", {{"name", "Checking"}, {"account_type", "cash"}}}}),
         request("account_create", {{"ledgerId", ledger},
                                    {"input", {{"name", "Savings"}, {"account_type", "cash"}}}})});
    ASSERT_EQ(accounts.size(), 2u);
    const std::string checking = accounts[0].reply["value"]["id"];
    const std::string savings = accounts[1].reply["value"]["id"];

    // A weekly transfer from two weeks back: three occurrences are due today.
    const json rule = {{"rule_kind", "transfer"},
                       {"source_account_id", checking},
                       {"destination_account_id", savings},
                       {"payee", ""},
                       {"amount_minor", 2500},
                       {"start_date", days_from_today(-14)},
                       {"interval_count", 1},
                       {"interval_unit", "week"}};
    // The copy differs from the valid rule in its amount alone, so the refusal can be put down to
    // that.
    json refused = rule;
    refused["amount_minor"] = 0;
    // The order matters: the create already generates what is due, so the materialize request
    // after it finds nothing left, and the final list shows that the refused create stored no
    // rule.
    auto first = run_harness_steps(
        data, script,
        {request("recurring_transaction_preview", {{"input",
                                                    {{"start_date", "2024-01-31"},
                                                     {"interval_count", 1},
                                                     {"interval_unit", "month"},
                                                     {"count", 2}}}}),
         request("recurring_transaction_create", {{"ledgerId", ledger}, {"input", rule}}),
         request("recurring_transaction_create", {{"ledgerId", ledger}, {"input", refused}}),
         request("recurring_transaction_materialize_due", {{"ledgerId", ledger}}),
         request("recurring_transaction_list", {{"ledgerId", ledger}, {"accountId", savings}})});
    ASSERT_EQ(first.size(), 5u);
    // One month after January 31 is clamped to the last day of February, which is the 29th in the
    // leap year 2024.
    EXPECT_EQ(first[0].reply,
              (json{{"ok", true}, {"value", {{"dates", {"2024-01-31", "2024-02-29"}}}}}));
    EXPECT_TRUE(first[0].events.empty());

    const json& saved = first[1].reply["value"];
    ASSERT_EQ(first[1].reply["ok"], true) << first[1].reply;
    // A weekly rule that starts 14 days ago falls on days -14, -7 and 0, which makes three
    // occurrences with today included.
    EXPECT_EQ(saved["materialization"]["generated_occurrence_count"], 3);
    // Each occurrence of a transfer writes one row per account, so 3 occurrences give 6
    // transactions.
    EXPECT_EQ(saved["materialization"]["created_transaction_count"], 6);
    // Comparing whole vectors also proves that there was exactly one event, not just that a
    // matching one was among them.
    EXPECT_EQ(first[1].events, std::vector<json>{changed(ledger, saved["materialization"])});

    EXPECT_EQ(first[2].reply,
              (json{{"ok", false},
                    {"error",
                     {{"code", "validation"}, {"message", "Transfer amount must be positive"}}}}));
    EXPECT_TRUE(first[2].events.empty());

    const json nothing = {{"generated_occurrence_count", 0},
                          {"created_transaction_count", 0},
                          {"blocked_rules", json::array()},
                          {"failed_rules", json::array()},
                          {"has_more_due", false}};
    // Spelling out the empty result checks that the lists are present as empty arrays rather than
    // missing or null.
    EXPECT_EQ(first[3].reply["value"], nothing);
    // A materialize that creates nothing still announces itself, with the zero counts in the
    // payload.
    EXPECT_EQ(first[3].events, std::vector<json>{changed(ledger, nothing)});

    // The rule is found through its destination account, so the account filter is not limited to
    // the source side.
    ASSERT_EQ(first[4].reply["value"].size(), 1u);
    // The listed rule equals the one the create returned, revision included, so the refused create
    // and the empty materialize left it untouched.
    EXPECT_EQ(first[4].reply["value"][0], saved["recurring_transaction"]);
    EXPECT_TRUE(first[4].events.empty());

    const std::string id = saved["recurring_transaction"]["id"];
    const int64_t revision = saved["recurring_transaction"]["revision"];
    json edit = rule;
    // The update input is sent without the kind, which is given at creation.
    edit.erase("rule_kind");
    // A start a week ahead leaves nothing due today, so the occurrence entered by the next request
    // is one entered early.
    edit["start_date"] = days_from_today(7);
    edit["amount_minor"] = 3000;
    edit["expected_revision"] = revision;
    // Each request depends on the revision left by the one before. With r as the created revision,
    // the update gives r+1 and entering the next occurrence gives r+2. The stop that sends r is
    // stale and refused, and the stop that sends r+2 succeeds and gives r+3.
    auto second = run_harness_steps(
        data, script,
        {request("recurring_transaction_update",
                 {{"ledgerId", ledger}, {"id", id}, {"input", edit}}),
         request("recurring_transaction_enter_next", {{"ledgerId", ledger}, {"id", id}}),
         request("recurring_transaction_stop",
                 {{"ledgerId", ledger}, {"id", id}, {"expectedRevision", revision}}),
         request("recurring_transaction_stop",
                 {{"ledgerId", ledger}, {"id", id}, {"expectedRevision", revision + 2}})});
    ASSERT_EQ(second.size(), 4u);
    const json& updated = second[0].reply["value"];
    EXPECT_EQ(updated["recurring_transaction"]["revision"], revision + 1);
    EXPECT_EQ(second[0].events, std::vector<json>{changed(ledger, updated["materialization"])});
    const json& entered = second[1].reply["value"];
    // One transfer occurrence was entered, so two rows were created.
    EXPECT_EQ(entered["created_transaction_count"], 2);
    // For this command the reply value is itself the materialization, not an object that contains
    // it.
    EXPECT_EQ(second[1].events, std::vector<json>{changed(ledger, entered)});
    // The stale stop must fail without raising the revision, otherwise the stop after it, which
    // expects r+2, would be refused too.
    EXPECT_EQ(second[2].reply["error"]["code"], "conflict");
    EXPECT_TRUE(second[2].events.empty());
    EXPECT_EQ(second[3].reply["value"]["revision"], revision + 3);
    // Stopping generates no occurrences, so the materialization in its event is null rather than a
    // set of zero counts.
    EXPECT_EQ(second[3].events, std::vector<json>{changed(ledger, nullptr)});
}

}  // namespace
}  // namespace qm
