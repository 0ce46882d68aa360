// The month sums hold after every writer beside the page's row and budget commands: bank-file,
// statement and YNAB imports, the revert of an import, recurring rules and their due runs, loan
// interest, budget assignment and the sample ledger. After each, the month summaries read from
// the stored sums must equal the summaries summed from the rows themselves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "db/repositories/transactions.h"
#include "domain/budgets/assignment.h"
#include "domain/budgets/budgets.h"
#include "domain/budgets/monthly_summary.h"
#include "domain/imports/revert.h"
#include "domain/imports/statement.h"
#include "json/writer.h"
#include "support/budget_rule.h"
#include "support/command_test.h"
#include "support/test_db.h"
#include "types/timestamps.h"

namespace qm::domain::budgets::monthly_summary {
namespace {

using nlohmann::json;
using namespace std::chrono;

// A chain of writes goes through one test database, some as JSON commands and some as direct
// domain calls, and a common set of checks follows each kind of write. The checks compute their
// expected values from the rows and set them against what is stored, so a writer that leaves a
// stored value behind shows up at its own step. The steps are not independent: later ones use the
// ids, rows and recurring rules of earlier ones, and the test's notion of today moves between
// them. The imports from files pass through a temporary folder owned by the fixture.
class MonthSumsAfterEveryWriter : public qm::testing::CommandTest {
  protected:
    // Taking the arguments as json lets callers write nested braces, which become the text that
    // the fixture's ok expects.
    json must(const std::string& name, const json& args) { return ok(name, args.dump()); }

    // Gives an empty string when the reply is not an object or has no "id". The type test comes
    // first because value() throws on anything but an object.
    std::string id_of(const std::string& name, const json& args) {
        json value = must(name, args);
        return value.is_object() ? value.value("id", "") : "";
    }

    // Turns success and failure alike into text, so one string comparison covers both. Two errors
    // with the same text therefore count as equal.
    static std::string outcome(const Result<MonthSummary>& summary) {
        if (!summary) return summary.error().display();
        return qm::json::to_json_text(*summary);
    }

    // Every month of 2023 to 2025 of the ledger, stored sums against the rows.
    void expect_sums_hold(const std::string& ledger, const char* after) {
        // Puts the name of the finished step on every failure below, since the same comparison
        // runs after many steps.
        SCOPED_TRACE(after);
        int differences = 0;
        // The bank and statement rows end in 2024, so 2025 shows whether the sums carry on past
        // them.
        for (int32_t year = 2023; year <= 2025; ++year) {
            for (int32_t month = 1; month <= 12; ++month) {
                const std::string stored = outcome(get_month_summary(db(), ledger, year, month));
                const std::string defined =
                    outcome(get_month_summary_from_rows(db(), ledger, year, month));
                // The count goes up only for a month that differs, and the texts are printed for
                // the first three alone. With five differing months there are three printed pairs,
                // and the final expectation still reports 5.
                if (stored != defined && ++differences <= 3) {
                    ADD_FAILURE() << year << "-" << month << "\nstored:  " << stored
                                  << "\ndefined: " << defined;
                }
            }
        }
        EXPECT_EQ(differences, 0);
    }

    // After an import also every stored running balance of the ledger (the running sum of its
    // account's rows in date, created_at, id order), every budget row (its month's activity and
    // available by the carry-over rule), and the budget adds up in every month of 2023 to 2025.
    void expect_stored_values_hold(const std::string& ledger, const char* after) {
        expect_sums_hold(ledger, after);
        // The trace set inside expect_sums_hold ended when it returned, so the checks from here on
        // need their own.
        SCOPED_TRACE(after);
        // Ordering by id as the last key leaves no two rows tied. Tied rows would share one window
        // sum, whereas here amounts of -4200 and then -700 must give -4200 and -4900. The query
        // counts the rows whose stored balance differs from that.
        EXPECT_EQ(
            qm::testing::query_int(db(),
                                   "SELECT count(*) FROM (SELECT running_balance_minor, "
                                   "sum(amount_minor) OVER (PARTITION BY account_id ORDER BY date, "
                                   "created_at, id) AS sum FROM transactions WHERE ledger_id = '" +
                                       ledger + "') WHERE running_balance_minor <> sum"),
            0);
        const qm::testing::BudgetRule rule(db(), ledger);
        // Both rule calls give the number of mismatches, so zero means that everything they looked
        // at agrees.
        EXPECT_EQ(rule.budget_rows_off_rule(db()), 0);
        std::vector<qm::testing::BudgetRule::Month> months;
        for (int64_t year = 2023; year <= 2025; ++year) {
            for (int64_t month = 1; month <= 12; ++month) months.push_back({year, month});
        }
        EXPECT_EQ(rule.months_not_adding_up(db(), months), 0);
    }

