/*
 * Checks the two budget commands that write, for both their results and the budgets_updated event
 * sent for the month they changed. The tests put budget rows straight into the table, run a
 * command by name, then compare the reply, the recorded events and the rows left behind. Balances
 * carry from month to month, so a budget of the largest 64-bit value makes a neighbouring amount
 * overflow; this is how refusals and half-finished copies are produced.
 */
#include "commands/budgets/budgets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "support/command_test.h"
#include "support/matchers.h"
#include "support/seed.h"

namespace qm::commands::budgets {
namespace {

using qm::testing::IsOk;
using qm::testing::query_int;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using json = nlohmann::json;

// Added to a positive amount this leaves the 64-bit range, which makes it the trigger for the
// out-of-range refusals below.
constexpr int64_t max_minor = std::numeric_limits<int64_t>::max();

class BudgetCommands : public qm::testing::CommandTest {
  protected:
    void SetUp() override {
        qm::testing::seed_ledger(db(), "L");
        qm::testing::seed_group(db(), "L", "G", "Bills");
        qm::testing::seed_category(db(), "L", "G", "food", "Food");
        // Rent sorts after food. The test of a copy that fails midway relies on food being handled
        // first.
        qm::testing::seed_category(db(), "L", "G", "rent", "Rent", 2);
        qm::testing::seed_account(db(), "L", "A", "Checking");
    }

    // Writes the row directly, without the command's checks or events. The id joins the three
    // keys, as in "food20245", so a month can be added once per category.
    void add_budget(const std::string& category, int year, int month, int64_t budgeted) {
        ASSERT_THAT(db().execute("INSERT INTO budgets (id, ledger_id, category_id, year, month, "
                                 "budgeted_minor, created_at, updated_at) VALUES (?1 || ?2 || ?3, "
                                 "'L', ?1, ?2, ?3, ?4, 'x', 'x')",
                                 category, year, month, budgeted),
                    IsOk());
    }

    static std::string update_args(const std::string& category, int year, int month,
                                   int64_t amount) {
        return json{{"ledgerId", "L"},
                    {"categoryId", category},
                    {"year", year},
                    {"month", month},
                    {"budgetedMinor", amount}}
            .dump();
    }
    static std::string copy_args(int year, int month) {
        return json{{"ledgerId", "L"}, {"year", year}, {"month", month}}.dump();
    }
    static std::string month_event(int year, int month) {
        return fmt::format(R"({{"ledger_id":"L","year":{},"month":{}}})", year, month);
    }
};

TEST_F(BudgetCommands, UpdateAmountReturnsTheRecomputedRowAndAnnouncesItsMonth) {
    ASSERT_THAT(db().execute("INSERT INTO transactions (id, ledger_id, account_id, category_id, "
                             "payee, amount_minor, date, created_at, updated_at) VALUES ('t', "
                             "'L', 'A', 'food', 'Shop', -40, '2024-05-02', 'x', 'x')"),
                IsOk());
    json row = ok("budget_update_amount", update_args("food", 2024, 5, 100));
    // 100 budgeted and 40 spent leave 60 available.
    EXPECT_EQ(row["budgeted_minor"], 100);
    EXPECT_EQ(row["activity_minor"], -40);
    EXPECT_EQ(row["available_minor"], 60);
    ASSERT_THAT(sink.names(), ElementsAre("budgets_updated"));
    EXPECT_EQ(sink.events()[0].payload_json, month_event(2024, 5));
}

TEST_F(BudgetCommands, RefusedUpdatesSendNothing) {
    // June already holds the maximum. Budgeting 1 for May would carry 1 into June and overflow
    // there, so a change is checked against later months as well.
    add_budget("rent", 2024, 6, max_minor);
    struct Case {
        std::string args;
        std::string message;
    };
    const Case cases[] = {
        {update_args("food", 2024, 13, 1), "Month must be between 1 and 12"},
        {update_args("rent", 2024, 5, 1), "Budget available balance is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(error("budget_update_amount", c.args),
                  (json{{"code", "validation"}, {"message", c.message}}));
    }
    EXPECT_THAT(sink.names(), IsEmpty());
    // The one row is June's, inserted above: neither refused update left anything behind.
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM budgets"), 1);
}

TEST_F(BudgetCommands, CopyAnnouncesTheMonthAlsoWhenNothingWasCopied) {
    // A budget of zero is not worth a copy, so the result is empty. January also has to look back
    // into December of the year before.
    add_budget("food", 2024, 12, 0);
    EXPECT_EQ(ok("budget_copy_from_previous", copy_args(2025, 1)), json::array());
    ASSERT_THAT(sink.names(), ElementsAre("budgets_updated"));
    EXPECT_EQ(sink.events()[0].payload_json, month_event(2025, 1));

    sink.clear();
    add_budget("rent", 2024, 12, 900);
    json copied = ok("budget_copy_from_previous", copy_args(2025, 1));
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0]["category_id"], "rent");
    // December's 900 carries over and January's copied 900 is added: 1800.
    EXPECT_EQ(copied[0]["available_minor"], 1800);
    EXPECT_THAT(sink.names(), ElementsAre("budgets_updated"));
}

TEST_F(BudgetCommands, CopyThatFailsAfterCommittingSomeCategoriesStillAnnouncesTheMonth) {
    add_budget("food", 2024, 4, 30);
    // Food copies its 30 and is committed. Rent would then hold the maximum twice, once carried
    // from April and once for May, so the run ends with an error.
    add_budget("rent", 2024, 4, max_minor);
    EXPECT_EQ(
        error("budget_copy_from_previous", copy_args(2024, 5)),
        (json{{"code", "validation"}, {"message", "Budget available balance is out of range"}}));
    ASSERT_THAT(sink.names(), ElementsAre("budgets_updated"));
    EXPECT_EQ(sink.events()[0].payload_json, month_event(2024, 5));
    // Food's row for May stays; the error does not undo it.
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM budgets WHERE month = 5"), 1);

    // When the first category already fails nothing was committed, and nothing is announced.
    sink.clear();
    add_budget("food", 2030, 3, 5);
    // March's 5 and the 5 copied to April would carry into May, where the maximum is already
    // budgeted, so April's copy is refused.
    add_budget("food", 2030, 5, max_minor);
    EXPECT_EQ(
        error("budget_copy_from_previous", copy_args(2030, 4)),
        (json{{"code", "validation"}, {"message", "Budget available balance is out of range"}}));
    EXPECT_THAT(sink.names(), IsEmpty());
    // Just March and May, the rows inserted above; April got none.
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM budgets WHERE year = 2030"), 2);
}

}  // namespace
}  // namespace qm::commands::budgets
