/*
 * Runs the listing and summary tools against a small seeded ledger and compares the JSON they
 * return, or the error they refuse with, to exact expected values. Fixture tests add rows through
 * the repository or raw SQL, pass arguments as JSON text to a run function, and read the reply
 * through `ok` or `error`, which fail the test when the outcome is of the wrong kind. The date and
 * month parsers are tested alone, without a database. Expected figures and lists depend on the
 * rows from SetUp as well as those in the test, so a change to either moves them.
 */
#include "mcp/tools/read.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "db/repositories/transactions.h"
#include "json/reader.h"
#include "support/seed.h"
#include "support/test_db.h"

namespace qm::mcp::tools::read {
namespace {

using json = nlohmann::json;

// Defaults for one transaction, so that a test names only the columns it cares about: {.id = "u1",
// .amount_minor = -7} is an uncategorised, uncleared row in account A. Designated initializers
// must follow the order of declaration, so moving a field here breaks the tests that use them. The
// defaults are part of the expected results; a row without a date falls on 2024-05-10.
struct Row {
    std::string id;
    std::string account_id = "A";
    std::string payee = "Shop";
    int64_t amount_minor = -100;
    std::string date = "2024-05-10";
    std::optional<std::string> category_id;
    std::optional<std::string> memo;
    std::optional<std::string> cleared_at;
    std::optional<std::string> reconciled_at;
    std::optional<std::string> transfer_pair_id;
    std::optional<std::string> transfer_account_id;
    std::string created_at = "2024-05-10T00:00:00.000Z";
};

// Ledger L: group G (Bills) with categories C (Groceries) and H (Hidden, hidden); hidden group
// HG with category HC; accounts A (Checking) and B (Savings) and Z (closed).
class ReadTools : public qm::testing::DbTest {
  protected:
    // H is hidden by its own flag and HC only through its group, so the tests can tell the two
    // cases apart. The built-in group L-sys and category L-inflow, which later tests expect, are
    // not named here; they come with the seeded ledger.
    void SetUp() override {
        qm::testing::seed_ledger(db, "L");
        qm::testing::seed_group(db, "L", "G", "Bills", 1);
        qm::testing::seed_category(db, "L", "G", "C", "Groceries", 1);
        qm::testing::seed_category(db, "L", "G", "H", "Hidden", 2);
        qm::testing::seed_group(db, "L", "HG", "Old", 2);
        qm::testing::seed_category(db, "L", "HG", "HC", "Old stuff", 1);
        qm::testing::seed_account(db, "L", "A", "Checking");
        qm::testing::seed_account(db, "L", "B", "Savings");
        qm::testing::seed_account(db, "L", "Z", "Closed", "credit");
        sql("UPDATE categories SET is_hidden = 1 WHERE id = 'H';"
            "UPDATE category_groups SET is_hidden = 1 WHERE id = 'HG';"
            "UPDATE accounts SET closed_at = '2024-06-01T00:00:00.000Z' WHERE id = 'Z';");
    }

    // A fatal assertion inside a helper leaves only the helper. After a failed batch the test is
    // marked as failed but goes on with its next statement; when it happens in SetUp, the test
    // body is skipped.
    void sql(const std::string& text) { ASSERT_TRUE(db.execute_batch(text).has_value()) << text; }

    // Stores the row as given, without the domain layer, so a test can set up any state directly,
    // such as a reconciled row or one side of a transfer whose partner has not been inserted yet.
    // budget_impact is derived from the category: a row without one gets false.
    void add(const Row& r) {
        types::dto::TransactionDto txn;
        txn.id = r.id;
        txn.ledger_id = "L";
        txn.account_id = r.account_id;
        txn.category_id = r.category_id;
        txn.payee = r.payee;
        txn.memo = r.memo;
        txn.amount_minor = r.amount_minor;
        txn.date = r.date;
        txn.cleared_at = r.cleared_at;
        txn.reconciled_at = r.reconciled_at;
        txn.transfer_pair_id = r.transfer_pair_id;
        txn.transfer_account_id = r.transfer_account_id;
        txn.budget_impact = r.category_id.has_value();
        txn.created_at = txn.updated_at = r.created_at;
        ASSERT_TRUE(db::repositories::transactions::insert(db, txn).has_value());
    }

