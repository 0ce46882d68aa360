/*
 * Drives the writing tools through start_call and checks the JSON reply together with what the run
 * left behind: stored rows, events sent and backup files made. `call` fills in the ledger, passes
 * the arguments through text and a strict parse, and waits for the result; `ok` and `error` build
 * on it. Tests often send one request as a preview, then as a commit and then again, expecting the
 * same figures first and no further effect last. Refused runs are compared with a dump of the
 * tables taken beforehand. Events pile up in the host during a test, so later checks count from
 * what was already there.
 */
#include "mcp/tools/write.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "db/repositories/transactions.h"
#include "domain/budgets/monthly_summary.h"
#include "domain/transactions/transactions.h"
#include "domain/transactions/transfers.h"
#include "json/reader.h"
#include "runtime.h"
#include "support/mcp_fixture.h"
#include "support/seed.h"
#include "support/test_db.h"

namespace qm::mcp::tools {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// A fixed time for rows that a test marks as reconciled by SQL. Some tests also use it as the
// cleared time.
constexpr const char* reconciled_at = "2024-06-30T00:00:00.000Z";

// Ledger L: group G (Bills) with Groceries (C1) and Rent (C2), hidden category H, hidden group
// HG with HC; cash accounts A and B and a closed account Z; a second ledger M with its own group
// MG, category MC and account MA. Rows are made through the domain operations, so balances and
// budget rows are real.
class WriteTools : public ::testing::Test {
  protected:
    // Z is still open here; tests that need it closed add their row first and then set closed_at.
    // H is hidden by its own flag and HC only through its group. M holds objects that exist but
    // belong to another ledger, so calls for L can be checked against them.
    void SetUp() override {
        using namespace qm::testing;
        seed_ledger(db(), "L");
        seed_group(db(), "L", "G", "Bills", 1);
        seed_category(db(), "L", "G", "C1", "Groceries", 1);
        seed_category(db(), "L", "G", "C2", "Rent", 2);
        seed_category(db(), "L", "G", "H", "Hidden", 3);
        seed_group(db(), "L", "HG", "Old", 2);
        seed_category(db(), "L", "HG", "HC", "Old stuff", 1);
        seed_account(db(), "L", "A", "Checking");
        seed_account(db(), "L", "B", "Savings");
        seed_account(db(), "L", "Z", "Closed");
        seed_ledger(db(), "M", "Other");
        seed_group(db(), "M", "MG", "Theirs", 1);
        seed_category(db(), "M", "MG", "MC", "Theirs", 1);
        seed_account(db(), "M", "MA", "Theirs");
        sql("UPDATE categories SET is_hidden = 1 WHERE id = 'H';"
            "UPDATE category_groups SET is_hidden = 1 WHERE id = 'HG';");
        host->snapshot_folder = backups.path() / "backups";
    }

    // What lock() returns is a temporary that ends with this statement, so the reference handed
    // out is not covered by it. Tests use the reference before a call starts or after `call` has
    // waited for its result.
    db::Connection& db() { return host->state.lock()->db(); }

    // The assertion leaves this helper only, so a test continues after a batch that failed. The
    // text is added to the failure message.
    void sql(const std::string& text) { ASSERT_TRUE(db().execute_batch(text).has_value()) << text; }

    // Returns the generated id, or an empty string after a failure, which is recorded without
    // ending the test. Going through create_transaction keeps running balances in step, which a
    // plain insert into the table would not promise.
    std::string add(const std::string& account, std::optional<std::string> category, int64_t amount,
                    const std::string& date, const std::string& payee = "Shop",
                    const std::string& ledger = "L") {
        types::dto::CreateTransactionInput input{
            account, std::move(category), payee, std::nullopt, amount, date};
        auto row = domain::transactions::create_transaction(db(), ledger, input);
        EXPECT_TRUE(row.has_value()) << row.error().message;
        return row ? row->id : std::string();
    }

    // One call through the framework, as the endpoint makes it.
    // Ledger L unless the arguments name one.
    ToolResult<json> call(const std::string& name, json arguments) {
        // The arguments are taken by value so that the ledger can be added without changing the
        // caller's object, which several tests send twice.
        if (!arguments.contains("ledger_id")) arguments["ledger_id"] = "L";
        // Writing the arguments to text and parsing them again gives the tool what a client would
        // have sent, not the values built in memory.
        auto parsed = qm::json::parse_strict(arguments.dump());
        EXPECT_TRUE(parsed.has_value());
        auto pending = start_call(host, runtime, name, *parsed);
        // The call runs on the runtime; waiting here makes it finish before a test looks at
        // tables, events or backups. The limit turns a hang into an end of the wait.
        return with_timeout(*pending, 5min);
    }

    json ok(const std::string& name, const json& arguments) {
        auto result = call(name, arguments);
        if (!result) {
            ADD_FAILURE() << name << " " << arguments.dump() << ": "
                          << result.error().to_json().dump();
            return nullptr;
        }
        return *result;
    }

    json error(const std::string& name, const json& arguments) {
        auto result = call(name, arguments);
        if (result) {
            ADD_FAILURE() << name << " " << arguments.dump() << " succeeded: " << result->dump();
            return nullptr;
        }
        // Unlike the read tests' helper, this keeps the whole error, so the rows that some
        // refusals carry can be checked as well.
        return result.error().to_json();
    }

    size_t backup_count() const {
        const fs::path folder = host->snapshot_folder;
        // The folder is a child of the temporary directory and may not exist until a backup has
        // been made; iterating over a missing folder would throw.
        if (!fs::exists(folder)) return 0;
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            // The comparison adds 1 or 0, so other files in the folder are not counted.
            count += entry.path().extension() == ".quillmarsh-backup";
        }
        return count;
    }

    std::vector<std::string> events() { return host->event_names(); }

    void seed_category_named(const std::string& group, const std::string& id,
                             const std::string& name, bool hidden) {
        qm::testing::seed_category(db(), "L", group, id, name, 10);
        if (hidden) sql("UPDATE categories SET is_hidden = 1 WHERE id = '" + id + "'");
    }

