/*
 * Drives the two commands that turn a regular transaction into a transfer pair and one side of a
 * pair back into a regular transaction. A test calls a command by name with JSON arguments against
 * the seeded ledgers, then compares the reply, the events collected by the sink and the rows left
 * in the database. The tests of refusals and failed recomputations take a snapshot of the stored
 * state first and expect it unchanged afterwards, with no event sent. Tests that first create a
 * transfer clear the sink before the conversion, so that only the conversion's own events are
 * compared.
 */
#include "commands/transactions/conversions.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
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
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
using json = nlohmann::json;

// Ledger L: Checking and Savings (cash), Old Cash (cash, closed), Brokerage (tracking, booking
// to TC), Car Loan (loan, with interest settings), category C, a recurring occurrence "occ", and
// the regular rows "shop" (Checking, C, -5000 on 2024-03-10, from "occ", reconciled) and "open"
// (the opening row of Checking). Ledger M: Wallet with the row "foreign".
class TransactionConversionsTest : public qm::testing::CommandTest {
  protected:
    void SetUp() override {
        using namespace qm::testing;
        seed_ledger(db(), "L");
        seed_group(db(), "L", "G", "Spending");
        seed_category(db(), "L", "G", "C", "Groceries");
        seed_category(db(), "L", "G", "TC", "Investing");
        seed_account(db(), "L", "checking", "Checking");
        seed_account(db(), "L", "savings", "Savings");
        seed_account(db(), "L", "old", "Old Cash");
        seed_account(db(), "L", "brokerage", "Brokerage", "tracking");
        seed_account(db(), "L", "car", "Car Loan", "loan");
        seed_ledger(db(), "M", "Other");
        seed_account(db(), "M", "wallet", "Wallet");
        // The rows go in through plain SQL, so nothing computes the running balances: they are
        // written by hand and must agree with the amounts, here 10000 and then 10000 - 5000 = 5000
        // for Checking. "shop" has non-null cleared_at and reconciled_at so that a test can see a
        // conversion drop them. The posting at the end points at "interest", which ties that row
        // to the loan's automatic interest.
        exec(R"sql(
UPDATE accounts SET closed_at = '2024-02-01T00:00:00.000Z' WHERE id = 'old';
UPDATE accounts SET transfer_category_id = 'TC' WHERE id = 'brokerage';
INSERT INTO loan_interest_settings (account_id, ledger_id, accrual_start_date, payee,
    created_at, updated_at) VALUES ('car', 'L', '2024-01-01', 'Bank', 'x', 'x');
INSERT INTO recurring_transactions (id, ledger_id, rule_kind, source_account_id, payee,
    amount_minor, start_date, next_date, interval_count, interval_unit, anchor_day,
    anchor_is_month_end, created_at, updated_at)
    VALUES ('rule', 'L', 'regular', 'checking', 'Shop', -5000, '2024-03-10', '2024-04-10', 1,
    'month', 10, 0, 'x', 'x');
INSERT INTO recurring_occurrences (id, ledger_id, recurring_transaction_id, scheduled_date,
    created_at) VALUES ('occ', 'L', 'rule', '2024-03-10', 'x');
INSERT INTO transactions (id, ledger_id, account_id, category_id, payee, amount_minor, date,
    budget_impact, running_balance_minor, recurring_occurrence_id, cleared_at, reconciled_at,
    created_at, updated_at) VALUES
    ('open', 'L', 'checking', NULL, 'Starting Balance', 10000, '2024-01-01', 1, 10000, NULL,
     NULL, NULL, 'x', 'x'),
    ('shop', 'L', 'checking', 'C', 'Shop', -5000, '2024-03-10', 1, 5000, 'occ', 'c', 'r',
     'x', 'x'),
    ('interest', 'L', 'car', NULL, 'Bank', -5, '2024-03-31', 0, -5, NULL, NULL, NULL, 'x', 'x'),
    ('foreign', 'M', 'wallet', NULL, 'Kiosk', -1, '2024-03-01', 1, -1, NULL, NULL, NULL, 'x',
     'x');
INSERT INTO loan_interest_postings (id, account_id, ledger_id, year, month, period_start,
    period_end, opening_balance_minor, interest_amount_minor, calculation_json,
    calculation_version, transaction_id, created_at, updated_at) VALUES
    ('post', 'car', 'L', 2024, 3, 'x', 'x', 0, 5, '{}', 1, 'interest', 'x', 'x');)sql");
        // Gives C and TC a budget row for both March and April. The ids are built as category and
        // month, such as "TC-4", and budget_activity() and the overflow test rely on that form.
        for (const char* month : {"3", "4"}) {
            for (const char* category : {"C", "TC"}) {
                exec(fmt::format(
                    "INSERT INTO budgets (id, ledger_id, category_id, year, month, "
                    "budgeted_minor, activity_minor, available_minor, created_at, updated_at) "
                    "VALUES ('{0}-{1}', 'L', '{0}', 2024, {1}, 0, 0, 0, 'x', 'x')",
                    category, month));
            }
        }
        // Sets both months of C, not just March. March's -5000 matches "shop", while April has no
        // row behind its -5000, so a later April activity of 0 shows that the recomputation went
        // on past the month of the changed row.
        exec(
            "UPDATE budgets SET activity_minor = -5000, available_minor = -5000 "
            "WHERE category_id = 'C'");
    }

