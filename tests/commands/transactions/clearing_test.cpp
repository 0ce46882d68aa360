/*
 * Runs the commands that clear transactions, sum up a reconciliation and lock cleared rows,
 * against a small hand-seeded database. SetUp gives the rows marker texts such as 'old' and 'x' in
 * place of timestamps, so any stamp a command writes stands out. After a command the tests compare
 * its reply, the events in the sink and, through marks(), the stored rows. Locked rows, rows
 * generated by loan interest and rows of another ledger have to stay as they were. Refused and
 * failed commands must leave both the rows and the event list untouched.
 */
#include "commands/transactions/clearing.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
using json = nlohmann::json;

// The whole error object is compared, so an extra field in an error would fail the tests as well.
json envelope(const char* code, const std::string& message) {
    return json{{"code", code}, {"message", message}};
}

// Ledger L: Checking (cash) and Car Loan (loan, whose posting generated "interest").
// Ledger M: Wallet. Every row starts with updated_at 'x'.
//   pay       Car Loan  100   2024-03-10  cleared
//   fee       Car Loan  -40   2024-03-02  locked
//   interest  Car Loan   25   2024-03-01  cleared, generated
//   due       Car Loan  1000  2024-03-03  uncleared
//   coffee    Checking    7   2024-03-10  cleared (created before "pay")
//   rent      Checking  -500  2024-03-04  uncleared
//   foreign   Wallet   5000   2024-03-01  cleared
class TransactionClearingTest : public qm::testing::CommandTest {
  protected:
    void SetUp() override {
        using namespace qm::testing;
        seed_ledger(db(), "L");
        seed_account(db(), "L", "checking", "Checking");
        seed_account(db(), "L", "car", "Car Loan", "loan");
        seed_ledger(db(), "M", "Other");
        seed_account(db(), "M", "wallet", "Wallet");
        // 'c1' and 'c2' matter only for their order: they put "coffee" before "pay", which has the
        // same date. The posting at the end is what marks "interest" as generated, so it names
        // that row's id.
        exec(R"sql(
INSERT INTO transactions (id, ledger_id, account_id, payee, amount_minor, date, cleared_at,
    reconciled_at, created_at, updated_at) VALUES
    ('pay', 'L', 'car', 'Payment', 100, '2024-03-10', 'old', NULL, 'c2', 'x'),
    ('fee', 'L', 'car', 'Bank', -40, '2024-03-02', 'old', 'then', 'c1', 'x'),
    ('interest', 'L', 'car', 'Bank', 25, '2024-03-01', 'old', NULL, 'c1', 'x'),
    ('due', 'L', 'car', 'Bank', 1000, '2024-03-03', NULL, NULL, 'c1', 'x'),
    ('coffee', 'L', 'checking', 'Cafe', 7, '2024-03-10', 'old', NULL, 'c1', 'x'),
    ('rent', 'L', 'checking', 'Landlord', -500, '2024-03-04', NULL, NULL, 'c1', 'x'),
    ('foreign', 'M', 'wallet', 'Kiosk', 5000, '2024-03-01', 'old', NULL, 'c1', 'x');
INSERT INTO loan_interest_settings (account_id, ledger_id, accrual_start_date, payee,
    created_at, updated_at) VALUES ('car', 'L', '2024-01-01', 'Bank', 'x', 'x');
INSERT INTO loan_interest_postings (id, account_id, ledger_id, year, month, period_start,
    period_end, opening_balance_minor, interest_amount_minor, calculation_json,
    calculation_version, transaction_id, created_at, updated_at) VALUES
    ('p1', 'car', 'L', 2024, 3, 'x', 'x', 0, 25, '{}', 1, 'interest', 'x', 'x');)sql");
    }

    void exec(const std::string& sql) { ASSERT_THAT(db().execute_batch(sql), IsOk()); }

    // The transaction id of each event, which must all be "transaction_updated".
    std::vector<std::string> updated_ids() {
        // Keeps the order in which the events were sent, which the tests compare too.
        std::vector<std::string> ids;
        for (const auto& event : sink.events()) {
            EXPECT_EQ(event.name, "transaction_updated");
            ids.push_back(event.payload()["transaction"]["id"].get<std::string>());
        }
        return ids;
    }