    // start_call receives the shared pointer itself, so the host is not tied to this fixture's
    // copy alone. Members are destroyed in reverse order, so the runtime goes before this
    // reference does.
    std::shared_ptr<qm::testing::FakeHost> host = std::make_shared<qm::testing::FakeHost>();
    runtime::Runtime runtime{1, 2};
    qm::testing::TempDir backups;
};

// The changes go out exactly as given, so a key with a null value is sent as null and not dropped.
// The tests depend on the difference between null and absent.
json edit(const std::string& id, json changes) {
    return {{"transaction_id", id}, {"changes", std::move(changes)}};
}

// ---- edit_transactions

TEST_F(WriteTools, EditCountAndShapeAreRefusedBeforeTheLedgerIsResolved) {
    // Both sizes just outside the range are tried, 0 and 201. The ledger does not exist either, so
    // the row count must be the check that comes first.
    json many = json::array();
    for (int i = 0; i < 201; ++i) many.push_back(edit("x", {{"memo", "m"}}));
    for (const json& rows : {json::array(), many}) {
        EXPECT_EQ(
            error("edit_transactions", {{"ledger_id", "nope"}, {"dry_run", true}, {"rows", rows}}),
            json({{"code", "invalid_arguments"}, {"message", "rows must contain 1 to 200 edits"}}));
    }
    struct Case {
        json arguments;
        const char* message;
    };
    // The first case has both an empty list and no dry_run, and the missing field is what gets
    // reported, so the shape is checked before the count. An amount sent as a string is refused,
    // not converted.
    const Case cases[] = {
        {{{"rows", json::array()}}, "missing field `dry_run`"},
        {{{"dry_run", true}}, "missing field `rows`"},
        {{{"dry_run", true}, {"rows", {edit("x", {{"account_id", "B"}})}}},
         "unknown field `account_id`, expected one of `memo`, `payee`, `category_id`, `date`, "
         "`amount_minor`"},
        {{{"dry_run", true}, {"rows", {{{"transaction_id", "x"}}}}}, "missing field `changes`"},
        {{{"dry_run", true}, {"rows", {edit("x", {{"amount_minor", "5"}})}}},
         "invalid type: string \"5\", expected i64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        EXPECT_EQ(error("edit_transactions", c.arguments)["message"], c.message);
    }
    EXPECT_THAT(events(), IsEmpty());
}

TEST_F(WriteTools, EditRowProblemsAreListedTogetherAndNothingIsWritten) {
    const std::string a = add("A", "C1", -500, "2024-05-03");
    const std::string theirs = add("MA", "MC", -100, "2024-05-03", "Shop", "M");
    auto transfer = domain::transactions::transfers::create_transfer(
        db(), "L", {"A", "B", 700, "2024-05-04", std::nullopt});
    ASSERT_TRUE(transfer.has_value());
    // The row goes in while Z is open, and the account is closed afterwards, which leaves an
    // existing row on a closed account.
    const std::string closed_row = add("Z", "C1", -10, "2024-05-05");
    sql("UPDATE accounts SET closed_at = '2024-06-01T00:00:00.000Z' WHERE id = 'Z'");
    const std::string before = qm::testing::dump_tables(db());

    // Each bad row gets one problem. In row 0 the nulls for memo and payee count as no change, and
    // that refused row does not use up its id: row 1 is accepted and rows 2 and 8 are the
    // duplicates. Row 8 also names a hidden category, but the duplicate is found first. Row 5 is
    // fine, and row 6 is refused as the other side of the same transfer.
    json rows = {
        edit(a, {{"memo", nullptr}, {"payee", nullptr}}),
        edit(a, {{"memo", "ok"}}),
        edit(a, {{"memo", "again"}}),
        edit(theirs, {{"memo", "x"}}),
        edit("missing", {{"memo", "x"}}),
        edit(transfer->outflow_transaction.id, {{"memo", "x"}}),
        edit(transfer->inflow_transaction.id, {{"memo", "x"}}),
        edit(closed_row, {{"memo", "x"}}),
        edit(a, {{"category_id", "H"}}),
    };
    json refused = error("edit_transactions", {{"dry_run", false}, {"rows", rows}});
    EXPECT_EQ(refused["code"], "invalid_rows");
    EXPECT_EQ(refused["message"],
              "Some edits cannot be applied; nothing was updated. Fix every listed row and retry.");
    auto problem = [](int index, const std::string& id, const std::string& text) {
        return json{{"index", index}, {"problem", text}, {"transaction_id", id}};
    };
    EXPECT_EQ(refused["rows"],
              json({problem(0, a, "Validation error: changes must not be empty"),
                    problem(2, a, "Validation error: Duplicate transaction_id in batch"),
                    problem(3, theirs, "Not found: Transaction not found in this budget"),
                    problem(4, "missing", "Not found: Transaction not found: missing"),
                    problem(6, transfer->inflow_transaction.id,
                            "Validation error: Submit only one side of a transfer pair per batch"),
                    problem(7, closed_row,
                            "Validation error: Cannot edit transactions on closed accounts"),
                    problem(8, a, "Validation error: Duplicate transaction_id in batch")}));
    EXPECT_EQ(qm::testing::dump_tables(db()), before);
    // The backup folder is not even asked for when the rows are refused, although this was a real
    // run.
    EXPECT_EQ(host->snapshot_dir_calls.load(), 0);
}

TEST_F(WriteTools, EditPreviewShowsTheOutcomeAndACommitReportsItsEffectsInOrder) {
    const std::string first = add("A", "C1", -500, "2024-05-03");
    const std::string second = add("A", "C1", -200, "2024-05-20");
    const std::string before = qm::testing::dump_tables(db());
    // The null category removes C1 from the first row. Moving the second row from 20 May to 2 June
    // touches both months, which is why June is among the affected months although no row was
    // there before.
    const json rows = {edit(first, {{"amount_minor", -650}, {"category_id", nullptr}}),
                       edit(second, {{"date", "2024-06-02"}})};

    json preview = ok("edit_transactions", {{"dry_run", true}, {"rows", rows}});
    EXPECT_EQ(qm::testing::dump_tables(db()), before);
    EXPECT_THAT(events(), IsEmpty());
    EXPECT_EQ(preview["updated"], 2);
    EXPECT_EQ(preview["affected_accounts"], json({"A"}));
    // Months are [year, month] pairs in this reply, while events carry them as objects.
    EXPECT_EQ(preview["affected_months"], json({{2024, 5}, {2024, 6}}));
    // The ids are generated, so which is smaller differs from run to run; the reply is sorted by
    // id, and the comparison finds the place of the first row.
    const json& change = preview["transactions"][first < second ? 0 : 1];
    EXPECT_EQ(change["before"]["category_id"], "C1");
    EXPECT_EQ(change["after"]["category_id"], nullptr);
    EXPECT_EQ(change["after"]["amount_minor"], -650);

    json committed = ok("edit_transactions", {{"dry_run", false}, {"rows", rows}});
    // Apart from the dry_run flag the two replies must be identical.
    json expected = preview;
    expected["dry_run"] = false;
    EXPECT_EQ(committed, expected) << "the preview is what the commit does";
    EXPECT_EQ(backup_count(), 1u);
    // One balance event covers the single account A, then comes one event per changed row and one
    // per affected month. The order is part of the check.
    EXPECT_THAT(events(), ElementsAre("running_balances_updated", "transaction_updated",
                                      "transaction_updated", "budgets_updated", "budgets_updated"));
    // quote() turns a stored NULL into the text NULL, so it cannot be mistaken for an empty
    // string.
    EXPECT_EQ(qm::testing::query_text(
                  db(), "SELECT quote(category_id) FROM transactions WHERE id = '" + first + "'"),
              "NULL");
}

TEST_F(WriteTools, AReconciledRowPassesThePreviewAndBlocksTheCommitUntilAllowed) {
    const std::string row = add("A", "C1", -500, "2024-05-03");
    // The statement has no WHERE because the table holds just this one row.
    sql(fmt::format("UPDATE transactions SET cleared_at = '{0}', reconciled_at = '{0}'",
                    reconciled_at));
    const json rows = {edit(row, {{"payee", "Corner shop"}})};
    // The same object is expected in three places: as a warning in the preview, as a row of the
    // refusal and as a warning in the allowed commit. financial_change is false because only the
    // payee changes.
    const json warning = {{"code", "reconciled_transaction"},
                          {"financial_change", false},
                          {"message",
                           "This transaction is reconciled; obtain the user's agreement before "
                           "overriding its lock."},
                          {"transaction_id", row}};

    EXPECT_EQ(ok("edit_transactions", {{"dry_run", true}, {"rows", rows}})["warnings"],
              json({warning}));
    // The lock is found before a backup is prepared, so the refusal leaves no file and never asks
    // for the folder.
    json locked = error("edit_transactions", {{"dry_run", false}, {"rows", rows}});
    EXPECT_EQ(locked["code"], "reconciled_locked");
    EXPECT_EQ(locked["rows"], json({warning}));
    EXPECT_EQ(backup_count(), 0u);
    EXPECT_EQ(host->snapshot_dir_calls.load(), 0);

    json done =
        ok("edit_transactions", {{"dry_run", false}, {"allow_reconciled", true}, {"rows", rows}});
    EXPECT_EQ(done["warnings"], json({warning}));
    EXPECT_EQ(backup_count(), 1u);
    // A payee alone moves no balance and no budget month.
    EXPECT_THAT(events(), ElementsAre("transaction_updated"));
}

TEST_F(WriteTools, ANoOpEditTakesNoBackupAndSendsNoEvent) {
    const std::string row = add("A", "C1", -500, "2024-05-03");
    // Each value equals the stored one once the payee is trimmed: " Shop " is "Shop". The call
    // still succeeds and reports 0 updated rows.
    json done =
        ok("edit_transactions",
           {{"dry_run", false},
            {"rows",
             {edit(row, {{"amount_minor", -500}, {"payee", " Shop "}, {"category_id", "C1"}})}}});
    EXPECT_EQ(done["dry_run"], false);
    EXPECT_EQ(done["updated"], 0);
    EXPECT_EQ(host->snapshot_dir_calls.load(), 0);
    EXPECT_THAT(events(), IsEmpty());
}

TEST_F(WriteTools, EditingOneSideOfATransferChangesBoth) {
    auto transfer = domain::transactions::transfers::create_transfer(
        db(), "L", {"A", "B", 700, "2024-05-04", std::nullopt});
    ASSERT_TRUE(transfer.has_value());
    // Only the outgoing side is edited, to -900, but the incoming side has to follow, so two rows
    // and two accounts are reported. No budget event is sent.
    json done = ok("edit_transactions",
                   {{"dry_run", false},
                    {"rows", {edit(transfer->outflow_transaction.id, {{"amount_minor", -900}})}}});
    EXPECT_EQ(done["updated"], 2);
    EXPECT_EQ(done["affected_accounts"], json({"A", "B"}));
    EXPECT_THAT(events(), ElementsAre("running_balances_updated", "running_balances_updated",
                                      "transaction_updated", "transaction_updated"));
    // Sending category_id at all is refused for a transfer, even as null.
    json refused =
        error("edit_transactions",
              {{"dry_run", true},
               {"rows", {edit(transfer->inflow_transaction.id, {{"category_id", nullptr}})}}});
    EXPECT_EQ(refused["code"], "invalid_rows");
    EXPECT_EQ(refused["rows"][0]["problem"],
              "Validation error: Cannot change category on transfer transactions. Delete and "
              "recreate the transfer instead.");
}

// Sums of assistant amounts are checked: an overflow is refused with the out-of-range text,
// never stored wrapped.
TEST_F(WriteTools, AmountsThatOverflowAreRefusedWithTheOutOfRangeTexts) {
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    // These rows make the sums overflow. The 1000 comes before the edited row, so raising that row
    // to the maximum takes the running balance past the range. The refund gives C2 an activity of
    // 50, so assigning the maximum makes 50 more than fits; without it the assignment itself would
    // still fit.
    add("A", "L-inflow", 1000, "2024-05-01", "Pay");
    const std::string row = add("A", "C1", -10, "2024-05-02");
    add("A", "C2", 50, "2024-05-02", "Refund");
    auto transfer = domain::transactions::transfers::create_transfer(
        db(), "L", {"A", "B", 700, "2024-05-04", std::nullopt});
    ASSERT_TRUE(transfer.has_value());
    const std::string before = qm::testing::dump_tables(db());

    json edit_balance = error("edit_transactions",
                              {{"dry_run", true}, {"rows", {edit(row, {{"amount_minor", max}})}}});
    EXPECT_EQ(edit_balance["rows"][0]["problem"],
              "Validation error: Running balance is out of range");
    // The smallest int64 has no positive counterpart: negating -9223372036854775808 needs one more
    // than the maximum, so the other side of the transfer cannot be stored.
    json edit_transfer =
        error("edit_transactions",
              {{"dry_run", true},
               {"rows", {edit(transfer->outflow_transaction.id, {{"amount_minor", min}})}}});
    EXPECT_EQ(edit_transfer["rows"][0]["problem"],
              "Validation error: Transfer amount is out of range");
    EXPECT_EQ(
        error("set_budget_amounts", {{"month", "2024-05"},
                                     {"dry_run", true},
                                     {"rows", {{{"category_id", "C2"}, {"assigned_minor", max}}}}}),
        json({{"code", "invalid_arguments"},
              {"message", "Budget available balance is out of range"}}));
    EXPECT_EQ(qm::testing::dump_tables(db()), before);
}

// ---- rename_payee

TEST_F(WriteTools, RenameValidatesMatchesAndReportsOnlyImportComplete) {
    // All 51 entries are the same name, so the limit of 50 applies to the list as sent, before
    // repeats are folded.
    json many = json::array();
    for (int i = 0; i < 51; ++i) many.push_back("coffee");
    struct Case {
        json arguments;
        const char* message;
    };
    // The reserved name is recognised whatever its letter case. A single blank entry in from
    // refuses the whole request.
    const Case cases[] = {
        {{{"from", many}, {"to", "Coffee"}, {"dry_run", true}},
         "from must list 1 to 50 payee names"},
        {{{"from", {"coffee"}}, {"to", "  "}, {"dry_run", true}}, "to must not be empty"},
        {{{"from", {"coffee"}}, {"to", "starting BALANCE"}, {"dry_run", true}},
         "Starting Balance is a reserved payee name"},
        {{{"from", {"coffee", " "}}, {"to", "Coffee"}, {"dry_run", true}},
         "from names must not be empty"},
        {{{"to", "Coffee"}, {"dry_run", true}}, "missing field `from`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        EXPECT_EQ(error("rename_payee", c.arguments),
                  json({{"code", "invalid_arguments"}, {"message", c.message}}));
    }

    const std::string lower = add("A", "C1", -100, "2024-05-03", "coffee");
    // The SQL below stores the payee with its spaces and capitals again, so the row holds the
    // untidy text whatever create_transaction made of it.
    const std::string upper = add("B", "C1", -100, "2024-07-03", " COFFEE ");
    add("A", "C1", -100, "2024-05-04", "Coffee");
    const std::string closed = add("Z", "C1", -100, "2024-05-04", "coffee");
    sql("UPDATE accounts SET closed_at = '2024-06-01T00:00:00.000Z' WHERE id = 'Z';"
        "UPDATE transactions SET payee = ' COFFEE ' WHERE id = '" +
        upper + "'");

    // "Coffee" and "coffee" fold into one source under the first spelling, and matching ignores
    // case and outer spaces. Two rows are renamed, one is reported as skipped, and the row on the
    // closed account keeps its payee, as the query further down shows. merges_into_existing is
    // true because a row was already called "Coffee". A source without matches, "tea", is listed
    // with 0.
    json done = ok("rename_payee",
                   {{"from", {"Coffee", "coffee", "tea"}}, {"to", " Coffee "}, {"dry_run", false}});
    EXPECT_EQ(done["to"], "Coffee");
    EXPECT_EQ(done["updated"], 2);
    EXPECT_EQ(done["merges_into_existing"], true);
    EXPECT_EQ(done["sources"], json({{{"count", 2}, {"from", "Coffee"}, {"skipped", 1}},
                                     {{"count", 0}, {"from", "tea"}, {"skipped", 0}}}));
    // The May row comes before the July row. The before value is the stored text with its spaces,
    // not a trimmed copy.
    EXPECT_EQ(done["rows"][0]["id"], lower);
    EXPECT_EQ(done["rows"][1]["before"], " COFFEE ");
    EXPECT_EQ(done["rows_truncated"], false);
    EXPECT_EQ(backup_count(), 1u);
    auto sent = host->events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "import_complete");
    // The event names May and July, the months of the two renamed rows, even though a rename moves
    // no money.
    EXPECT_EQ(sent[0].payload["affected_months"],
              json({{{"month", 5}, {"year", 2024}}, {{"month", 7}, {"year", 2024}}}));
    EXPECT_EQ(
        qm::testing::query_text(db(), "SELECT payee FROM transactions WHERE id = '" + upper + "'"),
        "Coffee");
    EXPECT_EQ(
        qm::testing::query_text(db(), "SELECT payee FROM transactions WHERE id = '" + closed + "'"),
        "coffee");

    // Nothing left to rename: no backup, no event.
    json again = ok("rename_payee", {{"from", {"coffee"}}, {"to", "Coffee"}, {"dry_run", false}});
    EXPECT_EQ(again["updated"], 0);
    EXPECT_EQ(again["dry_run"], false);
    EXPECT_EQ(backup_count(), 1u);
    EXPECT_EQ(host->events().size(), 1u);
}

