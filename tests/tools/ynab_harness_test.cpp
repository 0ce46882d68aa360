// A whole YNAB import as the wizard drives it, through qm-harness: a pending ledger, the parse of
// a register export (byte-order mark, ";") and a plan export, the execute with the rows sorted
// and paired as the wizard does, and the stored result checked against a full recomputation.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/connection.h"
#include "domain/budgets/budgets.h"
#include "support/harness_steps.h"
#include "support/test_db.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using Step = testing::HarnessStep;

using testing::request;
using testing::run_harness_steps;

// Nine data rows with CRLF line ends. Both transfers appear twice, once from each account, as a
// register export lists them. The loan opens with an outflow, which makes its balance negative,
// and the last row has a month 13 so that exactly one row fails to parse.
const char* const register_export =
    "\xEF\xBB\xBF\"Account\";\"Flag\";\"Date\";\"Payee\";\"Category Group/Category\";"
    "\"Category Group\";\"Category\";\"Memo\";\"Outflow\";\"Inflow\";\"Cleared\"\r\n"
    "\"Checking\";\"\";\"01/01/2024\";\"Starting Balance\";\"Inflow: Ready to Assign\";\"Inflow\";"
    "\"Ready to Assign\";\"\";\"$0.00\";\"$1,000.00\";\"Reconciled\"\r\n"
    "\"Checking\";\"\";\"01/05/2024\";\"Landlord\";\"Bills: Rent\";\"Bills\";\"Rent\";\"January\";"
    "\"$500.00\";\"$0.00\";\"Cleared\"\r\n"
    "\"Checking\";\"\";\"01/10/2024\";\"Transfer : Savings\";\"\";\"\";\"\";\"\";\"$200.00\";"
    "\"$0.00\";\"Cleared\"\r\n"
    "\"Savings\";\"\";\"01/10/2024\";\"Transfer : Checking\";\"\";\"\";\"\";\"\";\"$0.00\";"
    "\"$200.00\";\"Cleared\"\r\n"
    "\"Checking\";\"\";\"01/15/2024\";\"Transfer : Car Loan\";\"\";\"\";\"\";\"\";\"$150.00\";"
    "\"$0.00\";\"Cleared\"\r\n"
    "\"Car Loan\";\"\";\"01/15/2024\";\"Transfer : Checking\";\"\";\"\";\"\";\"\";\"$0.00\";"
    "\"$150.00\";\"Cleared\"\r\n"
    "\"Car Loan\";\"\";\"01/01/2024\";\"Starting Balance\";\"\";\"\";\"\";\"\";\"$9,000.00\";"
    "\"$0.00\";\"Cleared\"\r\n"
    "\"Checking\";\"\";\"02/01/2024\";\"Employer\";\"Inflow: Ready to Assign\";\"Inflow\";"
    "\"Ready to Assign\";\"\";\"$0.00\";\"$2,000.00\";\"Cleared\"\r\n"
    "\"Checking\";\"\";\"13/01/2024\";\"Bad\";\"\";\"\";\"\";\"\";\"$1.00\";\"\";\"Cleared\"\r\n";

// Separated by commas with plain line feeds, unlike the register, so the parse has to handle two
// dialects in one request. The Ready to Assign row is not a budget category and is expected to be
// skipped.
const char* const plan_export =
    "\"Month\",\"Category Group/Category\",\"Category Group\",\"Category\",\"Assigned\","
    "\"Activity\",\"Available\"\n"
    "\"Jan 2024\",\"Bills: Rent\",\"Bills\",\"Rent\",\"$500.00\",\"-$500.00\",\"$0.00\"\n"
    "\"Feb 2024\",\"Bills: Rent\",\"Bills\",\"Rent\",\"$500.00\",\"$0.00\",\"$500.00\"\n"
    "\"Jan 2024\",\"Inflow: Ready to Assign\",\"Inflow\",\"Inflow: Ready to Assign\",\"$0.00\","
    "\"\",\"\"\n"
    "\"Jan 2024\",\"Debt: Car Payment\",\"Debt\",\"Car Payment\",\"$150.00\",\"$0.00\","
    "\"$150.00\"\n";

// Writes one expected register row as text, with the keys in the order the reply must have. A json
// object would sort its keys and lose that order. Account, date and payee are inserted as they
// are, so they must not contain quotes or backslashes.
std::string row_json(int number, const char* account, const char* date, const char* payee,
                     const char* group, const char* category, const char* memo, int64_t amount,
                     bool transfer, bool starting, bool inflow, const char* to) {
    // A null pointer becomes the bare word null, and other text goes through the JSON library,
    // which adds the quotes and escapes.
    auto text = [](const char* value) {
        return value == nullptr ? std::string("null") : json(value).dump();
    };
    // Doubled braces print as single ones, and the flags print as true or false, which is already
    // valid JSON.
    return fmt::format(
        R"({{"row_number":{},"account":"{}","date":"{}","payee":"{}","category_group":{},)"
        R"("category":{},"memo":{},"amount_minor":{},"is_transfer":{},"is_starting_balance":{},)"
        R"("is_inflow":{},"transfer_to_account":{}}})",
        number, account, date, payee, text(group), text(category), text(memo), amount, transfer,
        starting, inflow, text(to));
}

