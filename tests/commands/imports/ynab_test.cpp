#include "commands/imports/ynab.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/command_test.h"
#include "support/test_db.h"

namespace qm::commands {
namespace {

using nlohmann::json;

class YnabImportCommands : public qm::testing::CommandTest {
  protected:
    void SetUp() override {
        ledger = ok("ledger_create", R"({"input":{"name":"Moved"},"setupMethod":"ynab"})")["id"];
        register_path = write("register.csv",
                              "Account,Date,Payee,Outflow,Inflow\nCash,31/12/2024,Shop,1.00,\n");
    }

    std::string write(const std::string& name, const std::string& content) {
        const auto path = temp.path() / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    std::string parse_args(const json& extra) {
        json args = {{"ledgerId", ledger}, {"registerCsvPath", register_path}};
        args.update(extra);
        return args.dump();
    }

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
        EXPECT_EQ(parsed["plan"], nullptr);
        EXPECT_EQ(parsed["register"]["errors"],
                  json::array({"Row 2: Invalid date '31/12/2024' for format 'MDY'"}));
    }
    EXPECT_EQ(ok("import_ynab_parse",
                 parse_args({{"dateFormat", "mdy"}}))["register"]["stats"]["parsed_rows"],
              1);

    const std::string no_assigned = write("plan.csv", "Month,Category Group,Category\n");
    const std::string not_utf8 =
        write("latin1.csv", "Account,Date,Payee,Outflow,Inflow\nCaf\xE9\n");
    struct Case {
        const char* name;
        std::string args;
        std::string code;
        std::string message;
    };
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
    json input = {{"ledger_id", ledger},
                  {"category_groups", json::array()},
                  {"categories", json::object()},
                  {"accounts", {{{"name", "Car"}, {"detected_type", "loan"}}}},
                  {"transactions", json::array()},
                  {"starting_balances", json::array()},
                  {"transfer_pairs", json::array()},
                  {"unmatched_transfers", json::array()},
                  {"budgets", json::array({{"G", "C", 2024, 1, 5}})}};
    commands::Reply failed = call("import_ynab_execute", json{{"input", input}}.dump());
    EXPECT_TRUE(failed.ok);
    EXPECT_EQ(failed.json,
              R"({"success":false,"stats":{"groups_created":0,"categories_created":0,)"
              R"("accounts_created":0,"transactions_created":0,"transfers_created":0,)"
              R"("starting_balances_created":0,"budgets_set":0},)"
              R"("errors":["Account 'Car' requires a transfer category"],"affected_months":[]})");
    EXPECT_TRUE(sink.events().empty());

    input["accounts"][0]["detected_type"] = "cash";
    json succeeded = ok("import_ynab_execute", json{{"input", input}}.dump());
    EXPECT_EQ(succeeded["success"], true);
    const auto events = sink.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "import_complete");
    EXPECT_EQ(events[0].payload(),
              (json{{"ledger_id", ledger}, {"affected_months", {{{"year", 2024}, {"month", 1}}}}}));

    sink.clear();
    json refused = error("import_ynab_execute", json{{"input", input}}.dump());
    EXPECT_EQ(refused["message"],
              "YNAB import is only available while this budget setup is pending.");
    EXPECT_TRUE(sink.events().empty());

    input.erase("budgets");
    EXPECT_EQ(error("import_ynab_execute", json{{"input", input}}.dump()),
              "invalid args `input` for command `import_ynab_execute`: missing field `budgets`");
}

}  // namespace
}  // namespace qm::commands