TEST_F(WriteTools, RenameOfReconciledRowsWaitsForAllowReconciled) {
    const std::string row = add("A", "C1", -100, "2024-05-03", "tea");
    sql(fmt::format("UPDATE transactions SET cleared_at = '{0}', reconciled_at = '{0}'",
                    reconciled_at));
    const json arguments = {{"from", {"tea"}}, {"to", "Tea"}, {"dry_run", false}};
    // This refusal lists plain ids, not the warning objects that edit_transactions sends.
    json locked = error("rename_payee", arguments);
    EXPECT_EQ(locked["code"], "reconciled_locked");
    EXPECT_EQ(locked["rows"], json({row}));
    EXPECT_EQ(host->snapshot_dir_calls.load(), 0);
    json allowed = arguments;
    allowed["allow_reconciled"] = true;
    EXPECT_EQ(ok("rename_payee", allowed)["reconciled_ids"], json({row}));
    EXPECT_EQ(backup_count(), 1u);
}

TEST_F(WriteTools, RenameListsAtMost200Rows) {
    // One row more than the reply may list. The updated count still covers all 201; only the list
    // is cut.
    for (int i = 0; i < 201; ++i) add("A", "C1", -1, "2024-05-03", "bulk");
    json preview = ok("rename_payee", {{"from", {"bulk"}}, {"to", "Bulk"}, {"dry_run", true}});
    EXPECT_EQ(preview["updated"], 201);
    EXPECT_EQ(preview["rows"].size(), 200u);
    EXPECT_EQ(preview["rows_truncated"], true);
}

