/*
 * Exercises the bulk delete, update and make-transfer commands on two seeded ledgers, checking the
 * reply, the rows left in the database and the events with their order. Test rows come mainly from
 * the single-row commands, and those helpers clear the sink so that only the bulk command's events
 * remain to be checked. Row events come first, then accounts, then budget months. The commands
 * differ on failure: an update with an unknown id changes nothing, while a conversion to transfers
 * keeps the rows finished before the failing one.
 */
#include "commands/transactions/bulk.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "support/command_test.h"
#include "support/matchers.h"
#include "support/seed.h"

namespace qm::commands::transactions {
namespace {

using qm::testing::IsOk;
using qm::testing::query_int;
using qm::testing::query_text;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;
using json = nlohmann::json;

// Ledger L: cash Checking and Savings, tracking Brokerage (booking to TC), category "food".
// Ledger M: Wallet.
class TransactionBulkTest : public qm::testing::CommandTest {
  protected:
    void SetUp() override {
        using namespace qm::testing;
        seed_ledger(db(), "L");
        seed_group(db(), "L", "G", "Money");
        seed_category(db(), "L", "G", "food", "Food");
        seed_category(db(), "L", "G", "TC", "Investing");
        seed_account(db(), "L", "checking", "Checking");
        seed_account(db(), "L", "savings", "Savings");
        seed_account(db(), "L", "brokerage", "Brokerage", "tracking");
        seed_ledger(db(), "M", "Other");
        seed_account(db(), "M", "wallet", "Wallet");
        // The transfer category is set by a direct update after seeding, and it has to name a
        // category that already exists in the same ledger, here TC from above.
        ASSERT_THAT(
            db().execute("UPDATE accounts SET transfer_category_id = 'TC' WHERE id = 'brokerage'"),
            IsOk());
    }

    // A regular row made through the command; its id.
    std::string add(const std::string& account, int64_t amount, const std::string& date,
                    const std::string& ledger = "L") {
        json input = {
            {"account_id", account}, {"payee", "Shop"}, {"amount_minor", amount}, {"date", date}};
        // The food category belongs to ledger L, so a row of ledger M goes without one.
        if (ledger == "L") input["category_id"] = "food";
        json row =
            ok("transaction_create_regular", json{{"ledgerId", ledger}, {"input", input}}.dump());
        // Drops the events of the creation itself; otherwise they would be counted among those of
        // the bulk command under test.
        sink.clear();
        return row["id"].get<std::string>();
    }

    // A transfer of 300 from Checking to Savings; the outflow and inflow ids.
    std::pair<std::string, std::string> add_transfer() {
        json made = ok("transaction_create_transfer", json{{"ledgerId", "L"},
                                                           {"input",
                                                            {{"from_account_id", "checking"},
                                                             {"to_account_id", "savings"},
                                                             {"amount_minor", 300},
                                                             {"date", "2024-03-12"}}}}
                                                          .dump());
        sink.clear();
        return {made["outflow_transaction"]["id"].get<std::string>(),
                made["inflow_transaction"]["id"].get<std::string>()};
    }

    // Summed from the rows rather than read from a stored running balance, so it shows what the
    // rows really add up to. COALESCE turns the NULL sum of an account without rows into 0.
    int64_t balance(const std::string& account) {
        return query_int(db(),
                         "SELECT COALESCE(SUM(amount_minor), 0) FROM transactions WHERE "
                         "account_id = '" +
                             account + "'");
    }

    bool exists(const std::string& id) {
        return query_int(db(), "SELECT COUNT(*) FROM transactions WHERE id = '" + id + "'") == 1;
    }

    // Each event as "name:subject": the transaction id, the account id or "year-month".
    std::vector<std::string> events_of(const std::string& name) {
        std::vector<std::string> out;
        for (const auto& event : sink.events()) {
            if (event.name != name) continue;
            json payload = event.payload();
            if (name == "running_balances_updated") {
                out.push_back(payload["account_id"].get<std::string>());
            } else if (name == "budgets_updated") {
                // Budget events are reduced to their month, which would hide a wrong ledger, so
                // the ledger is checked here. All bulk calls in these tests are made for L.
                EXPECT_EQ(payload["ledger_id"], "L");
                // The month is not padded: March 2024 becomes "2024-3", the form the expected
                // lists use.
                out.push_back(
                    fmt::format("{}-{}", payload["year"].get<int>(), payload["month"].get<int>()));
            } else if (name == "transaction_deleted") {
                out.push_back(payload["transaction_id"].get<std::string>());
            } else {
                // Created and updated events carry the whole transaction, so the id sits one level
                // deeper than in a deletion.
                out.push_back(payload["transaction"]["id"].get<std::string>());
            }
        }
        return out;
    }

