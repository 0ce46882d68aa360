// The bank CSV commands through qm-harness, as the page drives them: the preview shows the file
// without writing, the import writes a snapshot first, announces "import_complete" before its
// reply, and a failed import leaves its snapshot and its 'failed' run but no row and no event.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "support/harness_steps.h"
#include "support/test_db.h"

namespace qm {
namespace {

using nlohmann::json;

using Step = testing::HarnessStep;

using testing::days_from_today;
using testing::request;
using testing::run_harness_steps;

size_t backup_count(const std::filesystem::path& data) {
    // A data directory without snapshots may have no such folder, and iterating over a missing one
    // would throw.
    if (!std::filesystem::exists(data / "backups")) return 0;
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data / "backups")) {
        n += entry.path().extension() == ".quillmarsh-backup" ? 1 : 0;
    }
    return n;
}

std::string query(db::Connection& db, const std::string& sql) {
    return qm::testing::query_text(db, sql);
}

// The test runs the harness in stages over one data directory, because all requests of a run are
// written before it starts, while later ones need ids from earlier replies. Ledgers come first,
// then accounts, then the recurring rule, then previews and imports. At the end the database file
// is read directly to check what was stored.
TEST(CsvImportHarness, PreviewThenImportOfAMixedFile) {
    qm::testing::TempDir temp;
    const auto data = temp.path() / "data";
    const auto script = temp.path() / "script.jsonl";

    auto setup = run_harness_steps(
        data, script,
        {request("ledger_create", {{"input", {{"name", "Home"}}}, {"setupMethod", "template"}}),
         request("ledger_create", {{"input", {{"name", "Away"}}}, {"setupMethod", "template"}})});
    // The size check inside `run_harness_steps` is not fatal, so this one has to stop the test
    // before the replies are indexed.
    ASSERT_EQ(setup.size(), 2u);
    const std::string ledger = setup[0].reply["value"]["id"];
    const std::string away = setup[1].reply["value"]["id"];
    auto accounts = run_harness_steps(
        data, script,
        {request("account_create", {{"ledgerId", ledger},
                                    {"input", {{"name", "Checking"}, {"account_type", "cash"}}}}),
         request("account_create",
                 {{"ledgerId", away}, {"input", {{"name", "Far"}, {"account_type", "cash"}}}})});
    ASSERT_EQ(accounts.size(), 2u);
    const std::string checking = accounts[0].reply["value"]["id"];
    const std::string far = accounts[1].reply["value"]["id"];
    // A weekly rule from two weeks back: rows dated 14 and 7 days ago and today.
    const json weekly = {
        {"rule_kind", "regular"}, {"source_account_id", checking},      {"payee", "Gym"},
        {"amount_minor", -1000},  {"start_date", days_from_today(-14)}, {"interval_count", 1},
        {"interval_unit", "week"}};
    auto rule = run_harness_steps(
        data, script,
        {request("recurring_transaction_create", {{"ledgerId", ledger}, {"input", weekly}})});
    ASSERT_EQ(rule[0].reply["ok"], true) << rule[0].reply;

    const std::string today = days_from_today(0);
    // Twelve days ago lies two days after the generated row at -14 and five before the one at -7,
    // so the older row is the nearer match.
    const std::string near = days_from_today(-12);
    const auto mixed = temp.path() / "statement.csv";
    // Each line exercises one case: two identical rows, quoted commas with a bracketed negative
    // amount, an empty row, a day-first date with no payee and three decimals, and finally an
    // unreadable date and amount. That makes six data rows, of which one is skipped.
    std::ofstream(mixed, std::ios::binary)
        << "\"Date\",\"Description\",\"Amount\",\"Memo\"\r\n"
        << near << ",Gym,-10.00,\r\n"
        << near << ",Gym,-10.00,\r\n"
        << "01/15/2024,\"Acme, Inc.\",\"(45.00)\",\"Lunch, team\"\r\n"
        << ",,,\r\n"
        << "15/01/2024,,1.234,Rent\r\n"
        << "not a date,Shop,abc,\r\n";
    // Has a header and a blank line but no data, so the import must fail although the file can be
    // read.
    const auto header_only = temp.path() / "empty.csv";
    std::ofstream(header_only) << "Date,Payee,Amount\n\n";

    const json preview_args = {{"ledgerId", ledger}, {"filePath", mixed.string()}};
    // The date format is passed as null here and left out in the failing imports below.
    const json execute_args = {{"ledgerId", ledger},
                               {"accountId", checking},
                               {"filePath", mixed.string()},
                               {"dateFormat", nullptr}};
    // Order matters, since the replies are checked by position: steps 0 and 1 are previews, 2 is
    // the import that succeeds, and 3 to 6 fail for an empty file, a foreign account, a missing
    // file and an unknown ledger.
    auto steps = run_harness_steps(
        data, script,
        {request("import_csv_preview", preview_args),
         request("import_csv_preview", {{"ledgerId", "nope"}, {"filePath", mixed.string()}}),
         request("import_csv_execute", execute_args),
         request(
             "import_csv_execute",
             {{"ledgerId", ledger}, {"accountId", checking}, {"filePath", header_only.string()}}),
         request("import_csv_execute",
                 {{"ledgerId", ledger}, {"accountId", far}, {"filePath", mixed.string()}}),
         request("import_csv_execute", {{"ledgerId", ledger},
                                        {"accountId", checking},
                                        {"filePath", (temp.path() / "gone.csv").string()}}),
         request("import_csv_execute",
                 {{"ledgerId", "nope"}, {"accountId", checking}, {"filePath", mixed.string()}})});
    ASSERT_EQ(steps.size(), 7u);

    // The date is the one on the last row, the amounts are 1.234 and abc, and the payee is the one
    // missing beside Rent. 15/01/2024 is not counted, because it is read as day first.
    const json corrections = {
        {"invalid_dates", 1}, {"invalid_amounts", 2}, {"empty_payees", 1}, {"empty_rows", 1}};
    auto preview_row = [](const std::string& date, const std::string& payee,
                          const std::string& memo, int64_t amount) {
        return json{{"date", date}, {"payee", payee}, {"memo", memo}, {"amount_minor", amount}};
    };
    // The preview already shows corrected values: (45.00) becomes -4500, bad amounts become 0, the
    // missing payee becomes Unknown and the unreadable date becomes today. The empty row is left
    // out, giving a total of 5.
    EXPECT_EQ(steps[0].reply,
              (json{{"ok", true},
                    {"value",
                     {{"transactions",
                       {preview_row(near, "Gym", "", -1000), preview_row(near, "Gym", "", -1000),
                        preview_row("2024-01-15", "Acme, Inc.", "Lunch, team", -4500),
                        preview_row("2024-01-15", "Unknown", "Rent", 0),
                        preview_row(today, "Shop", "", 0)}},
                      {"total_count", 5},
                      {"column_mapping",
                       {{"date", 0},
                        {"payee", 1},
                        {"amount", 2},
                        {"inflow", nullptr},
                        {"outflow", nullptr},
                        {"memo", 3},
                        {"valid", true}}},
                      {"corrections", corrections}}}}));
    EXPECT_TRUE(steps[0].events.empty());
    EXPECT_EQ(steps[1].reply["error"],
              (json{{"code", "not_found"}, {"message", "Ledger not found: nope"}}));

    // The import: the first Gym row attaches to the generated row two days before it, the
    // second (identical) one is a new row.
    const json& result = steps[2].reply["value"];
    ASSERT_EQ(steps[2].reply["ok"], true) << steps[2].reply;
    const std::string import_id = result["import_id"];
    // The set removes duplicates and sorts by year and month. When the Gym rows and today share a
    // month, two entries are expected instead of three.
    std::set<std::pair<int, int>> month_set;
    for (const std::string& date : {near, std::string("2024-01-15"), today}) {
        month_set.insert({std::stoi(date.substr(0, 4)), std::stoi(date.substr(5, 2))});
    }
    json months = json::array();
    for (auto [year, month] : month_set) months.push_back({{"year", year}, {"month", month}});
    // `corrected_count` adds up corrections, not rows: 1 date + 2 amounts + 1 payee = 4, although
    // only two rows were changed. The empty row counts as skipped instead. The import id differs
    // between runs, so it is taken from the reply itself.
    EXPECT_EQ(result, (json{{"imported_count", 5},
                            {"skipped_count", 1},
                            {"corrected_count", 4},
                            {"corrections", corrections},
                            {"import_id", import_id},
                            {"correction_summary",
                             {"1 transaction corrected with payee 'Unknown'",
                              "1 transaction corrected with today's date",
                              "2 transactions corrected with 0 amount", "1 empty row skipped"}},
                            {"affected_months", months}}));
    // A step holds the events printed before its reply, so finding the event here also proves the
    // order. Comparing the whole list rules out a second event.
    EXPECT_EQ(
        steps[2].events,
        (std::vector<json>{{{"event", "import_complete"},
                            {"payload", {{"ledger_id", ledger}, {"affected_months", months}}}}}));

    // In the order of steps 3 to 6, so failures[i] belongs to steps[3 + i].
    const json failures[] = {
        {{"code", "import_error"}, {"message", "CSV file appears to be empty or invalid"}},
        {{"code", "validation"}, {"message", "Account does not belong to this ledger"}},
        {{"code", "import_error"}, {"message", "Cannot open CSV file: No such file or directory"}},
        {{"code", "not_found"}, {"message", "Ledger not found: nope"}},
    };
    for (size_t i = 0; i < std::size(failures); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(steps[3 + i].reply, (json{{"ok", false}, {"error", failures[i]}}));
        EXPECT_TRUE(steps[3 + i].events.empty());
    }
    // One snapshot per import call that named a ledger, failed ones included.
    EXPECT_EQ(backup_count(data), 4u);

    // The harness has exited by now, as `run_harness_steps` waits for it, so the file holds the
    // final state.
    auto opened = db::Connection::open((data / "quillmarsh.db").string());
    ASSERT_TRUE(opened.has_value());
    db::Connection& db = *opened;
    // `query_text` reads a single value, so group_concat folds the rows into one text. The ifnull
    // calls are needed because joining with NULL gives NULL, and group_concat would then drop the
    // whole row. Four runs are expected, since the call with the unknown ledger leaves none.
    // Stored messages carry a prefix for the error kind that the replies lack.
    EXPECT_EQ(query(db,
                    "SELECT group_concat(status || '|' || filename || '|' || total_rows || '|' "
                    "|| imported_count || '|' || skipped_count || '|' || corrected_count || "
                    "'|' || ifnull(correction_details, '-') || '|' || ifnull(error_message, "
                    "'-'), char(10)) FROM (SELECT * FROM imports ORDER BY created_at, "
                    "rowid)"),
              "success|statement.csv|6|5|1|4|{\"invalid_dates\":1,\"invalid_amounts\":2,"
              "\"empty_payees\":1,\"empty_rows\":1}|-\n"
              "failed|empty.csv|0|0|0|0|-|Import error: CSV file appears to be empty or invalid\n"
              "failed|statement.csv|0|0|0|0|-|Validation error: Account does not belong to this "
              "ledger\n"
              "failed|gone.csv|0|0|0|0|-|Import error: Cannot open CSV file: No such file or "
              "directory");
    // The final 1 or 0 tells whether a row belongs to a recurring occurrence. The matched Gym row
    // keeps its generated date of 14 days ago but now carries the import id, while its twin is
    // stored under the date from the file. Corrected rows have tags added to their memo, or get
    // them as the memo when it was empty.
    EXPECT_EQ(query(db,
                    "SELECT group_concat(date || '|' || payee || '|' || amount_minor || '|' || "
                    "ifnull(memo, '-') || '|' || (recurring_occurrence_id IS NOT NULL), "
                    "char(10)) FROM (SELECT * FROM transactions WHERE import_id = '" +
                        import_id + "' ORDER BY date, memo)"),
              "2024-01-15|Acme, Inc.|-4500|Lunch, team|0\n"
              "2024-01-15|Unknown|0|Rent [Auto: payee] [Auto: amount]|0\n" +
                  days_from_today(-14) + "|Gym|-1000|-|1\n" + near + "|Gym|-1000|-|0\n" + today +
                  "|Shop|0|[Auto: date] [Auto: amount]|0");
    // Of the three generated rows, the one at -14 was taken over by the import, which leaves those
    // from 7 days ago and today.
    EXPECT_EQ(query(db,
                    "SELECT count(*) FROM transactions WHERE import_id IS NULL AND "
                    "recurring_occurrence_id IS NOT NULL"),
              "2");
}

}  // namespace
}  // namespace qm