    // The result of a run that must succeed.
    json ok(RunOutcome (*run)(db::Connection&, const json&), const std::string& arguments) {
        auto outcome = run(db, json::parse(arguments));
        if (!outcome) {
            ADD_FAILURE() << arguments << ": " << outcome.error().to_json().dump();
            // Null is returned so the test can go on after the failure; a loop over it, as in the
            // payee cases, sees no rows.
            return nullptr;
        }
        // A successful outcome is a pair. These tools must leave its second half empty, and only
        // the first half, the reply, goes back to the test.
        EXPECT_TRUE(outcome->second.empty());
        return outcome->first;
    }

    // The tool error of a run that must fail, as {"code", "message"}.
    json error(RunOutcome (*run)(db::Connection&, const json&), const std::string& arguments) {
        auto outcome = run(db, json::parse(arguments));
        if (outcome) {
            ADD_FAILURE() << arguments << " succeeded: " << outcome->first.dump();
            return nullptr;
        }
        // Keeps just these two fields, the same shape `invalid` builds, so both can be compared as
        // whole values. Other details of the error take no part in the comparison.
        return {{"code", outcome.error().code}, {"message", outcome.error().message}};
    }

    static json invalid(const std::string& message) {
        return {{"code", "invalid_arguments"}, {"message", message}};
    }

    // Comparing sets of names catches an extra key as well as a missing one, whatever the values
    // are.
    static std::set<std::string> keys(const json& object) {
        std::set<std::string> out;
        for (const auto& [key, value] : object.items()) out.insert(key);
        return out;
    }
};

TEST(CheckDateAndParseMonth, RefuseWithTheTextAsSent) {
    for (const char* good : {"2024-02-29", "2000-01-01"}) {
        EXPECT_TRUE(check_date(good).has_value()) << good;
    }
    // The shape alone is not enough: 2023-02-29 is well formed, but 2023 is not a leap year.
    // Nothing is padded or trimmed for the caller, so a one-digit month, a leading space and the
    // empty string are refused too.
    for (const char* bad : {"2024-02-30", "2023-02-29", "2024-1-05", "2024-01-5", "24-01-05",
                            "2024/01/05", "", " 2024-01-05"}) {
        auto refused = check_date(bad);
        ASSERT_FALSE(refused.has_value()) << bad;
        EXPECT_EQ(refused.error(),
                  ToolError::create("invalid_arguments",
                                    fmt::format("'{}' is not a YYYY-MM-DD date", bad)));
    }
    struct Case {
        const char* text;
        std::optional<std::pair<int32_t, int32_t>> month;
    };
    // Accepted months reach from 2000-01 to 9999-12. A plus sign may take the place of the leading
    // zero, so "2024-+5" is May 2024. "2024--5" and "+202-05" also have seven characters but are
    // refused, as their numbers would be month -5 and year 202.
    const Case cases[] = {
        {"2024-05", std::pair{2024, 5}},  {"2000-01", std::pair{2000, 1}},
        {"9999-12", std::pair{9999, 12}}, {"2024-+5", std::pair{2024, 5}},
        {"2024-13", std::nullopt},        {"1999-12", std::nullopt},
        {"2024-5", std::nullopt},         {"24-05", std::nullopt},
        {"2024-00", std::nullopt},        {"2024-05-01", std::nullopt},
        {"202405", std::nullopt},         {"2024--5", std::nullopt},
        {"+202-05", std::nullopt},        {"2024-ab", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_month(c.text);
        if (c.month) {
            ASSERT_TRUE(parsed.has_value());
            EXPECT_EQ(*parsed, *c.month);
        } else {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error().message, fmt::format("'{}' is not a YYYY-MM month", c.text));
        }
    }
}

TEST_F(ReadTools, ListLedgersAndAccountsWithTheirKeys) {
    // P is still being set up and must stay out of the list. The account call below names no
    // ledger and still gets the accounts of L, although two ledgers are stored.
    qm::testing::seed_ledger(db, "P", "Pending");
    sql("UPDATE ledgers SET setup_status = 'ynab_import_pending' WHERE id = 'P'");
    EXPECT_EQ(ok(run_list_ledgers, "{}"),
              json::parse(R"([{"currency":"USD","id":"L","minor_unit":2,"name":"Home"}])"));

    // Expected figures for A: all four rows give 1000 + 500 + 30 - 7 = 1523, the three cleared
    // ones 1530 and the two reconciled ones 1500. r1 and r2 share one reconciled_at, so both
    // belong to the last reconciliation. r2 is its latest transaction because 2024-05-20 comes
    // after the default date of r1.
    add({.id = "r1",
         .amount_minor = 1000,
         .cleared_at = "2024-05-11T00:00:00.000Z",
         .reconciled_at = "2024-05-12T00:00:00.000Z"});
    add({.id = "r2",
         .amount_minor = 500,
         .date = "2024-05-20",
         .cleared_at = "2024-05-21T00:00:00.000Z",
         .reconciled_at = "2024-05-12T00:00:00.000Z"});
    add({.id = "c1", .amount_minor = 30, .cleared_at = "2024-05-22T00:00:00.000Z"});
    add({.id = "u1", .amount_minor = -7});

    json accounts = ok(run_list_accounts, "{}");
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0],
              json::parse(R"({"balance_minor":1523,"cleared_balance_minor":1530,"closed":false,
                  "id":"A","name":"Checking","type":"cash",
                  "last_reconciliation":{"latest_transaction_date":"2024-05-20",
                      "latest_transaction_id":"r2","reconciled_at":"2024-05-12T00:00:00.000Z",
                      "reconciled_balance_minor":1500}})"));
    // B has never been reconciled, and then last_reconciliation is left out rather than sent as
    // null.
    EXPECT_EQ(keys(accounts[1]), (std::set<std::string>{"balance_minor", "cleared_balance_minor",
                                                        "closed", "id", "name", "type"}));
    // Closed accounts are listed only on request, so Z makes the third entry here and was absent
    // above.
    json all = ok(run_list_accounts, R"({"include_closed":true,"ledger_id":"L"})");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2]["closed"], true);
    EXPECT_EQ(all[2]["type"], "credit");
}

