/*
 * Exercises the loan interest commands on a small set of loans: posting what is due, previewing
 * and applying a recalculation, managing settings, projecting a month and matching a statement.
 * SetUp gives two loans complete rates and one a gap, so the tests can compare a run that collects
 * failures per account with a command that refuses outright. Dates decide what is due, so tests
 * pass asOf or fix today with ScopedToday where the result depends on it. Repeated runs check that
 * postings are not created twice and change only when a month's opening balance has moved.
 */
#include "commands/loan_interest/loan_interest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/command_test.h"
#include "support/seed.h"
#include "types/timestamps.h"

namespace qm::commands::loan_interest {
namespace {

using qm::testing::query_int;
using qm::testing::query_text;
using json = nlohmann::json;

// Three loans of ledger "L" accruing since 2024-01-01 at 12 %; "b" has no rate covering March,
// its first month with debt, so its run fails there.
class LoanInterestCommands : public qm::testing::CommandTest {
  protected:
    void SetUp() override {
        qm::testing::seed_ledger(db(), "L");
        qm::testing::seed_ledger(db(), "M", "Other");
        for (const char* id : {"a", "b", "c"}) {
            qm::testing::seed_account(db(), "L", id, std::string("Loan ") + id, "loan");
            sql(std::string("INSERT INTO loan_interest_settings (account_id, ledger_id, "
                            "accrual_start_date, payee, enabled, created_at, updated_at) VALUES "
                            "('") +
                id + "', 'L', '2024-01-01', 'Bank', 1, 't', 't');");
        }
        // Loan b's debt starts on 10 February, after that month has opened, so March is the first
        // month that would bear interest. Its rate starts on 15 March, which leaves 1 to 14 March
        // uncovered.
        sql("INSERT INTO loan_interest_rates VALUES ('a', '2024-01-01', 12000000, 't', 't'),"
            "('b', '2024-03-15', 12000000, 't', 't'), ('c', '2024-01-01', 12000000, 't', 't');"
            "INSERT INTO transactions (id, ledger_id, account_id, payee, amount_minor, date, "
            "budget_impact, created_at, updated_at) VALUES "
            "('a0', 'L', 'a', 'Starting Balance', -1000000, '2024-01-01', 0, 't', 't'),"
            "('b0', 'L', 'b', 'Starting Balance', -1000, '2024-02-10', 0, 't', 't'),"
            "('c0', 'L', 'c', 'Starting Balance', -1000000, '2024-01-01', 0, 't', 't');");
        qm::testing::seed_account(db(), "M", "m", "Elsewhere", "loan");
    }

    // An ASSERT inside a helper returns from the helper alone; the calling test goes on with the
    // failure already recorded.
    void sql(const std::string& text) {
        auto done = db().execute_batch(text);
        ASSERT_TRUE(done.has_value()) << done.error().message;
    }
};

TEST_F(LoanInterestCommands, MaterializeDueCommitsEachAccountAlone) {
    // By 15 April the months January to March are complete, so a and c get three postings each,
    // which makes six.
    json summary = ok("loan_interest_materialize_due", R"({"ledgerId":"L","asOf":"2024-04-15"})");
    EXPECT_EQ(summary["generated_posting_count"], 6);
    EXPECT_EQ(summary["created_transaction_count"], 6);
    EXPECT_EQ(summary["updated_transaction_count"], 0);
    EXPECT_EQ(summary["skipped_reconciled_count"], 0);
    EXPECT_EQ(summary["has_more_due"], false);
    // The failure of b is listed inside a successful reply and does not stop the other loans from
    // being posted.
    EXPECT_EQ(summary["failures"],
              json::parse(R"([{"account_id":"b","message":"Validation error: Loan interest )"
                          R"(calculation failed: interest rate coverage is missing for )"
                          R"(2024-03-01 through 2024-03-31"}])"));
    ASSERT_EQ(summary["affected_periods"].size(), 6U);
    EXPECT_EQ(summary["affected_periods"][0]["account_id"], "a");
    // A debt of 1000000 at 12 % over the 31 days of January gives 1000000 * 0.12 * 31 / 365 =
    // 10191.78, which rounds to 10192. The rate does not change within the month, so a single
    // segment is enough.
    EXPECT_EQ(summary["affected_periods"][0]["interest_amount_minor"], 10192);
    EXPECT_EQ(summary["affected_periods"][0]["calculation"]["segments"].size(), 1U);
    // Each item is an account id followed by its number of postings. The absence of b shows that
    // its failed run left none behind.
    EXPECT_EQ(query_text(db(),
                         "SELECT group_concat(account_id || n, ',') FROM (SELECT "
                         "account_id, COUNT(*) AS n FROM loan_interest_postings GROUP "
                         "BY account_id ORDER BY account_id)"),
              "a3,c3");
    EXPECT_TRUE(sink.events().empty());