    static std::string ids_args(const std::vector<std::string>& ids) {
        return json{{"ledgerId", "L"}, {"transactionIds", ids}}.dump();
    }
    // The target account is Savings unless a test names another, so source rows normally sit in a
    // different account.
    static std::string transfer_args(const std::vector<std::string>& ids,
                                     const std::string& to = "savings") {
        return json{{"ledgerId", "L"}, {"transactionIds", ids}, {"toAccountId", to}}.dump();
    }
};

TEST_F(TransactionBulkTest, BulkDeleteAnnouncesEachDeletedRowOnceCounterpartFirst) {
    // Rows are named: "a" (Checking, March), "b" (Savings, April), the transfer "out"/"in" and
    // "theirs" of ledger M; any other name is sent as it stands.
    struct Case {
        // The counts separate rows deleted because they were asked for from counterparts removed
        // along with them. In the first case "in" and "a" are asked for and "out" follows as the
        // pair, giving 2 and 1; the repeated, missing and foreign ids add nothing.
        const char* name;
        std::vector<std::string> ids;
        int deleted_count;
        int paired_deleted_count;
        std::vector<std::string> deleted;
        std::vector<std::string> accounts;
        std::vector<std::string> months;
    };
    // In the second case "out" takes "in" with it, so the later "in" is already gone and is not
    // counted again: "out" and "b" make 2, the pair makes 1. Only April is expected, because a
    // transfer between two cash accounts touches no budget month; in the first case March comes
    // from "a".
    const Case cases[] = {
        {"one side of a transfer, a missing, a repeated and a foreign id",
         {"in", "nope", "a", "a", "theirs"},
         2,
         1,
         {"out", "in", "a"},
         {"checking", "savings"},
         {"2024-3"}},
        {"both sides of a transfer and a row of another month",
         {"out", "in", "b"},
         2,
         1,
         {"in", "out", "b"},
         {"checking", "savings"},
         {"2024-4"}},
        {"empty list", {}, 0, 0, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, not once per case, so rows left by the previous case
        // have to go before new ones are added.
        ASSERT_THAT(db().execute_batch("DELETE FROM transactions"), IsOk());
        std::map<std::string, std::string> id_of;
        id_of["a"] = add("checking", -100, "2024-03-10");
        id_of["b"] = add("savings", -50, "2024-04-02");
        std::tie(id_of["out"], id_of["in"]) = add_transfer();
        id_of["theirs"] = add("wallet", -5, "2024-03-10", "M");
        const auto resolve = [&](const std::vector<std::string>& names) {
            std::vector<std::string> ids;
            for (const std::string& name : names) {
                // The contains check comes first because operator[] would insert an empty id for
                // an unknown name. An unknown name such as "nope" is passed on unchanged.
                ids.push_back(id_of.contains(name) ? id_of[name] : name);
            }
            return ids;
        };

        commands::Reply reply = call("transaction_bulk_delete", ids_args(resolve(c.ids)));
        ASSERT_TRUE(reply.ok) << reply.json;
        // Compares the raw reply text, so the order of the keys counts as well. The doubled braces
        // are how fmt writes a literal brace.
        EXPECT_EQ(
            reply.json,
            fmt::format(R"({{"deleted_count":{},"paired_deleted_count":{},"total_deleted":{}}})",
                        c.deleted_count, c.paired_deleted_count,
                        c.deleted_count + c.paired_deleted_count));
        // The deletion order is part of the contract: the counterpart comes just before the row
        // that was asked for. Accounts and months are compared without regard to order.
        EXPECT_THAT(events_of("transaction_deleted"), ElementsAreArray(resolve(c.deleted)));
        EXPECT_THAT(events_of("running_balances_updated"), UnorderedElementsAreArray(c.accounts));
        EXPECT_THAT(events_of("budgets_updated"), UnorderedElementsAreArray(c.months));
        // Deletions first, then the accounts, then the months.
        const std::vector<std::string> names = sink.names();
        // With the total fixed, the position alone tells which kind of event to expect. In the
        // first case 3 deletions, 2 accounts and 1 month make 6 events: 0 to 2, 3 to 4, and 5. The
        // empty list expects none.
        ASSERT_EQ(names.size(), c.deleted.size() + c.accounts.size() + c.months.size());
        for (size_t i = 0; i < names.size(); ++i) {
            const char* expected = i < c.deleted.size() ? "transaction_deleted"
                                   : i < c.deleted.size() + c.accounts.size()
                                       ? "running_balances_updated"
                                       : "budgets_updated";
            EXPECT_EQ(names[i], expected) << i;
        }
    }
}

TEST_F(TransactionBulkTest, BulkUpdateAnnouncesTheRowsNewAccountsAndTheirMonths) {
    const std::string a = add("checking", -100, "2024-03-10");
    const std::string b = add("checking", -50, "2024-05-01");
    const auto update_args = [](const json& input) {
        return json{{"ledgerId", "L"}, {"input", input}}.dump();
    };

    json moved = ok("transaction_bulk_update",
                    update_args({{"transaction_ids", {a, b}}, {"account_id", "savings"}}));
    EXPECT_EQ(moved["success_count"], 2);
    // The second row's balance already includes the first: -100 in March and -50 in May make -150
    // in Savings.
    EXPECT_EQ(moved["updated_transactions"][1]["running_balance_minor"], -150);
    EXPECT_THAT(sink.names(), ElementsAreArray({"transaction_updated", "transaction_updated",
                                                "running_balances_updated", "budgets_updated",
                                                "budgets_updated"}));
    EXPECT_THAT(events_of("transaction_updated"), ElementsAreArray({a, b}));
    // Only the account the rows moved into is announced; Checking, which they left, gets no event.
    EXPECT_THAT(events_of("running_balances_updated"), ElementsAreArray({"savings"}));
    EXPECT_THAT(events_of("budgets_updated"), UnorderedElementsAreArray({"2024-3", "2024-5"}));

    // Into a tracking account the row loses its budget impact; its month still changed.
    sink.clear();
    // json::array keeps a list of one id an array; bare braces around a single string may be read
    // as the string itself.
    ok("transaction_bulk_update",
       update_args({{"transaction_ids", json::array({a})}, {"account_id", "brokerage"}}));
    EXPECT_THAT(events_of("running_balances_updated"), ElementsAreArray({"brokerage"}));
    EXPECT_THAT(events_of("budgets_updated"), ElementsAreArray({"2024-3"}));

    sink.clear();
    // The valid id comes first, so the check of its memo below shows that an unknown id later in
    // the list leaves the earlier row untouched too.
    EXPECT_EQ(error("transaction_bulk_update",
                    update_args({{"transaction_ids", {b, "nope"}}, {"memo", "x"}})),
              (json{{"code", "not_found"}, {"message", "Transaction not found: nope"}}));
    EXPECT_TRUE(sink.events().empty());
    // The helper returns a SQL NULL as the text "NULL", meaning the memo was never written.
    EXPECT_EQ(query_text(db(), "SELECT memo FROM transactions WHERE id = '" + b + "'"), "NULL");
}

TEST_F(TransactionBulkTest, BulkMakeTransferKeepsTheDirectionOfMoney) {
    const std::string deposit = add("checking", 2500, "2024-03-10");
    const std::string payment = add("checking", -1000, "2024-04-10");
    const auto [out, in] = add_transfer();
    const int64_t checking_before = balance("checking");
    const int64_t savings_before = balance("savings");

    // Only two of the five ids are converted: "nope" does not exist, "out" is already half of a
    // transfer, and the second "deposit" repeats the first. These are passed over without an
    // error, and the reply keeps the order of the request.
    json reply = ok("transaction_bulk_make_transfer",
                    transfer_args({deposit, "nope", out, payment, deposit}));
    ASSERT_EQ(reply.size(), 2u);
    // The deposit's money came from Savings; the payment's went to it.
    EXPECT_EQ(reply[0]["outflow_transaction"]["account_id"], "savings");
    EXPECT_EQ(reply[0]["outflow_transaction"]["amount_minor"], -2500);
    EXPECT_EQ(reply[0]["inflow_transaction"]["account_id"], "checking");
    EXPECT_EQ(reply[0]["inflow_transaction"]["amount_minor"], 2500);
    EXPECT_EQ(reply[1]["outflow_transaction"]["account_id"], "checking");
    EXPECT_EQ(reply[1]["outflow_transaction"]["amount_minor"], -1000);
    EXPECT_EQ(reply[1]["inflow_transaction"]["account_id"], "savings");
    EXPECT_EQ(reply[1]["transfer_type"], "regular_transfer");
    // Each original row is replaced by a transfer side with the same amount in Checking, so its
    // balance stays put. Savings takes the opposite sides: it starts at 300 from the earlier
    // transfer, loses 2500 and gains 1000, ending at -1200.
    EXPECT_EQ(balance("checking"), checking_before);
    EXPECT_EQ(balance("savings"), savings_before - 2500 + 1000);
    EXPECT_TRUE(exists(out));
    EXPECT_TRUE(exists(in));

    std::vector<std::string> expected_names;
    // Each converted row gives three events, the deletion of the original and the creation of both
    // sides. The accounts and months are announced once, after the last row: 2 x 3 + 2 + 2 = 10
    // events.
    for (int row = 0; row < 2; ++row) {
        expected_names.insert(expected_names.end(), {"transaction_deleted", "transaction_created",
                                                     "transaction_created"});
    }
    expected_names.insert(expected_names.end(),
                          {"running_balances_updated", "running_balances_updated",
                           "budgets_updated", "budgets_updated"});
    EXPECT_THAT(sink.names(), ElementsAreArray(expected_names));
    EXPECT_THAT(events_of("transaction_deleted"), ElementsAreArray({deposit, payment}));
    // The outflow is announced before the inflow for both rows, even for the deposit, whose own
    // account is on the inflow side.
    EXPECT_THAT(events_of("transaction_created"),
                ElementsAreArray({reply[0]["outflow_transaction"]["id"].get<std::string>(),
                                  reply[0]["inflow_transaction"]["id"].get<std::string>(),
                                  reply[1]["outflow_transaction"]["id"].get<std::string>(),
                                  reply[1]["inflow_transaction"]["id"].get<std::string>()}));
    EXPECT_THAT(events_of("running_balances_updated"),
                UnorderedElementsAreArray({"checking", "savings"}));
    EXPECT_THAT(events_of("budgets_updated"), UnorderedElementsAreArray({"2024-3", "2024-4"}));

    sink.clear();
    // An empty request succeeds with an empty array and announces nothing.
    EXPECT_EQ(ok("transaction_bulk_make_transfer", transfer_args({})), json::array());
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(TransactionBulkTest, BulkMakeTransferStopsAtTheFirstFailingRow) {
    const std::string first = add("checking", -100, "2024-03-10");
    // A zero amount has no direction and cannot become a transfer. Placed between two valid rows,
    // it shows what happens to the rows before and after a failure.
    const std::string zero = add("checking", 0, "2024-03-11");
    const std::string later = add("checking", -300, "2024-03-12");

    EXPECT_EQ(error("transaction_bulk_make_transfer", transfer_args({first, zero, later})),
              (json{{"code", "validation"}, {"message", "Amount must be positive"}}));
    // The first row stays converted with its three row events; the rest is as it was and the
    // closing announcement is not made.
    EXPECT_FALSE(exists(first));
    EXPECT_TRUE(exists(zero));
    EXPECT_TRUE(exists(later));
    // The two rows are the sides of the one transfer made from the first row, so neither the
    // failing row nor the later one left a half-made pair.
    EXPECT_EQ(query_int(db(),
                        "SELECT COUNT(*) FROM transactions WHERE transfer_pair_id IS NOT "
                        "NULL"),
              2);
    EXPECT_THAT(sink.names(), ElementsAreArray({"transaction_deleted", "transaction_created",
                                                "transaction_created"}));

    sink.clear();
    // Inserted by SQL with the smallest 64-bit value as both amount and running balance. Its
    // positive counterpart, 9223372036854775808, is one more than int64_t can hold, so the amount
    // cannot simply be negated for the transfer.
    ASSERT_THAT(db().execute("INSERT INTO transactions (id, ledger_id, account_id, payee, "
                             "amount_minor, date, budget_impact, running_balance_minor, "
                             "created_at, updated_at) VALUES ('smallest', 'L', 'brokerage', "
                             "'Shop', ?1, '2024-03-10', 0, ?1, 'x', 'x')",
                             std::numeric_limits<int64_t>::min()),
                IsOk());
    EXPECT_EQ(error("transaction_bulk_make_transfer", transfer_args({"smallest"})),
              (json{{"code", "validation"}, {"message", "Transfer amount is out of range"}}));
    // The row still carries the timestamp it was inserted with, so it was neither replaced nor
    // rewritten before the amount was refused.
    EXPECT_EQ(query_text(db(), "SELECT updated_at FROM transactions WHERE id = 'smallest'"), "x");
    EXPECT_TRUE(sink.events().empty());
}

}  // namespace
}  // namespace qm::commands::transactions