TEST_F(ReadTools, ListCategoriesShowsWhatMayBeAssigned) {
    // The only category of G3 is hidden, so the visible group has nothing to offer and must vanish
    // from the reply. The hidden group HG vanishes with HC, although HC has no hidden flag of its
    // own.
    qm::testing::seed_group(db, "L", "G3", "All hidden", 3);
    qm::testing::seed_category(db, "L", "G3", "X", "Gone", 1);
    sql("UPDATE categories SET is_hidden = 1 WHERE id = 'X'");
    EXPECT_EQ(ok(run_list_categories, "{}"), json::parse(R"([
        {"categories":[{"id":"L-inflow","name":"Available to Budget","system_key":"inflow"}],
         "group_id":"L-sys","group_name":"Account Activity"},
        {"categories":[{"id":"C","name":"Groceries"}],"group_id":"G","group_name":"Bills"}])"));
}

TEST_F(ReadTools, ListPayeesClampsItsLimitAndMatchesLiterally) {
    // p2 is the newer row for "50% off" but has no category, so last_category_id still comes from
    // p1. The starting balance and the transfer are not payees and must not be listed. Equal
    // counts are ordered by character code, which puts "AXB" before "a_b" and "a_b" before "axb".
    add({.id = "p1", .payee = "50% off", .date = "2024-01-01", .category_id = "C"});
    add({.id = "p2", .payee = "50% off", .date = "2024-02-01"});
    add({.id = "p3", .payee = "500 off"});
    add({.id = "p4", .payee = "a_b"});
    add({.id = "p5", .payee = "axb"});
    add({.id = "p6", .payee = "AXB"});
    add({.id = "s1", .payee = "Starting Balance"});
    add({.id = "t1", .payee = "Transfer", .transfer_pair_id = "t2", .transfer_account_id = "B"});
    EXPECT_EQ(ok(run_list_payees, "{}"), json::parse(R"([
        {"count":2,"last_category_id":"C","name":"50% off"},
        {"count":1,"last_category_id":null,"name":"500 off"},
        {"count":1,"last_category_id":null,"name":"AXB"},
        {"count":1,"last_category_id":null,"name":"a_b"},
        {"count":1,"last_category_id":null,"name":"axb"}])"));
    struct Case {
        const char* arguments;
        std::vector<std::string> names;
    };
    // A percent sign or underscore in the query stands for itself; as a wildcard, "%" would match
    // all five names and "_" too. Matching ignores case, yet "AXB" and "axb" remain separate
    // payees. A blank or null query does not filter, and a limit below 1 becomes 1.
    const Case cases[] = {
        {R"({"query":"%"})", {"50% off"}},
        {R"({"query":"_"})", {"a_b"}},
        {R"({"query":"AX"})", {"AXB", "axb"}},
        {R"({"query":"   "})", {"50% off", "500 off", "AXB", "a_b", "axb"}},
        {R"({"query":null,"limit":null})", {"50% off", "500 off", "AXB", "a_b", "axb"}},
        {R"({"limit":0})", {"50% off"}},
        {R"({"limit":-5})", {"50% off"}},
        {R"({"limit":2})", {"50% off", "500 off"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::vector<std::string> names;
        for (const auto& payee : ok(run_list_payees, c.arguments)) names.push_back(payee["name"]);
        EXPECT_EQ(names, c.names);
    }
    // With the five names above this makes 210 payees, enough to reach both the default limit of
    // 50 and the ceiling of 200.
    for (int i = 0; i < 205; ++i)
        add({.id = fmt::format("m{}", i), .payee = fmt::format("P{:03}", i)});
    EXPECT_EQ(ok(run_list_payees, "{}").size(), 50u);
    EXPECT_EQ(ok(run_list_payees, R"({"limit":1000})").size(), 200u);
}

TEST_F(ReadTools, ListTransactionsFiltersLimitsAndTruncates) {
    add({.id = "t1",
         .payee = "Corner Shop",
         .amount_minor = -1250,
         .date = "2024-05-01",
         .category_id = "C",
         .memo = "WEEKLY",
         .cleared_at = "2024-05-02T00:00:00.000Z"});
    add({.id = "t2", .payee = "100% Juice", .amount_minor = -300, .date = "2024-05-02"});
    // t3 and t4 are the two sides of one transfer. Neither has a category, which matters for the
    // category_id null case below.
    add({.id = "t3",
         .account_id = "B",
         .payee = "Transfer : Checking",
         .amount_minor = 500,
         .date = "2024-05-03",
         .transfer_pair_id = "t4",
         .transfer_account_id = "A"});
    add({.id = "t4",
         .payee = "Transfer : Savings",
         .amount_minor = -500,
         .date = "2024-05-03",
         .transfer_pair_id = "t3",
         .transfer_account_id = "B"});
    // Returns just the ids in reply order, so the cases check the sorting by date along with the
    // filter.
    auto ids = [&](const std::string& arguments) {
        std::vector<std::string> out;
        json result = ok(run_list_transactions, arguments);
        for (const auto& row : result["transactions"]) out.push_back(row["id"]);
        return out;
    };
    json all = ok(run_list_transactions, "{}");
    EXPECT_EQ(all["truncated"], false);
    EXPECT_EQ(all["transactions"][0],
              json::parse(R"({"account_id":"A","account_name":"Checking","amount_minor":-1250,
                  "category_id":"C","cleared":true,"date":"2024-05-01","id":"t1",
                  "import_id":null,"memo":"WEEKLY","payee":"Corner Shop","reconciled":false,
                  "transfer_account_id":null})"));
    struct Case {
        const char* arguments;
        std::vector<std::string> ids;
    };
    // Null means different things by field: a null amount_minor is the same as leaving it out, but
    // a null category_id asks for uncategorised rows and finds t2 without the transfer sides t3
    // and t4. A reversed range of dates or amounts and an unknown account give an empty list, not
    // an error. "e" in memo finds t1 alone because the other rows have no memo.
    const Case cases[] = {
        {R"({"amount_minor":-1250})", {"t1"}},
        {R"({"amount_minor":null,"min_amount_minor":0})", {"t3"}},
        {R"({"min_amount_minor":0,"max_amount_minor":-1})", {}},
        {R"({"from":"2024-05-03","to":"2024-05-02"})", {}},
        {R"({"from":"2024-05-02","to":"2024-05-02"})", {"t2"}},
        {R"({"category_id":null})", {"t2"}},
        {R"({"category_id":"C"})", {"t1"}},
        {R"({"payee":"%"})", {"t2"}},
        {R"({"payee":"   "})", {"t1", "t2", "t3", "t4"}},
        {R"({"memo":"weekly"})", {"t1"}},
        {R"({"memo":"e"})", {"t1"}},
        {R"({"cleared":false,"reconciled":true})", {}},
        {R"({"cleared":true})", {"t1"}},
        {R"({"account_id":"B"})", {"t3"}},
        {R"({"account_id":"nobody"})", {}},
        {R"({"limit":0})", {"t1"}},
        {R"({"limit":-3})", {"t1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(ids(c.arguments), c.ids);
    }
    EXPECT_EQ(error(run_list_transactions, R"({"amount_minor":-1,"min_amount_minor":0})"),
              invalid("pass either amount_minor or min_amount_minor/max_amount_minor, not both"));
    // Both arguments are wrong here. The ledger is looked up first, so the bad date is not the
    // error reported.
    EXPECT_EQ(error(run_list_transactions, R"({"ledger_id":"nope","from":"2024-02-30"})")["code"],
              "not_found");
    EXPECT_EQ(error(run_list_transactions, R"({"from":"2024-02-30"})"),
              invalid("'2024-02-30' is not a YYYY-MM-DD date"));

    // Exactly four rows match, so a limit of 4 leaves nothing out and truncated stays false; a
    // limit of 3 drops one.
    EXPECT_EQ(ok(run_list_transactions, R"({"limit":4})")["truncated"], false);
    EXPECT_EQ(ok(run_list_transactions, R"({"limit":3})")["truncated"], true);
    // Now 1005 rows match, more than the default page of 200 and more than the ceiling of 1000
    // that a larger limit is cut down to.
    for (int i = 0; i < 1001; ++i) add({.id = fmt::format("n{:04}", i), .date = "2024-06-01"});
    json page = ok(run_list_transactions, "{}");
    EXPECT_EQ(page["transactions"].size(), 200u);
    EXPECT_EQ(page["truncated"], true);
    EXPECT_EQ(ok(run_list_transactions, R"({"limit":5000})")["transactions"].size(), 1000u);
}

TEST_F(ReadTools, GetBudgetMonthShowsVisibleCategoriesAndSummarisesHiddenOnes) {
    // The hidden category H counts in two places. Group G totals -400 - 50 = -450 although it
    // lists only C, and hidden_categories totals -50 - 20 = -70 over H and HC. The month is -400 -
    // 50 - 20 = -470, so adding the groups to the hidden summary would count H twice.
    add({.id = "g1", .amount_minor = -400, .date = "2024-05-03", .category_id = "C"});
    add({.id = "h1", .amount_minor = -50, .date = "2024-05-04", .category_id = "H"});
    add({.id = "o1", .amount_minor = -20, .date = "2024-05-05", .category_id = "HC"});
    json month = ok(run_get_budget_month, R"({"month":"2024-05"})");
    EXPECT_EQ(keys(month),
              (std::set<std::string>{"activity_minor", "assigned_minor",
                                     "available_to_budget_minor", "groups", "hidden_categories",
                                     "income_minor", "month", "not_budgeted_last_month_minor",
                                     "overspent_last_month_minor", "overspent_minor"}));
    EXPECT_EQ(month["month"], "2024-05");
    EXPECT_EQ(month["groups"], json::parse(R"([{"activity_minor":-450,"assigned_minor":0,
        "available_minor":-450,"group_id":"G","group_name":"Bills",
        "categories":[{"activity_minor":-400,"assigned_minor":0,"available_minor":-400,
                       "id":"C","name":"Groceries"}]}])"));
    EXPECT_EQ(month["hidden_categories"], json::parse(R"({"activity_minor":-70,
        "assigned_minor":0,"available_minor":-70,"count":2})"));
    EXPECT_EQ(month["activity_minor"], -470);
    // The month comes back as it was sent, not rewritten as 2024-05.
    EXPECT_EQ(ok(run_get_budget_month, R"({"month":"2024-+5"})")["month"], "2024-+5");
    for (const char* bad : {"2024-13", "1999-12", "2024-5", "24-05"}) {
        EXPECT_EQ(error(run_get_budget_month, fmt::format(R"({{"month":"{}"}})", bad)),
                  invalid(fmt::format("'{}' is not a YYYY-MM month", bad)));
    }
}

TEST_F(ReadTools, SpendingSummarySpansAtMost36Months) {
    add({.id = "s1",
         .payee = "Grocer",
         .amount_minor = -400,
         .date = "2024-05-03",
         .category_id = "C"});
    add({.id = "i1",
         .payee = "Work",
         .amount_minor = 9000,
         .date = "2024-05-01",
         .category_id = "L-inflow"});
    json summary = ok(run_get_spending_summary, R"({"from":"2024-04","to":"2024-05"})");
    EXPECT_EQ(summary["months"], json::parse(R"(["2024-04","2024-05"])"));
    // A month without activity has no entry in the map, so April appears in months but not here.
    // The 9000 of income is kept apart from activity.
    EXPECT_EQ(summary["activity_by_month"], json::parse(R"({"2024-05":-400})"));
    EXPECT_EQ(summary["income_by_month"], json::parse(R"({"2024-05":9000})"));
    EXPECT_EQ(summary["rows"][0]["category_id"], "C");
    json by_payee =
        ok(run_get_spending_summary, R"({"from":"2024-05","to":"2024-05","group_by":"payee"})");
    EXPECT_EQ(by_payee["rows"][0], json::parse(R"({"by_month":{"2024-05":-400},"group_id":null,
        "group_name":null,"payee":"Grocer","total_minor":-400})"));

    // Both ends count: 2022-01 to 2024-12 is 3 x 12 = 36 months and passes, and one month more is
    // refused.
    EXPECT_EQ(ok(run_get_spending_summary, R"({"from":"2022-01","to":"2024-12"})")["months"].size(),
              36u);
    EXPECT_EQ(error(run_get_spending_summary, R"({"from":"2022-01","to":"2025-01"})"),
              invalid("at most 36 months per request"));
    EXPECT_EQ(error(run_get_spending_summary, R"({"from":"2024-05","to":"2024-04"})"),
              invalid("to must be the same month as from or later"));
    // group_by is checked before the months, so the bad month 2024-13 goes unreported here. Its
    // values are case-sensitive.
    EXPECT_EQ(error(run_get_spending_summary,
                    R"({"from":"2024-13","to":"2024-04","group_by":"Category"})"),
              invalid("group_by 'Category' must be category, group or payee"));
    EXPECT_EQ(error(run_get_spending_summary, R"({"from":"2024-13","to":"2024-04"})"),
              invalid("'2024-13' is not a YYYY-MM month"));
}

TEST_F(ReadTools, ListScheduledChecksItsDatesAndSpan) {
    // The span is the difference between the dates. 2024 is a leap year, so 2025-01-01 is 366 days
    // after the start and 2025-02-05 is 366 + 35 = 401, one too many. Unlike the transaction list,
    // this tool refuses a reversed range.
    EXPECT_EQ(error(run_list_scheduled, R"({"from":"2024-01-01","to":"2025-02-05"})"),
              invalid("from..to may span at most 400 days"));
    EXPECT_EQ(error(run_list_scheduled, R"({"from":"2024-01-02","to":"2024-01-01"})"),
              invalid("to must be on or after from"));
    EXPECT_EQ(error(run_list_scheduled, R"({"from":"2024-01-01","to":"2024-1-2"})"),
              invalid("'2024-1-2' is not a YYYY-MM-DD date"));
    // 400 days and one day pass the checks; an empty ledger has nothing scheduled.
    for (const char* to : {"2025-02-04", "2024-01-01"}) {
        EXPECT_EQ(ok(run_list_scheduled, fmt::format(R"({{"from":"2024-01-01","to":"{}"}})", to)),
                  json::array());
    }
}

}  // namespace
}  // namespace qm::mcp::tools::read
