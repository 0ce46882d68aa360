/*
 * Runs materialize_due and enter_next_occurrence against the fixture's database, then compares the
 * returned result with what was stored. Rules are set up through create_pending, which generates
 * nothing, so the call under test does all the generating. A run takes the rules by next date and
 * then id, stops after 100 occurrences in total, and reports blocked and failed rules beside its
 * counts. A rule's next_date and revision advance with its committed occurrences and stay where
 * they were when the rule is blocked or rolled back, so most tests read the stored rule again
 * afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/repositories/recurring_transactions.h"
#include "domain/budgets/budgets.h"
#include "domain/recurring/recurring.h"
#include "domain/recurring/recurring_fixture.h"
#include "domain/transactions/running_balances.h"
#include "domain/transactions/transactions.h"

namespace qm::domain::recurring {
namespace {

using qm::testing::IsError;
using qm::testing::query_text;
using types::dto::BlockedRecurringRuleDto;
using types::dto::FailedRecurringRuleDto;
namespace rules_repo = db::repositories::recurring_transactions;

// A rule returned by create_pending is a copy that does not follow later runs, so the tests look
// at the database through these two readers instead.
class RecurringGenerationTest : public qm::testing::RecurringTest {
  protected:
    // Dereferences the lookup without checking it, so the id must belong to an existing rule.
    RecurringRuleDto stored(const std::string& id) { return *rules_repo::get(db, id); }

    // Counts transactions rather than occurrences: a transfer occurrence counts twice, and an
    // occurrence without a linked row counts as zero.
    int64_t rows_of(const std::string& rule_id) {
        return count(
            "SELECT COUNT(*) FROM transactions t JOIN recurring_occurrences o ON "
            "o.id = t.recurring_occurrence_id WHERE o.recurring_transaction_id = '" +
            rule_id + "'");
    }
};

TEST_F(RecurringGenerationTest, DailyRuleDue150TimesTakesTwoCallsAndOneRevisionPerOccurrence) {
    // 1 January to 29 May 2024 are 150 days.
    const RecurringRuleDto rule = create_pending(regular("2024-01-01", 1, "day"));
    ASSERT_EQ(rule.revision, 1);

    // January, February and March hold 91 days, so the 100th occurrence falls on 9 April and the
    // rule is left at 10 April. The final true reports that more is still due.
    auto first = materialize_due(db, "L", day("2024-05-29"));
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_EQ(*first, (RecurringMaterializationResultDto{100, 100, {}, {}, true}));
    EXPECT_EQ(stored(rule.id).next_date, "2024-04-10");
    EXPECT_EQ(stored(rule.id).revision, 101);

    // The same day is passed again and the run resumes from the stored next_date: 21 days in April
    // and 29 in May make the remaining 50, so the flag turns false.
    auto second = materialize_due(db, "L", day("2024-05-29"));
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_EQ(*second, (RecurringMaterializationResultDto{50, 50, {}, {}, false}));
    EXPECT_EQ(stored(rule.id).next_date, "2024-05-30");
    EXPECT_EQ(stored(rule.id).revision, 151);

    EXPECT_EQ(rows_of(rule.id), 150);
    // 150 distinct dates among the rows with the rule's values show that no day was repeated or
    // skipped where the second call took over.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT date) FROM transactions WHERE payee = 'Corner Shop' "
                    "AND memo = 'weekly shop' AND amount_minor = -1500 AND category_id = 'food'"),
              150);
    // next_date is now one day past the requested day, so another call has nothing to do and
    // returns an empty result.
    auto nothing = materialize_due(db, "L", day("2024-05-29"));
    ASSERT_TRUE(nothing.has_value());
    EXPECT_EQ(*nothing, RecurringMaterializationResultDto{});
}

TEST_F(RecurringGenerationTest, RulesShareOneCallsBudgetInNextDateThenIdOrder) {
    // Three rules due 60 times each: two from the same day (the smaller id goes first), one a
    // day later, which the budget does not reach.
    const RecurringRuleDto a = create_pending(regular("2024-01-01", 1, "day"));
    const RecurringRuleDto b = create_pending(regular("2024-01-01", 1, "day"));
    const RecurringRuleDto late = create_pending(regular("2024-01-02", 1, "day"));
    // Ids are not known in advance, so the expected order is worked out here. The const reference
    // keeps the temporary pair alive for both names.
    const auto& [first, second] = a.id < b.id ? std::pair(a, b) : std::pair(b, a);

    auto result = materialize_due(db, "L", day("2024-02-29"));  // 60 days from 1 January
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // 60 and 40 use up the budget while the second rule still has 20 dates due, hence the true.
    EXPECT_EQ(*result, (RecurringMaterializationResultDto{100, 100, {}, {}, true}));
    EXPECT_EQ(rows_of(first.id), 60);
    EXPECT_EQ(rows_of(second.id), 40);
    EXPECT_EQ(rows_of(late.id), 0);
    EXPECT_EQ(stored(late.id).next_date, "2024-01-02");
}

TEST_F(RecurringGenerationTest, TransferRuleCreatesBothRowsOfEachOccurrence) {
    const RecurringRuleDto rule = create_pending(transfer("2024-01-31"));
    auto result = materialize_due(db, "L", day("2024-03-31"));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // The first number counts occurrences and the second counts rows, two for each transfer.
    EXPECT_EQ(*result, (RecurringMaterializationResultDto{3, 6, {}, {}, false}));
    // Dates are stepped from the start on the 31st, not from the previous occurrence: February is
    // cut to the 29th, yet March is back on the 31st. Sorting by amount puts the outflow first
    // within a date.
    EXPECT_EQ(query_text(db,
                         "SELECT group_concat(account_id || ':' || amount_minor || ':' || "
                         "date, ' ') FROM (SELECT * FROM transactions ORDER BY date, "
                         "amount_minor)"),
              "checking:-10000:2024-01-31 savings:10000:2024-01-31 "
              "checking:-10000:2024-02-29 savings:10000:2024-02-29 "
              "checking:-10000:2024-03-31 savings:10000:2024-03-31");
    EXPECT_EQ(count("SELECT COUNT(DISTINCT transfer_pair_id) FROM transactions"), 3);
    EXPECT_EQ(stored(rule.id).next_date, "2024-04-30");
}

TEST_F(RecurringGenerationTest, RuleOnAClosedAccountIsBlockedWithoutUsingTheBudget) {
    const RecurringRuleDto on_visa = create_pending([] {
        auto input = regular("2024-01-01", 1, "day");
        input.source_account_id = "visa";
        return input;
    }());
    const RecurringRuleDto into_savings = create_pending(transfer("2024-01-01", 1, "day"));
    const RecurringRuleDto open = create_pending(regular("2024-01-05", 1, "day"));
    // Both ends of a rule matter: visa is the source of one rule, savings the destination of
    // another.
    exec(
        "UPDATE accounts SET closed_at = '2024-01-01T00:00:00.000Z' WHERE id IN "
        "('visa', 'savings')");

    // The open rule is due 100 times exactly: the blocked rules leave it the whole budget, and
    // they alone do not make more due.
    auto result = materialize_due(db, "L", day("2024-04-13"));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // Each entry names just the closed accounts, so the transfer lists savings and not its open
    // source, checking.
    std::vector<BlockedRecurringRuleDto> blocked{{on_visa.id, {"visa"}},
                                                 {into_savings.id, {"savings"}}};
    // Both blocked rules have the same next date, so they are reported in id order.
    std::sort(blocked.begin(), blocked.end(), [](const auto& x, const auto& y) {
        return x.recurring_transaction_id < y.recurring_transaction_id;
    });
    EXPECT_EQ(*result, (RecurringMaterializationResultDto{100, 100, blocked, {}, false}));
    // A blocked rule keeps its place in the schedule, so its missed dates remain due once the
    // account is open again.
    EXPECT_EQ(stored(on_visa.id).next_date, "2024-01-01");
    EXPECT_EQ(stored(into_savings.id).next_date, "2024-01-01");
    EXPECT_EQ(stored(on_visa.id).revision, 1);
    EXPECT_EQ(rows_of(open.id), 100);
}

TEST_F(RecurringGenerationTest, FailingRuleIsRolledBackAloneWhileItsNeighboursCommit) {
    const RecurringRuleDto before = create_pending(regular("2024-01-01"));
    const RecurringRuleDto broken = create_pending(regular("2024-01-02"));
    const RecurringRuleDto after = create_pending(transfer("2024-01-03"));
    // An occurrence of the broken rule whose row was deleted: it links nothing. The rule's
    // first, fresh, occurrence of 2 January is generated before the check fails on 2 February.
    exec(
        "INSERT INTO recurring_occurrences (id, ledger_id, recurring_transaction_id, "
        "scheduled_date, created_at) VALUES ('orphan', 'L', '" +
        broken.id + "', '2024-02-02', '2024-01-01T00:00:00.000Z')");

    auto result = materialize_due(db, "L", day("2024-03-05"));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // The failure is reported as data and the call as a whole still succeeds. The entry holds the
    // error's kind and its full text.
    const std::vector<FailedRecurringRuleDto> failed{
        {broken.id, "conflict",
         "Conflict: Recurring occurrence must link to exactly one regular transaction"}};
    // Three monthly dates for each healthy rule give 6 occurrences, and 3 regular rows plus 6
    // transfer rows give 9. The failed rule does not set the flag for more due.
    EXPECT_EQ(*result, (RecurringMaterializationResultDto{6, 9, {}, failed, false}));
    EXPECT_EQ(rows_of(before.id), 3);
    EXPECT_EQ(rows_of(after.id), 6);
    EXPECT_EQ(rows_of(broken.id), 0);
    // What remains is the orphan inserted above; the occurrence generated for 2 January went away
    // with the rollback.
    EXPECT_EQ(count("SELECT COUNT(*) FROM recurring_occurrences WHERE recurring_transaction_id "
                    "= '" +
                    broken.id + "'"),
              1);
    EXPECT_EQ(stored(broken.id).next_date, "2024-01-02");
    EXPECT_EQ(stored(broken.id).revision, 1);
}

TEST_F(RecurringGenerationTest, BalancesAndBudgetRowsAfterARunEqualAFullRecalculation) {
    // Rows and budget months after and between the generated dates, which the run must carry.
    ASSERT_TRUE(domain::budgets::set_budget_amount(db, "L", "food", 2024, 1, 50000).has_value());
    ASSERT_TRUE(domain::budgets::set_budget_amount(db, "L", "food", 2024, 4, 50000).has_value());
    ASSERT_TRUE(domain::budgets::set_budget_amount(db, "L", "rent", 2024, 2, 90000).has_value());
    for (const char* date : {"2023-12-20", "2024-02-10", "2024-05-01"}) {
        ASSERT_TRUE(transactions::create_transaction(db, "L",
                                                     {.account_id = "checking",
                                                      .category_id = "food",
                                                      .payee = "Market",
                                                      .amount_minor = -700,
                                                      .date = date})
                        .has_value());
    }
    create_pending(regular("2024-01-15", 2, "week"));
    auto rent = regular("2024-01-31");
    rent.category_id = "rent";
    rent.amount_minor = -90000;
    create_pending(rent);
    create_pending(transfer("2024-01-31"));

    ASSERT_TRUE(materialize_due(db, "L", day("2024-04-30")).has_value());

    // Ordering by id gives the same layout before and after, so two snapshots differ only if a
    // stored value or row does.
    auto snapshot = [&] {
        return query_text(db,
                          "SELECT (SELECT group_concat(id || '=' || running_balance_minor) FROM "
                          "(SELECT * FROM transactions ORDER BY id)) || '|' || (SELECT "
                          "group_concat(id || '=' || activity_minor || '/' || available_minor) "
                          "FROM (SELECT * FROM budgets ORDER BY id))");
    };
    // Must be taken before the recalculations below, because they overwrite the stored values
    // being tested.
    const std::string after_run = snapshot();
    for (const char* account : {"checking", "savings", "visa"}) {
        ASSERT_TRUE(domain::transactions::running_balances::recalculate(db, account, std::nullopt)
                        .has_value());
    }
    // Starting in January 2000 puts every budget month of this test within the recalculation.
    for (const char* category : {"food", "rent"}) {
        ASSERT_TRUE(budgets::recalculate_from(db, "L", category, 2000, 1).has_value());
    }
    EXPECT_EQ(snapshot(), after_run);
    // The fortnightly rule's 8 and 22 April.
    EXPECT_EQ(count("SELECT activity_minor FROM budgets WHERE category_id = 'food' AND year = "
                    "2024 AND month = 4"),
              -3000);
}

TEST_F(RecurringGenerationTest, EnterNextCreatesTheNextOccurrenceEarly) {
    const RecurringRuleDto rule = create_pending(regular("2024-07-31"));
    // No day is passed: the next occurrence is entered whatever the current date, and the schedule
    // moves on by one.
    auto entered = enter_next_occurrence(db, "L", rule.id);
    ASSERT_TRUE(entered.has_value()) << entered.error().message;
    EXPECT_EQ(*entered, (RecurringMaterializationResultDto{1, 1, {}, {}, false}));
    EXPECT_EQ(query_text(db, "SELECT date FROM transactions"), "2024-07-31");
    EXPECT_EQ(stored(rule.id).next_date, "2024-08-31");
    EXPECT_EQ(stored(rule.id).revision, 2);

    struct Case {
        const char* name;
        const char* ledger;
        const char* sql;
        ErrorKind kind;
        const char* message;
    };
    // The changes made by the cases add up. The account is still closed when the stopped case
    // runs, so that case also shows that the stop is checked before the account.
    const Case cases[] = {
        {"other ledger", "M", "", ErrorKind::Validation,
         "Recurring transaction must belong to this ledger"},
        {"closed account", "L", "UPDATE accounts SET closed_at = 'x' WHERE id = 'checking'",
         ErrorKind::Validation,
         "Reopen or change the closed account before entering this recurring transaction"},
        {"stopped", "L", "UPDATE recurring_transactions SET stopped_at = 'x'", ErrorKind::Conflict,
         "Stopped recurring transactions cannot be entered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty statement means the case needs no change to the database.
        if (*c.sql) exec(c.sql);
        EXPECT_THAT(enter_next_occurrence(db, c.ledger, rule.id), IsError(c.kind, c.message));
    }
    EXPECT_THAT(enter_next_occurrence(db, "L", "nope"),
                IsError(ErrorKind::NotFound, "Recurring transaction not found: nope"));
    // The one row is from the successful entry at the top; none of the refused calls added
    // another.
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions"), 1);
}

}  // namespace
}  // namespace qm::domain::recurring