    // A fatal assertion returns only from the function it stands in. When the SQL fails the test
    // is marked as failed, but the caller carries on with the next statement.
    void exec(const std::string& sql) { ASSERT_THAT(db().execute_batch(sql), IsOk()); }

    // The ledger is fixed to L, so an id from ledger M tests the command's ledger check. The
    // default amount and date equal those of "shop", which makes the plain call a conversion that
    // keeps both.
    static std::string to_transfer_args(const std::string& id, const std::string& from,
                                        const std::string& to, int64_t amount = 5000,
                                        const std::string& date = "2024-03-10") {
        return json{{"ledgerId", "L"},
                    {"id", id},
                    {"input",
                     {{"from_account_id", from},
                      {"to_account_id", to},
                      {"amount_minor", amount},
                      {"date", date},
                      {"memo", "moved"}}}}
            .dump();
    }

    // Takes the input as free JSON because the tests leave out different keys: without a date or
    // an account the conversion falls back on the old row, and without a category it is refused.
    static std::string to_regular_args(const std::string& id, const json& input) {
        return json{{"ledgerId", "L"}, {"id", id}, {"input", input}}.dump();
    }

    // Each event's subject: the transaction id of a row event, the account of a balance event,
    // "YYYY-M" of a budget event.
    std::vector<std::string> event_subjects() {
        // Adds exactly one entry for each event, in sending order, so that index i here belongs to
        // index i of sink.names(). budget_months() depends on this pairing.
        std::vector<std::string> out;
        for (const auto& event : sink.events()) {
            json payload = event.payload();
            if (event.name == "transaction_deleted") {
                out.push_back(payload["transaction_id"].get<std::string>());
            } else if (event.name == "running_balances_updated") {
                out.push_back(payload["account_id"].get<std::string>());
            } else if (event.name == "budgets_updated") {
                // The ledger is checked here because the subject string holds only year and month;
                // an event for another ledger would otherwise look the same.
                EXPECT_EQ(payload["ledger_id"], "L");
                out.push_back(
                    fmt::format("{}-{}", payload["year"].get<int>(), payload["month"].get<int>()));
            } else {
                // Takes any other event for one that carries a whole transaction, as
                // "transaction_created" does. If the payload has no such id, get throws and the
                // test fails.
                out.push_back(payload["transaction"]["id"].get<std::string>());
            }
        }
        return out;
    }

    std::vector<std::string> budget_months() {
        std::vector<std::string> months;
        const auto names = sink.names();
        const auto subjects = event_subjects();
        // Months are kept in sending order and duplicates stay in, so a month announced twice
        // makes the comparison fail.
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == "budgets_updated") months.push_back(subjects[i]);
        }
        return months;
    }

    // Every stored column that a conversion could change, of rows and budget rows.
    std::string stored_state() {
        // In SQL, joining text with NULL gives NULL, and group_concat skips NULLs. Without the
        // coalesce, each row outside a transfer would vanish from the snapshot and a change to it
        // would go unnoticed. The inner sort by r makes two snapshots of the same data equal as
        // text.
        return query_text(db(),
                          "SELECT group_concat(r, '; ') FROM (SELECT id || ' ' || account_id || "
                          "' ' || amount_minor || ' ' || date || ' ' || running_balance_minor || "
                          "' ' || coalesce(transfer_pair_id, '-') AS r FROM transactions UNION "
                          "ALL SELECT id || ' ' || activity_minor || ' ' || available_minor "
                          "FROM budgets ORDER BY r)");
    }

    // Sorted by id, so the text reads C-3, C-4, TC-3, TC-4 whatever order the rows were updated
    // in.
    std::string budget_activity() {
        return query_text(db(),
                          "SELECT group_concat(id || ' ' || activity_minor, ', ') FROM (SELECT * "
                          "FROM budgets ORDER BY id)");
    }

    // The exception leaves the block while the lock object is still alive, so the lock is released
    // during unwinding. The state counts as poisoned from then on, and nothing here resets it, so
    // a test must call this after its setup.
    void poison() {
        try {
            auto lock = state.lock();
            throw std::runtime_error("boom");
        } catch (const std::runtime_error&) {
        }
    }
};

