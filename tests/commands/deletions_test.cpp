/*
 * Checks what deleting an account, a category or a category group does to the rest of a ledger, by
 * running the commands on a seeded database and reading the tables back with SQL. The fixture
 * seeds the fixed rows directly but enters transactions through commands, so running balances and
 * budget activity are computed and not typed in. Successful deletions are compared with expected
 * balances, budget rows and events, refused or failing ones with a snapshot taken beforehand.
 * Expected strings depend on the seeded amounts and dates, so a change to the fixture reaches most
 * tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/command_test.h"
#include "support/matchers.h"
#include "support/seed.h"

namespace qm::commands {
namespace {

using qm::testing::IsOk;
using qm::testing::query_text;
using ::testing::ElementsAre;
using json = nlohmann::json;

// The error form for commands that were understood but refused or failed. Arguments that cannot be
// read are answered with a plain string instead.
json envelope(const std::string& code, const std::string& message) {
    return json{{"code", code}, {"message", message}};
}

// Ledger L: group G with A, B and Empty, group H with LC (the transfer category of the loan
// account Car) and Spare; Checking and Savings (cash). Checking has an inflow, a purchase in A
// and a transfer to Savings; Savings has rows before and after it. A has budgeted amounts in
// 2024-03 and 2024-05 and a rule, B a budgeted amount in 2024-03 and a purchase in 2024-01.
class DeletionCommands : public qm::testing::CommandTest {
  protected:
    void SetUp() override {
        using namespace qm::testing;
        // Parents go in before the rows that name them: ledger, groups, categories, accounts.
        seed_ledger(db(), "L");
        seed_group(db(), "L", "G", "Spending", 1);
        seed_group(db(), "L", "H", "Debt", 2);
        seed_category(db(), "L", "G", "A", "Dining", 1);
        seed_category(db(), "L", "G", "B", "Food", 2);
        seed_category(db(), "L", "G", "Empty", "Unused", 3);
        seed_category(db(), "L", "H", "LC", "Car", 1);
        seed_category(db(), "L", "H", "Spare", "Spare", 2);
        seed_account(db(), "L", "checking", "Checking");
        seed_account(db(), "L", "savings", "Savings");
        seed_account(db(), "L", "car", "Car Loan", "loan");
        // Car is linked to LC here, once both rows exist. The budget rows omit activity and
        // available amounts, which the purchases below bring up to date. The rule starts at
        // revision 2, so that a reassignment shows as 3.
        exec(R"sql(
UPDATE accounts SET transfer_category_id = 'LC' WHERE id = 'car';
INSERT INTO budgets (id, ledger_id, category_id, year, month, budgeted_minor, created_at,
    updated_at) VALUES
    ('a-3', 'L', 'A', 2024, 3, 100, 'x', 'x'),
    ('a-5', 'L', 'A', 2024, 5, 50, 'x', 'x'),
    ('b-3', 'L', 'B', 2024, 3, 20, 'x', 'x');
INSERT INTO recurring_transactions (id, ledger_id, rule_kind, source_account_id, category_id,
    payee, amount_minor, start_date, next_date, interval_count, interval_unit, anchor_day,
    anchor_is_month_end, revision, created_at, updated_at)
VALUES ('R', 'L', 'regular', 'savings', 'A', 'Cafe', -100, '2024-03-01', '2024-04-01', 1,
        'month', 1, 0, 2, 'x', 'x');)sql");
        // Positive amounts are inflows and negative ones purchases, in minor units.
        regular("savings", "L-inflow", 5000, "2024-01-05");
        regular("checking", "L-inflow", 10000, "2024-01-01");
        regular("checking", "B", -700, "2024-01-20");
        regular("checking", "A", -300, "2024-03-10");
        // Entered after the March purchase but dated before it. In date order Checking's amounts
        // add up to 10000, 9300, 6800 and 6500.
        ok("transaction_create_transfer", json{{"ledgerId", "L"},
                                               {"input",
                                                {{"from_account_id", "checking"},
                                                 {"to_account_id", "savings"},
                                                 {"amount_minor", 2500},
                                                 {"date", "2024-02-15"}}}}
                                              .dump());
        regular("savings", "L-inflow", 100, "2024-06-01");
        // The setup's own commands may have emitted events; each test should see only those of its
        // deletion.
        sink.clear();
    }

    // A failed assertion returns from this helper only, and the calling test goes on.
    void exec(const std::string& sql) { ASSERT_THAT(db().execute_batch(sql), IsOk()); }

    void regular(const std::string& account, const std::string& category, int64_t amount,
                 const std::string& date) {
        ok("transaction_create_regular", json{{"ledgerId", "L"},
                                              {"input",
                                               {{"account_id", account},
                                                {"category_id", category},
                                                {"payee", "Shop"},
                                                {"amount_minor", amount},
                                                {"date", date}}}}
                                             .dump());
    }

    // Lists an account's rows as date=balance, for example "2024-01-05=5000 2024-02-15=7500". The
    // inner query sorts by date, with created_at and id to settle rows of the same day. COALESCE
    // turns the null that group_concat gives for no rows into an empty string.
    std::string balances(const std::string& account) {
        return query_text(
            db(),
            "SELECT COALESCE(group_concat(date || '=' || running_balance_minor, ' '), "
            "'') FROM (SELECT date, running_balance_minor FROM transactions "
            "WHERE account_id = '" +
                account + "' ORDER BY date, created_at, id)");
    }

    // Lists a category's months as budgeted/activity/available, with the month unpadded: "2024-3
    // 100/-300/-200" is 100 budgeted, 300 spent and 200 short. No rows give an empty string.
    std::string budget_rows(const std::string& category) {
        return query_text(db(),
                          "SELECT COALESCE(group_concat(year || '-' || month || ' ' || "
                          "budgeted_minor || '/' || activity_minor || '/' || available_minor, "
                          "'; '), '') FROM (SELECT * FROM budgets WHERE category_id = '" +
                              category + "' ORDER BY year, month)");
    }

    // Everything the three deletions could change.
    std::string snapshot() {
        // Each query must name its single column r and sort by id, so that equal tables give equal
        // text.
        auto rows = [&](const std::string& sql) {
            return query_text(db(),
                              "SELECT COALESCE(group_concat(r, ', '), '') FROM (" + sql + ")");
        };
        // A missing category is written as "-", because joining a null makes the whole row null
        // and group_concat would skip it. Balances, sort orders and revisions are included so that
        // a half-finished change shows even when no row was added or removed.
        return rows(
                   "SELECT id || ':' || account_id || ':' || COALESCE(category_id, '-') || ':' || "
                   "running_balance_minor AS r FROM transactions ORDER BY id") +
               " | " +
               rows(
                   "SELECT category_id || ':' || year || '-' || month || ':' || budgeted_minor || "
                   "'/' || activity_minor || '/' || available_minor AS r FROM budgets ORDER BY "
                   "id") +
               " | " +
               rows(
                   "SELECT id || ':' || group_id || ':' || sort_order AS r FROM categories "
                   "ORDER BY id") +
               " | " + rows("SELECT id AS r FROM category_groups ORDER BY id") + " | " +
               rows("SELECT id AS r FROM accounts ORDER BY id") + " | " +
               rows(
                   "SELECT id || ':' || category_id || ':' || revision AS r FROM "
                   "recurring_transactions ORDER BY id");
    }
};

TEST_F(DeletionCommands, AccountDeleteRecomputesTheOtherAccountAndBudgetsAndEmitsNothing) {
    // Pins the starting point, so a changed fixture fails here and not in the results below.
    ASSERT_EQ(balances("savings"), "2024-01-05=5000 2024-02-15=7500 2024-06-01=7600");
    // March is overspent by 200, yet May has its full 50 available: a shortfall is not carried
    // into later months.
    ASSERT_EQ(budget_rows("A"), "2024-3 100/-300/-200; 2024-5 50/0/50");

    // The reply is JSON null, which compares equal to nullptr.
    EXPECT_EQ(ok("account_delete", R"({"id":"checking"})"), nullptr);

    EXPECT_THAT(sink.names(), ElementsAre());
    // The Savings side of the transfer goes with the deleted account, so the last balance is 5000
    // + 100 = 5100 and no longer 7600.
    EXPECT_EQ(balances("savings"), "2024-01-05=5000 2024-06-01=5100");
    // With the purchase gone, March keeps its 100, and this surplus is carried: May has 100 + 50 =
    // 150.
    EXPECT_EQ(budget_rows("A"), "2024-3 100/0/100; 2024-5 50/0/150");
    EXPECT_EQ(error("account_get", R"({"id":"checking"})"),
              envelope("not_found", "Account not found: checking"));
}

TEST_F(DeletionCommands, CategoryDeleteMergesIntoTheTargetAndAnnounces) {
    EXPECT_EQ(ok("category_delete", R"({"id":"A","reassignToCategoryId":"B"})"), nullptr);

    auto events = sink.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "category_deleted");
    // Compared as text, so the order of the keys counts as well.
    EXPECT_EQ(events[0].payload_json, R"({"category_id":"A","reassigned_to_category_id":"B"})");
    // March adds A's 100 to B's 20 and takes over A's purchase: 120 - 300 = -180, with January's
    // shortfall not carried in. January shows 0 budgeted for B's own purchase, and May is A's 50
    // moved over.
    EXPECT_EQ(budget_rows("B"), "2024-1 0/-700/-700; 2024-3 120/-300/-180; 2024-5 50/0/50");
    EXPECT_EQ(budget_rows("A"), "");
    EXPECT_EQ(query_text(db(),
                         "SELECT group_concat(payee || ' ' || category_id) FROM ("
                         "SELECT payee, category_id FROM transactions WHERE category_id "
                         "IN ('A', 'B') ORDER BY date)"),
              "Shop B,Shop B");
    // The rule follows its category to B, and the change raises its revision from 2 to 3.
    EXPECT_EQ(query_text(db(), "SELECT category_id || ' ' || revision FROM recurring_transactions"),
              "B 3");
}

TEST_F(DeletionCommands, DeletionsWithoutTargetAnnounceANullTarget) {
    struct Case {
        const char* command;
        const char* args;
        const char* payload;
    };
    // Leaving the target out and passing null must give the same event. Each case deletes a
    // different row, so the cases can share one database.
    const Case cases[] = {
        {"category_delete", R"({"id":"Empty"})",
         R"({"category_id":"Empty","reassigned_to_category_id":null})"},
        {"category_delete", R"({"id":"Spare","reassignToCategoryId":null})",
         R"({"category_id":"Spare","reassigned_to_category_id":null})"},
        {"category_group_delete", R"({"id":"Bare"})",
         R"({"category_group_id":"Bare","reassigned_to_group_id":null})"},
    };
    // Needs a group without categories, since G, which has some, cannot be deleted without a
    // target.
    qm::testing::seed_group(db(), "L", "Bare", "Nothing", 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Without this, the count below would include the events of earlier cases.
        sink.clear();
        EXPECT_EQ(ok(c.command, c.args), nullptr);
        auto events = sink.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].payload_json, c.payload);
    }
}

TEST_F(DeletionCommands, CategoryGroupDeleteMovesTheCategoriesAndAnnounces) {
    EXPECT_EQ(ok("category_group_delete", R"({"id":"G","reassignToGroupId":"H"})"), nullptr);

    auto events = sink.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "category_group_deleted");
    EXPECT_EQ(events[0].payload_json, R"({"category_group_id":"G","reassigned_to_group_id":"H"})");
    // The moved categories keep their order and are numbered after H's own: LC and Spare stay 1
    // and 2, and A, B and Empty go from 1, 2, 3 to 3, 4, 5.
    EXPECT_EQ(query_text(db(),
                         "SELECT group_concat(id || ':' || sort_order) FROM (SELECT * FROM "
                         "categories WHERE group_id = 'H' ORDER BY sort_order)"),
              "LC:1,Spare:2,A:3,B:4,Empty:5");
    EXPECT_EQ(query_text(db(), "SELECT COUNT(*) FROM category_groups WHERE id = 'G'"), "0");
    // Changing the group leaves a category's budget amounts alone.
    EXPECT_EQ(budget_rows("A"), "2024-3 100/-300/-200; 2024-5 50/0/50");
}

TEST_F(DeletionCommands, RefusalsAndFailuresChangeNothingAndEmitNothing) {
    // trigger is SQL that makes the storage fail partway through a command, or null for commands
    // expected to be refused without such help. reply is JSON so that it can hold either an
    // envelope or a plain string.
    struct Case {
        const char* command;
        const char* args;
        const char* trigger;
        json reply;
    };
    // An empty target id is looked up and not found; it does not count as a missing target. In the
    // trigger cases the text given to RAISE comes back as the message of a storage_error.
    const Case cases[] = {
        {"category_delete", R"({"id":"LC","reassignToCategoryId":"B"})", nullptr,
         envelope("conflict", "Cannot delete category used as a transfer category by an account")},
        {"category_delete", R"({"id":"A"})", nullptr,
         envelope("validation",
                  "Select a category to move this category's data before deleting it")},
        {"category_delete", R"({"id":"A","reassignToCategoryId":""})", nullptr,
         envelope("not_found", "Category not found: ")},
        {"category_delete", R"({"id":"A","reassignToCategoryId":5})", nullptr,
         "invalid args `reassignToCategoryId` for command `category_delete`: invalid type: "
         "integer `5`, expected a string"},
        {"category_delete", R"({"id":"A","reassignToCategoryId":"B"})",
         "CREATE TEMP TRIGGER t BEFORE UPDATE ON recurring_transactions "
         "BEGIN SELECT RAISE(ABORT, 'rules locked'); END;",
         envelope("storage_error", "rules locked")},
        {"category_group_delete", R"({"id":"G"})", nullptr,
         envelope("validation",
                  "Select a group to move this group's categories before deleting it")},
        {"category_group_delete", R"({"id":"G","reassignToGroupId":"L-sys"})", nullptr,
         envelope("validation", "Cannot reassign to a system category group")},
        {"account_delete", R"({"id":"nope"})", nullptr,
         envelope("not_found", "Account not found: nope")},
        {"account_delete", R"({"id":"checking"})",
         "CREATE TEMP TRIGGER t BEFORE UPDATE OF running_balance_minor ON transactions "
         "BEGIN SELECT RAISE(ABORT, 'balances locked'); END;",
         envelope("storage_error", "balances locked")},
    };
    // One snapshot serves all the cases, because each must leave the tables as it found them.
    const std::string before = snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        // A TEMP trigger belongs to a single connection, so this relies on the commands using the
        // connection that db() returns.
        if (c.trigger) exec(c.trigger);
        EXPECT_EQ(error(c.command, c.args), c.reply);
        EXPECT_THAT(sink.names(), ElementsAre());
        // Dropped before the next case, which may create another trigger under the same name.
        if (c.trigger) exec("DROP TRIGGER t;");
        // In the trigger cases this also shows that writes made before the abort were rolled back.
        EXPECT_EQ(snapshot(), before);
    }
}

}  // namespace
}  // namespace qm::commands