// ---- set_budget_amounts

TEST_F(WriteTools, BudgetMonthsAreCheckedBeforeAnyRowIsRead) {
    // The category does not exist either, so the reported month shows which check comes first.
    // Unlike a well-formed month, "2024-5" lacks its zero and "1999-12" lies before 2000.
    for (const char* month : {"2024-13", "1999-12", "May 2024", "2024-00", "2024-5"}) {
        SCOPED_TRACE(month);
        EXPECT_EQ(error("set_budget_amounts",
                        {{"month", month},
                         {"dry_run", true},
                         {"rows", {{{"category_id", "nope"}, {"assigned_minor", 1}}}}}),
                  json({{"code", "invalid_arguments"},
                        {"message", fmt::format("'{}' is not a YYYY-MM month", month)}}));
    }
    EXPECT_EQ(error("set_budget_amounts",
                    {{"month", "2024-05"}, {"dry_run", true}, {"rows", json::array()}}),
              json({{"code", "invalid_arguments"},
                    {"message", "rows must contain 1 to 200 categories"}}));
    EXPECT_EQ(
        error("set_budget_amounts",
              {{"month", "2024-05"},
               {"dry_run", true},
               {"rows", {{{"category_id", "C1"}, {"assigned_minor", 1}, {"x", 1}}}}})["message"],
        "unknown field `x`, expected `category_id` or `assigned_minor`");
}