    // The stream is a temporary that is closed at the end of its statement, so the whole text is
    // on disk before a command gets the path. Binary mode keeps the line ends as written on every
    // platform.
    std::string write_file(const std::string& name, const std::string& text) {
        const auto path = temp_.path() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    // Must stay declared above dir_, whose initializer asks it for its path. Members are built in
    // declaration order and destroyed in reverse, so the folder also outlives dir_.
    qm::testing::TempDir temp_;
    qm::testing::ScopedEnv mode_{"QUILLMARSH_SERVICE_MODE", "codex-test"};
    // The data directory is a subfolder, which keeps it apart from the bank files that write_file
    // puts directly in the temporary folder.
    qm::testing::ScopedEnv dir_{"QUILLMARSH_TEST_DATA_DIR", (temp_.path() / "data").string()};
    // A fixed day makes the recurring rules' due dates independent of the real clock. The test
    // moves it forward and back again.
    types::timestamps::ScopedToday today_{2024y / June / 15d};
};

TEST_F(MonthSumsAfterEveryWriter, SummariesEqualTheirRowsAfterEachKindOfWrite) {
    const std::string ledger =
        id_of("ledger_create",
              {{"input", {{"name", "Home"}, {"currency", "USD"}}}, {"setupMethod", "template"}});
    // With an empty id the later checks would look at a ledger without rows and could agree on
    // nothing, so the test stops here.
    ASSERT_FALSE(ledger.empty());
    const std::string group =
        id_of("category_group_create", {{"ledgerId", ledger}, {"name", "Living"}});
    const std::string food =
        id_of("category_create", {{"ledgerId", ledger}, {"groupId", group}, {"name", "Food"}});
    const std::string fuel =
        id_of("category_create", {{"ledgerId", ledger}, {"groupId", group}, {"name", "Fuel"}});
    // The keys in extra are merged into the common ones and win over equal names. An account
    // without extras passes an empty object, because update() throws when given null.
    auto account = [&](const std::string& name, const std::string& type, json extra) {
        json input = {{"name", name}, {"account_type", type}};
        input.update(extra);
        return id_of("account_create", {{"ledgerId", ledger}, {"input", input}});
    };
    const std::string cash = account("Checking", "cash", {{"opening_balance_minor", 500000}});
    const std::string card = account("Visa", "credit", json::object());
    // Needs the Fuel category to exist already: payments to this loan count against it. The
    // opening balance is negative because the account holds a debt.
    const std::string car = account(
        "Car", "loan", {{"transfer_category_id", fuel}, {"opening_balance_minor", -900000}});
    ASSERT_FALSE(car.empty());
    // Food has spending in January and March but none in February, while the budget set below is
    // for February alone. The sums thus have to carry over months where either the budget or the
    // activity is missing.
    for (const auto& [date, amount] : std::vector<std::pair<const char*, int64_t>>{
             {"2024-01-20", -4200}, {"2024-03-02", -700}}) {
        must("transaction_create_regular", {{"ledgerId", ledger},
                                            {"input",
                                             {{"account_id", cash},
                                              {"category_id", food},
                                              {"payee", "Market"},
                                              {"amount_minor", amount},
                                              {"date", date}}}});
    }
    must("budget_update_amount", {{"ledgerId", ledger},
                                  {"categoryId", food},
                                  {"year", 2024},
                                  {"month", 2},
                                  {"budgetedMinor", 10000}});
    expect_stored_values_hold(ledger, "the rows made through the page");

    // The rows are out of date order, and the "Old" one falls in January 2023, before the spending
    // entered above. Inserting it changes the running balances and the carried sums of everything
    // later in the account. 03/30 can only be read month first, in line with MDY.
    must("import_csv_execute",
         {{"ledgerId", ledger},
          {"accountId", cash},
          {"filePath", write_file("bank.csv",
                                  "Date,Payee,Amount,Memo\n02/09/2024,Bakery,-4.50,bread\n"
                                  "03/30/2024,Salary,2500.00,\n01/05/2023,Old,-1.00,\n")},
          {"dateFormat", "MDY"}});
    expect_stored_values_hold(ledger, "a bank file import");

    domain::imports::statement::StatementImportInput statement{.account_id = cash,
                                                               .acknowledge_warnings = true};
    // Three kinds of row: one filed under a category, a payment to the credit card, which stays
    // among the budget's own accounts, and a payment to the loan, which counts against Fuel.
    statement.rows = {
        {.date = "2024-03-11", .payee = "Grocer", .amount_minor = -3100, .category_id = food},
        {.date = "2024-04-02",
         .payee = "Card payment",
         .amount_minor = -15000,
         .transfer_account_id = card},
        {.date = "2024-04-03",
         .payee = "Car payment",
         .amount_minor = -20000,
         .transfer_account_id = car}};
    auto imported = domain::imports::statement::import_statement(db(), ledger, statement);
    ASSERT_TRUE(imported.has_value()) << imported.error().app.message;
    // The revert below dereferences this optional, which would be undefined behavior if it were
    // empty.
    ASSERT_TRUE(imported->import_id.has_value());
    expect_stored_values_hold(ledger, "a statement import");

    // Taking rows out must lower the sums again, from March and April 2024 onward, and on both
    // accounts of each transfer.
    auto reverted = domain::imports::revert::revert(db(), ledger, *imported->import_id, false);
    ASSERT_TRUE(reverted.has_value());
    expect_stored_values_hold(ledger, "the revert of that import");

    // The start on the 31st leads the rule through months that lack that day. The amount of -1999
    // is used again in the large bank file below so that its rows can attach to this rule's rows;
    // change the two together.
    must("recurring_transaction_create", {{"ledgerId", ledger},
                                          {"input",
                                           {{"rule_kind", "regular"},
                                            {"source_account_id", cash},
                                            {"category_id", food},
                                            {"payee", "Box"},
                                            {"amount_minor", -1999},
                                            {"start_date", "2024-01-31"},
                                            {"interval_count", 1},
                                            {"interval_unit", "month"}}}});
    // Paying the loan counts against its payment category.
    must("recurring_transaction_create", {{"ledgerId", ledger},
                                          {"input",
                                           {{"rule_kind", "transfer"},
                                            {"source_account_id", cash},
                                            {"destination_account_id", car},
                                            {"payee", "Car"},
                                            {"amount_minor", 30000},
                                            {"start_date", "2024-02-01"},
                                            {"interval_count", 1},
                                            {"interval_unit", "month"}}}});
    expect_stored_values_hold(ledger, "recurring rules caught up on creation");
    // Creation entered occurrences only up to June 15, so without this move the run would find
    // nothing new. For the loan rule, which falls on the first of the month, it leaves July to
    // December: six payments.
    types::timestamps::set_today_for_tests(2024y / December / 20d);
    must("recurring_transaction_materialize_due", {{"ledgerId", ledger}});
    expect_stored_values_hold(ledger, "a run of the rules' due occurrences");

    // A bank file larger than the import's batches, whose rows also attach to the generated
    // rows of the rule that files them under the category.
    {
        // The constant seed repeats the same generator sequence on every run. pick(n) gives 0 to n
        // - 1, so n must be at least 1.
        std::mt19937_64 rng(7);
        auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
        std::string file = "Date,Payee,Amount\n";
        for (int i = 0; i < 1500; ++i) {
            // Every fortieth row, 38 of the 1500, carries the recurring rule's amount; the others
            // lie between -1 and -90000.
            const int cents = i % 40 == 0 ? -1999 : -1 - pick(90000);
            // The sign is written apart from the digits because whole units alone would lose it:
            // -50 cents divides to 0 and has to come out as -0.50. Days stop at 28 so that each
            // date exists in February too.
            file += fmt::format("{:02}/{:02}/2024,Shop {},{}{}.{:02}\n", 1 + pick(12), 1 + pick(28),
                                i % 7, cents < 0 ? "-" : "", std::abs(cents) / 100,
                                std::abs(cents) % 100);
        }
        must("import_csv_execute", {{"ledgerId", ledger},
                                    {"accountId", cash},
                                    {"filePath", write_file("large.csv", file)},
                                    {"dateFormat", "MDY"}});
        // Shows that some imported rows did attach to generated ones. Without a match the check
        // after it would pass without having tried that path.
        EXPECT_GT(qm::testing::query_int(db(),
                                         "SELECT count(*) FROM transactions WHERE "
                                         "recurring_occurrence_id IS NOT NULL AND import_id IS "
                                         "NOT NULL AND category_id IS NOT NULL"),
                  0);
        expect_stored_values_hold(ledger, "a bank file that attaches to generated rows");
    }

    must("loan_interest_configure", {{"ledgerId", ledger},
                                     {"input",
                                      {{"account_id", car},
                                       {"accrual_start_date", "2024-01-01"},
                                       {"payee", "Lender"},
                                       {"initial_rate_micropct", 6500000}}}});
    // Runs after the configuration, which gives the loan its rate and start. Accrual begins in
    // January 2024, so the run covers months whose sums earlier steps have already stored.
    must("loan_interest_materialize_due", {{"ledgerId", ledger}, {"asOf", "2024-12-20"}});
    expect_stored_values_hold(ledger, "loan interest postings");

    // May lies in the middle of the stored months, so the new amounts must also reach what the
    // later months carry.
    auto assigned =
        budgets::assign_budgets(db(), ledger, 2024, 5, {{food, 25000}, {fuel, 40000}}, false);
    ASSERT_TRUE(assigned.has_value());
    expect_stored_values_hold(ledger, "budget amounts set by the assistant");

    // The import gets a ledger of its own, which keeps the rows of the earlier steps out of its
    // check.
    const std::string moving =
        id_of("ledger_create", {{"input", {{"name", "Moving"}}}, {"setupMethod", "ynab"}});
    // The json library reads a brace list as an object only when each element is a pair starting
    // with a string. The five-part budget entries therefore stay arrays, while "categories"
    // becomes an object keyed by group. Rent's budget equals its spending, and Power's 5000 falls
    // 1400 short of its 6400.
    must("import_ynab_execute",
         {{"input",
           {{"ledger_id", moving},
            {"category_groups", {"Bills"}},
            {"categories", {{"Bills", {"Rent", "Power"}}}},
            {"accounts", {{{"name", "Cash"}, {"detected_type", "cash"}}}},
            {"transactions",
             {{{"row_number", 2},
               {"account", "Cash"},
               {"date", "2024-03-01"},
               {"payee", "Landlord"},
               {"category_group", "Bills"},
               {"category", "Rent"},
               {"amount_minor", -90000},
               {"is_transfer", false},
               {"is_starting_balance", false},
               {"is_inflow", false}},
              {{"row_number", 3},
               {"account", "Cash"},
               {"date", "2024-04-12"},
               {"payee", "Power Co"},
               {"category_group", "Bills"},
               {"category", "Power"},
               {"amount_minor", -6400},
               {"is_transfer", false},
               {"is_starting_balance", false},
               {"is_inflow", false}}}},
            {"starting_balances", json::array()},
            {"transfer_pairs", json::array()},
            {"unmatched_transfers", json::array()},
            {"budgets", {{"Bills", "Rent", 2024, 3, 90000}, {"Bills", "Power", 2024, 4, 5000}}}}}});
    expect_stored_values_hold(moving, "a YNAB import");

    // A larger export: rows and budget entries beyond one statement's batch, transfer pairs,
    // and entries repeated for the same month (the later amount stays).
    {
        const std::string large =
            id_of("ledger_create", {{"input", {{"name", "Large"}}}, {"setupMethod", "ynab"}});
        // A null category leaves out both the group and the category key. The callers' row numbers
        // never meet: plain rows take 2 to 401, and the two sides of the transfers start at 1000
        // and 2000.
        auto register_row = [](int number, const char* account_name, std::string date,
                               int64_t amount, json category) {
            json row = {{"row_number", number},         {"account", account_name},
                        {"date", std::move(date)},      {"payee", "Shop"},
                        {"amount_minor", amount},       {"is_transfer", false},
                        {"is_starting_balance", false}, {"is_inflow", false}};
            if (!category.is_null()) {
                row["category_group"] = "Bills";
                row["category"] = category;
            }
            return row;
        };
        json rows = json::array();
        json pairs = json::array();
        json budgets = json::array();
        for (int i = 0; i < 400; ++i) {
            // Row 13 is dated 2024-02-14. As 3 divides 12, each calendar month always meets the
            // same year, so only 12 of the 36 months get rows and the other 24 rest on budgets and
            // carry-over.
            const std::string date =
                fmt::format("{}-{:02}-{:02}", 2023 + i % 3, 1 + i % 12, 1 + i % 28);
            // Every third row is on the card and every fifth has no category; the rest go to Rent
            // when i is odd and to Power when it is even. Row 7 is thus a Cash row for Rent of
            // -107.
            rows.push_back(register_row(i + 2, i % 3 ? "Cash" : "Card", date, -100 - i,
                                        i % 5 ? json(i % 2 ? "Rent" : "Power") : json()));
            // Gives 100 pairs. The two rows are objects and not key-value pairs, so the braces
            // make an array with the outgoing side first. Its amounts cancel out.
            if (i % 4 == 0) {
                pairs.push_back({register_row(1000 + i, "Cash", date, -500, nullptr),
                                 register_row(2000 + i, "Card", date, 500, nullptr)});
            }
        }
        for (int year = 2023; year <= 2025; ++year) {
            for (int month = 1; month <= 12; ++month) {
                for (const char* category : {"Rent", "Power"}) {
                    budgets.push_back({"Bills", category, year, month, 1000 + month});
                    // The repeat must be pushed after the first entry, since the later one stays.
                    // The first amounts run from 1001 to 1012 and cannot be mistaken for 7000.
                    if (month % 3 == 0) budgets.push_back({"Bills", category, year, month, 7000});
                }
            }
        }
        must("import_ynab_execute", {{"input",
                                      {{"ledger_id", large},
                                       {"category_groups", {"Bills"}},
                                       {"categories", {{"Bills", {"Rent", "Power"}}}},
                                       {"accounts",
                                        {{{"name", "Cash"}, {"detected_type", "cash"}},
                                         {{"name", "Card"}, {"detected_type", "credit"}}}},
                                       {"transactions", rows},
                                       {"starting_balances", json::array()},
                                       {"transfer_pairs", pairs},
                                       {"unmatched_transfers", json::array()},
                                       {"budgets", budgets}}}});
        // Four months in each of three years for two categories make 24. Had the repeats been
        // added up, March would hold 8003 and not be counted.
        EXPECT_EQ(qm::testing::query_int(db(), "SELECT count(*) FROM budgets WHERE ledger_id = '" +
                                                   large + "' AND budgeted_minor = 7000"),
                  24);
        expect_stored_values_hold(large, "a larger YNAB import");
    }

    // Returns to the June day the fixture began with, so the sample ledger is not made under the
    // December day of the due runs.
    types::timestamps::set_today_for_tests(2024y / June / 15d);
    const std::string sample = id_of("ledger_create_sample", {{"input", {{"name", "Demo"}}}});
    ASSERT_FALSE(sample.empty());
    expect_stored_values_hold(sample, "the sample ledger");
    // Its categories run over now and then, so the check above counted overspending taken from
    // Available to Budget.
    int64_t overspent = 0;
    for (int32_t month = 1; month <= 12; ++month) {
        auto summary = get_month_summary(db(), sample, 2024, month);
        // Unlike the text comparison, where equal errors match, this requires each 2024 summary to
        // succeed before its figure is read.
        ASSERT_TRUE(summary.has_value());
        overspent += summary->overspent_last_month_minor;
    }
    EXPECT_GT(overspent, 0);

    // The summaries were read from the sums, none of which left 64 bits.
    EXPECT_GT(qm::testing::query_int(db(), "SELECT COUNT(*) FROM category_month_sums"), 50);
    // A NULL marks a sum that did not fit into 64 bits, and summaries resting on a fallback would
    // say nothing about the stored sums. The count covers all the ledgers made above.
    EXPECT_EQ(qm::testing::query_int(db(),
                                     "SELECT COUNT(*) FROM category_month_sums WHERE "
                                     "activity_minor IS NULL OR activity_through_minor IS "
                                     "NULL OR budgeted_through_minor IS NULL"),
              0);
}

}  // namespace
}  // namespace qm::domain::budgets::monthly_summary