// Converts "shop" into a transfer and then the inflow of that transfer back into a regular row.
// The second half works on the ids and balances that the first half left, so the order of the two
// cannot change.
TEST_F(TransactionConversionsTest, RoundTripReplacesRowsAnnouncesAndRecomputes) {
    commands::Reply reply =
        call("transaction_convert_to_transfer", to_transfer_args("shop", "checking", "savings"));
    ASSERT_TRUE(reply.ok) << reply.json;
    // Looks at the raw text because parsing would lose the order of the keys: the outflow has to
    // come first in the reply.
    EXPECT_TRUE(reply.json.starts_with(R"({"outflow_transaction":{"id":")"));
    json pair = json::parse(reply.json);
    const json& out = pair["outflow_transaction"];
    const json& in = pair["inflow_transaction"];
    const std::string out_id = out["id"];
    const std::string in_id = in["id"];
    EXPECT_EQ(pair["transfer_type"], "regular_transfer");
    // Checking goes from 10000 to 10000 - 5000 = 5000, and Savings, which had no rows, from 0 to
    // 5000. The two figures are equal only by coincidence of the amounts.
    EXPECT_EQ(out["running_balance_minor"], 5000);
    EXPECT_EQ(in["running_balance_minor"], 5000);
    // Both new rows keep the link to the recurring occurrence, but neither takes over the cleared
    // or reconciled mark that "shop" carried.
    for (const json* row : {&out, &in}) {
        EXPECT_EQ((*row)["recurring_occurrence_id"], "occ");
        EXPECT_EQ((*row)["cleared_at"], nullptr);
        EXPECT_EQ((*row)["reconciled_at"], nullptr);
    }
    // Checking is both the old row's and the outflow's account: announced once.
    EXPECT_THAT(sink.names(), ElementsAre("transaction_deleted", "transaction_created",
                                          "transaction_created", "running_balances_updated",
                                          "running_balances_updated", "budgets_updated"));
    // March is announced because "shop" counted against C in that month. The transfer itself lies
    // between two cash accounts and adds no month of its own.
    EXPECT_THAT(event_subjects(),
                ElementsAre("shop", out_id, in_id, "checking", "savings", "2024-3"));
    EXPECT_EQ(sink.events()[1].payload(), json({{"transaction", out}}));
    EXPECT_EQ(sink.events()[2].payload(), json({{"transaction", in}}));
    // Compares text, so key order and the absence of further keys count too. The event lists the
    // account's remaining rows with only id and new balance: "open" stays at 10000, the outflow
    // stands at 5000 and "shop" is gone.
    EXPECT_EQ(sink.events()[3].payload_json,
              fmt::format(R"({{"account_id":"checking","transactions":[{{"id":"open",)"
                          R"("running_balance_minor":10000}},{{"id":"{}",)"
                          R"("running_balance_minor":5000}}]}})",
                          out_id));
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM transactions WHERE id = 'shop'"), 0);
    // March falls back to 0 because its only spending was "shop". April's seeded -5000 also
    // becomes 0, which needs a recomputation of the later month as well.
    EXPECT_EQ(budget_activity(), "C-3 0, C-4 0, TC-3 0, TC-4 0");

    sink.clear();
    // Converts from the inflow side, so the new row takes Savings and the positive amount from it.
    // The input gives a category and a date only; account, amount, payee and memo come from the
    // old row.
    reply = call("transaction_convert_to_regular",
                 to_regular_args(in_id, {{"category_id", "C"}, {"date", "2024-04-05"}}));
    ASSERT_TRUE(reply.ok) << reply.json;
    json row = json::parse(reply.json);
    const std::string new_id = row["id"];
    EXPECT_NE(new_id, in_id);
    EXPECT_EQ(row["account_id"], "savings");
    EXPECT_EQ(row["amount_minor"], 5000);
    EXPECT_EQ(row["payee"], "Transfer: Checking");
    EXPECT_EQ(row["memo"], "moved");
    EXPECT_EQ(row["budget_impact"], true);
    EXPECT_EQ(row["running_balance_minor"], 5000);
    EXPECT_EQ(row["recurring_occurrence_id"], "occ");
    // Two deletions come before the single creation: the side that was named, then its
    // counterpart. The balance events follow the same order, Savings before Checking.
    EXPECT_THAT(sink.names(), ElementsAre("transaction_deleted", "transaction_deleted",
                                          "transaction_created", "running_balances_updated",
                                          "running_balances_updated", "budgets_updated"));
    // Neither side of a regular transfer had budget impact: only the new row's month.
    EXPECT_THAT(event_subjects(),
                ElementsAre(in_id, out_id, new_id, "savings", "checking", "2024-4"));
    EXPECT_EQ(sink.events()[2].payload(), json({{"transaction", row}}));
    // Car Loan is left out because its interest row plays no part here. With the outflow deleted,
    // Checking holds just "open" again and Savings just the new row.
    EXPECT_EQ(query_text(db(),
                         "SELECT group_concat(id || ' ' || running_balance_minor, ', ') FROM "
                         "(SELECT * FROM transactions WHERE ledger_id = 'L' AND account_id <> "
                         "'car' ORDER BY account_id, date)"),
              "open 10000, " + new_id + " 5000");
    // The new row brings +5000 into C in April, the month given in the input. March stays at 0,
    // since converting back does not restore "shop" there.
    EXPECT_EQ(budget_activity(), "C-3 0, C-4 5000, TC-3 0, TC-4 0");
}

// A month must be announced if an old row counted in it or the new row counts in it. The cases
// differ in which of the two holds, with the old pair in March and the new row in April.
TEST_F(TransactionConversionsTest, ConvertBackAnnouncesTheMonthsOfOldRowsWithImpactAndTheNewRow) {
    struct Case {
        const char* name;
        const char* to;
        json input;
        std::vector<std::string> months;
    };
    // Between cash accounts the old pair has no budget impact, which leaves April. A transfer to
    // Brokerage books its outflow to TC, so March changes when the pair is deleted. In the last
    // case the new row lands on the loan, where it has no budget impact, which leaves March alone.
    const Case cases[] = {
        {"regular transfer into the next month",
         "savings",
         {{"category_id", "C"}, {"date", "2024-04-05"}},
         {"2024-4"}},
        {"tracking deposit into the next month",
         "brokerage",
         {{"category_id", "C"}, {"date", "2024-04-05"}},
         {"2024-3", "2024-4"}},
        {"tracking deposit onto the loan",
         "brokerage",
         {{"category_id", "C"}, {"account_id", "car"}, {"date", "2024-04-05"}},
         {"2024-3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case makes its own transfer, because the conversion deletes the pair it is given.
        // Rows of earlier cases stay in the ledger, which does no harm as only the announced
        // months are compared.
        json pair = ok("transaction_create_transfer", json{{"ledgerId", "L"},
                                                           {"input",
                                                            {{"from_account_id", "checking"},
                                                             {"to_account_id", c.to},
                                                             {"amount_minor", 100},
                                                             {"date", "2024-03-20"}}}}
                                                          .dump());
        sink.clear();
        ok("transaction_convert_to_regular",
           to_regular_args(pair["outflow_transaction"]["id"], c.input));
        // Compares without regard to order: the test fixes which months are announced and how
        // often, not which comes first.
        EXPECT_THAT(budget_months(), UnorderedElementsAreArray(c.months));
    }
}

// Runs each refusal against the same data. Because a refused call must change nothing, one
// snapshot serves for the whole table, and a case that did write something would also make the
// cases after it fail.
TEST_F(TransactionConversionsTest, RefusalsChangeNothingAndSendNothing) {
    json side = ok("transaction_create_transfer", json{{"ledgerId", "L"},
                                                       {"input",
                                                        {{"from_account_id", "checking"},
                                                         {"to_account_id", "savings"},
                                                         {"amount_minor", 100},
                                                         {"date", "2024-03-20"}}}}
                                                      .dump())["inflow_transaction"];
    const std::string side_id = side["id"];
    sink.clear();
    const std::string before = stored_state();

    // The expected value is JSON rather than a code and a message, since a refusal by the command
    // is an object while a refusal of the arguments is a bare string.
    struct Case {
        const char* command;
        std::string args;
        json expected;
    };
    auto envelope = [](const char* code, const std::string& message) {
        return json{{"code", code}, {"message", message}};
    };
    const json category = {{"category_id", "C"}};
    // An id that exists nowhere is named in the message, whereas a row of another ledger gives the
    // message without its id. Each validation case has one row or one argument that triggers it,
    // such as the closed account "old" or an amount of 0. The last case lacks the input key
    // altogether and is refused while the arguments are read, which is why its expected value is
    // plain text.
    const Case cases[] = {
        {"transaction_convert_to_transfer", to_transfer_args("nope", "checking", "savings"),
         envelope("not_found", "Transaction not found: nope")},
        {"transaction_convert_to_transfer", to_transfer_args("foreign", "checking", "savings"),
         envelope("not_found", "Transaction not found")},
        {"transaction_convert_to_transfer", to_transfer_args("open", "checking", "savings"),
         envelope("validation", "Starting Balance cannot be converted to a transfer")},
        {"transaction_convert_to_transfer", to_transfer_args("interest", "checking", "savings"),
         envelope("validation", "Automatically generated loan transactions cannot be converted")},
        {"transaction_convert_to_transfer", to_transfer_args(side_id, "checking", "savings"),
         envelope("validation", "Transaction is already a transfer")},
        {"transaction_convert_to_transfer", to_transfer_args("shop", "checking", "old"),
         envelope("validation", "Cannot transfer to closed account")},
        {"transaction_convert_to_transfer", to_transfer_args("shop", "checking", "savings", 0),
         envelope("validation", "Amount must be positive")},
        {"transaction_convert_to_regular", to_regular_args("nope", category),
         envelope("not_found", "Transaction not found: nope")},
        {"transaction_convert_to_regular", to_regular_args("foreign", category),
         envelope("not_found", "Transaction not found")},
        {"transaction_convert_to_regular", to_regular_args("shop", category),
         envelope("validation", "Transaction is not a transfer")},
        // The command's own test of the kind comes before the conversion's other tests.
        {"transaction_convert_to_regular", to_regular_args("interest", category),
         envelope("validation", "Transaction is not a transfer")},
        {"transaction_convert_to_regular",
         to_regular_args(side_id, {{"category_id", "C"}, {"account_id", "old"}}),
         envelope("validation", "Cannot convert transfer to a transaction on a closed account")},
        {"transaction_convert_to_regular", to_regular_args(side_id, json::object()),
         envelope("validation", "convert_to_regular requires category_id")},
        {"transaction_convert_to_regular", to_regular_args(side_id, {{"category_id", "ghost"}}),
         envelope("not_found", "Category not found: ghost")},
        {"transaction_convert_to_regular", R"({"ledgerId":"L","id":"x"})",
         "invalid args `input` for command `transaction_convert_to_regular`: command "
         "transaction_convert_to_regular missing required key input"},
    };
    // The arguments serve as the trace text because several cases share a command name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(error(c.command, c.args), c.expected);
        EXPECT_TRUE(sink.events().empty());
        EXPECT_EQ(stored_state(), before);
    }
}

// Covers a pair of which one side is already gone. The conversion must still succeed with the side
// that is left, instead of treating the missing row as an error.
TEST_F(TransactionConversionsTest, ConvertBackWithoutCounterpartDeletesAndAnnouncesOneSide) {
    json pair = ok("transaction_create_transfer", json{{"ledgerId", "L"},
                                                       {"input",
                                                        {{"from_account_id", "checking"},
                                                         {"to_account_id", "savings"},
                                                         {"amount_minor", 100},
                                                         {"date", "2024-03-20"}}}}
                                                      .dump());
    const std::string out_id = pair["outflow_transaction"]["id"];
    // Deletes the inflow directly in the database, since the aim is a state with the outflow
    // alone.
    exec(fmt::format("DELETE FROM transactions WHERE id = '{}'",
                     pair["inflow_transaction"]["id"].get<std::string>()));
    sink.clear();
    json row =
        ok("transaction_convert_to_regular", to_regular_args(out_id, {{"category_id", "C"}}));
    EXPECT_THAT(sink.names(), ElementsAre("transaction_deleted", "transaction_created",
                                          "running_balances_updated", "budgets_updated"));
    // Savings is not announced, as no row of it was touched by the conversion. The input has no
    // date, so the new row keeps 2024-03-20 and the budget event is for March.
    EXPECT_THAT(event_subjects(),
                ElementsAre(out_id, row["id"].get<std::string>(), "checking", "2024-3"));
}

// Sets a read error apart from a missing counterpart. If both were handled alike, the conversion
// would go ahead and leave the unreadable side behind in the other account.
TEST_F(TransactionConversionsTest, ConvertBackFailsWhenTheCounterpartCannotBeRead) {
    json pair = ok("transaction_create_transfer", json{{"ledgerId", "L"},
                                                       {"input",
                                                        {{"from_account_id", "checking"},
                                                         {"to_account_id", "savings"},
                                                         {"amount_minor", 100},
                                                         {"date", "2024-03-20"}}}}
                                                      .dump());
    // An amount stored as 1.5 makes the counterpart unreadable; that is no missing counterpart.
    exec(fmt::format("UPDATE transactions SET amount_minor = 1.5 WHERE id = '{}'",
                     pair["inflow_transaction"]["id"].get<std::string>()));
    sink.clear();
    // Taken after the amount was altered, so that the 1.5 is part of the state that has to
    // survive.
    const std::string before = stored_state();
    json failure =
        error("transaction_convert_to_regular",
              to_regular_args(pair["outflow_transaction"]["id"], {{"category_id", "C"}}));
    EXPECT_EQ(failure["code"], "storage_error");
    EXPECT_TRUE(sink.events().empty());
    EXPECT_EQ(stored_state(), before);
}

// Both failures arise only in the recomputation, after the arguments have passed the checks.
// Whatever the conversion has deleted or inserted by then must be undone, and no event may have
// been sent.
TEST_F(TransactionConversionsTest, OverflowInARecomputationLeavesNothingStored) {
    // Puts Savings at the largest 64-bit value already, so that an inflow of any positive amount
    // takes its running balance out of range.
    exec(fmt::format(
        "INSERT INTO transactions (id, ledger_id, account_id, payee, amount_minor, date, "
        "running_balance_minor, created_at, updated_at) VALUES ('big', 'L', 'savings', "
        "'Starting Balance', {0}, '2024-01-01', {0}, 'x', 'x')",
        std::numeric_limits<int64_t>::max()));
    json pair = ok("transaction_create_transfer", json{{"ledgerId", "L"},
                                                       {"input",
                                                        {{"from_account_id", "checking"},
                                                         {"to_account_id", "brokerage"},
                                                         {"amount_minor", 100},
                                                         {"date", "2024-03-20"}}}}
                                                      .dump());
    // The deposit's outflow books -100 to TC in March; turning its inflow into a +100 row of TC
    // in April pushes April's available amount past the top.
    exec(fmt::format("UPDATE budgets SET budgeted_minor = {} WHERE id = 'TC-4'",
                     std::numeric_limits<int64_t>::max() - 50));
    sink.clear();
    const std::string before = stored_state();

    // The inflow of 5000 would bring Savings to the maximum plus 5000. The source side alone would
    // have been fine, so this also shows that one failing account undoes the whole conversion.
    EXPECT_EQ(
        error("transaction_convert_to_transfer", to_transfer_args("shop", "checking", "savings")),
        json::parse(R"({"code":"validation","message":"Running balance is out of range"})"));
    // With budgeted at the maximum - 50, the new +100 row would make April's available amount the
    // maximum + 50. The row goes to Checking, a cash account, because on the tracking account
    // Brokerage it would not count in the budget as intended.
    EXPECT_EQ(error("transaction_convert_to_regular",
                    to_regular_args(pair["inflow_transaction"]["id"], {{"category_id", "TC"},
                                                                       {"account_id", "checking"},
                                                                       {"date", "2024-04-01"}})),
              json::parse(
                  R"({"code":"validation","message":"Budget available balance is out of range"})"));
    EXPECT_TRUE(sink.events().empty());
    EXPECT_EQ(stored_state(), before);
}

// Both commands must report the poisoned lock as an error reply rather than run on the state
// behind it.
TEST_F(TransactionConversionsTest, PoisonedLockFailsBothCommands) {
    poison();
    const json poisoned =
        json::parse(R"({"code":"internal","message":"poisoned lock: another task failed inside"})");
    EXPECT_EQ(
        error("transaction_convert_to_transfer", to_transfer_args("shop", "checking", "savings")),
        poisoned);
    // These arguments would be refused in any case, as "shop" is no transfer and the input is
    // empty. Getting the lock error shows that the lock is taken before those checks.
    EXPECT_EQ(error("transaction_convert_to_regular", to_regular_args("shop", json::object())),
              poisoned);
    EXPECT_TRUE(sink.events().empty());
}

}  // namespace
}  // namespace qm::commands::transactions