    // Running again for the same date must find nothing to create or update, so the command can be
    // repeated without doubling the interest.
    json again = ok("loan_interest_materialize_due", R"({"ledgerId":"L","asOf":"2024-04-15"})");
    EXPECT_EQ(again["generated_posting_count"], 0);
    EXPECT_EQ(again["created_transaction_count"], 0);
    EXPECT_EQ(again["updated_transaction_count"], 0);

    // The loan in M has no interest settings, so nothing is due whatever today's date is, and asOf
    // can be left out without fixing the clock.
    EXPECT_EQ(ok("loan_interest_materialize_due", R"({"ledgerId":"M"})"),
              json::parse(R"({"generated_posting_count":0,"created_transaction_count":0,)"
                          R"("updated_transaction_count":0,"skipped_reconciled_count":0,)"
                          R"("has_more_due":false,"failures":[],"affected_periods":[]})"));
}

TEST_F(LoanInterestCommands, AsOfIsTodayWhenAbsentAndRefusedWhenNotADate) {
    // The fixed date stays in force until the end of the test, which makes a missing or null asOf
    // comparable with the explicit 2024-03-20.
    types::timestamps::ScopedToday today(std::chrono::year{2024} / 3 / 20);
    const json missing = ok("loan_interest_recalculation_preview", R"({"accountId":"a"})");
    const json null = ok("loan_interest_recalculation_preview", R"({"accountId":"a","asOf":null})");
    const json dated =
        ok("loan_interest_recalculation_preview", R"({"accountId":"a","asOf":"2024-03-20"})");
    EXPECT_EQ(missing, dated);
    EXPECT_EQ(null, dated);
    // On 20 March only January and February are complete.
    EXPECT_EQ(dated["items"].size(), 2U);

    struct Case {
        const char* as_of;
        const char* message;
    };
    // An empty string counts as a bad date, not as a missing one. The others are a day that does
    // not exist, a month without its leading zero, and a date with a time attached.
    const Case cases[] = {{"", "Invalid date: "},
                          {"2024-02-30", "Invalid date: 2024-02-30"},
                          {"2024-3-20", "Invalid date: 2024-3-20"},
                          {"2024-03-20T00:00", "Invalid date: 2024-03-20T00:00"}};
    for (const char* command :
         {"loan_interest_recalculation_preview", "loan_interest_recalculate_apply"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(command) + " " + c.as_of);
            json args = {{"accountId", "a"}, {"asOf", c.as_of}};
            EXPECT_EQ(error(command, args.dump()),
                      json::parse(std::string(R"({"code":"validation","message":")") + c.message +
                                  "\"}"));
        }
    }
    EXPECT_EQ(error("loan_interest_materialize_due", R"({"ledgerId":"L","asOf":""})")["message"],
              "Invalid date: ");
    // Neither the valid previews nor the refused commands may leave a posting behind.
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM loan_interest_postings"), 0);
}

