/*
 * Covers the budget commands that summarise months and those that work out amounts from past
 * activity. Tests add transactions or budgets to a small seeded ledger, call a command by name and
 * compare its JSON, the recorded events and the number of budget rows. The reading commands and
 * the single suggestion must write nothing and send nothing, while the bulk calculation writes a
 * row per category and announces its month once. Much of the effort goes into limits: extreme
 * years, totals beyond 64 bits, and runs that stop halfway.
 */
#include "commands/budgets/summaries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/command_test.h"
#include "support/matchers.h"
#include "support/seed.h"

namespace qm::commands::budgets {
namespace {

using qm::testing::IsOk;
using qm::testing::query_int;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The ends of the 32-bit range serve as years and months, to show that month arithmetic around
// them does not wrap.
constexpr int32_t max32 = std::numeric_limits<int32_t>::max();
constexpr int32_t min32 = std::numeric_limits<int32_t>::min();

class BudgetSummaryCommands : public qm::testing::CommandTest {
  protected:
    void SetUp() override {
        qm::testing::seed_ledger(db(), "L");
        qm::testing::seed_account(db(), "L", "cash", "Checking");
        qm::testing::seed_group(db(), "L", "g", "Food", 1);
        // One visible group with one category keeps the expected replies short enough to be
        // written out in full.
        qm::testing::seed_category(db(), "L", "g", "dining", "Dining", 1);
    }

    // Inserts a transaction directly into the ledger's single account. The counter makes the ids
    // t1, t2 and so on unique within a test; each test gets a new fixture, so it starts again at
    // 0.
    void add_row(const std::string& category, int64_t amount, const std::string& date) {
        ASSERT_THAT(
            db().execute("INSERT INTO transactions (id, ledger_id, account_id, category_id, "
                         "amount_minor, date, created_at, updated_at) VALUES "
                         "(?1, 'L', 'cash', ?2, ?3, ?4, 't', 't')",
                         "t" + std::to_string(++rows_), category, amount, date),
            IsOk());
    }

    static std::string range(int32_t start_year, int32_t start_month, int32_t end_year,
                             int32_t end_month) {
        // Doubled braces stand for literal ones in fmt. The run after end_month is one placeholder
        // followed by two closing braces, for input and for the whole object.
        return fmt::format(
            R"({{"ledgerId":"L","input":{{"start_year":{},"start_month":{},"end_year":{},)"
            R"("end_month":{}}}}})",
            start_year, start_month, end_year, end_month);
    }

    static std::vector<std::string> months_of(const nlohmann::json& summaries) {
        std::vector<std::string> out;
        for (const nlohmann::json& s : summaries) {
            // Months are not padded, so January 2025 reads "2025-1" in the expected lists.
            out.push_back(
                fmt::format("{}-{}", s["year"].get<int64_t>(), s["month"].get<int64_t>()));
        }
        return out;
    }

    static nlohmann::json envelope(const std::string& code, const std::string& message) {
        return {{"code", code}, {"message", message}};
    }

