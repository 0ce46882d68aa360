/*
 * Tests the schedule that list_scheduled builds for one ledger and date range: rows already
 * entered by recurring rules, their coming dates, and loan interest posted or projected. SetUp
 * creates the rules through the commands with today pinned to 2024-06-20, so dates up to then
 * become entered rows and later ones stay upcoming. The tests flatten rows to text with lines and
 * mostly compare whole lists, which checks order and completeness together; one also checks the
 * JSON from to_generic.
 */
#include "domain/reports/scheduled.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "domain/loan_interest/loan_interest.h"
#include "support/command_test.h"
#include "support/seed.h"
#include "types/timestamps.h"

namespace qm::domain::reports::scheduled {
namespace {

using nlohmann::json;

// Ledger "L" on 2024-06-20: a monthly bill on checking since April, a monthly transfer to
// savings since June 10, a daily rule on savings that starts tomorrow, a weekly rule on
// checking stopped after three rows, and a loan at 12 % posted through March.
class ScheduleList : public qm::testing::CommandTest {
  protected:
    void SetUp() override {
        using namespace qm::testing;
        seed_ledger(db(), "L");
        seed_ledger(db(), "M", "Other");
        seed_group(db(), "L", "G", "Bills");
        seed_category(db(), "L", "G", "food", "Food");
        seed_account(db(), "L", "checking", "Checking");
        seed_account(db(), "L", "savings", "Savings");
        seed_account(db(), "L", "loan", "Car", "loan");
        seed_account(db(), "M", "elsewhere", "Elsewhere");

        // Due on 5 April, 5 May and 5 June by today, so three rows are entered and 5 July comes
        // next.
        create({{"rule_kind", "regular"},
                {"source_account_id", "checking"},
                {"category_id", "food"},
                {"payee", "Shop"},
                {"amount_minor", -1500},
                {"start_date", "2024-04-05"},
                {"interval_count", 1},
                {"interval_unit", "month"}});
        create({{"rule_kind", "transfer"},
                {"source_account_id", "checking"},
                {"destination_account_id", "savings"},
                {"payee", "Transfer to Savings"},
                {"amount_minor", 5000},
                {"start_date", "2024-06-10"},
                {"interval_count", 1},
                {"interval_unit", "month"}});
        create({{"rule_kind", "regular"},
                {"source_account_id", "savings"},
                {"payee", "Daily"},
                {"amount_minor", 100},
                {"start_date", "2024-06-21"},
                {"interval_count", 1},
                {"interval_unit", "day"}});
        // Due on 1, 8 and 15 June. The 22nd would be next, and stopping the rule keeps it off the
        // list.
        json weekly = create({{"rule_kind", "regular"},
                              {"source_account_id", "checking"},
                              {"payee", "Gym"},
                              {"amount_minor", -700},
                              {"start_date", "2024-06-01"},
                              {"interval_count", 1},
                              {"interval_unit", "week"}});
        // The revision comes from the create reply, so nothing that changes the rule may come
        // between the two calls.
        ok("recurring_transaction_stop",
           json{{"ledgerId", "L"},
                {"id", weekly["recurring_transaction"]["id"]},
                {"expectedRevision", weekly["recurring_transaction"]["revision"]}}
               .dump());

        // 12000000 is the 12 % rate. The insert into loan_interest_rates names no columns, so it
        // depends on their order in the table.
        sql("INSERT INTO loan_interest_settings (account_id, ledger_id, accrual_start_date, "
            "payee, enabled, created_at, updated_at) VALUES "
            "('loan', 'L', '2024-01-01', 'Bank', 1, 't', 't');"
            "INSERT INTO loan_interest_rates VALUES ('loan', '2024-01-01', 12000000, 't', 't');"
            "INSERT INTO transactions (id, ledger_id, account_id, payee, amount_minor, date, "
            "budget_impact, created_at, updated_at) VALUES "
            "('l0', 'L', 'loan', 'Starting Balance', -1000000, '2024-01-01', 0, 't', 't');");
        // By 15 April the months January to March have ended and are posted; April has not, so it
        // and later months are left to be projected.
        ok("loan_interest_materialize_due", R"({"ledgerId":"L","asOf":"2024-04-15"})");
    }

    json create(const json& input) {
        return ok("recurring_transaction_create", json{{"ledgerId", "L"}, {"input", input}}.dump());
    }

    // A failed ASSERT_TRUE leaves this helper only; the calling test goes on.
    void sql(const std::string& text) {
        auto done = db().execute_batch(text);
        ASSERT_TRUE(done.has_value()) << done.error().message;
    }