TEST_F(WriteTools, BudgetRowProblemsCarryTheirIndexes) {
    // Row 2 is a bare pair, ["C1", 2], which is read like the object form and so repeats the
    // category of row 0. MC exists, but in ledger M, and is reported as not found. HC is refused
    // because of its hidden group and H because of its own flag.
    json refused =
        error("set_budget_amounts", {{"month", "2024-05"},
                                     {"dry_run", false},
                                     {"rows",
                                      {{{"category_id", "C1"}, {"assigned_minor", 1}},
                                       {{"category_id", "MC"}, {"assigned_minor", 1}},
                                       {"C1", 2},
                                       {{"category_id", "L-inflow"}, {"assigned_minor", 1}},
                                       {{"category_id", "HC"}, {"assigned_minor", 1}},
                                       {{"category_id", "H"}, {"assigned_minor", 1}}}}});
    EXPECT_EQ(refused["code"], "invalid_rows");
    auto problem = [](int index, const char* id, const char* text) {
        return json{{"category_id", id}, {"index", index}, {"problem", text}};
    };
    EXPECT_EQ(refused["rows"],
              json({problem(1, "MC", "category_id not found; call get_budget_month"),
                    problem(2, "C1", "category_id appears twice in this batch"),
                    problem(3, "L-inflow", "built-in categories cannot be assigned money"),
                    problem(4, "HC", "category is hidden; unhide it in Quillmarsh first"),
                    problem(5, "H", "category is hidden; unhide it in Quillmarsh first")}));
    // Row 0 was valid, but this was a real run with bad rows beside it, so not even that one may
    // be stored.
    EXPECT_EQ(qm::testing::query_int(db(), "SELECT COUNT(*) FROM budgets"), 0);
}

TEST_F(WriteTools, BudgetCommitFiguresEqualTheMonthSummaries) {
    // Starting figures: C1 has spent 3000 and C2 500, with nothing assigned. Assigning 2500 takes
    // C1 from -3000 to -500 available, still overspent, and C2 stays at -500.
    add("A", "L-inflow", 10000, "2024-05-01", "Pay");
    add("A", "C1", -3000, "2024-05-03");
    add("A", "C2", -500, "2024-05-03");
    auto summary = [&] {
        auto s = domain::budgets::monthly_summary::get_month_summary(db(), "L", 2024, 5);
        EXPECT_TRUE(s.has_value());
        return *s;
    };
    // Picks the three figures of one category in the shape of the reply. An unknown id gives null,
    // which cannot equal the reply's object.
    auto figures = [](const domain::budgets::monthly_summary::MonthSummary& s,
                      const std::string& id) {
        for (const auto& group : s.groups) {
            for (const auto& c : group.categories) {
                if (c.category_id == id) {
                    return json{{"activity_minor", c.activity_minor},
                                {"assigned_minor", c.budgeted_minor},
                                {"available_minor", c.available_minor}};
                }
            }
        }
        return json();
    };
    // The summary has to be taken before the commit, since it is the independent source for the
    // before figures in the reply.
    const auto before = summary();
    const json arguments = {{"month", "2024-05"},
                            {"dry_run", false},
                            {"rows",
                             {{{"category_id", "C1"}, {"assigned_minor", 2500}},
                              {{"category_id", "C2"}, {"assigned_minor", 0}}}}};
    json preview_arguments = arguments;
    preview_arguments["dry_run"] = true;
    json preview = ok("set_budget_amounts", preview_arguments);
    EXPECT_THAT(events(), IsEmpty());

    json done = ok("set_budget_amounts", arguments);
    const auto after = summary();
    EXPECT_EQ(done["updated"], 1) << "C2 keeps its 0";
    EXPECT_EQ(done["month"], "2024-05");
    EXPECT_EQ(done["available_to_budget_before_minor"], before.available_to_budget_minor);
    EXPECT_EQ(done["available_to_budget_after_minor"], after.available_to_budget_minor);
    EXPECT_EQ(done["changes"], json({{{"after", figures(after, "C1")},
                                      {"before", figures(before, "C1")},
                                      {"category_id", "C1"},
                                      {"category_name", "Groceries"}}}));
    // C2 is listed although its assignment did not change; the list tells which categories are
    // overspent afterwards, not which ones were updated.
    EXPECT_EQ(done["overspent_category_ids"], json({"C1", "C2"}));
    json expected = preview;
    expected["dry_run"] = false;
    EXPECT_EQ(done, expected);
    auto sent = host->events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "budgets_updated");
    EXPECT_EQ(sent[0].payload, json({{"ledger_id", "L"}, {"month", 5}, {"year", 2024}}));

    // The amounts are already stored, so the repeat updates nothing and sends no second event.
    EXPECT_EQ(ok("set_budget_amounts", arguments)["updated"], 0);
    EXPECT_EQ(host->events().size(), 1u);
}

