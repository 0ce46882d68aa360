/*
 * Runs the commands that create a transfer, update a transfer row and set the cleared mark, and
 * checks reply, stored rows and events. Most transfers come from the create command itself, so
 * later steps work on pairs as it really stores them; the helper for this empties the sink, and
 * the events seen afterwards belong to the step under test. Hand-written SQL supplies other
 * states, such as reconciled rows, loan interest postings or an amount that can't be read. The
 * last test breaks the state lock on purpose and expects the three commands to fail the same way.
 */
#include "commands/transactions/transfers.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "domain/budgets/monthly_summary.h"
#include "support/command_test.h"
#include "support/matchers.h"
#include "support/seed.h"

namespace qm::commands::transactions {
namespace {

using qm::testing::IsOk;
using qm::testing::query_int;
using qm::testing::query_text;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using json = nlohmann::json;

// Ledger L: Checking and Savings (cash), Brokerage (tracking, booking to TC), Car Loan (loan,
// booking to LC), category C. Ledger M: Wallet.
class TransactionTransfersTest : public qm::testing::CommandTest {
  protected:
    // The two cash accounts have no transfer category, while the brokerage and the loan each have
    // their own. That difference decides the category and budget impact of the rows the tests
    // create.
    void SetUp() override {
        using namespace qm::testing;
        seed_ledger(db(), "L");
        seed_group(db(), "L", "G", "Money");
        seed_category(db(), "L", "G", "TC", "Investing");
        seed_category(db(), "L", "G", "LC", "Car");
        seed_category(db(), "L", "G", "C", "Groceries");
        seed_account(db(), "L", "checking", "Checking");
        seed_account(db(), "L", "savings", "Savings");
        seed_account(db(), "L", "brokerage", "Brokerage", "tracking");
        seed_account(db(), "L", "car", "Car Loan", "loan");
        // The second ledger exists for the refusals: a transfer to its wallet, or a call for
        // ledger L on one of its rows, must fail.
        seed_ledger(db(), "M", "Other");
        seed_account(db(), "M", "wallet", "Wallet");
        // An UPDATE that matches no row succeeds silently, so the accounts have to be seeded
        // before this runs.
        exec(R"sql(
UPDATE accounts SET transfer_category_id = 'TC' WHERE id = 'brokerage';
UPDATE accounts SET transfer_category_id = 'LC' WHERE id = 'car';)sql");
    }

    // Takes several statements in one string. A failure is recorded and ends this helper, but the
    // calling test goes on.
    void exec(const std::string& sql) { ASSERT_THAT(db().execute_batch(sql), IsOk()); }

    // The amount is a positive size and the direction comes from the two accounts: the first gets
    // the negative row, the second the positive one. An update instead takes the signed amount of
    // the row it names. Tests also rely on the fixed memo "note".
    static std::string transfer_args(const std::string& from, const std::string& to,
                                     int64_t amount = 2500,
                                     const std::string& date = "2024-03-15") {
        return json{{"ledgerId", "L"},
                    {"input",
                     {{"from_account_id", from},
                      {"to_account_id", to},
                      {"amount_minor", amount},
                      {"date", date},
                      {"memo", "note"}}}}
            .dump();
    }

    // A transfer made through the command, with the events it sent cleared.
    json transfer(const std::string& from, const std::string& to,
                  const std::string& date = "2024-03-15") {
        json made = ok("transaction_create_transfer", transfer_args(from, to, 2500, date));
        sink.clear();
        return made;
    }

    // Returns JSON and not text, unlike transfer_args, so callers have to add dump() before
    // passing it to a command.
    json update_args(const std::string& id, const json& input) {
        return json{{"ledgerId", "L"}, {"id", id}, {"input", input}};
    }

    // The account_id of each "running_balances_updated" and the transaction id of each
    // "transaction_created" or "transaction_updated", in order.
    std::vector<std::string> event_subjects() {
        std::vector<std::string> out;
        for (const auto& event : sink.events()) {
            json payload = event.payload();
            if (event.name == "running_balances_updated") {
                out.push_back(payload["account_id"].get<std::string>());
            } else if (event.name == "budgets_updated") {
                // Budget events have no id to report, so they give their month, such as "2024-3".
                out.push_back(
                    fmt::format("{}-{}", payload["year"].get<int>(), payload["month"].get<int>()));
            } else {
                // Expects the whole transaction in the payload. An event without one would make
                // get() throw, since the lookup then yields null.
                out.push_back(payload["transaction"]["id"].get<std::string>());
            }
        }
        return out;
    }

