/*
 * Runs the create, update and delete commands for transactions with JSON arguments against a
 * seeded ledger. The checks cover the reply, the rows and budget figures left in the database, and
 * the events sent to the sink. Starting rows go in by plain SQL, which writes no running balances
 * and touches no budget rows; those figures appear once a command recomputes them. The sink keeps
 * collecting events from call to call, so a test that looks at one step clears it before that
 * step.
 */
#include "commands/transactions/transactions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/command_test.h"
#include "support/matchers.h"
#include "support/seed.h"

namespace qm::commands::transactions {
namespace {

using qm::testing::IsOk;
using qm::testing::query_int;
using qm::testing::query_text;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using json = nlohmann::json;

using qm::testing::max_minor;
// Far enough in the past that no command run during a test would write it.
// RefusedCallsChangeNothingAndSendNothing relies on this: a budget row whose updated_at still
// equals it was not rewritten.
constexpr const char* old_stamp = "2020-01-01T00:00:00.000Z";

// Tests fill this with designated initializers, which C++ accepts only in declaration order, so
// reordering the fields breaks the callers. Fields that are left out keep the defaults below: an
// outflow of 100 from A on 10 March 2024.
struct SeedRow {
    std::string id;
    std::string account = "A";
    std::string date = "2024-03-10";
    int64_t amount = -100;
    std::optional<std::string> category = std::nullopt;
    // Stored as given and not derived from the account or category. A row on the tracking account
    // has to set it to false itself to look like one the create command would store.
    bool budget_impact = true;
    std::string created_at = old_stamp;
    // When set, add_row also stores the transfer type 'regular_transfer'; when empty, the type
    // stays NULL and the row is an ordinary one.
    std::optional<std::string> pair = std::nullopt;
    std::optional<std::string> transfer_account = std::nullopt;
};

// Ledger "L" with cash accounts "A" and "A2", tracking account "T" and categories "food" and
// "rent".
class TransactionCommands : public qm::testing::CommandTest {
  protected:
    // Parents come before the rows that name them: the ledger first, then the group, then its
    // categories and the accounts.
    void SetUp() override {
        qm::testing::seed_ledger(db(), "L");
        qm::testing::seed_group(db(), "L", "G", "Bills");
        qm::testing::seed_category(db(), "L", "G", "food", "Food");
        qm::testing::seed_category(db(), "L", "G", "rent", "Rent", 2);
        qm::testing::seed_account(db(), "L", "A", "Checking");
        qm::testing::seed_account(db(), "L", "A2", "Wallet");
        qm::testing::seed_account(db(), "L", "T", "Shares", "tracking");
    }

    // Leaves running_balance_minor out of the insert, so a test can't read a meaningful balance
    // before a command has run on that account. The one timestamp fills both created_at and
    // updated_at. A failing ASSERT here ends this helper but not the test that called it.
    void add_row(const SeedRow& row) {
        ASSERT_THAT(db().execute("INSERT INTO transactions (id, ledger_id, account_id, "
                                 "category_id, payee, amount_minor, date, transfer_pair_id, "
                                 "transfer_account_id, transfer_type, budget_impact, created_at, "
                                 "updated_at) VALUES (?1, 'L', ?2, ?3, 'Shop', ?4, ?5, ?6, ?7, "
                                 "CASE WHEN ?6 IS NULL THEN NULL ELSE 'regular_transfer' END, ?8, "
                                 "?9, ?9)",
                                 row.id, row.account, row.category, row.amount, row.date, row.pair,
                                 row.transfer_account, row.budget_impact, row.created_at),
                    IsOk());
    }

    // "out" takes 300 from A without budget impact; "in" brings it to A2 as food spending.
    void add_transfer() {
        // This side has no category and no budget impact, so it never causes a budget month to be
        // announced.
        add_row({.id = "out",
                 .account = "A",
                 .amount = -300,
                 .budget_impact = false,
                 .pair = "P",
                 .transfer_account = "A2"});
        // Budget impact stays at the default true, and the date at 10 March, so March 2024 is the
        // month this side counts in. Both sides share the pair id "P", which is how the commands
        // find the counterpart.
        add_row({.id = "in",
                 .account = "A2",
                 .amount = 300,
                 .category = "food",
                 .pair = "P",
                 .transfer_account = "A"});
    }

