// Writes through qm-harness, killed with SIGKILL at random moments: after every kill the
// database opens, passes its integrity check, holds every write that was answered ok, and has
// no half transfer pair and no running balance off its definition.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/connection.h"
#include "support/harness_runner.h"
#include "support/test_db.h"

namespace qm {
namespace {

using nlohmann::json;
using qm::testing::query_int;
using qm::testing::query_text;
using qm::testing::run_harness;

// The third argument turns off exceptions, so a malformed line comes back as a discarded value.
// The failed expectation prints that line, and the value is still returned because EXPECT does not
// stop the caller.
json parse_reply(const std::string& line) {
    json reply = json::parse(line, nullptr, false);
    EXPECT_FALSE(reply.is_discarded()) << line;
    return reply;
}

TEST(HarnessCrash, KilledWritesLoseNothingAnsweredAndLeaveNoHalfChange) {
    qm::testing::TempDir temp;
    const std::filesystem::path data = temp.path() / "data";
    const std::filesystem::path script = temp.path() / "script.jsonl";
    // A fixed seed repeats the same dates, amounts and kill delays from run to run. Where a kill
    // lands among the writes still depends on how fast the harness works.
    std::mt19937_64 random(20240306);

    // The ledger: two accounts and a category, each made by an uninterrupted run.
    auto make = [&](const std::string& cmd, const json& args) -> std::string {
        // The temporary stream truncates the script and is destroyed at the end of this statement,
        // so the single line is flushed and closed before the harness reads it.
        std::ofstream(script) << json{{"cmd", cmd}, {"args", args}}.dump() << "\n";
        // An hour is far more than one command needs, so the kill timer plays no part in the
        // setup.
        auto replies = run_harness(data, script, std::chrono::hours(1));
        EXPECT_EQ(replies.size(), 1u) << cmd;
        // No reply, or a value object without an id, gives an empty string. That string then goes
        // into the requests that follow.
        return replies.empty() ? "" : parse_reply(replies[0])["value"].value("id", "");
    };
    const std::string ledger =
        make("ledger_create", {{"input", {{"name", "Crash"}}}, {"setupMethod", "template"}});
    const std::string cash =
        make("account_create",
             {{"ledgerId", ledger}, {"input", {{"name", "Cash"}, {"account_type", "cash"}}}});
    const std::string card =
        make("account_create",
             {{"ledgerId", ledger}, {"input", {{"name", "Card"}, {"account_type", "credit"}}}});
    const std::string group = make("category_group_create", {{"ledgerId", ledger}, {"name", "G"}});
    const std::string food =
        make("category_create", {{"ledgerId", ledger}, {"groupId", group}, {"name", "Food"}});
    // The category request carries both the ledger id and the group id, so an id here means that
    // chain of setup commands worked. Without it the rounds would write against nothing.
    ASSERT_FALSE(food.empty());

    // Every transaction answered ok, with its amount; every budget amount answered ok.
    std::map<std::string, int64_t> answered_rows;
    // One value per month is enough, because a later update of the same month replaces the earlier
    // one. Both maps live outside the loop, so each round checks the writes of earlier rounds
    // again.
    std::map<int, int64_t> answered_budgets;  // by month of 2024
    constexpr int rounds = 5;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        // Rows dated all over the year, so that many writes move the balances of later rows.
        std::vector<json> requests;
        // Opening the script empties it, so it holds this round's requests alone, while the
        // database in the data directory carries over from round to round.
        std::ofstream lines(script);
        // There must be far more requests than the harness can answer before the longest delay;
        // the size assertion after the run checks this.
        for (int i = 0; i < 3000; ++i) {
            const int month = std::uniform_int_distribution<int>(1, 12)(random);
            // Days stop at 28 so that each date exists in whichever month was drawn, February
            // included.
            const int day = std::uniform_int_distribution<int>(1, 28)(random);
            auto amount = std::uniform_int_distribution<int64_t>(-50000, 50000)(random);
            // Zero is replaced so that no request asks for an amount of nothing.
            if (amount == 0) amount = 1;
            const std::string date = fmt::format("2024-{:02}-{:02}", month, day);
            json request;
            switch (i % 3) {
                // Here i is a multiple of 3 that alternates between even and odd, so both accounts
                // get rows: i = 0 goes to the card, i = 3 to cash, i = 6 to the card again.
                case 0:
                    request = {{"cmd", "transaction_create_regular"},
                               {"args",
                                {{"ledgerId", ledger},
                                 {"input",
                                  {{"account_id", i % 2 ? cash : card},
                                   {"category_id", food},
                                   {"payee", "Shop"},
                                   {"amount_minor", amount},
                                   {"date", date}}}}}};
                    break;
                case 1:
                    // A transfer is sent with a positive amount whatever was drawn: -50000 becomes
                    // 50000, 1 becomes 2 and 50000 becomes 50001, so the range is 1 to 50001.
                    request = {{"cmd", "transaction_create_transfer"},
                               {"args",
                                {{"ledgerId", ledger},
                                 {"input",
                                  {{"from_account_id", cash},
                                   {"to_account_id", card},
                                   {"amount_minor", amount < 0 ? -amount : amount + 1},
                                   {"date", date}}}}}};
                    break;
                default:
                    request = {{"cmd", "budget_update_amount"},
                               {"args",
                                {{"ledgerId", ledger},
                                 {"categoryId", food},
                                 {"year", 2024},
                                 {"month", month},
                                 {"budgetedMinor", amount}}}};
                    break;
            }
            // The text is written before the move empties the request. Both containers grow
            // together, so requests[i] is line i of the script.
            lines << request.dump() << "\n";
            requests.push_back(std::move(request));
        }
        // Closing flushes the buffered tail; otherwise the harness could read a script that is cut
        // short.
        lines.close();

        const auto kill_after =
            std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 600)(random));
        auto replies = run_harness(data, script, kill_after);
        // Strictly fewer replies than requests shows that the run was cut off, and it makes
        // requests[replies.size()] a valid element further down.
        ASSERT_LT(replies.size(), requests.size()) << "the run ended before it was killed";
        // Replies are matched to requests by position, so this relies on the harness answering in
        // script order.
        for (size_t i = 0; i < replies.size(); ++i) {
            json reply = parse_reply(replies[i]);
            ASSERT_EQ(reply["ok"], true) << replies[i];
            const json& request = requests[i];
            const json& value = reply["value"];
            if (request["cmd"] == "transaction_create_regular") {
                answered_rows[value["id"]] = value["amount_minor"];
            } else if (request["cmd"] == "transaction_create_transfer") {
                // One transfer answers with two rows. Each is recorded under its own id, so losing
                // either side after the kill fails the lookup below.
                for (const char* side : {"outflow_transaction", "inflow_transaction"}) {
                    answered_rows[value[side]["id"]] = value[side]["amount_minor"];
                }
            } else {
                // Replies are walked in order, so the last answered amount for a month is the one
                // that stays.
                answered_budgets[request["args"]["month"]] = request["args"]["budgetedMinor"];
            }
        }