TEST_F(LoanInterestCommands, ConfigureChecksTheLedgerAndAnswersWithDetails) {
    qm::testing::seed_account(db(), "L", "d", "Loan d", "loan");
    // Account d exists but belongs to L, so naming M must be refused, and the count below shows
    // that no settings were saved on the way.
    EXPECT_EQ(error("loan_interest_configure",
                    R"({"ledgerId":"M","input":{"account_id":"d","accrual_start_date":)"
                    R"("2024-01-01","payee":"Bank","initial_rate_micropct":1}})")["message"],
              "Loan account does not belong to this ledger");
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM loan_interest_settings WHERE account_id = 'd'"),
              0);
    EXPECT_EQ(error("loan_interest_configure",
                    R"({"ledgerId":"L","input":{"account_id":"zz","accrual_start_date":)"
                    R"("2024-01-01","payee":"Bank","initial_rate_micropct":1}})"),
              json::parse(R"({"code":"not_found","message":"Account not found: zz"})"));

    // The initial rate becomes the first entry in rates, the payee is trimmed, and postings stays
    // empty because configuring alone posts no interest.
    json details = ok("loan_interest_configure",
                      R"({"ledgerId":"L","input":{"account_id":"d","accrual_start_date":)"
                      R"("2024-01-01","payee":" Bank ","initial_rate_micropct":5}})");
    EXPECT_EQ(details["settings"]["payee"], "Bank");
    EXPECT_EQ(details["settings"]["enabled"], true);
    EXPECT_EQ(details["rates"].size(), 1U);
    EXPECT_EQ(details["postings"], json::array());

    // Only enabled is sent, and the answer still has the full details with rates and postings.
    json updated =
        ok("loan_interest_update_settings", R"({"accountId":"d","input":{"enabled":false}})");
    EXPECT_EQ(updated["settings"]["enabled"], false);
    EXPECT_TRUE(updated.contains("rates") && updated.contains("postings"));
    EXPECT_EQ(ok("loan_interest_delete_settings", R"({"accountId":"d"})"), nullptr);
}

TEST_F(LoanInterestCommands, ProjectionNamesAndRefresh) {
    const char* args = R"({"accountId":"a","year":2024,"month":2})";
    // Two command names must give the same projection for the same month.
    EXPECT_EQ(ok("loan_interest_project", args), ok("loan_interest_get_projection", args));

    types::timestamps::ScopedToday today(std::chrono::year{2024} / 4 / 15);
    json refresh = ok("loan_interest_refresh", R"({"accountId":"a"})");
    EXPECT_EQ(refresh["account_id"], "a");
    EXPECT_EQ(refresh["created_posting_count"], 3);
    EXPECT_EQ(refresh["updated_posting_count"], 0);
    EXPECT_EQ(refresh["affected_periods"].size(), 3U);

    // Here the gap in b's rates is an error of the command itself, because only one account was
    // asked for; the run over a whole ledger lists it under failures instead.
    EXPECT_EQ(error("loan_interest_refresh", R"({"accountId":"b"})")["message"],
              "Validation error: Loan interest calculation failed: interest rate coverage is "
              "missing for 2024-03-01 through 2024-03-31");

    // A statement row in the middle of February moves only March's opening.
    json matched = ok("loan_interest_match_statement",
                      R"({"input":{"account_id":"a","statement_date":"2024-02-10",)"
                      R"("target_balance_minor":-1000000}})");
    // By 10 February the posted January interest has brought the balance to -1010192, so reaching
    // -1000000 takes an adjustment of 10192.
    EXPECT_EQ(matched["adjustment_amount_minor"], 10192);
    json again = ok("loan_interest_refresh", R"({"accountId":"a"})");
    // February is calculated from its opening balance, which the adjustment on the 10th does not
    // touch, so just the March posting is updated and none is created.
    EXPECT_EQ(again["created_posting_count"], 0);
    EXPECT_EQ(again["updated_posting_count"], 1);
    EXPECT_TRUE(sink.events().empty());
}

}  // namespace
}  // namespace qm::commands::loan_interest