    // The id is category, year and month joined, such as "food20243", so a second row for the same
    // category and month would repeat it. Activity and available are not set here; a command has
    // to compute them.
    void add_budget(const std::string& category, int year, int month, int64_t budgeted = 0) {
        ASSERT_THAT(db().execute("INSERT INTO budgets (id, ledger_id, category_id, year, month, "
                                 "budgeted_minor, created_at, updated_at) VALUES (?1 || ?2 || ?3, "
                                 "'L', ?1, ?2, ?3, ?4, ?5, ?5)",
                                 category, year, month, budgeted, old_stamp),
                    IsOk());
    }

    static std::string create_args(const std::string& account, int64_t amount,
                                   const std::string& date,
                                   std::optional<std::string> category = std::nullopt) {
        json input = {
            {"account_id", account}, {"payee", "Shop"}, {"amount_minor", amount}, {"date", date}};
        // Without a category the key is left out altogether instead of being sent as null.
        if (category) input["category_id"] = *category;
        return json{{"ledgerId", "L"}, {"input", input}}.dump();
    }
    static std::string update_args(const std::string& id, const json& input) {
        return json{{"ledgerId", "L"}, {"id", id}, {"input", input}}.dump();
    }
    static std::string delete_args(const std::string& id) {
        return json{{"ledgerId", "L"}, {"id", id}}.dump();
    }

    // The rows of the account in running-balance order, as the payload lists them.
    json stored_balances(const std::string& account) {
        // Starts as an array so that an account without rows compares equal to [] and not to null.
        json rows = json::array();
        auto stmt = db().prepare(
            "SELECT id, running_balance_minor FROM transactions WHERE account_id = ?1 "
            "ORDER BY date, created_at, id");
        EXPECT_TRUE(stmt.has_value());
        stmt->bind(1, account);
        while (*stmt->step()) {
            // The keys must match those in the "running_balances_updated" payload, because the
            // back-dated test compares one expected value with both this result and the event.
            rows.push_back({{"id", *stmt->text(0)}, {"running_balance_minor", *stmt->i64(1)}});
        }
        return rows;
    }

    // Order and repeats are kept, so a check with ElementsAre also fails when an account is
    // announced twice.
    std::vector<std::string> announced_accounts() {
        std::vector<std::string> out;
        for (const auto& event : sink.events()) {
            if (event.name == "running_balances_updated") {
                out.push_back(event.payload()["account_id"]);
            }
        }
        return out;
    }
    // Months are written without a leading zero: March 2024 of ledger L gives "L 2024-3".
    std::vector<std::string> announced_months() {
        std::vector<std::string> out;
        for (const auto& event : sink.events()) {
            if (event.name != "budgets_updated") continue;
            json p = event.payload();
            out.push_back(p["ledger_id"].get<std::string>() + " " +
                          std::to_string(p["year"].get<int>()) + "-" +
                          std::to_string(p["month"].get<int>()));
        }
        return out;
    }