// ---- create_category

TEST_F(WriteTools, CreateCategoryFindsDuplicatesByTrimmedLowerCaseNames) {
    // With C1 there are now two categories in G whose names match "groceries" after trimming and
    // lower-casing. The visible C1 must be the one named in the refusal, not the hidden HG1.
    seed_category_named("G", "HG1", "groceries ", true);
    seed_category_named("G", "E1", "ÉPICERIE", false);
    struct Case {
        const char* name;
        const char* id;
        const char* stored;
    };
    // The refusal quotes the stored spelling, not the one sent, and gives the id so that the
    // caller can use that category.
    const Case cases[] = {{"  Groceries  ", "C1", "Groceries"}, {"Épicerie", "E1", "ÉPICERIE"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error("create_category", {{"group_id", "G"}, {"name", c.name}}),
                  json({{"code", "already_exists"},
                        {"message", fmt::format("Category '{}' already exists in this group "
                                                "(id {}); use it instead.",
                                                c.stored, c.id)},
                        {"rows", {{"id", c.id}}}}));
    }
    // Only the hidden one has that name.
    EXPECT_EQ(error("create_category", {{"group_id", "G"}, {"name", "HIDDEN"}})["rows"],
              json({{"id", "H"}}));
    EXPECT_THAT(events(), IsEmpty());

    // The outer spaces are removed before the name is stored, and the reply holds the trimmed name
    // too. The size check rules out keys beyond id, group_id and name.
    json created = ok("create_category", {{"group_id", "G"}, {"name", "  Épargne "}});
    ASSERT_EQ(created.size(), 3u);
    EXPECT_EQ(created["group_id"], "G");
    EXPECT_EQ(created["name"], "Épargne");
    EXPECT_EQ(qm::testing::query_text(db(), "SELECT name FROM categories WHERE id = '" +
                                                created["id"].get<std::string>() + "'"),
              "Épargne");
    auto sent = host->events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "categories_changed");
    EXPECT_EQ(sent[0].payload, json({{"ledger_id", "L"}}));
}

TEST_F(WriteTools, CreateCategoryRefusesGroupsItMayNotUse) {
    // The cases keep pointers into this string, so it has to outlive them. A group of another
    // ledger, a hidden group and the built-in group all get this one text; only an id that does
    // not exist gets its own.
    const std::string visible_group =
        "group_id must be a visible, non-built-in group in this budget; call list_categories";
    struct Case {
        json arguments;
        const char* message;
    };
    const Case cases[] = {
        {{{"group_id", "nope"}, {"name", "x"}}, "group_id 'nope' not found; call list_categories"},
        {{{"group_id", "MG"}, {"name", "x"}}, visible_group.c_str()},
        {{{"group_id", "HG"}, {"name", "x"}}, visible_group.c_str()},
        {{{"group_id", "L-sys"}, {"name", "x"}}, visible_group.c_str()},
        {{{"group_id", "G"}, {"name", " \t "}}, "name must not be empty"},
        {{{"name", "x"}}, "missing field `group_id`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        EXPECT_EQ(error("create_category", c.arguments),
                  json({{"code", "invalid_arguments"}, {"message", c.message}}));
    }
}

// ---- set_cleared and reconcile

TEST_F(WriteTools, SetClearedCountsIdsBeforeRepeatsAndActsOnceOnEach) {
    const std::string row = add("A", "C1", -500, "2024-05-03");
    // The same id 1001 times is over the limit, so the count is taken before repeats are removed.
    // The unknown ledger goes unreported because the count is checked first.
    json too_many = json::array();
    for (int i = 0; i < 1001; ++i) too_many.push_back(row);
    EXPECT_EQ(error("set_cleared", {{"ledger_id", "nope"},
                                    {"transaction_ids", too_many},
                                    {"cleared", true},
                                    {"dry_run", true}}),
              json({{"code", "invalid_arguments"},
                    {"message", "transaction_ids must contain 1 to 1000 IDs"}}));

    // One fewer makes 1000, which is accepted. The repeats then collapse into a single change,
    // with one entry in the reply and one event.
    too_many.erase(too_many.begin());
    json done =
        ok("set_cleared", {{"transaction_ids", too_many}, {"cleared", true}, {"dry_run", false}});
    EXPECT_EQ(done, json({{"dry_run", false},
                          {"transactions",
                           {{{"account_id", "A"},
                             {"after", {{"cleared", true}}},
                             {"before", {{"cleared", false}}},
                             {"id", row}}}},
                          {"updated", 1},
                          {"would_update_count", 1}}));
    EXPECT_THAT(events(), ElementsAre("transaction_updated"));
    EXPECT_EQ(ok("set_cleared",
                 {{"transaction_ids", {row}}, {"cleared", true}, {"dry_run", false}})["updated"],
              0);
    // The list is the one from the first call: clearing a cleared row succeeds but adds no event.
    EXPECT_THAT(events(), ElementsAre("transaction_updated"));
}

