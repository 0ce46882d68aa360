/*
 * Pins the JSON that event payloads become, and what emitting does when the sink refuses. A
 * payload reaches text by two routes: to_json_text writes members in declaration order, while
 * to_generic builds a value whose dump has sorted keys. The sink test follows an event through
 * emit and emit_value into a recording sink. The database test checks that text built from account
 * rows equals, byte for byte, what the record route gives for the same data.
 */
#include "events/events.h"

#include <gtest/gtest.h>

#include "support/recording_sink.h"
#include "support/test_db.h"

namespace qm::events {
namespace {

using payloads::AffectedMonthPayload;
using payloads::ImportCompletePayload;

TEST(Events, TextFormKeepsDeclarationOrderAndValueFormSorts) {
    BudgetsInvalidatedPayload budgets{"l1", 2024, 3};
    EXPECT_EQ(json::to_json_text(budgets), R"({"ledger_id":"l1","year":2024,"month":3})");
    // Sorting moves month ahead of year, the reverse of the line above, so the two forms can't be
    // swapped where bytes are compared.
    EXPECT_EQ(json::dump(json::to_generic(budgets)), R"({"ledger_id":"l1","month":3,"year":2024})");

    ImportCompletePayload import{"l1", {{2024, 1}}};
    EXPECT_EQ(json::to_json_text(import),
              R"({"ledger_id":"l1","affected_months":[{"year":2024,"month":1}]})");
    // The sort reaches nested objects too: inside the array element month now precedes year.
    EXPECT_EQ(json::dump(json::to_generic(import)),
              R"({"affected_months":[{"month":1,"year":2024}],"ledger_id":"l1"})");
    // Empty and absent values keep their keys: an empty list is written as [], and an unset
    // optional below as null.
    EXPECT_EQ(json::to_json_text(ImportCompletePayload{"l1", {}}),
              R"({"ledger_id":"l1","affected_months":[]})");

    EXPECT_EQ(json::to_json_text(payloads::CategoryDeletedPayload{"c1", std::nullopt}),
              R"({"category_id":"c1","reassigned_to_category_id":null})");
    EXPECT_EQ(json::to_json_text(payloads::CategoryGroupDeletedPayload{"g1", "g2"}),
              R"({"category_group_id":"g1","reassigned_to_group_id":"g2"})");
    EXPECT_EQ(json::to_json_text(payloads::RecurringTransactionsChangedPayload{"l1", std::nullopt}),
              R"({"ledger_id":"l1","materialization":null})");
    EXPECT_EQ(json::to_json_text(payloads::RunningBalancesUpdatedPayload{"a1", {{"t1", -5}}}),
              R"({"account_id":"a1","transactions":[{"id":"t1","running_balance_minor":-5}]})");
    EXPECT_EQ(json::dump(json::to_generic(payloads::CategoriesChangedPayload{"l1"})),
              R"({"ledger_id":"l1"})");
}

TEST(Events, TransactionPayloadNestsTheRecordInEitherOrder) {
    types::dto::TransactionDto transaction;
    transaction.id = "t1";
    payloads::TransactionUpdatedPayload payload{transaction};
    // Only prefixes are compared, which is enough to tell the orders apart: id leads in
    // declaration order, account_id once sorted. Members further along can change without touching
    // this test.
    EXPECT_TRUE(
        json::to_json_text(payload).starts_with(R"({"transaction":{"id":"t1","ledger_id")"));
    EXPECT_TRUE(json::dump(json::to_generic(payload))
                    .starts_with(R"({"transaction":{"account_id":"","account_is_closed":null)"));
}

TEST(Events, FailedDeliveryWritesOneLineAndNeverThrows) {
    qm::testing::RecordingSink sink;
    // The failure has to be set before emit runs; its text then ends the line on stderr, after the
    // event's name.
    sink.fail_with("window is gone");
    ::testing::internal::CaptureStderr();
    emit(sink, budgets_updated, BudgetsInvalidatedPayload{"l1", 2024, 3});
    std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, "[events] failed to emit budgets_updated: window is gone\n");
    EXPECT_TRUE(sink.events().empty());

    // Clearing the failure lets the same sink deliver again. The count of exactly one below also
    // shows that the refused event was not kept and sent later.
    sink.fail_with(std::nullopt);
    emit_value(sink, categories_changed,
               json::to_generic(payloads::CategoriesChangedPayload{"l1"}));
    // ASSERT rather than EXPECT, because the next line indexes element 0 and must not run on an
    // empty list.
    ASSERT_EQ(sink.events().size(), 1U);
    EXPECT_EQ(sink.events()[0].payload_json, R"({"ledger_id":"l1"})");
}

}  // namespace
}  // namespace qm::events

namespace qm::events {
namespace {

TEST(RunningBalancesPayload, AccountRowsInRunningBalanceOrder) {
    db::Connection db = qm::testing::fresh_db();
    // Rows go in backwards, t3 first, so insertion order can't pass for the right one. t1 and t2
    // share both date and created_at, so those columns can't separate them either. The balances
    // follow the expected order: 6, then 6 + 4 = 10, then 10 + 5 = 15.
    ASSERT_TRUE(db.execute_batch(R"sql(
        INSERT INTO ledgers (id, name, created_at, updated_at) VALUES ('L', 'L', 'c', 'u');
        INSERT INTO accounts (id, ledger_id, name, account_type, created_at, updated_at)
            VALUES ('A', 'L', 'Checking', 'cash', 'c', 'u'), ('B', 'L', 'Empty', 'cash', 'c', 'u');
        INSERT INTO transactions (id, ledger_id, account_id, amount_minor, date, running_balance_minor,
                                  created_at, updated_at) VALUES
            ('t3', 'L', 'A', 5, '2024-01-02', 15, 'x', 'x'),
            ('t2', 'L', 'A', 4, '2024-01-01', 10, 'x', 'x'),
            ('t1', 'L', 'A', 6, '2024-01-01', 6, 'x', 'x');
    )sql")
                    .has_value());
    const payloads::RunningBalancesUpdatedPayload expected{"A",
                                                           {{"t1", 6}, {"t2", 10}, {"t3", 15}}};
    EXPECT_EQ(running_balances_payload_text(db, "A"), json::to_json_text(expected));
    // An account without transactions still gives a full payload with an empty list.
    EXPECT_EQ(running_balances_payload_text(db, "B"),
              json::to_json_text(payloads::RunningBalancesUpdatedPayload{"B", {}}));
    // Ids that need escapes are written as the record writer writes them.
    ASSERT_TRUE(db.execute_batch(R"sql(
        INSERT INTO transactions (id, ledger_id, account_id, amount_minor, date, running_balance_minor,
                                  created_at, updated_at) VALUES
            ('q"\x', 'L', 'B', -9223372036854775807, '2024-01-01', -9223372036854775807, 'x', 'x');
    )sql")
                    .has_value());
    // The id is q, a quote, a backslash and x. The amount is one above the smallest 64-bit
    // integer; a double can't hold it exactly, so a detour through floating point would change its
    // last digit.
    EXPECT_EQ(running_balances_payload_text(db, "B"),
              json::to_json_text(payloads::RunningBalancesUpdatedPayload{
                  "B", {{"q\"\\x", -9223372036854775807}}}));
}

}  // namespace
}  // namespace qm::events