    // Returns "activity/available" as text. With 50 budgeted and 100 spent this is "-100/-50".
    std::string budget_row(const std::string& category, int year, int month) {
        return query_text(db(),
                          "SELECT activity_minor || '/' || available_minor FROM budgets "
                          "WHERE category_id = '" +
                              category + "' AND year = " + std::to_string(year) +
                              " AND month = " + std::to_string(month));
    }
    // A column name can't be bound as a parameter, so it is joined into the SQL text. Numbers come
    // back as text too, hence comparisons with "500" and the like.
    std::string column(const std::string& id, const std::string& name) {
        return query_text(db(), "SELECT " + name + " FROM transactions WHERE id = '" + id + "'");
    }
};

TEST_F(TransactionCommands, BackDatedCreateRewritesLaterBalancesAndAnnouncesTheWholeAccount) {
    // Same date: created_at decides; same date and created_at: the id decides.
    add_row({.id = "s1", .amount = -10, .created_at = "2024-01-01T00:00:00.002Z"});
    // Created one millisecond before s1 but inserted after it, so insertion order would give the
    // wrong sequence. The same holds for "aa", inserted after "zz" below.
    add_row({.id = "s2", .amount = 1000, .created_at = "2024-01-01T00:00:00.001Z"});
    add_row({.id = "zz", .date = "2024-03-15", .amount = 1, .created_at = old_stamp});
    add_row({.id = "aa", .date = "2024-03-15", .amount = 2, .created_at = old_stamp});

    // Dated before the four seeded rows, so it starts the account's sequence and shifts the
    // balances of all of them.
    json created = ok("transaction_create_regular", create_args("A", -100, "2024-03-01"));
    const std::string id = created["id"];
    EXPECT_EQ(created["running_balance_minor"], -100);
    EXPECT_EQ(created["account_name"], "Checking");

    // The running sums are -100, then -100 + 1000 = 900, 900 - 10 = 890, 890 + 2 = 892 and 892 + 1
    // = 893.
    json expected = json::array({{{"id", id}, {"running_balance_minor", -100}},
                                 {{"id", "s2"}, {"running_balance_minor", 900}},
                                 {{"id", "s1"}, {"running_balance_minor", 890}},
                                 {{"id", "aa"}, {"running_balance_minor", 892}},
                                 {{"id", "zz"}, {"running_balance_minor", 893}}});
    EXPECT_EQ(stored_balances("A"), expected);

    ASSERT_THAT(sink.names(),
                ElementsAre("running_balances_updated", "transaction_created", "budgets_updated"));
    auto events = sink.events();
    EXPECT_EQ(events[0].payload(), (json{{"account_id", "A"}, {"transactions", expected}}));
    EXPECT_EQ(events[1].payload()["transaction"], created);
    // Compares the raw text, which also fixes the order of the keys. The checks on payload() above
    // compare parsed JSON, where key order doesn't matter.
    EXPECT_EQ(events[2].payload_json, R"({"ledger_id":"L","year":2024,"month":3})");
}

TEST_F(TransactionCommands, CreateWithoutBudgetImpactSendsNoBudgetEvent) {
    // Two separate reasons for having no impact: the first row has an ordinary category but sits
    // on a tracking account, the second sits on a cash account but has the asset adjustment
    // category.
    const std::pair<std::string, std::string> cases[] = {
        {"T", create_args("T", -5, "2024-03-01", "food")},
        {"asset adjustment", create_args("A", -5, "2024-03-01", "L-asset-adjustment")}};
    for (const auto& [name, args] : cases) {
        SCOPED_TRACE(name);
        sink.clear();
        json created = ok("transaction_create_regular", args);
        EXPECT_EQ(created["budget_impact"], false);
        EXPECT_THAT(sink.names(), ElementsAre("running_balances_updated", "transaction_created"));
    }
}

// A memo changes neither balance nor budget, yet the command still sends the full set of events
// for the row.
TEST_F(TransactionCommands, MemoEditAnnouncesTheRowsAccountAndMonth) {
    add_row({.id = "r", .category = "food"});
    json updated = ok("transaction_update_regular", update_args("r", {{"memo", "note"}}));
    EXPECT_EQ(updated["memo"], "note");
    EXPECT_THAT(sink.names(),
                ElementsAre("running_balances_updated", "transaction_updated", "budgets_updated"));
    EXPECT_EQ(sink.events()[1].payload()["transaction"], updated);
}

TEST_F(TransactionCommands, MovingARowUpdatesBothAccountsAndBothCategories) {
    add_budget("food", 2024, 3, 50);
    add_budget("rent", 2024, 4, 0);
    // No rent row for May: June's stored row must still follow the move.
    add_budget("rent", 2024, 6, 500);
    // Created through the command and not with add_row, so food's March row already holds the
    // spending: 50 budgeted - 100 = -50 available. The move then has something to take back.
    json created = ok("transaction_create_regular", create_args("A", -100, "2024-03-10", "food"));
    EXPECT_EQ(budget_row("food", 2024, 3), "-100/-50");
    sink.clear();

    const std::string id = created["id"];
    json moved = ok(
        "transaction_update_regular",
        update_args(id, {{"account_id", "A2"}, {"date", "2024-04-05"}, {"category_id", "rent"}}));
    EXPECT_EQ(moved["account_id"], "A2");
    EXPECT_EQ(moved["running_balance_minor"], -100);
    // Food loses the activity and returns to its 50 budgeted, while rent in April takes the -100
    // on a budget of 0.
    EXPECT_EQ(budget_row("food", 2024, 3), "0/50");
    EXPECT_EQ(budget_row("rent", 2024, 4), "-100/-100");
    // April's overspending is not carried past April.
    EXPECT_EQ(budget_row("rent", 2024, 6), "0/500");

    EXPECT_THAT(sink.names(),
                ElementsAre("running_balances_updated", "running_balances_updated",
                            "transaction_updated", "budgets_updated", "budgets_updated"));
    // The account the row left is announced before the one it joined, and the months below follow
    // the same order, old before new.
    EXPECT_THAT(announced_accounts(), ElementsAre("A", "A2"));
    EXPECT_THAT(announced_months(), ElementsAre("L 2024-3", "L 2024-4"));
}

TEST_F(TransactionCommands, MonthsAreAnnouncedOnlyWhereTheRowHadBudgetImpact) {
    add_row({.id = "r", .category = "food"});
    // The row had impact in March on A, but has none once it is on T, so March is announced and
    // May is not.
    ok("transaction_update_regular",
       update_args("r", {{"account_id", "T"}, {"date", "2024-05-01"}}));
    EXPECT_THAT(announced_months(), ElementsAre("L 2024-3"));

    sink.clear();
    // The row has no impact before or after this edit, so neither month is announced. Its account
    // still gets new balances.
    ok("transaction_update_regular", update_args("r", {{"date", "2024-06-01"}}));
    EXPECT_THAT(announced_months(), IsEmpty());
    EXPECT_THAT(announced_accounts(), ElementsAre("T"));
}

TEST_F(TransactionCommands, EditOfATransferSideMirrorsAndAnnouncesBothSides) {
    add_transfer();
    // Dated after the transfer's new date, so its balance shows whether A2 was recomputed from the
    // mirrored amount: 500 + 1 = 501.
    add_row({.id = "a2-later", .account = "A2", .date = "2024-04-20", .amount = 1});
    json updated = ok("transaction_update_regular", update_args("out", {{"amount_minor", -500},
                                                                        {"date", "2024-04-02"},
                                                                        {"memo", "rent share"},
                                                                        {"payee", "Moved"}}));
    // The counterpart gets the amount with the sign turned, and the same date and memo. The payee
    // is not mirrored, so "in" keeps "Shop".
    EXPECT_EQ(updated["amount_minor"], -500);
    EXPECT_EQ(column("in", "amount_minor"), "500");
    EXPECT_EQ(column("in", "date"), "2024-04-02");
    EXPECT_EQ(column("in", "memo"), "rent share");
    EXPECT_EQ(column("in", "payee"), "Shop");
    EXPECT_EQ(column("a2-later", "running_balance_minor"), "501");
    EXPECT_EQ(column("out", "running_balance_minor"), "-500");

    EXPECT_THAT(sink.names(), ElementsAre("running_balances_updated", "running_balances_updated",
                                          "transaction_updated", "transaction_updated",
                                          "budgets_updated", "budgets_updated"));
    EXPECT_THAT(announced_accounts(), ElementsAre("A", "A2"));
    // Index 3 is the second "transaction_updated": the edited row is announced first and its
    // counterpart after it.
    EXPECT_EQ(sink.events()[3].payload()["transaction"]["id"], "in");
    EXPECT_EQ(sink.events()[3].payload()["transaction"]["amount_minor"], 500);
    // Only the counterpart has budget impact: its old month and its new one.
    EXPECT_THAT(announced_months(), ElementsAre("L 2024-3", "L 2024-4"));
}

TEST_F(TransactionCommands, RefusedCallsChangeNothingAndSendNothing) {
    add_transfer();
    // Holds the largest amount an int64_t can carry, so one more unit on T, as in the case
    // "running balance overflow", can't be added.
    add_row({.id = "big", .account = "T", .amount = max_minor, .budget_impact = false});
    // An inflow of 1 to rent in March is carried into April and would make max_minor + 1 there.
    // The overflow arises in a later month than the one the new row belongs to.
    add_budget("rent", 2024, 4, max_minor);
    // Food's April row is exactly at the limit with the transfer's 300 in March.
    add_budget("food", 2024, 4, max_minor - 300);
    struct Case {
        const char* name;
        std::string command;
        std::string args;
        json error;
    };
    // Raising "in" from 300 to 301 would push food in April to 301 + max_minor - 300, one past the
    // limit.
    const Case cases[] = {
        {"update of a missing row",
         "transaction_update_regular",
         update_args("nope", json::object()),
         {{"code", "not_found"}, {"message", "Transaction not found: nope"}}},
        {"delete of a missing row",
         "transaction_delete",
         delete_args("nope"),
         {{"code", "not_found"}, {"message", "Transaction not found: nope"}}},
        {"account of a transfer side",
         "transaction_update_regular",
         update_args("out", {{"account_id", "A2"}}),
         {{"code", "validation"},
          {"message",
           "Cannot change account on transfer transactions. Delete and recreate the transfer "
           "instead."}}},
        {"category of a transfer side",
         "transaction_update_regular",
         update_args("in", {{"category_id", "rent"}}),
         {{"code", "validation"},
          {"message",
           "Cannot change category on transfer transactions. Delete and recreate the transfer "
           "instead."}}},
        {"running balance overflow",
         "transaction_create_regular",
         create_args("T", 1, "2024-05-01"),
         {{"code", "validation"}, {"message", "Running balance is out of range"}}},
        {"budget overflow",
         "transaction_create_regular",
         create_args("A", 1, "2024-03-01", "rent"),
         {{"code", "validation"}, {"message", "Budget available balance is out of range"}}},
        {"budget overflow on edit",
         "transaction_update_regular",
         update_args("in", {{"amount_minor", 301}}),
         {{"code", "validation"}, {"message", "Budget available balance is out of range"}}},
    };
    // The cases run one after another on the same data, so a change left behind by one refusal
    // would show in the totals below.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error(c.command, c.args), c.error);
    }
    EXPECT_THAT(sink.names(), IsEmpty());
    // The three rows are "out", "in" and "big"; the refused creates added none.
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM transactions"), 3);
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM budgets WHERE updated_at != '" +
                                  std::string(old_stamp) + "'"),
              0);
    EXPECT_EQ(column("in", "amount_minor"), "300");
}