    // Leaves the state lock poisoned for the rest of the test, so it has to come before the calls
    // that should fail.
    void poison() {
        try {
            // The lock needs a name to stay held until the throw. A temporary would be released at
            // the end of this statement, before the exception.
            auto lock = state.lock();
            // Unwinding releases the lock while an exception is in flight, and this is what marks
            // it as poisoned. The catch below keeps the exception from ending the test.
            throw std::runtime_error("boom");
        } catch (const std::runtime_error&) {
        }
    }
};

TEST_F(TransactionTransfersTest, CreateByTypeGivesRowsAndEvents) {
    struct Case {
        const char* from;
        const char* to;
        const char* type;
        const char* outflow_category;
        const char* inflow_category;
        bool outflow_impact;
        bool inflow_impact;
        const char* outflow_payee;
        const char* inflow_payee;
    };
    // Where budget and off-budget accounts meet, the row on the budget's side carries the category
    // of the off-budget account and has the impact; the other row gets "L-transfer" and none. For
    // a loan draw this is the inflow, for a payment the outflow. Each payee names the account on
    // the opposite side.
    const Case cases[] = {
        {"checking", "savings", "regular_transfer", "L-transfer", "L-transfer", false, false,
         "Transfer: Savings", "Transfer: Checking"},
        {"checking", "brokerage", "tracking_deposit", "TC", "L-transfer", true, false,
         "Deposit: Brokerage", "Deposit: Checking"},
        {"car", "checking", "loan_draw", "L-transfer", "LC", false, true, "Draw: Checking",
         "Draw: Car Loan"},
        {"checking", "car", "loan_payment", "LC", "L-transfer", true, false, "Payment: Car Loan",
         "Payment: Checking"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Events of the previous case would otherwise shift the positions checked below. The rows
        // of earlier cases stay in the database.
        sink.clear();
        commands::Reply reply = call("transaction_create_transfer", transfer_args(c.from, c.to));
        ASSERT_TRUE(reply.ok) << reply.json;
        json made = json::parse(reply.json);
        // Checked on the raw text because parsing loses the order of the keys. The outflow has to
        // come first, and each transaction has to begin with its id.
        EXPECT_TRUE(reply.json.starts_with(R"({"outflow_transaction":{"id":")"));
        EXPECT_NE(reply.json.find(R"(},"inflow_transaction":{"id":")"), std::string::npos);
        EXPECT_EQ(made["transfer_type"], c.type);
        const json& out = made["outflow_transaction"];
        const json& in = made["inflow_transaction"];
        EXPECT_EQ(out["transfer_pair_id"], made["transfer_pair_id"]);
        EXPECT_EQ(in["transfer_pair_id"], made["transfer_pair_id"]);
        // Both rows carry one common timestamp, so neither side of a pair is older than the other.
        EXPECT_EQ(out["created_at"], in["created_at"]);
        EXPECT_EQ(out["amount_minor"], -2500);
        EXPECT_EQ(in["amount_minor"], 2500);
        EXPECT_EQ(out["category_id"], c.outflow_category);
        EXPECT_EQ(in["category_id"], c.inflow_category);
        EXPECT_EQ(out["budget_impact"], c.outflow_impact);
        EXPECT_EQ(in["budget_impact"], c.inflow_impact);
        EXPECT_EQ(out["payee"], c.outflow_payee);
        EXPECT_EQ(in["payee"], c.inflow_payee);
        EXPECT_EQ(out["memo"], "note");

        // Balances come first, then the two rows, the outflow ahead of the inflow in both groups.
        std::vector<std::string> expected_names = {"running_balances_updated",
                                                   "running_balances_updated",
                                                   "transaction_created", "transaction_created"};
        std::vector<std::string> expected_subjects = {c.from, c.to, out["id"].get<std::string>(),
                                                      in["id"].get<std::string>()};
        // At most one side has impact and both rows share a date, so a single month follows at the
        // end.
        if (c.outflow_impact || c.inflow_impact) {
            expected_names.push_back("budgets_updated");
            expected_subjects.push_back("2024-3");
        }
        EXPECT_EQ(sink.names(), expected_names);
        EXPECT_EQ(event_subjects(), expected_subjects);
        // The comparisons above don't stop the test when they fail, so this guards the indexing of
        // events 2 and 3.
        ASSERT_GE(sink.events().size(), 4u);
        EXPECT_EQ(sink.events()[2].payload(), json({{"transaction", out}}));
        EXPECT_EQ(sink.events()[3].payload(), json({{"transaction", in}}));
        if (c.outflow_impact || c.inflow_impact) {
            EXPECT_EQ(sink.events().back().payload_json,
                      R"({"ledger_id":"L","year":2024,"month":3})");
        }
    }
}

// Money that crosses into or out of the budget counts once, on the budget's side; between two
// off-budget accounts it does not count at all.
TEST_F(TransactionTransfersTest, MoneyCrossingTheBudgetCountsOnceOnTheBudgetSide) {
    // "activity/available" of Investing (the brokerage's category) and Available to Budget.
    auto figures = [&](int32_t month) {
        auto summary = domain::budgets::monthly_summary::get_month_summary(db(), "L", 2024, month);
        EXPECT_TRUE(summary.has_value());
        // The lambda returns a string, so it can't use ASSERT, which needs a void function.
        // Returning early keeps the failed summary from being dereferenced.
        if (!summary) return std::string();
        std::string out;
        for (const auto& group : summary->groups) {
            for (const auto& category : group.categories) {
                out += fmt::format("{} {}/{}; ", category.category_name, category.activity_minor,
                                   category.available_minor);
            }
        }
        return out + fmt::format("ATB {}", summary->available_to_budget_minor);
    };
    // The outflow counts as spending in Investing, the category booked for the brokerage: 0 -
    // 20000 = -20000. Available to Budget stays at 0.
    ok("transaction_create_transfer", transfer_args("checking", "brokerage", 20000, "2024-05-03"));
    EXPECT_EQ(figures(5), "Car 0/0; Groceries 0/0; Investing -20000/-20000; ATB 0");
    json back = ok("transaction_create_transfer",
                   transfer_args("brokerage", "checking", 5000, "2024-05-20"));
    // The withdrawal reduces the earlier spending: -20000 + 5000 = -15000. It does not show up as
    // new money in Available to Budget.
    EXPECT_EQ(figures(5), "Car 0/0; Groceries 0/0; Investing -15000/-15000; ATB 0");
    // The checking row of the withdrawal carries the brokerage's category and counts.
    EXPECT_EQ(back["inflow_transaction"]["account_id"], "checking");
    EXPECT_EQ(back["inflow_transaction"]["category_id"], "TC");
    EXPECT_EQ(back["inflow_transaction"]["budget_impact"], true);
    EXPECT_EQ(back["outflow_transaction"]["category_id"], "L-transfer");
    EXPECT_EQ(back["outflow_transaction"]["budget_impact"], false);

    // Refinancing a loan into a new one, and moving money between the loan and the brokerage,
    // moves no budget money.
    qm::testing::seed_account(db(), "L", "newloan", "New Loan", "loan");
    // The new loan shares its category with the old one, so a loan side that wrongly counted would
    // show in the Car figures.
    exec("UPDATE accounts SET transfer_category_id = 'LC' WHERE id = 'newloan'");
    // Taken before the three transfers. June is included because a change in May could reach it
    // through the carried balance.
    const std::string may = figures(5);
    const std::string june = figures(6);
    ok("transaction_create_transfer", transfer_args("car", "newloan", 20000000, "2024-05-25"));
    ok("transaction_create_transfer", transfer_args("car", "brokerage", 7000, "2024-05-26"));
    ok("transaction_create_transfer", transfer_args("brokerage", "newloan", 3000, "2024-05-27"));
    EXPECT_EQ(figures(5), may);
    EXPECT_EQ(figures(6), june);
    // Looks at the stored rows as well, since two wrong entries could cancel out in the summary.
    // The transfers with checking do carry TC and impact; their types are not in this list.
    EXPECT_EQ(query_int(db(),
                        "SELECT COUNT(*) FROM transactions WHERE transfer_type IN ('loan_to_loan', "
                        "'loan_draw', 'loan_payment') AND (budget_impact = 1 OR category_id <> "
                        "'L-transfer')"),
              0);
}

TEST_F(TransactionTransfersTest, CreateFailureReturnsTheErrorAndSendsNothing) {
    // Zero is the boundary case: an amount has to be at least 1.
    EXPECT_EQ(error("transaction_create_transfer", transfer_args("checking", "savings", 0)),
              json::parse(R"({"code":"validation","message":"Amount must be positive"})"));
    EXPECT_EQ(
        error("transaction_create_transfer", transfer_args("checking", "wallet")),
        json::parse(R"({"code":"validation","message":"Accounts must belong to this ledger"})"));
    // A missing argument gives a plain string and not an object with code and message.
    EXPECT_EQ(error("transaction_create_transfer", R"({"ledgerId":"L"})"),
              "invalid args `input` for command `transaction_create_transfer`: command "
              "transaction_create_transfer missing required key input");
    EXPECT_TRUE(sink.events().empty());
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM transactions"), 0);
}

TEST_F(TransactionTransfersTest, UpdateAmountMirrorsToTheCounterpartAndAnnouncesBoth) {
    json made = transfer("checking", "savings");
    const std::string out_id = made["outflow_transaction"]["id"];
    const std::string in_id = made["inflow_transaction"]["id"];

    // The amount carries the sign of the named row, here the outflow. The counterpart gets the
    // negated value: -700 becomes 700.
    json result =
        ok("transaction_update_transfer", update_args(out_id, {{"amount_minor", -700}}).dump());
    EXPECT_EQ(result["transaction"]["id"], out_id);
    EXPECT_EQ(result["transaction"]["amount_minor"], -700);
    EXPECT_EQ(result["paired_transaction"]["id"], in_id);
    EXPECT_EQ(result["paired_transaction"]["amount_minor"], 700);
    // Savings holds no other row, so its balance equals the mirrored amount.
    EXPECT_EQ(result["paired_transaction"]["running_balance_minor"], 700);
    // Both accounts are cash and neither row has budget impact, so no budget event follows.
    EXPECT_THAT(sink.names(), ElementsAre("running_balances_updated", "running_balances_updated",
                                          "transaction_updated", "transaction_updated"));
    std::vector<std::string> subjects = event_subjects();
    // The order of the two balance events is left open here. The order of the rows is fixed: first
    // the one named in the call, then its counterpart.
    EXPECT_THAT(std::vector<std::string>(subjects.begin(), subjects.begin() + 2),
                UnorderedElementsAre("checking", "savings"));
    EXPECT_EQ(subjects[2], out_id);
    EXPECT_EQ(subjects[3], in_id);
    EXPECT_EQ(sink.events()[3].payload(), json({{"transaction", result["paired_transaction"]}}));
}

TEST_F(TransactionTransfersTest, UpdateAnnouncesTheMonthsOfOldAndNewRows) {
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        json input;
        std::vector<std::string> months;
    };
    // The months belong to the side with impact, before and after the edit. A date change from
    // March to May gives two months; a memo edit has the same month twice and announces it once.
    const Case cases[] = {
        {"date to another month, outflow with impact",
         "checking",
         "brokerage",
         {{"date", "2024-05-02"}},
         {"2024-3", "2024-5"}},
        {"memo only, outflow with impact", "checking", "brokerage", {{"memo", "new"}}, {"2024-3"}},
        {"date on the inflow side of a loan draw",
         "car",
         "checking",
         {{"date", "2023-12-31"}},
         {"2024-3", "2023-12"}},
        {"memo only, no row with impact", "checking", "savings", {{"memo", "new"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The helper has already cleared the sink, so the creation's own March event is not
        // counted.
        json made = transfer(c.from, c.to);
        // In a loan draw the inflow has the impact, so that side is edited there. The other cases
        // edit the outflow.
        const bool edit_inflow = std::string(c.from) == "car";
        const std::string id =
            made[edit_inflow ? "inflow_transaction" : "outflow_transaction"]["id"];
        json result = ok("transaction_update_transfer", update_args(id, c.input).dump());
        // The edit names one row, so equal values mean that memo and date reached the counterpart.
        EXPECT_EQ(result["transaction"]["memo"], result["paired_transaction"]["memo"]);
        EXPECT_EQ(result["transaction"]["date"], result["paired_transaction"]["date"]);

        std::vector<std::string> months;
        for (const auto& event : sink.events()) {
            if (event.name != "budgets_updated") continue;
            json payload = event.payload();
            EXPECT_EQ(payload["ledger_id"], "L");
            months.push_back(
                fmt::format("{}-{}", payload["year"].get<int>(), payload["month"].get<int>()));
        }
        // The order of the months is open, but a repeated or extra month fails the check.
        EXPECT_THAT(months, ::testing::UnorderedElementsAreArray(c.months));
        // Four events come with any of these updates: two balances and two rows. The months are
        // added to that, so moving the date gives 4 + 2 = 6.
        EXPECT_EQ(sink.names().size(), 4 + c.months.size());
    }
}

TEST_F(TransactionTransfersTest, UpdateOfARegularRowHasNoPair) {
    // A row without a pair id, which the transfer command accepts as well. It has impact in March,
    // so a budget event is expected.
    exec(R"sql(INSERT INTO transactions (id, ledger_id, account_id, category_id, payee,
    amount_minor, date, budget_impact, created_at, updated_at)
VALUES ('r', 'L', 'checking', 'C', 'Shop', -100, '2024-03-01', 1, 'x', 'x');)sql");
    json result =
        ok("transaction_update_transfer", update_args("r", {{"memo", "groceries"}}).dump());
    EXPECT_EQ(result["transaction"]["memo"], "groceries");
    EXPECT_EQ(result["paired_transaction"], nullptr);
    // With no counterpart there is one event of each kind instead of two balances and two rows.
    EXPECT_THAT(sink.names(),
                ElementsAre("running_balances_updated", "transaction_updated", "budgets_updated"));
    EXPECT_THAT(event_subjects(), ElementsAre("checking", "r", "2024-3"));
}

TEST_F(TransactionTransfersTest, UpdateFailuresChangeNothingAndSendNothing) {
    // Has to exist before the transfer is made, so that the create writes its activity of -2500
    // here. That figure is the baseline for the last check.
    exec(
        "INSERT INTO budgets (id, ledger_id, category_id, year, month, budgeted_minor, "
        "activity_minor, available_minor, created_at, updated_at) "
        "VALUES ('b', 'L', 'TC', 2024, 3, 0, 0, 0, 'x', 'x')");
    json made = transfer("checking", "brokerage");
    const std::string out_id = made["outflow_transaction"]["id"];
    const std::string in_id = made["inflow_transaction"]["id"];

    EXPECT_EQ(error("transaction_update_transfer", update_args("nope", {{"memo", "x"}}).dump()),
              json::parse(R"({"code":"not_found","message":"Transaction not found: nope"})"));
    // The smallest int64_t has no positive twin: negating it for the counterpart would give one
    // more than the largest value.
    EXPECT_EQ(
        error("transaction_update_transfer",
              update_args(in_id, {{"amount_minor", std::numeric_limits<int64_t>::min()}}).dump()),
        json::parse(R"({"code":"validation","message":"Transfer amount is out of range"})"));
    EXPECT_EQ(error("transaction_update_transfer",
                    update_args(out_id, {{"account_id", "savings"}}).dump()),
              json::parse(R"({"code":"validation","message":"Cannot change account on transfer )"
                          R"(transactions. Delete and recreate the transfer instead."})"));
    EXPECT_TRUE(sink.events().empty());
    // Sorting by amount puts the outflow first, so the result doesn't depend on the random-looking
    // ids or on insertion order.
    EXPECT_EQ(query_text(db(),
                         "SELECT group_concat(amount_minor || ' ' || account_id, ', ') "
                         "FROM (SELECT * FROM transactions ORDER BY amount_minor)"),
              "-2500 checking, 2500 brokerage");
    // Still the value the create wrote; a partly applied update would have moved it.
    EXPECT_EQ(query_int(db(), "SELECT activity_minor FROM budgets WHERE category_id = 'TC'"),
              -2500);
}

TEST_F(TransactionTransfersTest, UpdateFailsWhenTheCounterpartCannotBeRead) {
    json made = transfer("checking", "savings");
    const std::string out_id = made["outflow_transaction"]["id"];
    // A stored amount that is no integer makes the counterpart unreadable, which is not the
    // same as having no counterpart.
    exec(fmt::format("UPDATE transactions SET amount_minor = 1.5 WHERE id = '{}'",
                     made["inflow_transaction"]["id"].get<std::string>()));
    // Even a memo edit that has no use for the amount is refused, since the counterpart must be
    // read before it can be mirrored.
    json failure =
        error("transaction_update_transfer", update_args(out_id, {{"memo", "x"}}).dump());
    EXPECT_EQ(failure["code"], "storage_error");
    EXPECT_TRUE(sink.events().empty());
    // "note" is the memo from transfer_args. Finding it unchanged shows that the named row was not
    // updated ahead of the failure.
    EXPECT_EQ(
        query_text(db(), fmt::format("SELECT memo FROM transactions WHERE id = '{}'", out_id)),
        "note");
}

TEST_F(TransactionTransfersTest, SetClearedMarksOnlyTheNamedRow) {
    json made = transfer("checking", "savings");
    const std::string out_id = made["outflow_transaction"]["id"];
    const std::string in_id = made["inflow_transaction"]["id"];
    auto args = [&](bool cleared) {
        return json{{"ledgerId", "L"}, {"id", out_id}, {"cleared", cleared}}.dump();
    };

    json row = ok("transaction_set_cleared", args(true));
    ASSERT_TRUE(row["cleared_at"].is_string());
    // The length of a UTC timestamp with milliseconds, such as "2020-01-01T00:00:00.000Z".
    EXPECT_EQ(row["cleared_at"].get<std::string>().size(), 24u);
    // Both columns take the same instant, so the test can compare them exactly.
    EXPECT_EQ(row["updated_at"], row["cleared_at"]);
    EXPECT_EQ(row["reconciled_at"], nullptr);
    // The mark changes neither amount nor date, so no balance or budget event goes out, and the
    // counterpart is not announced.
    EXPECT_THAT(sink.names(), ElementsAre("transaction_updated"));
    EXPECT_EQ(sink.events()[0].payload(), json({{"transaction", row}}));
    // query_text gives the text "NULL" for a NULL column, so this says the other side is still
    // uncleared.
    EXPECT_EQ(
        query_text(db(), fmt::format("SELECT cleared_at FROM transactions WHERE id = '{}'", in_id)),
        "NULL");

    // Marking a cleared row again takes the new time.
    exec(
        fmt::format("UPDATE transactions SET cleared_at = '2020-01-01T00:00:00.000Z' "
                    "WHERE id = '{}'",
                    out_id));
    // The mark was set back to an old date first because two calls in quick succession could get
    // the same millisecond.
    EXPECT_NE(ok("transaction_set_cleared", args(true))["cleared_at"], "2020-01-01T00:00:00.000Z");

    // Drops the events of both earlier calls, so the single one expected below comes from
    // unclearing.
    sink.clear();
    row = ok("transaction_set_cleared", args(false));
    EXPECT_EQ(row["cleared_at"], nullptr);
    EXPECT_THAT(sink.names(), ElementsAre("transaction_updated"));
}

TEST_F(TransactionTransfersTest, SetClearedRefusals) {
    // A posting ties a transaction to automatic loan interest through transaction_id. "interest"
    // and "both" have such a posting; "locked" and "both" are reconciled, so "both" meets two
    // reasons for refusal at once.
    exec(R"sql(
INSERT INTO transactions (id, ledger_id, account_id, payee, amount_minor, date, cleared_at,
    reconciled_at, created_at, updated_at) VALUES
    ('locked', 'L', 'car', 'Shop', -1, '2024-03-01', 'x', 'y', 'x', 'x'),
    ('interest', 'L', 'car', 'Bank', -5, '2024-03-01', NULL, NULL, 'x', 'x'),
    ('both', 'L', 'car', 'Bank', -5, '2024-04-01', 'x', 'y', 'x', 'x'),
    ('foreign', 'M', 'wallet', 'Kiosk', -1, '2024-03-01', NULL, NULL, 'x', 'x');
INSERT INTO loan_interest_settings (account_id, ledger_id, accrual_start_date, payee,
    created_at, updated_at) VALUES ('car', 'L', '2024-01-01', 'Bank', 'x', 'x');
INSERT INTO loan_interest_postings (id, account_id, ledger_id, year, month, period_start,
    period_end, opening_balance_minor, interest_amount_minor, calculation_json,
    calculation_version, transaction_id, created_at, updated_at) VALUES
    ('p1', 'car', 'L', 2024, 3, 'x', 'x', 0, 5, '{}', 1, 'interest', 'x', 'x'),
    ('p2', 'car', 'L', 2024, 4, 'x', 'x', 0, 5, '{}', 1, 'both', 'x', 'x');)sql");
    struct Case {
        const char* id;
        bool cleared;
        json expected;
    };
    auto envelope = [](const char* code, const char* message) {
        return json{{"code", code}, {"message", message}};
    };
    // "both" gets the loan message, which shows that this rule is tested before the reconciled
    // one. "locked" is refused in either direction with the same text. A row of another ledger
    // counts as not found, with a message that leaves out the id.
    const Case cases[] = {
        {"nope", true, envelope("not_found", "Transaction not found: nope")},
        {"foreign", true, envelope("not_found", "Transaction not found")},
        {"interest", true,
         envelope("validation", "Automatically generated loan transactions cannot be cleared")},
        {"both", false,
         envelope("validation", "Automatically generated loan transactions cannot be cleared")},
        {"locked", true,
         envelope("validation", "Reconciled transactions cannot be marked uncleared")},
        {"locked", false,
         envelope("validation", "Reconciled transactions cannot be marked uncleared")},
    };
    for (const Case& c : cases) {
        // "locked" appears twice, so the flag is needed to tell the cases apart in a failure.
        SCOPED_TRACE(std::string(c.id) + (c.cleared ? " true" : " false"));
        EXPECT_EQ(error("transaction_set_cleared",
                        json{{"ledgerId", "L"}, {"id", c.id}, {"cleared", c.cleared}}.dump()),
                  c.expected);
    }
    EXPECT_TRUE(sink.events().empty());
    // Joining text with NULL gives NULL, and group_concat skips such rows, so coalesce puts "-" in
    // for empty marks. The last field, updated_at, is still the seeded 'x' in all four rows.
    EXPECT_EQ(query_text(db(),
                         "SELECT group_concat(id || ' ' || coalesce(cleared_at, '-') || ' ' "
                         "|| coalesce(reconciled_at, '-') || ' ' || updated_at, ', ') "
                         "FROM (SELECT * FROM transactions ORDER BY id)"),
              "both x y x, foreign - - x, interest - - x, locked x y x");
}

// No row "x" exists, yet the errors concern the argument, so its type is checked before the row is
// looked up. Neither the string "true" nor the number 1 is converted.
TEST_F(TransactionTransfersTest, SetClearedNeedsABooleanBeforeItRuns) {
    const std::string prefix = "invalid args `cleared` for command `transaction_set_cleared`: ";
    EXPECT_EQ(error("transaction_set_cleared", R"({"ledgerId":"L","id":"x"})"),
              prefix + "command transaction_set_cleared missing required key cleared");
    EXPECT_EQ(error("transaction_set_cleared", R"({"ledgerId":"L","id":"x","cleared":"true"})"),
              prefix + "invalid type: string \"true\", expected a boolean");
    EXPECT_EQ(error("transaction_set_cleared", R"({"ledgerId":"L","id":"x","cleared":1})"),
              prefix + "invalid type: integer `1`, expected a boolean");
}

TEST_F(TransactionTransfersTest, PoisonedLockFailsEveryCommand) {
    // From here on the state can't be used, so this test makes no transfer beforehand and can't
    // query the database afterwards through a command.
    poison();
    const json poisoned =
        json::parse(R"({"code":"internal","message":"poisoned lock: another task failed inside"})");
    EXPECT_EQ(error("transaction_create_transfer", transfer_args("checking", "savings")), poisoned);
    // The row "x" doesn't exist. Getting the lock error instead of "not_found" shows that the lock
    // is taken before the lookup, and the same goes for the cleared call below.
    EXPECT_EQ(error("transaction_update_transfer", update_args("x", json::object()).dump()),
              poisoned);
    EXPECT_EQ(error("transaction_set_cleared", R"({"ledgerId":"L","id":"x","cleared":true})"),
              poisoned);
    EXPECT_TRUE(sink.events().empty());
}

}  // namespace
}  // namespace qm::commands::transactions
