/*
 * Runs the YNAB import through its two commands: one parses register and plan CSV files into JSON,
 * the other writes such JSON into a ledger. Each test starts from a ledger created with the ynab
 * setup method, because an import is accepted only while that setup is pending. The tests write
 * CSV files into a temporary directory and pass their paths, then check replies, refusals and the
 * events recorded in sink. The last test joins both steps: it feeds the parsed groups, categories,
 * transactions and budgets into the import and compares the resulting monthly balances with the
 * plan.
 */
#include "commands/imports/ynab.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/command_test.h"
#include "support/test_db.h"

namespace qm::commands {
namespace {

using nlohmann::json;

class YnabImportCommands : public qm::testing::CommandTest {
  protected:
    // The single register row is dated 31/12/2024. Since 31 cannot be a month, an MDY reading has
    // to refuse the row and a day-first reading accepts it.
    void SetUp() override {
        ledger = ok("ledger_create", R"({"input":{"name":"Moved"},"setupMethod":"ynab"})")["id"];
        register_path = write("register.csv",
                              "Account,Date,Payee,Outflow,Inflow\nCash,31/12/2024,Shop,1.00,\n");
    }

    // Binary mode stores the bytes exactly as given. The temporary stream is destroyed at the end
    // of its statement, so the file is flushed and closed before its path is handed to a command.
    // Reusing a name replaces the earlier file.
    std::string write(const std::string& name, const std::string& content) {
        const auto path = temp.path() / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    // update overwrites keys that are already there, so extra can replace the default register
    // path as well as add a plan path or a date format.
    std::string parse_args(const json& extra) {
        json args = {{"ledgerId", ledger}, {"registerCsvPath", register_path}};
        args.update(extra);
        return args.dump();
    }

    // temp has to stay declared before dir: members are initialised in declaration order, and dir
    // builds its value from temp.path().
    qm::testing::TempDir temp;
    qm::testing::ScopedEnv mode{"QUILLMARSH_SERVICE_MODE", "codex-test"};
    qm::testing::ScopedEnv dir{"QUILLMARSH_TEST_DATA_DIR", (temp.path() / "data").string()};
    std::string ledger;
    std::string register_path;
};

TEST_F(YnabImportCommands, ParseReadsTheFilesAndRefusesWhatItCannotRead) {
    // Without a date format, or with null, the cell is read as MDY and so refused; "mdy" is no
    // known format and falls back to a list that reads day-first dates.
    for (const json& extra :
         {json::object(), json{{"dateFormat", nullptr}, {"planCsvPath", nullptr}}}) {
        json parsed = ok("import_ynab_parse", parse_args(extra));
        // The reply carries a null plan both when the path is left out and when it is given as
        // null.
        EXPECT_EQ(parsed["plan"], nullptr);
        EXPECT_EQ(parsed["register"]["errors"],
                  json::array({"Row 2: Invalid date '31/12/2024' for format 'MDY'"}));
    }
    EXPECT_EQ(ok("import_ynab_parse",
                 parse_args({{"dateFormat", "mdy"}}))["register"]["stats"]["parsed_rows"],
              1);

    // This plan has a valid header row but no Assigned column, so it can be read from disk and is
    // refused only when its columns are looked up.
    const std::string no_assigned = write("plan.csv", "Month,Category Group,Category\n");
    // In UTF-8 the byte E9 opens a three-byte sequence, but a newline follows it here, so the file
    // is not valid UTF-8.
    const std::string not_utf8 =
        write("latin1.csv", "Account,Date,Payee,Outflow,Inflow\nCaf\xE9\n");
    struct Case {
        const char* name;
        std::string args;
        std::string code;
        std::string message;
    };
    // The first case spoils both the ledger and the path; getting not_found shows that the ledger
    // is checked before the register is opened. The plan cases keep the register from SetUp, whose
    // row error is reported inside a normal reply and so does not hide the plan's own failure.
    const Case cases[] = {
        {"unknown ledger", json{{"ledgerId", "nope"}, {"registerCsvPath", "/no/such"}}.dump(),
         "not_found", "Ledger not found: nope"},
        {"missing register", parse_args({{"registerCsvPath", "/no/such/register.csv"}}),
         "import_error", "Failed to read register CSV: No such file or directory (os error 2)"},
        {"register not UTF-8", parse_args({{"registerCsvPath", not_utf8}}), "import_error",
         "Failed to read register CSV: stream did not contain valid UTF-8"},
        {"missing plan", parse_args({{"planCsvPath", "/no/such/plan.csv"}}), "import_error",
         "Failed to read plan CSV: No such file or directory (os error 2)"},
        {"plan without assigned", parse_args({{"planCsvPath", no_assigned}}), "import_error",
         "Missing required column: 'assigned'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json refused = error("import_ynab_parse", c.args);
        EXPECT_EQ(refused["code"], c.code);
        EXPECT_EQ(refused["message"], c.message);
    }
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(YnabImportCommands, ExecuteAnnouncesOnlyASuccessfulImport) {
    // With no transactions, the budget entry is the one item here that names a month. Its 2024 and
    // 1 come back as the affected month once the import succeeds.
    json input = {{"ledger_id", ledger},
                  {"category_groups", json::array()},
                  {"categories", json::object()},
                  {"accounts", {{{"name", "Car"}, {"detected_type", "loan"}}}},
                  {"transactions", json::array()},
                  {"starting_balances", json::array()},
                  {"transfer_pairs", json::array()},
                  {"unmatched_transfers", json::array()},
                  {"budgets", json::array({{"G", "C", 2024, 1, 5}})}};
    // An import that fails on its content still gives an ok reply; the failure is carried by
    // success and errors, with every count at zero. The raw text is compared, so the order of the
    // keys matters as well.
    commands::Reply failed = call("import_ynab_execute", json{{"input", input}}.dump());
    EXPECT_TRUE(failed.ok);
    EXPECT_EQ(failed.json,
              R"({"success":false,"stats":{"groups_created":0,"categories_created":0,)"
              R"("accounts_created":0,"transactions_created":0,"transfers_created":0,)"
              R"("starting_balances_created":0,"budgets_set":0},)"
              R"("errors":["Account 'Car' requires a transfer category"],"affected_months":[]})");
    EXPECT_TRUE(sink.events().empty());

    // A cash account needs no transfer category. That the same ledger can now be imported shows
    // the failed attempt left its setup pending.
    input["accounts"][0]["detected_type"] = "cash";
    json succeeded = ok("import_ynab_execute", json{{"input", input}}.dump());
    EXPECT_EQ(succeeded["success"], true);
    const auto events = sink.events();
    // ASSERT ends the test here if there is no event, so that events[0] is not read from an empty
    // list.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "import_complete");
    EXPECT_EQ(events[0].payload(),
              (json{{"ledger_id", ledger}, {"affected_months", {{{"year", 2024}, {"month", 1}}}}}));

    // Dropping the event of the successful import lets the check below speak for the refused call
    // alone.
    sink.clear();
    json refused = error("import_ynab_execute", json{{"input", input}}.dump());
    EXPECT_EQ(refused["message"],
              "YNAB import is only available while this budget setup is pending.");
    EXPECT_TRUE(sink.events().empty());

    // The ledger is no longer pending, yet the missing field is what gets reported, so the
    // arguments are checked before the ledger's state. This error is a plain string, not an object
    // with code and message.
    input.erase("budgets");
    EXPECT_EQ(error("import_ynab_execute", json{{"input", input}}.dump()),
              "invalid args `input` for command `import_ynab_execute`: missing field `budgets`");
}

// A plan whose categories run over in one month and are budgeted again the next: after the
// import each category's available in every month is the plan's own "Available", since the
// method starts an overspent category at 0 in the next month and takes the amount from Ready
// to Assign.
TEST_F(YnabImportCommands, ImportedCategoriesHoldThePlansAvailableInEveryMonth) {
    // This replaces the register.csv written by SetUp. The income amount is quoted because it
    // contains a comma.
    const std::string register_csv = write(
        "register.csv",
        "Account,Flag,Date,Payee,Category Group/Category,Category Group,Category,Memo,Outflow,"
        "Inflow,Cleared\n"
        "Checking,,06/01/2019,Employer,Inflow: Ready to Assign,Inflow,Ready to Assign,,,"
        "\"$2,000.00\",Cleared\n"
        "Checking,,06/08/2019,Market,Food: Groceries,Food,Groceries,,$197.44,,Cleared\n"
        "Checking,,06/20/2019,Diner,Food: Dining Out,Food,Dining Out,,$45.90,,Cleared\n"
        "Checking,,06/03/2019,Landlord,Bills: Rent,Bills,Rent,,$400.00,,Cleared\n"
        "Checking,,07/02/2019,Market,Food: Groceries,Food,Groceries,,$11.51,,Cleared\n"
        "Checking,,07/03/2019,Landlord,Bills: Rent,Bills,Rent,,$500.00,,Cleared\n"
        "Checking,,08/03/2019,Landlord,Bills: Rent,Bills,Rent,,$100.00,,Cleared\n");
    // The text fields become a line of the plan CSV. number and available_minor repeat the month
    // and the available amount in the form the commands return, so -$53.08 is -5308.
    struct PlanRow {
        const char* month;
        const char* group;
        const char* category;
        const char* budgeted;
        const char* activity;
        const char* available;
        int32_t number;
        int64_t available_minor;
    };
    // Groceries ends June at 144.36 - 197.44 = -53.08. July starts again from 0, giving 150.00 -
    // 11.51 = 138.49; carrying the shortfall over would give 85.41. A positive balance does carry:
    // Rent keeps 100.00 from June, stays there in July at 100 + 500 - 500, and reaches 0 in
    // August.
    const PlanRow plan_rows[] = {
        {"Jun 2019", "Food", "Groceries", "$144.36", "-$197.44", "-$53.08", 6, -5308},
        {"Jun 2019", "Food", "Dining Out", "$0.00", "-$45.90", "-$45.90", 6, -4590},
        {"Jun 2019", "Bills", "Rent", "$500.00", "-$400.00", "$100.00", 6, 10000},
        {"Jul 2019", "Food", "Groceries", "$150.00", "-$11.51", "$138.49", 7, 13849},
        {"Jul 2019", "Food", "Dining Out", "$45.90", "$0.00", "$45.90", 7, 4590},
        {"Jul 2019", "Bills", "Rent", "$500.00", "-$500.00", "$100.00", 7, 10000},
        {"Aug 2019", "Food", "Groceries", "$0.00", "$0.00", "$138.49", 8, 13849},
        {"Aug 2019", "Food", "Dining Out", "$0.00", "$0.00", "$45.90", 8, 4590},
        {"Aug 2019", "Bills", "Rent", "$0.00", "-$100.00", "$0.00", 8, 0},
    };
    std::string plan_csv =
        "Month,Category Group/Category,Category Group,Category,Assigned,Activity,Available\n";
    for (const PlanRow& row : plan_rows) {
        plan_csv += fmt::format("{},{}: {},{},{},{},{},{}\n", row.month, row.group, row.category,
                                row.group, row.category, row.budgeted, row.activity, row.available);
    }
    // The format is given outright because a date such as 06/08/2019 is also valid day-first and
    // would then land in August.
    json parsed = ok("import_ynab_parse", json{{"ledgerId", ledger},
                                               {"registerCsvPath", register_csv},
                                               {"planCsvPath", write("plan.csv", plan_csv)},
                                               {"dateFormat", "MDY"}}
                                              .dump());
    // Rows that failed to parse would be missing from the import, so the test stops here instead
    // of reporting wrong balances later.
    ASSERT_EQ(parsed["register"]["errors"], json::array());
    ASSERT_EQ(parsed["plan"]["errors"], json::array());
    const json& plan = parsed["plan"];
    json executed = ok("import_ynab_execute",
                       json{{"input",
                             {{"ledger_id", ledger},
                              {"category_groups", plan["category_groups"]},
                              {"categories", plan["categories"]},
                              {"accounts", {{{"name", "Checking"}, {"detected_type", "cash"}}}},
                              {"transactions", parsed["register"]["transactions"]},
                              {"starting_balances", json::array()},
                              {"transfer_pairs", json::array()},
                              {"unmatched_transfers", json::array()},
                              {"budgets", plan["budgets"]}}}}
                           .dump());
    ASSERT_EQ(executed["success"], true) << executed;

    for (const PlanRow& row : plan_rows) {
        SCOPED_TRACE(fmt::format("{} {}", row.month, row.category));
        json month = ok("budget_get_month",
                        json{{"ledgerId", ledger}, {"year", 2019}, {"month", row.number}}.dump());
        // The optional separates a category that was not found from one whose available is 0, as
        // Rent is in August: an empty optional equals no number.
        std::optional<int64_t> available;
        for (const json& group : month["groups"]) {
            for (const json& category : group["categories"]) {
                if (category["category_name"] == row.category)
                    available = category["available_minor"];
            }
        }
        EXPECT_EQ(available, row.available_minor);
        // A month with an amount assigned has a stored budget row, which holds the same figure.
        if (std::string_view(row.budgeted) == "$0.00") continue;
        // The table is read directly so that the stored figure is checked apart from the one
        // budget_get_month returns. June's Dining Out has nothing assigned, so its -4590 is
        // checked through the command alone.
        EXPECT_EQ(
            qm::testing::query_int(db(), fmt::format("SELECT b.available_minor FROM budgets b JOIN "
                                                     "categories c ON c.id = b.category_id WHERE "
                                                     "c.name = '{}' AND b.year = 2019 AND "
                                                     "b.month = {}",
                                                     row.category, row.number)),
            row.available_minor);
    }
}

}  // namespace
}  // namespace qm::commands