    int rows_ = 0;
};

TEST_F(BudgetSummaryCommands, MonthIsWrittenWithEveryKeyInOrder) {
    commands::Reply reply = call("budget_get_month", R"({"ledgerId":"L","year":2024,"month":3})");
    ASSERT_TRUE(reply.ok) << reply.json;
    // Compared as raw text on purpose: nlohmann::json sorts keys when it parses, so a changed key
    // order would go unnoticed in a parsed comparison.
    EXPECT_EQ(reply.json,
              R"({"year":2024,"month":3,"income_minor":0,"budgeted_minor":0,"activity_minor":0,)"
              R"("available_to_budget_minor":0,"overspent_minor":0,)"
              R"("not_budgeted_last_month_minor":0,"overspent_last_month_minor":0,)"
              R"("total_outflows_minor":0,"total_balance_minor":0,"groups":[{"group_id":"g",)"
              R"("group_name":"Food","is_system":false,"is_hidden":false,"budgeted_minor":0,)"
              R"("activity_minor":0,"available_minor":0,"categories":[{"category_id":"dining",)"
              R"("category_name":"Dining","is_system":false,"is_hidden":false,)"
              R"("budgeted_minor":0,"activity_minor":0,"available_minor":0}]}],)"
              R"("hidden_categories_summary":{"count":0,"budgeted_minor":0,"activity_minor":0,)"
              R"("available_minor":0}})");
    EXPECT_THAT(sink.names(), IsEmpty());
}

// Two categories may each hold the largest budget, but the month's total of them cannot be
// written: the month and every range holding it answer the out-of-range error.
TEST_F(BudgetSummaryCommands, MonthWhoseTotalsLeaveSixtyFourBitsIsRefused) {
    qm::testing::seed_category(db(), "L", "g", "rent", "Rent", 2);
    for (const char* category : {"dining", "rent"}) {
        // Each update is accepted, because a category's own balance still fits. The sum across the
        // two categories is what goes out of range.
        ok("budget_update_amount",
           fmt::format(R"({{"ledgerId":"L","categoryId":"{}","year":2024,"month":3,)"
                       R"("budgetedMinor":{}}})",
                       category, std::numeric_limits<int64_t>::max()));
    }
    const nlohmann::json refused =
        envelope("validation", "Budget available balance is out of range");
    EXPECT_EQ(error("budget_get_month", R"({"ledgerId":"L","year":2024,"month":3})"), refused);
    // This range reaches March and fails as a whole, with no partial result for January and
    // February.
    EXPECT_EQ(error("budget_get_month_range", range(2024, 1, 2024, 3)), refused);
    // Ends in February, before the budgets exist, so the later overflow does not affect it.
    EXPECT_THAT(call("budget_get_month_range", range(2023, 12, 2024, 2)).ok, ::testing::IsTrue());
}

TEST_F(BudgetSummaryCommands, RangeReadsOneToThreeMonthsOldestFirst) {
    struct Case {
        std::string name;
        std::string args;
        std::vector<std::string> months;
    };
    // For the largest year, counting in months needs more than 32 bits: 2147483647 times 12 is
    // about 25.8 billion.
    const Case cases[] = {
        {"across the year", range(2024, 11, 2025, 1), {"2024-11", "2024-12", "2025-1"}},
        {"one month", range(2024, 5, 2024, 5), {"2024-5"}},
        {"largest year",
         range(max32, 11, max32, 12),
         {fmt::format("{}-11", max32), fmt::format("{}-12", max32)}},
        {"smallest year", range(min32, 1, min32, 1), {fmt::format("{}-1", min32)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(months_of(ok("budget_get_month_range", c.args)), c.months);
    }

    // The single-month command does not check the month and echoes even 2147483647 back, unlike
    // the range command. January of the smallest year matters too, since a summary includes
    // figures of the month before, which here falls outside 32-bit years.
    for (const auto& [year, month] : std::vector<std::pair<int32_t, int32_t>>{
             {max32, 12}, {min32, 1}, {2024, max32}, {2024, min32}}) {
        SCOPED_TRACE(fmt::format("{}-{}", year, month));
        EXPECT_EQ(ok("budget_get_month", fmt::format(R"({{"ledgerId":"L","year":{},"month":{}}})",
                                                     year, month))["month"],
                  month);
    }
    EXPECT_EQ(ok("budget_get_month", R"({"ledgerId":"L","year":2024,"month":3})")["groups"].size(),
              1u);
    EXPECT_THAT(sink.names(), IsEmpty());
}

TEST_F(BudgetSummaryCommands, RangeRefusals) {
    const std::string too_many =
        "Maximum 3 months per request for performance. Use multiple requests for larger ranges.";
    struct Case {
        std::string name;
        std::string args;
        std::string message;
    };
    // November 2024 to February 2025 is four months, one over the limit. Start month 0 in 2025
    // with an end in 2024 breaks two rules, and the month rule is the one reported. The last case
    // spans 4294967296 years, or 51539607552 months; in 32 bits that count would wrap to 0 and
    // slip under the limit.
    const Case cases[] = {
        {"four months", range(2024, 11, 2025, 2), too_many},
        {"end before start", range(2025, 2, 2025, 1), "End month must be on or after start month"},
        {"end month 13", range(2024, 11, 2024, 13), "Month must be between 1 and 12"},
        {"month checked before order", range(2025, 0, 2024, 1), "Month must be between 1 and 12"},
        {"whole 32-bit range", range(min32, 1, max32, 12), too_many},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error("budget_get_month_range", c.args), envelope("validation", c.message));
    }
    EXPECT_THAT(sink.names(), IsEmpty());
}

// Months before 2000 follow the same rule: December 1999's overspending comes off January 2000.
TEST_F(BudgetSummaryCommands, RangeAcceptsMonthsBefore2000) {
    add_row("L-inflow", 100, "1999-12-05");
    add_row("dining", -30, "1999-12-06");
    add_row("dining", -20, "2000-01-06");
    nlohmann::json summaries = ok("budget_get_month_range", range(1999, 12, 2000, 2));
    ASSERT_EQ(summaries.size(), 3u);
    struct Expected {
        int64_t not_budgeted_last, overspent_last, available_to_budget, dining_available;
    };
    // December has 100 of income and overspends dining by 30. January starts from the 100 not
    // budgeted, takes off those 30 and has 70; dining shows -20 and not -50, because overspending
    // is charged to the ledger and does not carry on in the category. February takes off January's
    // 20, which leaves 50 and dining at 0.
    const Expected expected[] = {{0, 0, 100, -30}, {100, 30, 70, -20}, {70, 20, 50, 0}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const nlohmann::json& s = summaries[i];
        EXPECT_EQ(s["not_budgeted_last_month_minor"], expected[i].not_budgeted_last);
        EXPECT_EQ(s["overspent_last_month_minor"], expected[i].overspent_last);
        EXPECT_EQ(s["available_to_budget_minor"], expected[i].available_to_budget);
        EXPECT_EQ(s["groups"][0]["available_minor"], expected[i].dining_available);
    }
}

TEST_F(BudgetSummaryCommands, HistoricalSuggestionWritesAndEmitsNothing) {
    add_row("dining", -4250, "2024-03-10");
    commands::Reply reply = call("budget_calculate_historical",
                                 R"({"ledgerId":"L","categoryId":"dining",)"
                                 R"("calculationType":"cover_spending","year":2024,"month":3})");
    ASSERT_TRUE(reply.ok) << reply.json;
    // The suggestion turns spending of -4250 into a positive budget of 4250, while the breakdown
    // keeps the sign of the activity.
    EXPECT_EQ(reply.json, R"({"calculation_type":"cover_spending","result_value":4250,)"
                          R"("month_breakdown":[{"year":2024,"month":3,"value":-4250}]})");
    EXPECT_EQ(error("budget_calculate_historical",
                    R"({"ledgerId":"L","categoryId":"dining",)"
                    R"("calculationType":"cover_spending","year":2024,"month":13})"),
              envelope("validation", "Invalid month: 13"));
    // The suggestion is returned to the caller and not stored, so the table stays empty.
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM budgets"), 0);
    EXPECT_THAT(sink.names(), IsEmpty());
}

TEST_F(BudgetSummaryCommands, BulkAnnouncesItsMonthOnce) {
    const std::string budgets_updated = R"({"ledger_id":"L","year":2024,"month":3})";
    commands::Reply reply =
        call("budget_bulk_calculate_historical",
             R"({"ledgerId":"L","calculationType":"reset_to_zero","year":2024,"month":3})");
    ASSERT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(reply.json, R"({"updated_count":1,"failed_count":0,"results":[{"category_id":)"
                          R"("dining","category_name":"Dining","budgeted_minor":0,)"
                          R"("success":true,"error":null}]})");
    // The event count is checked before the first event is read; a missing event would otherwise
    // mean indexing an empty list.
    ASSERT_EQ(sink.events().size(), 1u);
    EXPECT_EQ(sink.events()[0].name, "budgets_updated");
    EXPECT_EQ(sink.events()[0].payload_json, budgets_updated);
    // Resetting to zero stores a row with 0 for a category that had none, so the count goes up to
    // 1.
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM budgets WHERE category_id = 'dining'"), 1);

    // An unknown type is one refusal echoing a bounded form of it, however many categories
    // and however long the text; nothing is written, so nothing is announced.
    sink.clear();
    // 1 << 20 is 1048576 characters, far above the 1024 bytes allowed for the reply below, so
    // echoing the text in full would fail the check.
    const std::string long_type(1 << 20, 'x');
    commands::Reply unknown =
        call("budget_bulk_calculate_historical",
             R"({"ledgerId":"L","calculationType":")" + long_type + R"(","year":2024,"month":3})");
    ASSERT_FALSE(unknown.ok);
    EXPECT_LT(unknown.json.size(), 1024u);
    // The echo is cut to the first 64 characters and marked with an ellipsis.
    const std::string echoed = std::string(64, 'x') + "…";
    EXPECT_THAT(nlohmann::json::parse(unknown.json)["message"].get<std::string>(),
                StartsWith("Invalid calculation type: '" + echoed + "'. Valid: ["));
    EXPECT_THAT(sink.names(), IsEmpty());

    sink.clear();
    // The month is checked before anything is written, so this refusal sends no event.
    EXPECT_EQ(error("budget_bulk_calculate_historical",
                    R"({"ledgerId":"L","calculationType":"reset_to_zero","year":2024,"month":13})"),
              envelope("validation", "Invalid month: 13"));
    commands::Reply refused = call("budget_bulk_calculate_historical",
                                   R"({"calculationType":"reset_to_zero","year":2024,"month":3})");
    EXPECT_FALSE(refused.ok);
    // The refusal names the missing key, which is looked for in the raw reply and not in a message
    // field.
    EXPECT_THAT(refused.json, ::testing::HasSubstr("ledgerId"));
    // A year given as text is refused and not converted to a number.
    EXPECT_FALSE(call("budget_get_month", R"({"ledgerId":"L","year":"2024","month":3})").ok);
    EXPECT_THAT(sink.names(), IsEmpty());
}

// Amounts committed before the run ended stay, so their month is still announced; a run that
// ends before writing anything announces nothing.
TEST_F(BudgetSummaryCommands, BulkEndingEarlyAnnouncesOnlyWhatItWrote) {
    // The category's group does not exist, which foreign keys would forbid, so enforcement is off
    // for this insert and on again afterwards. SQLite ignores that switch inside a transaction, so
    // the batch must not be wrapped in one. Sort order 0 puts stray ahead of dining, which has 1.
    ASSERT_THAT(
        db().execute_batch(
            "PRAGMA foreign_keys = OFF;"
            "INSERT INTO categories (id, ledger_id, group_id, name, sort_order, created_at, "
            "updated_at) VALUES ('stray', 'L', 'gone', 'Stray', 0, 't', 't');"
            "PRAGMA foreign_keys = ON;"),
        IsOk());
    const std::string args =
        R"({"ledgerId":"L","calculationType":"reset_to_zero","year":2024,"month":3})";
    const nlohmann::json missing_group = envelope("not_found", "Category group not found: gone");

    // Stray comes first and fails before dining is reached, so nothing has been written or
    // announced.
    EXPECT_EQ(error("budget_bulk_calculate_historical", args), missing_group);
    EXPECT_THAT(sink.names(), IsEmpty());

    // Moving stray behind dining lets dining's amount be committed before the same error ends the
    // run.
    ASSERT_THAT(db().execute("UPDATE categories SET sort_order = 10 WHERE id = 'stray'"), IsOk());
    EXPECT_EQ(error("budget_bulk_calculate_historical", args), missing_group);
    EXPECT_THAT(sink.names(), ElementsAre("budgets_updated"));
    // Dining's row is kept although the command answered with an error, and that row is the reason
    // for the event.
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM budgets WHERE category_id = 'dining'"), 1);
}

}  // namespace
}  // namespace qm::commands::budgets