TEST_F(TransactionCommands, DeletingATransferSideAnnouncesBothRows) {
    add_transfer();
    // The reply is the JSON literal null, compared as text.
    ASSERT_EQ(call("transaction_delete", delete_args("out")).json, "null");
    // Deletion events come before the balances here, while create and update send the balances
    // first.
    EXPECT_THAT(sink.names(), ElementsAre("transaction_deleted", "transaction_deleted",
                                          "running_balances_updated", "running_balances_updated",
                                          "budgets_updated"));
    auto events = sink.events();
    EXPECT_EQ(events[0].payload_json, R"({"transaction_id":"out"})");
    EXPECT_EQ(events[1].payload_json, R"({"transaction_id":"in"})");
    EXPECT_THAT(announced_accounts(), ElementsAre("A", "A2"));
    // A has no rows left but is still announced, with an empty list and not null.
    EXPECT_EQ(events[2].payload()["transactions"], json::array());
    EXPECT_THAT(announced_months(), ElementsAre("L 2024-3"));
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM transactions"), 0);
}

TEST_F(TransactionCommands, DeletingATransferSideWithoutCounterpartAnnouncesItsOwnAccount) {
    // No other row has the pair id "Q". The account named in transfer_account gets no event,
    // because no row on it was deleted.
    add_row({.id = "lonely", .pair = "Q", .transfer_account = "A2"});
    ok("transaction_delete", delete_args("lonely"));
    EXPECT_THAT(sink.names(),
                ElementsAre("transaction_deleted", "running_balances_updated", "budgets_updated"));
    EXPECT_THAT(announced_accounts(), ElementsAre("A"));
}

}  // namespace
}  // namespace qm::commands::transactions