TEST(YnabHarness, ARegisterAndPlanImportEndToEnd) {
    qm::testing::TempDir temp;
    const fs::path data = temp.path() / "data";
    const fs::path script = temp.path() / "script.jsonl";
    const fs::path register_path = temp.path() / "register.csv";
    const fs::path plan_path = temp.path() / "plan.csv";
    // Binary mode keeps the bytes and line ends exactly as written above. The temporary stream
    // closes with the statement, so the file is complete before the harness opens it.
    std::ofstream(register_path, std::ios::binary) << register_export;
    std::ofstream(plan_path, std::ios::binary) << plan_export;

    auto created = run_harness_steps(
        data, script,
        {request("ledger_create", {{"input", {{"name", "Moved"}}}, {"setupMethod", "ynab"}})});
    ASSERT_EQ(created.size(), 1u);
    ASSERT_EQ(created[0].reply["ok"], true) << created[0].reply;
    const std::string ledger = created[0].reply["value"]["id"];
    // The ledger must start out pending; the successful import below moves it to ready.
    EXPECT_EQ(created[0].reply["value"]["setup_status"], "ynab_import_pending");

    // Month-first dates decide two things here: 01/05/2024 reads as January 5, and 13/01/2024 is
    // rejected because there is no month 13.
    auto parsed =
        run_harness_steps(data, script,
                          {request("import_ynab_parse", {{"ledgerId", ledger},
                                                         {"registerCsvPath", register_path},
                                                         {"planCsvPath", plan_path},
                                                         {"dateFormat", "MDY"}})});
    ASSERT_EQ(parsed.size(), 1u);
    ASSERT_EQ(parsed[0].reply["ok"], true) << parsed[0].reply;
    // Parsing announces nothing; the event belongs to the execute step.
    EXPECT_TRUE(parsed[0].events.empty());
    // Row numbers count the header as row 1, so the first data row is 2 and the bad one is 10.
    // Amounts are inflow minus outflow in cents: a $500.00 outflow becomes -50000. Accounts are
    // sorted by name, although Checking comes first in the export. transfer_count is 4 because it
    // counts rows rather than pairs.
    const std::string expected_parse =
        R"({"register":{"accounts":["Car Loan","Checking","Savings"],"transactions":[)" +
        row_json(2, "Checking", "2024-01-01", "Starting Balance", "Inflow", "Ready to Assign",
                 nullptr, 100000, false, true, true, nullptr) +
        "," +
        row_json(3, "Checking", "2024-01-05", "Landlord", "Bills", "Rent", "January", -50000, false,
                 false, false, nullptr) +
        "," +
        row_json(4, "Checking", "2024-01-10", "Transfer : Savings", nullptr, nullptr, nullptr,
                 -20000, true, false, false, "Savings") +
        "," +
        row_json(5, "Savings", "2024-01-10", "Transfer : Checking", nullptr, nullptr, nullptr,
                 20000, true, false, false, "Checking") +
        "," +
        row_json(6, "Checking", "2024-01-15", "Transfer : Car Loan", nullptr, nullptr, nullptr,
                 -15000, true, false, false, "Car Loan") +
        "," +
        row_json(7, "Car Loan", "2024-01-15", "Transfer : Checking", nullptr, nullptr, nullptr,
                 15000, true, false, false, "Checking") +
        "," +
        row_json(8, "Car Loan", "2024-01-01", "Starting Balance", nullptr, nullptr, nullptr,
                 -900000, false, true, false, nullptr) +
        "," +
        row_json(9, "Checking", "2024-02-01", "Employer", "Inflow", "Ready to Assign", nullptr,
                 200000, false, false, true, nullptr) +
        R"(],"errors":["Row 10: Invalid date '13/01/2024' for format 'MDY'"],)"
        R"("stats":{"total_rows":9,"parsed_rows":8,"skipped_rows":1,"transfer_count":4,)"
        R"("starting_balance_count":2,"account_count":3}},)"
        R"("plan":{"category_groups":["Bills","Debt"],)"
        R"("categories":{"Bills":["Rent"],"Debt":["Car Payment"]},"budgets":[)"
        R"({"category_group":"Bills","category":"Rent","year":2024,"month":1,"budgeted_minor":50000},)"
        R"({"category_group":"Bills","category":"Rent","year":2024,"month":2,"budgeted_minor":50000},)"
        R"({"category_group":"Debt","category":"Car Payment","year":2024,"month":1,)"
        R"("budgeted_minor":15000}],"errors":[],"stats":{"total_rows":4,"parsed_rows":3,)"
        R"("skipped_rows":1,"group_count":2,"category_count":2,"budget_entry_count":3}}})";
    // Comparing the raw line also fixes the order of the keys, which comparing parsed objects
    // would ignore.
    EXPECT_EQ(parsed[0].raw_reply, R"({"ok":true,"value":)" + expected_parse + "}");

    // What the wizard sends back: rows sorted by kind, transfers paired, types confirmed.
    const json& register_result = parsed[0].reply["value"]["register"];
    const json& plan = parsed[0].reply["value"]["plan"];
    // The lists to be filled start as explicit empty arrays, so unmatched_transfers is still sent
    // as an array although nothing is added to it. The loan names its payment category as group
    // and category joined by a colon, which the loan payment query further down depends on.
    json input = {{"ledger_id", ledger},
                  {"category_groups", plan["category_groups"]},
                  {"categories", plan["categories"]},
                  {"accounts",
                   {{{"name", "Checking"}, {"detected_type", "cash"}},
                    {{"name", "Savings"}, {"detected_type", "cash"}},
                    {{"name", "Car Loan"},
                     {"detected_type", "loan"},
                     {"transfer_category_key", "Debt:Car Payment"}}}},
                  {"transactions", json::array()},
                  {"starting_balances", json::array()},
                  {"transfer_pairs", json::array()},
                  {"unmatched_transfers", json::array()},
                  {"budgets", plan["budgets"]}};
    const json& rows = register_result["transactions"];
    // Each parsed row ends up in one place: a starting balance, one side of a transfer pair, or an
    // ordinary transaction.
    for (const json& row : rows) {
        if (row["is_starting_balance"] == true) {
            input["starting_balances"].push_back(row);
        } else if (row["is_transfer"] == true) {
            // Only the outflow side looks for its partner. If the inflow side did so too, each
            // transfer would be paired twice.
            if (row["amount_minor"].get<int64_t>() >= 0) continue;
            for (const json& other : rows) {
                // The partner names this row's account as its target, sits in the account this row
                // points to, and has the same date. Row 4, Checking to Savings on January 10,
                // finds row 5 this way. Amounts are not compared, which is enough for this data
                // because no two transfers share accounts and a date.
                if (other["account"] == row["transfer_to_account"] &&
                    other["transfer_to_account"] == row["account"] &&
                    other["date"] == row["date"]) {
                    // The outflow row goes first in the pair and the inflow row second.
                    input["transfer_pairs"].push_back(json::array({row, other}));
                }
            }
        } else {
            // Two rows reach this branch, Landlord and Employer, which matches
            // transactions_created in the stats below.
            input["transactions"].push_back(row);
        }
    }
    // One pair for Savings and one for the loan: the four transfer rows are all used up, so none
    // is left unmatched.
    ASSERT_EQ(input["transfer_pairs"].size(), 2u);

    // The same import is sent twice in one script, and the ledger is read last, so its status
    // shows the state after the repeated request.
    auto executed = run_harness_steps(data, script,
                                      {request("import_ynab_execute", {{"input", input}}),
                                       request("import_ynab_execute", {{"input", input}}),
                                       request("ledger_get", {{"id", ledger}})});
    ASSERT_EQ(executed.size(), 3u);
    ASSERT_EQ(executed[0].reply["ok"], true) << executed[0].reply;
    const json& result = executed[0].reply["value"];
    EXPECT_EQ(result["success"], true) << result;
    // The counts follow from the input: two ordinary rows, two pairs, two starting balances and
    // three budget entries. The text is used twice, against the reply and against the stored
    // import record.
    const std::string stats_text =
        R"({"groups_created":2,"categories_created":2,"accounts_created":3,)"
        R"("transactions_created":2,"transfers_created":2,"starting_balances_created":2,)"
        R"("budgets_set":3})";
    // Searching the raw reply checks the key order of the stats. The trailing comma requires
    // another key to follow them.
    EXPECT_NE(executed[0].raw_reply.find(R"("success":true,"stats":)" + stats_text + ","),
              std::string::npos)
        << executed[0].raw_reply;
    EXPECT_EQ(result["errors"], json::array());
    // One event for the whole import, not one for each account or row.
    ASSERT_EQ(executed[0].events.size(), 1u);
    const json& event = executed[0].events[0];
    EXPECT_EQ(event["event"], "import_complete");
    EXPECT_EQ(event["payload"]["ledger_id"], ledger);
    EXPECT_EQ(event["payload"]["affected_months"], result["affected_months"]);
    // A set makes the comparison independent of the order in which the months are listed.
    std::set<std::pair<int, int>> months;
    for (const json& m : result["affected_months"]) {
        months.insert({m["year"].get<int>(), m["month"].get<int>()});
    }
    // The January rows account for the first month; the Employer row and the February budget
    // account for the second.
    EXPECT_EQ(months, (std::set<std::pair<int, int>>{{2024, 1}, {2024, 2}}));
    // The second run is refused with an error envelope and announces nothing.
    EXPECT_EQ(executed[1].reply["ok"], false);
    EXPECT_TRUE(executed[1].events.empty());
    // The refused repeat must leave the finished ledger as ready, not push it back to pending.
    EXPECT_EQ(executed[2].reply["value"]["setup_status"], "ready");

    // Walking from the first entry to the default end iterator counts the entries. There is
    // exactly one, although the import was requested twice.
    EXPECT_EQ(std::distance(fs::directory_iterator(data / "backups"), fs::directory_iterator()), 1);

    auto opened = db::connection::open_connection(data / "quillmarsh.db");
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    db::Connection& db = *opened;
    using qm::testing::query_int;
    using qm::testing::query_text;
    // The import record keeps the same stats text as the reply, so a change in how either is
    // written shows up here.
    EXPECT_EQ(query_text(db, "SELECT status || '|' || stats FROM ynab_imports"),
              "success|" + stats_text);
    // Checking adds up as 100000 - 50000 - 20000 - 15000 + 200000 = 215000, and the loan as
    // -900000 + 15000 = -885000. Had a transfer been stored once or twice over, these sums would
    // be off.
    EXPECT_EQ(query_text(db,
                         "SELECT group_concat(name || ':' || balance, ',') FROM (SELECT "
                         "a.name, SUM(t.amount_minor) AS balance FROM accounts a JOIN "
                         "transactions t ON t.account_id = a.id GROUP BY a.id ORDER BY a.name)"),
              "Car Loan:-885000,Checking:215000,Savings:20000");
    // The cash side of the loan payment carries the loan's category and counts in the budget.
    EXPECT_EQ(query_text(db,
                         "SELECT t.payee || '|' || c.name || '|' || t.budget_impact FROM "
                         "transactions t JOIN categories c ON c.id = t.category_id JOIN "
                         "accounts a ON a.id = t.account_id WHERE t.transfer_type = "
                         "'loan_payment' AND a.name = 'Checking'"),
              "Payment: Car Loan|Car Payment|1");
    // Every stored running balance is the sum of its account's rows up to it.
    EXPECT_EQ(query_int(db,
                        "SELECT COUNT(*) FROM (SELECT running_balance_minor, SUM(amount_minor) "
                        "OVER (PARTITION BY account_id ORDER BY date, created_at, id) AS "
                        "expected FROM transactions) WHERE running_balance_minor <> expected"),
              0);
    // Budget rows equal what a recalculation from the first month writes.
    const std::string budgets_sql =
        "SELECT group_concat(name || ' ' || year || '-' || month || ':' || budgeted_minor || '/' "
        "|| "
        "activity_minor || '/' || available_minor, ',') FROM (SELECT c.name, b.* FROM budgets b "
        "JOIN categories c ON c.id = b.category_id ORDER BY c.name, b.year, b.month)";
    // Kept so that the same query can be compared before and after the recalculation.
    const std::string stored = query_text(db, budgets_sql);
    // Rent has 50000 budgeted and 50000 spent in January, so nothing carries over and February
    // shows its own 50000. Car Payment shows -15000 of activity although the plan export says
    // $0.00: the figure comes from the imported loan payment, not from the plan.
    EXPECT_EQ(stored,
              "Car Payment 2024-1:15000/-15000/0,Rent 2024-1:50000/-50000/0,"
              "Rent 2024-2:50000/0/50000");
    {
        // The recalculation runs inside a transaction so that its writes can be undone afterwards.
        auto tx = db::Transaction::begin(db);
        ASSERT_TRUE(tx.has_value());
        for (const char* name : {"Rent", "Car Payment"}) {
            const std::string category =
                query_text(db, fmt::format("SELECT id FROM categories WHERE name = '{}'", name));
            // Starting at January 2000, long before the first row, makes the recalculation cover
            // each stored month instead of relying on an earlier one.
            ASSERT_TRUE(
                domain::budgets::recalculate_from(db, ledger, category, 2000, 1).has_value());
        }
        // This must run before the rollback. Afterwards the query would read the old rows again,
        // and the comparison would prove nothing.
        EXPECT_EQ(query_text(db, budgets_sql), stored);
        ASSERT_TRUE(tx->rollback().has_value());
    }
}

}  // namespace
}  // namespace qm