    // An absent account lists the whole ledger. The error message is read only when the check
    // fails, since the macro does not evaluate the streamed text otherwise.
    std::vector<ScheduledRow> list(std::optional<std::string> account, const char* from,
                                   const char* to) {
        auto rows = list_scheduled(db(), "L", account, from, to);
        EXPECT_TRUE(rows.has_value()) << rows.error().message;
        return rows.value_or(std::vector<ScheduledRow>{});
    }

    // One line per row: date, account, status, amount, and the transfer account when there is one.
    static std::vector<std::string> lines(const std::vector<ScheduledRow>& rows) {
        std::vector<std::string> out;
        for (const auto& row : rows) {
            out.push_back(fmt::format(
                "{} {} {} {}{}", row.date, row.account_id, row.status, row.amount_minor,
                row.transfer_account_id ? " > " + *row.transfer_account_id : std::string()));
        }
        return out;
    }

    // Takes the expected amount from loan_interest::project, so the list is held to agree with it.
    // The list shows interest with the opposite sign to project, hence the minus.
    int64_t projected(int32_t month) {
        auto projection = loan_interest::project(db(), "loan", 2024, month);
        EXPECT_TRUE(projection.has_value());
        return projection ? -projection->interest_amount_minor : 0;
    }

    // A member is constructed before SetUp runs, so the commands there already see this date.
    // Setting it inside a test would be too late for the rows they generate.
    types::timestamps::ScopedToday today{std::chrono::year{2024} / 6 / 20};
};

TEST_F(ScheduleList, GathersEveryKindInDateThenAccountOrder) {
    const auto rows = list(std::nullopt, "2024-03-01", "2024-06-30");
    // The January and February postings lie before the range. -10394 agrees with 12 % over 365
    // days on a growing balance: 10192 for January, 9631 for February, then 1019823 * 0.12 * 31 /
    // 365 for March.
    const std::vector<std::string> expected = {
        "2024-03-31 loan posted -10394",
        "2024-04-05 checking entered -1500",
        fmt::format("2024-04-30 loan projected {}", projected(4)),
        "2024-05-05 checking entered -1500",
        fmt::format("2024-05-31 loan projected {}", projected(5)),
        "2024-06-01 checking entered -700",
        "2024-06-05 checking entered -1500",
        "2024-06-08 checking entered -700",
        // The generated transfer once, by its outflow row.
        "2024-06-10 checking entered -5000 > savings",
        "2024-06-15 checking entered -700",
        "2024-06-21 savings upcoming 100",
        "2024-06-22 savings upcoming 100",
        "2024-06-23 savings upcoming 100",
        "2024-06-24 savings upcoming 100",
        "2024-06-25 savings upcoming 100",
        "2024-06-26 savings upcoming 100",
        "2024-06-27 savings upcoming 100",
        "2024-06-28 savings upcoming 100",
        "2024-06-29 savings upcoming 100",
        // Same date: the loan's account id sorts before the savings account's.
        fmt::format("2024-06-30 loan projected {}", projected(6)),
        "2024-06-30 savings upcoming 100",
    };
    EXPECT_EQ(lines(rows), expected);

    // The indexes below follow the expected list: 0 is the March posting, 1 the first bill, 2 the
    // April projection, 10 the first upcoming daily row. Adding an earlier row shifts them.
    const json generic = to_generic(rows);
    // Comparing the whole object also shows that no further key is present, such as a schedule. An
    // absent id becomes a question mark on this side and fails the comparison.
    EXPECT_EQ(generic[0], (json{{"kind", "loan_interest"},
                                {"status", "posted"},
                                {"date", "2024-03-31"},
                                {"account_id", "loan"},
                                {"payee", "Bank"},
                                {"amount_minor", -10394},
                                {"category_id", rows[0].category_id.value_or("?")},
                                {"transaction_id", rows[0].transaction_id.value_or("?")}}));
    EXPECT_EQ(generic[1]["schedule"], "every 1 month from 2024-04-05");
    EXPECT_EQ(generic[1]["category_id"], "food");
    EXPECT_TRUE(generic[1].contains("transaction_id"));
    EXPECT_FALSE(generic[1].contains("transfer_account_id"));
    // Projected rows carry no category, transaction or rule; upcoming ones no transaction.
    EXPECT_EQ(generic[2].size(), 6U);
    EXPECT_FALSE(generic[10].contains("transaction_id"));
    EXPECT_EQ(generic[10]["schedule"], "every 1 day from 2024-06-21");
}

TEST_F(ScheduleList, ShowsTransfersFromTheFilteredAccountsSide) {
    // Seen from savings the same transfer is an inflow: the amount changes sign and the other
    // account is checking.
    EXPECT_EQ(lines(list("savings", "2024-06-10", "2024-07-10")).front(),
              "2024-06-10 savings entered 5000 > checking");
    // from and to may be equal, and both ends are included. The two rows share date and account,
    // and ElementsAre fixes their order as well.
    EXPECT_THAT(lines(list("savings", "2024-07-10", "2024-07-10")),
                ::testing::ElementsAre("2024-07-10 savings upcoming 100",
                                       "2024-07-10 savings upcoming 5000 > checking"));
    EXPECT_EQ(lines(list("checking", "2024-07-01", "2024-07-31")),
              (std::vector<std::string>{"2024-07-05 checking upcoming -1500",
                                        "2024-07-10 checking upcoming -5000 > savings"}));
    // The stopped weekly rule lists its rows and nothing upcoming.
    EXPECT_EQ(lines(list("checking", "2024-06-01", "2024-06-09")),
              (std::vector<std::string>{"2024-06-01 checking entered -700",
                                        "2024-06-05 checking entered -1500",
                                        "2024-06-08 checking entered -700"}));
}

TEST_F(ScheduleList, BoundsRulesAndMonthsByTheRange) {
    // A daily rule over 400 days gives its first 60 dates from its next date on.
    const auto daily = list("savings", "2024-06-01", "2025-07-05");
    std::vector<std::string> dates;
    for (const auto& row : daily) {
        // The monthly transfer also touches savings, so the daily rows are picked by payee.
        if (row.payee == "Daily") dates.push_back(row.date);
    }
    ASSERT_EQ(dates.size(), 60U);
    EXPECT_EQ(dates.front(), "2024-06-21");
    // The first date plus 59 days: 10 dates in June, 31 in July and 19 in August.
    EXPECT_EQ(dates.back(), "2024-08-19");

    // From the 10th of one month to the 20th of the next: only the first month's end is inside.
    EXPECT_EQ(
        lines(list("loan", "2024-07-10", "2024-08-20")),
        (std::vector<std::string>{fmt::format("2024-07-31 loan projected {}", projected(7))}));
    // One day; and a posted month is never projected again, even outside its row's date.
    EXPECT_EQ(lines(list("loan", "2024-02-29", "2024-02-29")).size(), 1U);
    // Moves the March transaction into April while its posting record still says month 3. The row
    // leaves the March range by its date, and the record keeps March from being projected in its
    // place.
    sql("UPDATE transactions SET date = '2024-04-02' WHERE id = "
        "(SELECT transaction_id FROM loan_interest_postings WHERE month = 3)");
    EXPECT_EQ(lines(list("loan", "2024-03-01", "2024-03-31")), std::vector<std::string>{});

    // Interest switched off: posted rows only. A closed source account: no upcoming rows, its
    // generated ones still listed.
    sql("UPDATE loan_interest_settings SET enabled = 0;"
        "UPDATE accounts SET closed_at = 't' WHERE id = 'savings';");
    // The postings for January to March; the one now dated 2 April is still inside this range.
    EXPECT_EQ(lines(list("loan", "2024-01-01", "2024-12-31")).size(), 3U);
    // savings is the source of the daily rule but the destination of the transfer, and neither has
    // upcoming rows once it is closed. The June transfer stays because it is already entered.
    EXPECT_EQ(lines(list("savings", "2024-06-01", "2024-07-31")),
              (std::vector<std::string>{"2024-06-10 savings entered 5000 > checking"}));
}

TEST_F(ScheduleList, RefusesBadRangesAndListsNothingForStrangers) {
    struct Case {
        const char* from;
        const char* to;
        const char* message;
    };
    // Both dates in the first row are bad and the message names from, so from is checked first.
    // The last row has two valid dates in the wrong order.
    for (const Case& c : {Case{"2024-1-01", "2024-13-01", "Invalid date: '2024-1-01'"},
                          Case{"2024-01-01", "2024-02-30", "Invalid date: '2024-02-30'"},
                          Case{"2024-01-02", "2024-01-01", "to must be on or after from"}}) {
        auto refused = list_scheduled(db(), "L", std::nullopt, c.from, c.to);
        ASSERT_FALSE(refused.has_value()) << c.from;
        EXPECT_EQ(refused.error().kind, ErrorKind::Validation);
        EXPECT_EQ(refused.error().message, c.message);
    }
    // The first entry spells out the pair type because the loop deduces its element type from it;
    // bare braces give nothing to deduce from.
    for (const auto& [ledger, account] :
         {std::pair<std::string, std::optional<std::string>>{"nope", std::nullopt},
          {"L", "elsewhere"}}) {
        // An unknown ledger, or an account of ledger M asked for under L, is no error: the call
        // succeeds with an empty list.
        auto rows = list_scheduled(db(), ledger, account, "2024-01-01", "2024-12-31");
        ASSERT_TRUE(rows.has_value());
        EXPECT_TRUE(rows->empty()) << ledger;
    }
}

}  // namespace
}  // namespace qm::domain::reports::scheduled