    // "id cleared_at reconciled_at updated_at" of every row, by id; '-' for NULL.
    std::string marks() {
        // The coalesce calls are needed because joining a NULL gives NULL, and group_concat would
        // then drop the row from the text. The inner query fixes the order of the rows.
        return query_text(db(),
                          "SELECT group_concat(id || ' ' || coalesce(cleared_at, '-') || ' ' "
                          "|| coalesce(reconciled_at, '-') || ' ' || updated_at, ', ') "
                          "FROM (SELECT * FROM transactions ORDER BY id)");
    }
};

TEST_F(TransactionClearingTest, BulkSetClearedAnnouncesExactlyTheListedRows) {
    // Of seven ids, three qualify: "fee" is locked, "interest" is generated, "foreign" is in
    // another ledger and "nope" does not exist. These are skipped without an error. The reply
    // keeps the order of the request (rent, due, pay), where date order would put "due" first.
    commands::Reply reply = call(
        "transaction_bulk_set_cleared",
        R"({"ledgerId":"L","transactionIds":["rent","fee","interest","foreign","nope","due","pay"]})");
    ASSERT_TRUE(reply.ok) << reply.json;
    // Checked on the raw text, because the parsed form no longer shows the order of the keys.
    EXPECT_TRUE(reply.json.starts_with(R"({"success_count":3,"updated_transactions":[)"));
    json result = json::parse(reply.json);

    const json& listed = result["updated_transactions"];
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["id"], "rent");
    EXPECT_EQ(listed[1]["id"], "due");
    EXPECT_EQ(listed[2]["id"], "pay");
    // "pay" was cleared already, so it keeps its old clearing mark and gets only a new updated_at.
    EXPECT_EQ(listed[2]["cleared_at"], "old");
    // Taken from the first row and expected on the others, so the whole call must use one
    // timestamp.
    const std::string now = listed[0]["updated_at"];
    EXPECT_EQ(listed[0]["cleared_at"], now);
    EXPECT_EQ(listed[0]["account_name"], "Checking");

    EXPECT_THAT(updated_ids(), ElementsAre("rent", "due", "pay"));
    for (size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sink.events()[i].payload(), json({{"transaction", listed[i]}}));
    }
    EXPECT_EQ(marks(),
              fmt::format("coffee old - x, due {0} - {0}, fee old then x, foreign old - x, "
                          "interest old - x, pay old - {0}, rent {0} - {0}",
                          now));
}