        // The first access lets SQLite recover from whatever the killed process left behind. The
        // connection closes at the end of the round, before the next harness run starts.
        auto db = db::connection::open_connection(data / db::connection::database_file_name);
        ASSERT_TRUE(db.has_value()) << db.error().message;
        EXPECT_EQ(query_text(*db, "PRAGMA integrity_check"), "ok");
        // SQLite's integrity_check does not look at foreign keys, so broken references need this
        // query of their own.
        EXPECT_EQ(query_int(*db, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
        for (const auto& [id, amount] : answered_rows) {
            // A missing row yields 123456789, which cannot match a generated amount because those
            // stay within 50001 of zero. Lost rows therefore show up as mismatches instead of a
            // null result.
            EXPECT_EQ(query_int(*db, fmt::format("SELECT COALESCE((SELECT amount_minor FROM "
                                                 "transactions WHERE id = '{}'), 123456789)",
                                                 id)),
                      amount)
                << id;
        }
        // The one request in flight at the kill may have been committed without its reply.
        std::optional<std::pair<int, int64_t>> in_flight;
        // Only a budget update needs this allowance. An unanswered transaction has no recorded id,
        // so no lookup expects it, though the pair and balance checks below still cover its rows.
        if (const json& next = requests[replies.size()]; next["cmd"] == "budget_update_amount") {
            in_flight.emplace(next["args"]["month"], next["args"]["budgetedMinor"]);
        }
        for (auto& [month, amount] : answered_budgets) {
            const int64_t stored = query_int(
                *db, fmt::format("SELECT budgeted_minor FROM budgets WHERE category_id = '{}' "
                                 "AND year = 2024 AND month = {}",
                                 food, month));
            // If March was answered with 700 and an update to 900 was in flight, a stored 900 is
            // accepted here, a stored 700 passes the expectation below, and anything else fails.
            if (in_flight && in_flight->first == month && stored == in_flight->second) {
                // amount refers into the map, so the next rounds expect the value that was in fact
                // committed.
                amount = stored;
                continue;
            }
            EXPECT_EQ(stored, amount) << month;
        }
        // A complete transfer has exactly two rows under one pair id; a group of one, or of three,
        // is counted as broken.
        EXPECT_EQ(query_int(*db,
                            "SELECT COUNT(*) FROM (SELECT transfer_pair_id FROM transactions "
                            "WHERE transfer_pair_id IS NOT NULL GROUP BY transfer_pair_id "
                            "HAVING COUNT(*) != 2)"),
                  0)
            << "half transfer pairs";
        // The window adds up each account's amounts row by row in the order date, created_at, id.
        // Rows of 500, -200 and 50 must store 500, 300 and 350. An insert with an early date
        // changes all later rows of that account, so a half-applied change shows up here.
        EXPECT_EQ(query_int(*db,
                            "SELECT COUNT(*) FROM (SELECT running_balance_minor, "
                            "SUM(amount_minor) OVER (PARTITION BY account_id ORDER BY date, "
                            "created_at, id ROWS UNBOUNDED PRECEDING) AS defined FROM "
                            "transactions) WHERE running_balance_minor != defined"),
                  0)
            << "running balances off their definition";
    }
    // If each kill came before the first transaction reply, the row checks would pass without
    // having tested anything.
    EXPECT_GT(answered_rows.size(), 0u);
}

}  // namespace
}  // namespace qm