TEST_F(WriteTools, SetClearedNamesOnlyTheIdsThatCannotChange) {
    const std::string fine = add("A", "C1", -500, "2024-05-03");
    const std::string locked = add("A", "C1", -200, "2024-05-04");
    const std::string theirs = add("MA", "MC", -100, "2024-05-03", "Shop", "M");
    const std::string interest = add("A", std::nullopt, -30, "2024-05-31", "Interest");
    sql(
        fmt::format("UPDATE transactions SET cleared_at = '{0}', reconciled_at = '{0}' "
                    "WHERE id = '{1}'",
                    reconciled_at, locked));
    // An interest row is recognised by a posting that points to it, not by its payee. The settings
    // row and then the posting are written by hand so that this transaction counts as generated.
    sql("INSERT INTO loan_interest_settings (account_id, ledger_id, accrual_start_date, payee, "
        "created_at, updated_at) VALUES ('A', 'L', '2024-01-01', 'Interest', 'x', 'x')");
    sql(
        fmt::format("INSERT INTO loan_interest_postings (id, account_id, ledger_id, year, month, "
                    "period_start, period_end, opening_balance_minor, interest_amount_minor, "
                    "calculation_json, calculation_version, transaction_id, created_at, "
                    "updated_at) VALUES ('p', 'A', 'L', 2024, 5, '2024-05-01', '2024-05-31', 0, "
                    "-30, '{{}}', 1, '{}', 'x', 'x')",
                    interest));
    const std::string before = qm::testing::dump_tables(db());
    // The locked id is sent twice but reported once, in the place where it first appears. The
    // valid row is not listed and is not changed either. An id from ledger M gets the same text as
    // one that does not exist.
    json refused = error("set_cleared",
                         {{"transaction_ids", {fine, locked, theirs, interest, "missing", locked}},
                          {"cleared", true},
                          {"dry_run", false}});
    EXPECT_EQ(refused["code"], "invalid_rows");
    EXPECT_EQ(refused["message"],
              "Some transactions cannot change; nothing was updated. Remove the listed IDs and "
              "retry.");
    EXPECT_EQ(
        refused["rows"],
        json({{{"id", locked}, {"problem", "transaction is reconciled and locked"}},
              {{"id", theirs}, {"problem", "transaction not found"}},
              {{"id", interest}, {"problem", "generated loan interest rows cannot be cleared"}},
              {{"id", "missing"}, {"problem", "transaction not found"}}}));
    EXPECT_EQ(qm::testing::dump_tables(db()), before);
    EXPECT_THAT(events(), IsEmpty());

    // Removing a mark clears the time it was set.
    sql(fmt::format("UPDATE transactions SET cleared_at = '{}' WHERE id = '{}'", reconciled_at,
                    fine));
    EXPECT_EQ(ok("set_cleared",
                 {{"transaction_ids", {fine}}, {"cleared", false}, {"dry_run", false}})["updated"],
              1);
    EXPECT_EQ(qm::testing::query_text(
                  db(), "SELECT quote(cleared_at) FROM transactions WHERE id = '" + fine + "'"),
              "NULL");
}