TEST_F(TransactionClearingTest, SummaryOfTheLedgerAndOfOneAccount) {
    struct Case {
        const char* name;
        json args;
        json expected;
    };
    // For the loan account the cleared rows give 100 - 40 + 25 = 85, and only "pay" with 100 is
    // ready. The ledger adds "coffee" with 7, giving 92 cleared and 107 ready in two rows. An
    // unknown ledger gives zeros, not an error.
    const Case cases[] = {
        // Locked rows count in the cleared balance, generated rows too, but neither is ready.
        {"loan account",
         {{"ledgerId", "L"}, {"accountId", "car"}},
         {{"cleared_balance_minor", 85}, {"ready_to_lock_minor", 100}, {"ready_to_lock_count", 1}}},
        {"ledger",
         {{"ledgerId", "L"}},
         {{"cleared_balance_minor", 92}, {"ready_to_lock_minor", 107}, {"ready_to_lock_count", 2}}},
        {"null account",
         {{"ledgerId", "L"}, {"accountId", nullptr}},
         {{"cleared_balance_minor", 92}, {"ready_to_lock_minor", 107}, {"ready_to_lock_count", 2}}},
        {"unknown ledger",
         {{"ledgerId", "nope"}},
         {{"cleared_balance_minor", 0}, {"ready_to_lock_minor", 0}, {"ready_to_lock_count", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        commands::Reply reply = call("transaction_reconciliation_summary", c.args.dump());
        ASSERT_TRUE(reply.ok) << reply.json;
        EXPECT_EQ(json::parse(reply.json), c.expected);
        EXPECT_TRUE(reply.json.starts_with(R"({"cleared_balance_minor":)"));
    }
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(TransactionClearingTest, AccountOutsideTheLedgerIsRefused) {
    const std::string before = marks();
    // "wallet" exists but in ledger M, while "nope" exists nowhere; the two get different error
    // codes.
    for (const char* name :
         {"transaction_reconciliation_summary", "transaction_reconcile_cleared"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(error(name, R"({"ledgerId":"L","accountId":"wallet"})"),
                  envelope("validation", "Account does not belong to this ledger"));
        EXPECT_EQ(error(name, R"({"ledgerId":"L","accountId":"nope"})"),
                  envelope("not_found", "Account not found: nope"));
    }
    EXPECT_TRUE(sink.events().empty());
    EXPECT_EQ(marks(), before);
}

TEST_F(TransactionClearingTest, ReconcileLocksEveryAccountOfTheLedger) {
    commands::Reply reply = call("transaction_reconcile_cleared", R"({"ledgerId":"L"})");
    ASSERT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(reply.json, R"({"locked_count":2})");

    // Same date: "coffee" was created first.
    EXPECT_THAT(updated_ids(), ElementsAre("coffee", "pay"));
    // One stamp serves the whole run: both rows carry it in reconciled_at and in updated_at.
    const std::string stamp = sink.events()[0].payload()["transaction"]["reconciled_at"];
    EXPECT_EQ(sink.events()[1].payload()["transaction"]["reconciled_at"], stamp);
    EXPECT_EQ(sink.events()[1].payload()["transaction"]["updated_at"], stamp);
    EXPECT_EQ(marks(),
              fmt::format("coffee old {0} {0}, due - - x, fee old then x, foreign old - x, "
                          "interest old - x, pay old {0} {0}, rent - - x",
                          stamp));

    // Emptied so that the check below sees only the second run, which finds nothing left to lock.
    sink.clear();
    EXPECT_EQ(ok("transaction_reconcile_cleared", R"({"ledgerId":"L"})"),
              json({{"locked_count", 0}}));
    EXPECT_TRUE(sink.events().empty());
    // Locking does not change the cleared balance of 92; it only empties what is ready.
    EXPECT_EQ(ok("transaction_reconciliation_summary", R"({"ledgerId":"L"})"),
              json({{"cleared_balance_minor", 92},
                    {"ready_to_lock_minor", 0},
                    {"ready_to_lock_count", 0}}));
}

TEST_F(TransactionClearingTest, ReconcileOneAccount) {
    EXPECT_EQ(ok("transaction_reconcile_cleared", R"({"ledgerId":"L","accountId":"car"})"),
              json({{"locked_count", 1}}));
    EXPECT_THAT(updated_ids(), ElementsAre("pay"));
    // "pay" was locked just now and "fee" was locked from the start, which makes 2.
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM transactions WHERE reconciled_at IS NOT NULL"),
              2);
    EXPECT_EQ(query_text(db(), "SELECT reconciled_at FROM transactions WHERE id = 'coffee'"),
              "NULL");
}

TEST_F(TransactionClearingTest, AFailedWriteSendsNothing) {
    const std::string before = marks();
    // The trigger lets "rent" through and stops at "pay". An unchanged marks() afterwards shows
    // that the rows updated before the failure are rolled back, and the empty sink that events
    // wait until the whole write has succeeded.
    exec(
        "CREATE TEMP TRIGGER stuck BEFORE UPDATE ON transactions WHEN OLD.id = 'pay' "
        "BEGIN SELECT RAISE(ABORT, 'row is stuck'); END;");

    EXPECT_EQ(error("transaction_bulk_set_cleared",
                    R"({"ledgerId":"L","transactionIds":["rent","pay"]})"),
              envelope("storage_error", "row is stuck"));
    EXPECT_EQ(error("transaction_reconcile_cleared", R"({"ledgerId":"L"})"),
              envelope("storage_error", "row is stuck"));
    EXPECT_TRUE(sink.events().empty());
    EXPECT_EQ(marks(), before);
}

TEST_F(TransactionClearingTest, PoisonedLockFailsEveryCommand) {
    // The exception leaves the block while the lock is held, and that is what poisons it. The
    // state stays poisoned after the exception is caught, so even the summary, which only reads,
    // has to report the error.
    try {
        auto lock = state.lock();
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    const json poisoned = envelope("internal", "poisoned lock: another task failed inside");
    EXPECT_EQ(error("transaction_bulk_set_cleared", R"({"ledgerId":"L","transactionIds":["pay"]})"),
              poisoned);
    EXPECT_EQ(error("transaction_reconciliation_summary", R"({"ledgerId":"L"})"), poisoned);
    EXPECT_EQ(error("transaction_reconcile_cleared", R"({"ledgerId":"L"})"), poisoned);
    EXPECT_TRUE(sink.events().empty());
}

}  // namespace
}  // namespace qm::commands::transactions