TEST_F(WriteTools, ReconcileComparesThenLocksOnce) {
    // The two rows to be cleared add up to -700. The third row, -50, stays uncleared and must not
    // enter the balance or be locked.
    const std::string first = add("A", "C1", -500, "2024-05-03");
    const std::string second = add("A", "C1", -200, "2024-05-01");
    add("A", "C1", -50, "2024-05-05");
    ASSERT_TRUE(ok("set_cleared",
                   {{"transaction_ids", {first, second}}, {"cleared", true}, {"dry_run", false}})
                    .is_object());

    // The difference is the statement minus the cleared balance: -699 - (-700) = 1. A preview
    // reports the mismatch as a normal result with nothing to lock; the same request as a real run
    // is an error.
    json preview = ok("reconcile",
                      {{"account_id", "A"}, {"statement_balance_minor", -699}, {"dry_run", true}});
    EXPECT_EQ(preview, json({{"balances_match", false},
                             {"cleared_balance_minor", -700},
                             {"difference_minor", 1},
                             {"dry_run", true},
                             {"locked_count", 0},
                             {"statement_balance_minor", -699},
                             {"transaction_ids", json::array()},
                             {"would_lock_count", 0}}));
    json mismatch = error(
        "reconcile", {{"account_id", "A"}, {"statement_balance_minor", -699}, {"dry_run", false}});
    EXPECT_EQ(mismatch["code"], "balance_mismatch");
    // The details are one object with the three figures, not a list of rows.
    EXPECT_EQ(mismatch["rows"], json({{"cleared_balance_minor", -700},
                                      {"difference_minor", 1},
                                      {"statement_balance_minor", -699}}));

    const size_t events_before = events().size();
    json locked = ok("reconcile",
                     {{"account_id", "A"}, {"statement_balance_minor", -700}, {"dry_run", false}});
    // The ids come in date order, 1 May before 3 May, not in the order the rows were added.
    EXPECT_EQ(locked["transaction_ids"], json({second, first}));
    EXPECT_EQ(locked["locked_count"], 2);
    EXPECT_EQ(locked["would_lock_count"], 2);
    // Two rows were locked and two events were added to those sent by set_cleared.
    EXPECT_EQ(events().size(), events_before + 2);
    // Locked rows still count towards the cleared balance, so it matches again, but none is left
    // to lock.
    json again = ok("reconcile",
                    {{"account_id", "A"}, {"statement_balance_minor", -700}, {"dry_run", false}});
    EXPECT_EQ(again["balances_match"], true);
    EXPECT_EQ(again["locked_count"], 0);

    struct Case {
        json arguments;
        json expected;
    };
    // An unknown account and an account of another ledger are told apart. In the last case the
    // difference would be the maximum plus 700, which does not fit, so it is refused.
    const Case cases[] = {
        {{{"account_id", "nope"}, {"statement_balance_minor", 0}, {"dry_run", true}},
         {{"code", "not_found"}, {"message", "Account not found: nope"}}},
        {{{"account_id", "MA"}, {"statement_balance_minor", 0}, {"dry_run", true}},
         {{"code", "validation"}, {"message", "Account does not belong to this ledger"}}},
        {{{"account_id", "A"},
          {"statement_balance_minor", std::numeric_limits<int64_t>::max()},
          {"dry_run", true}},
         {{"code", "validation"}, {"message", "Statement balance is out of range"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        EXPECT_EQ(error("reconcile", c.arguments), c.expected);
    }
}

// ---- all or nothing

// A write that fails in the middle of the real run (a temporary trigger, which the table dumps
// do not see) leaves every table as it was and sends no event.
TEST_F(WriteTools, AFailureInTheMiddleOfTheRealRunChangesNothing) {
    // The dates fix the order of the writes, which the triggers rely on: for the rename, r2 of
    // June is the second row after r1.
    const std::string r1 = add("A", "C1", -500, "2024-05-03", "tea");
    const std::string r2 = add("B", "C2", -200, "2024-06-04", "tea");
    const std::string r3 = add("A", "C1", -100, "2024-07-05", "tea");
    struct Case {
        const char* tool;
        // Fires on the second write of the run; armed by the backup-folder provider for the
        // tools that preview before their real run.
        std::string trigger;
        // True for tools that do a trial run first. Arming their trigger from the start would stop
        // the trial, and the real run would never be reached.
        bool armed_by_snapshot;
        json arguments;
    };
    // RAISE(ABORT) undoes only the statement that fired it and leaves earlier ones in the open
    // transaction. Undoing the first write is therefore up to the tool, and that is what the table
    // dumps check.
    auto when = [](const std::string& table_event, const std::string& condition) {
        return fmt::format(
            "CREATE TEMP TRIGGER fault {} WHEN {} AND EXISTS (SELECT 1 FROM temp.armed) "
            "BEGIN SELECT RAISE(ABORT, 'injected fault'); END;",
            table_event, condition);
    };
    // An import to revert, committed before the faults are armed.
    json imported = ok("import_transactions",
                       {{"account_id", "B"},
                        {"dry_run", false},
                        {"rows",
                         {{{"date", "2024-05-20"}, {"payee", "Imp A"}, {"amount_minor", -11}},
                          {{"date", "2024-05-21"}, {"payee", "Imp B"}, {"amount_minor", -12}}}}});
    ASSERT_TRUE(imported.contains("import_id"));
    // Each condition picks a row that comes after another successful write, except in
    // create_category, where "1" stops the only category insert. set_cleared removes marks: r2 has
    // none, so r1 is the first write and r3 the second. The budget rows use json::array because
    // nested braces of a string and a number would turn into one object, {"C1": 100, "C2": 200}.
    const Case cases[] = {
        {"import_transactions",
         when("BEFORE INSERT ON transactions", "NEW.payee = 'New B'"),
         true,
         {{"account_id", "A"},
          {"dry_run", false},
          {"rows",
           {{{"date", "2024-05-22"}, {"payee", "New A"}, {"amount_minor", -13}},
            {{"date", "2024-05-23"}, {"payee", "New B"}, {"amount_minor", -14}}}}}},
        {"revert_import",
         when("BEFORE DELETE ON transactions", "OLD.payee = 'Imp B'"),
         true,
         {{"import_id", imported["import_id"]}, {"dry_run", false}}},
        {"edit_transactions",
         when("BEFORE UPDATE ON transactions", "NEW.id = '" + r3 + "'"),
         true,
         {{"dry_run", false},
          {"rows", {edit(r1, {{"amount_minor", -1}}), edit(r3, {{"amount_minor", -3}})}}}},
        {"rename_payee",
         when("BEFORE UPDATE ON transactions", "NEW.id = '" + r2 + "'"),
         true,
         {{"from", {"tea"}}, {"to", "Tea"}, {"dry_run", false}}},
        {"set_budget_amounts",
         when("BEFORE INSERT ON budgets", "NEW.category_id = 'C2'"),
         false,
         {{"month", "2024-05"},
          {"dry_run", false},
          {"rows", json::array({json::array({"C1", 100}), json::array({"C2", 200})})}}},
        {"create_category",
         when("BEFORE INSERT ON categories", "1"),
         false,
         {{"group_id", "G"}, {"name", "Fresh"}}},
        {"set_cleared",
         when("BEFORE UPDATE ON transactions", "NEW.id = '" + r3 + "'"),
         false,
         {{"transaction_ids", {r1, r2, r3}}, {"cleared", false}, {"dry_run", false}}},
        {"reconcile",
         when("BEFORE UPDATE ON transactions", "NEW.id = '" + r3 + "'"),
         false,
         {{"account_id", "A"}, {"statement_balance_minor", -600}, {"dry_run", false}}},
    };
    // Clears r1 and r3 but not r2. Their sum, -500 - 100 = -600, is the statement balance of the
    // reconcile case, so that run gets past its comparison and reaches the writes.
    sql(fmt::format("UPDATE transactions SET cleared_at = '{}' WHERE id IN ('{}', '{}')",
                    reconciled_at, r1, r3));
    // The hook below runs in the middle of a call, so it uses this pointer and does not go through
    // host->state again.
    db::Connection* raw = &db();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        // The table starts empty, which keeps the trigger quiet until a row is inserted. It has to
        // exist first because the trigger's condition reads it.
        sql("CREATE TEMP TABLE armed (x); " + c.trigger);
        if (!c.armed_by_snapshot) sql("INSERT INTO temp.armed VALUES (1)");
        // The hook is set for each case. If it also runs for a tool armed above, a second row
        // changes nothing, as the trigger only asks whether one exists.
        host->before_snapshot = [raw] {
            ASSERT_TRUE(raw->execute_batch("INSERT INTO temp.armed VALUES (1)").has_value());
        };
        const std::string before = qm::testing::dump_tables(db());
        const size_t events_before = events().size();

        json refused = error(c.tool, c.arguments);
        // The injected text proves that the run failed at the trigger and was not refused earlier
        // by a check, which would also leave the tables unchanged.
        EXPECT_THAT(refused.dump(), ::testing::HasSubstr("injected fault"));
        EXPECT_EQ(qm::testing::dump_tables(db()), before);
        EXPECT_EQ(events().size(), events_before);
        // The next case creates a trigger and a table with the same names, so both must be gone by
        // then.
        sql("DROP TRIGGER temp.fault; DROP TABLE temp.armed;");
    }
}

}  // namespace
}  // namespace qm::mcp::tools
