/*
 * Runs the account commands by name with JSON arguments and checks their answers, the rows they
 * leave in the database and the events they send. The fixture seeds two ledgers with categories
 * that are valid or invalid as a transfer category, and its helpers plant rows directly in SQL
 * where a test needs a known starting state. Failures are compared as whole envelopes of code and
 * message. Several tests use temporary triggers to make a write fail midway and then check that
 * nothing was kept.
 */
#include "commands/accounts/accounts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/command_test.h"
#include "support/seed.h"
#include "support/test_db.h"
#include "types/timestamps.h"

namespace qm::commands::accounts {
namespace {

using nlohmann::json;
using qm::testing::query_int;
using qm::testing::query_text;

// Planted rows carry this fixed old time, so a later difference in updated_at shows that a command
// wrote the row.
constexpr const char* stamp = "2024-01-01T00:00:00.000Z";

json envelope(const std::string& code, const std::string& message) {
    return json{{"code", code}, {"message", message}};
}

// Uses the local date, not UTC, because the opening rows are expected to carry the local calendar
// day.
std::string today() {
    std::chrono::year_month_day day = types::timestamps::today_local();
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()),
                       static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
}

class AccountCommands : public qm::testing::CommandTest {
  protected:
    // Prepares one category for each way a transfer category can be judged: "debt" is acceptable,
    // "hidden" is hidden itself, "in-hidden" sits in a hidden group, "m-debt" belongs to ledger M,
    // and "sys-user" is a seeded category placed in the system group of L. Changing one of these
    // changes which refusal the creation tests reach.
    void SetUp() override {
        qm::testing::seed_ledger(db(), "L");
        qm::testing::seed_ledger(db(), "M", "Other");
        qm::testing::seed_group(db(), "L", "g", "Debts");
        qm::testing::seed_category(db(), "L", "g", "debt", "Mortgage payments");
        qm::testing::seed_category(db(), "L", "g", "hidden", "Old loan");
        qm::testing::seed_group(db(), "L", "hg", "Archive", 2);
        qm::testing::seed_category(db(), "L", "hg", "in-hidden", "Car loan");
        qm::testing::seed_group(db(), "M", "mg", "Debts");
        qm::testing::seed_category(db(), "M", "mg", "m-debt", "Debt");
        qm::testing::seed_category(db(), "L", "L-sys", "sys-user", "Odd one");
        exec(
            "UPDATE categories SET is_hidden = 1 WHERE id = 'hidden';"
            "UPDATE category_groups SET is_hidden = 1 WHERE id = 'hg';");
    }

    // ASSERT_TRUE needs a void function and returns from this helper only, so the calling test
    // carries on after a failure here.
    void exec(const std::string& sql) { ASSERT_TRUE(db().execute_batch(sql)) << sql; }

    json create(const json& input) {
        return ok("account_create", json{{"ledgerId", "L"}, {"input", input}}.dump());
    }

    // A stored transaction row; the transfer fields only when `pair` is given.
    void plant_row(const std::string& id, const std::string& account, const std::string& payee,
                   int64_t amount, const std::string& date = "2024-02-01",
                   std::optional<std::string> pair = std::nullopt,
                   std::optional<std::string> other = std::nullopt,
                   std::optional<std::string> type = std::nullopt) {
        // Bypasses the commands, so no event is sent and no running balance is given. ?9 fills
        // both timestamps with stamp, which lets tests spot rewritten rows.
        auto done = db().execute(
            "INSERT INTO transactions (id, ledger_id, account_id, payee, amount_minor, date, "
            "transfer_pair_id, transfer_account_id, transfer_type, budget_impact, created_at, "
            "updated_at) VALUES (?1, 'L', ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, ?9, ?9)",
            id, account, payee, amount, date, pair, other, type, stamp);
        ASSERT_TRUE(done) << done.error().message;
    }

    // Checking ↔ Savings (a regular transfer) and Checking → Mortgage (a loan payment), plus an
    // ordinary row in Savings whose payee happens to name Checking.
    void plant_transfers() {
        qm::testing::seed_account(db(), "L", "chk", "Checking");
        qm::testing::seed_account(db(), "L", "sav", "Savings");
        qm::testing::seed_account(db(), "L", "mtg", "Mortgage", "loan");
        // The two halves of a transfer share a pair id and point at each other's account: p1 joins
        // a1 (-100) and b1 (100), p2 joins a2 (-300) and c2 (300). The rows in Checking therefore
        // add up to -400.
        plant_row("a1", "chk", "Transfer: Savings", -100, "2024-02-01", "p1", "sav",
                  "regular_transfer");
        plant_row("b1", "sav", "Transfer: Checking", 100, "2024-02-01", "p1", "chk",
                  "regular_transfer");
        plant_row("a2", "chk", "Payment: Mortgage", -300, "2024-02-02", "p2", "mtg",
                  "loan_payment");
        plant_row("c2", "mtg", "Payment: Checking", 300, "2024-02-02", "p2", "chk", "loan_payment");
        // No pair fields: the payee text alone must not make a rename touch this row.
        plant_row("r1", "sav", "Transfer: Checking", 7);
    }

    // The inner query sorts by id, which gives the joined text a stable order to compare against.
    std::string payees() {
        return query_text(db(),
                          "SELECT group_concat(id || '=' || payee, ', ') FROM "
                          "(SELECT id, payee FROM transactions ORDER BY id)");
    }

    // Throws while the lock is held, so the lock is released by unwinding; that is what marks the
    // state as poisoned for later commands.
    void poison() {
        try {
            auto lock = state.lock();
            throw std::runtime_error("handler failed");
        } catch (const std::runtime_error&) {
        }
    }
};

TEST_F(AccountCommands, EachTypeGetsItsOpeningRow) {
    struct Case {
        const char* type;
        std::optional<std::string> transfer_category;
        std::optional<int64_t> opening;
        std::string category;
        int budget_impact;
    };
    // Cash and credit put their opening row under the inflow category with budget impact 1; loan
    // and tracking use the asset adjustment category with 0. The cash row leaves the opening
    // amount out and the tracking row gives 0, so both ways to a zero balance are covered.
    const Case cases[] = {
        {"cash", std::nullopt, std::nullopt, "L-inflow", 1},
        {"credit", std::nullopt, 5000, "L-inflow", 1},
        {"loan", "debt", -250000, "L-asset-adjustment", 0},
        {"tracking", "debt", 0, "L-asset-adjustment", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The sink is shared by all rounds, so events of the previous account would otherwise be
        // counted again.
        sink.clear();
        // The spaces around the name are there to be trimmed: "  My cash " must be stored as "My
        // cash".
        json input = {{"name", std::string("  My ") + c.type + " "}, {"account_type", c.type}};
        // Absent options are left out of the JSON instead of being sent as null.
        if (c.transfer_category) input["transfer_category_id"] = *c.transfer_category;
        if (c.opening) input["opening_balance_minor"] = *c.opening;

        json account = create(input);

        int64_t amount = c.opening.value_or(0);
        EXPECT_EQ(account["name"], std::string("My ") + c.type);
        EXPECT_EQ(account["ledger_id"], "L");
        EXPECT_EQ(account["account_type"], c.type);
        EXPECT_EQ(account["closed_at"], nullptr);
        EXPECT_EQ(account["transfer_category_id"],
                  c.transfer_category ? json(*c.transfer_category) : json(nullptr));
        EXPECT_EQ(account["current_balance_minor"], amount);
        // Reading the account back must give the same JSON as creating it, field for field.
        EXPECT_EQ(ok("account_get", json{{"id", account["id"]}}.dump()), account);

        std::string id = account["id"];
        // Joins the columns into one text. In SQL a NULL in any part would make the whole text
        // NULL, so the comparison also proves that every joined column is filled.
        EXPECT_EQ(query_text(db(),
                             "SELECT payee || '|' || memo || '|' || date || '|' || "
                             "category_id || '|' || budget_impact || '|' || amount_minor || "
                             "'|' || running_balance_minor FROM transactions WHERE "
                             "account_id = '" +
                                 id + "'"),
                  fmt::format("Starting Balance|Initial account balance|{}|{}|{}|{}|{}", today(),
                              c.category, c.budget_impact, amount, amount));
        // A zero opening still writes its row, as checked above, but sends no event.
        if (amount == 0) {
            EXPECT_TRUE(sink.events().empty());
        } else {
            // An ASSERT, because the first event is indexed below.
            ASSERT_EQ(sink.names(), std::vector<std::string>{"running_balances_updated"});
            std::string row =
                query_text(db(), "SELECT id FROM transactions WHERE account_id = '" + id + "'");
            // The extra braces around the transaction make an array holding one object.
            EXPECT_EQ(sink.events()[0].payload(),
                      (json{{"account_id", id},
                            {"transactions", {{{"id", row}, {"running_balance_minor", amount}}}}}));
        }
    }
}

TEST_F(AccountCommands, RefusedCreationsWriteNothing) {
    struct Case {
        const char* name;
        json input;
        std::string code;
        std::string message;
    };
    // The blank name row also has an invalid type, and the expected message shows that the name is
    // checked first. "Cash" fails because types are case-sensitive. Loan and tracking need a
    // transfer category, cash and credit must not have one, and the remaining rows go through the
    // ways a given category can be refused.
    const Case cases[] = {
        {"blank name",
         {{"name", "  "}, {"account_type", "Bad"}},
         "validation",
         "Account name is required"},
        {"type is exact",
         {{"name", "A"}, {"account_type", "Cash"}},
         "validation",
         "Invalid account type: 'Cash'. Must be one of: cash, credit, loan, tracking"},
        {"loan without category",
         {{"name", "A"}, {"account_type", "loan"}},
         "validation",
         "loan accounts require a transfer_category_id"},
        {"tracking without category",
         {{"name", "A"}, {"account_type", "tracking"}},
         "validation",
         "tracking accounts require a transfer_category_id"},
        {"cash with category",
         {{"name", "A"}, {"account_type", "cash"}, {"transfer_category_id", "debt"}},
         "validation",
         "cash accounts must not have a transfer_category_id"},
        {"credit with category",
         {{"name", "A"}, {"account_type", "credit"}, {"transfer_category_id", "debt"}},
         "validation",
         "credit accounts must not have a transfer_category_id"},
        {"missing category",
         {{"name", "A"}, {"account_type", "loan"}, {"transfer_category_id", "nope"}},
         "not_found",
         "Category not found: nope"},
        {"category of another ledger",
         {{"name", "A"}, {"account_type", "loan"}, {"transfer_category_id", "m-debt"}},
         "validation",
         "Transfer category must belong to the same ledger"},
        {"visible system category",
         {{"name", "A"}, {"account_type", "tracking"}, {"transfer_category_id", "L-transfer"}},
         "validation",
         "Transfer category must be a user category"},
        {"user category in the system group",
         {{"name", "A"}, {"account_type", "loan"}, {"transfer_category_id", "sys-user"}},
         "validation",
         "Transfer category must be a user category"},
        {"hidden category",
         {{"name", "A"}, {"account_type", "tracking"}, {"transfer_category_id", "hidden"}},
         "validation",
         "Transfer category must be visible"},
        {"category in a hidden group",
         {{"name", "A"}, {"account_type", "loan"}, {"transfer_category_id", "in-hidden"}},
         "validation",
         "Transfer category must be visible"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error("account_create", json{{"ledgerId", "L"}, {"input", c.input}}.dump()),
                  envelope(c.code, c.message));
    }
    // The ledger is checked too: valid input under an unknown ledger is not found.
    EXPECT_EQ(error("account_create", R"({"ledgerId":"nope","input":{"name":"A",)"
                                      R"("account_type":"cash"}})"),
              envelope("not_found", "Ledger not found: nope"));
    // Counted once after all the refusals, so a stray row from any of them would show up here.
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM accounts"), 0);
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM transactions"), 0);
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(AccountCommands, AMissingSystemCategoryRollsTheAccountBack) {
    // A loan needs this category for its opening row, so the creation fails at that row although
    // its own input is valid.
    exec("DELETE FROM categories WHERE id = 'L-asset-adjustment';");

    EXPECT_EQ(error("account_create", R"({"ledgerId":"L","input":{"name":"Car",)"
                                      R"("account_type":"loan","transfer_category_id":"debt",)"
                                      R"("opening_balance_minor":-10}})"),
              envelope("not_found", "System category 'asset_adjustment' not found for ledger L"));
    // No account may remain without its opening row; both are kept or neither.
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM accounts"), 0);
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(AccountCommands, CloseAndReopenMoveBetweenTheStatesOnce) {
    qm::testing::seed_account(db(), "L", "acc", "Checking");

    json closed = ok("account_close", R"({"id":"acc"})");
    EXPECT_TRUE(closed["closed_at"].is_string());
    // Closing writes one and the same time to both fields.
    EXPECT_EQ(closed["updated_at"], closed["closed_at"]);
    EXPECT_EQ(closed["current_balance_minor"], 0);
    EXPECT_EQ(ok("account_get", R"({"id":"acc"})"), closed);
    // Closing again is a conflict and not a silent success; reopening an open account behaves the
    // same way below.
    EXPECT_EQ(error("account_close", R"({"id":"acc"})"),
              envelope("conflict", "Account is already closed"));

    json reopened = ok("account_reopen", R"({"id":"acc"})");
    EXPECT_EQ(reopened["closed_at"], nullptr);
    EXPECT_EQ(ok("account_get", R"({"id":"acc"})"), reopened);
    EXPECT_EQ(error("account_reopen", R"({"id":"acc"})"),
              envelope("conflict", "Account is not closed"));
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(AccountCommands, ClosingALoanSwitchesItsInterestOffAndReopeningLeavesItOff) {
    qm::testing::seed_account(db(), "L", "loan", "Car loan", "loan");
    // This loan has no interest settings, which must not stop it from being closed at the end of
    // the test.
    qm::testing::seed_account(db(), "L", "bare", "Old loan", "loan");
    exec(
        "INSERT INTO loan_interest_settings (account_id, ledger_id, accrual_start_date, payee, "
        "enabled, created_at, updated_at) VALUES ('loan', 'L', '2024-01-01', 'Bank', 1, "
        "'2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');");

    ok("account_close", R"({"id":"loan"})");
    const std::string settings =
        "SELECT accrual_start_date || '|' || payee || '|' || enabled FROM loan_interest_settings";
    // Only enabled goes from 1 to 0; the start date and payee stay, so the settings can be
    // switched on again later.
    EXPECT_EQ(query_text(db(), settings), "2024-01-01|Bank|0");
    EXPECT_NE(query_text(db(), "SELECT updated_at FROM loan_interest_settings"), stamp);

    ok("account_reopen", R"({"id":"loan"})");
    // Still 0: reopening does not bring the interest back by itself.
    EXPECT_EQ(query_text(db(), settings), "2024-01-01|Bank|0");

    EXPECT_TRUE(ok("account_close", R"({"id":"bare"})")["closed_at"].is_string());
}

TEST_F(AccountCommands, AFailedInterestSwitchLeavesTheLoanOpen) {
    qm::testing::seed_account(db(), "L", "loan", "Car loan", "loan");
    // The trigger aborts any update of the settings, so closing the loan fails while it switches
    // the interest off.
    exec(
        "INSERT INTO loan_interest_settings (account_id, ledger_id, accrual_start_date, payee, "
        "enabled, created_at, updated_at) VALUES ('loan', 'L', '2024-01-01', 'Bank', 1, "
        "'2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');"
        "CREATE TEMP TRIGGER locked BEFORE UPDATE ON loan_interest_settings "
        "BEGIN SELECT RAISE(ABORT, 'settings locked'); END;");

    EXPECT_EQ(error("account_close", R"({"id":"loan"})"),
              envelope("storage_error", "settings locked"));
    // Joining with a NULL closed_at makes the whole text NULL, so "NULL" means the account is
    // still open. updated_at therefore needs its own query below.
    EXPECT_EQ(query_text(db(), "SELECT closed_at || '|' || updated_at FROM accounts"), "NULL");
    EXPECT_EQ(query_text(db(), "SELECT updated_at FROM accounts"), stamp);
}

TEST_F(AccountCommands, RenameRewritesThePayeesThatNameTheAccount) {
    plant_transfers();

    json renamed = ok("account_update", R"({"id":"chk","input":{"name":"  Main  "}})");

    EXPECT_EQ(renamed["name"], "Main");
    EXPECT_EQ(renamed["current_balance_minor"], -400);
    EXPECT_EQ(ok("account_get", R"({"id":"chk"})"), renamed);
    // Only b1 and c2 name the renamed account through a pair, and each keeps its "Transfer" or
    // "Payment" prefix. a1 and a2 name the other accounts, and r1 belongs to no pair, so their
    // texts stay.
    EXPECT_EQ(payees(),
              "a1=Transfer: Savings, a2=Payment: Mortgage, b1=Transfer: Main, "
              "c2=Payment: Main, r1=Transfer: Checking");
    // Both halves of each pair get the account's new time, including a1 and a2, whose text did not
    // change. r1 keeps its old stamp.
    EXPECT_EQ(query_text(db(),
                         "SELECT group_concat(id) FROM (SELECT id FROM transactions WHERE "
                         "updated_at = '" +
                             renamed["updated_at"].get<std::string>() + "' ORDER BY id)"),
              "a1,a2,b1,c2");
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(AccountCommands, SameNameAgainRewritesNoRowButStampsTheAccount) {
    plant_transfers();

    // The name trims to the one already stored, so there is no payee to rewrite.
    json account = ok("account_update", R"({"id":"chk","input":{"name":" Checking "}})");

    EXPECT_EQ(account["name"], "Checking");
    EXPECT_NE(account["updated_at"], stamp);
    EXPECT_EQ(
        query_int(db(), std::string("SELECT COUNT(*) FROM transactions WHERE updated_at <> '") +
                            stamp + "'"),
        0);
    // An input without a name is accepted and still stamps the account, whereas a blank name is
    // refused below.
    EXPECT_NE(ok("account_update", R"({"id":"sav","input":{}})")["updated_at"], stamp);
    EXPECT_EQ(error("account_update", R"({"id":"chk","input":{"name":" "}})"),
              envelope("validation", "Account name is required"));
}

TEST_F(AccountCommands, ARenameThatFailsPartWayChangesNothing) {
    plant_transfers();
    // Rows are rewritten in id order, so b1 is rewritten before c2 fails.
    exec(
        "CREATE TEMP TRIGGER stuck BEFORE UPDATE OF payee ON transactions WHEN OLD.id = 'c2' "
        "BEGIN SELECT RAISE(ABORT, 'row is stuck'); END;");
    // Taken before the rename so that the undone rewrite of b1 can be compared with the original
    // texts.
    const std::string before = payees();

    EXPECT_EQ(error("account_update", R"({"id":"chk","input":{"name":"Main"}})"),
              envelope("storage_error", "row is stuck"));

    // The new account name must be undone together with the payees, otherwise the rows would name
    // an account that no longer matches.
    EXPECT_EQ(query_text(db(), "SELECT name || '|' || updated_at FROM accounts WHERE id = 'chk'"),
              std::string("Checking|") + stamp);
    EXPECT_EQ(payees(), before);
}

TEST_F(AccountCommands, BalanceDetailsAndDeletionInfoCountWhatTheAccountHolds) {
    plant_transfers();
    // A date far in the future still counts towards the balance: -100 - 300 - 1000 = -1400.
    plant_row("f1", "chk", "Rent", -1000, "2999-01-01");
    exec(
        "INSERT INTO recurring_transactions (id, ledger_id, rule_kind, source_account_id, "
        "destination_account_id, payee, amount_minor, start_date, next_date, interval_count, "
        "interval_unit, anchor_day, anchor_is_month_end, created_at, updated_at) VALUES "
        "('rule', 'L', 'transfer', 'sav', 'chk', 'Move', 10, '2024-01-01', '2024-02-01', 1, "
        "'month', 1, 0, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');");

    EXPECT_EQ(ok("account_balance_details", R"({"id":"chk"})"), (json{{"balance_minor", -1400}}));
    // Three rows (a1, a2, f1) lie in Checking and two transfer pairs involve it. The recurring
    // rule counts although Checking is its destination and not its source.
    EXPECT_EQ(ok("account_deletion_info", R"({"id":"chk"})"),
              json::parse(R"({"transaction_count":3,"paired_transaction_count":2,)"
                          R"("recurring_rule_count":1})"));
    EXPECT_EQ(ok("account_list", R"({"ledgerId":"L"})").size(), 3U);
    // An unknown ledger gives an empty list, not an error, unlike an unknown account id.
    EXPECT_EQ(ok("account_list", R"({"ledgerId":"nope"})"), json::array());
}

TEST_F(AccountCommands, AMissingAccountIsNotFoundForEveryCommandById) {
    for (const char* name : {"account_get", "account_close", "account_reopen",
                             "account_balance_details", "account_deletion_info"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(error(name, R"({"id":"nope"})"),
                  envelope("not_found", "Account not found: nope"));
    }
    // Tested apart from the loop because it needs an input object next to the id.
    EXPECT_EQ(error("account_update", R"({"id":"nope","input":{"name":"A"}})"),
              envelope("not_found", "Account not found: nope"));
}

TEST_F(AccountCommands, AFailingEventSinkIsReportedAndTheCreationStillSucceeds) {
    sink.fail_with("window closed");
    ::testing::internal::CaptureStderr();

    // The opening amount must not be zero here, since a zero opening sends no event that could
    // fail.
    json account =
        create({{"name", "Wallet"}, {"account_type", "cash"}, {"opening_balance_minor", 5000}});

    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[events] failed to emit running_balances_updated: window closed\n");
    EXPECT_EQ(account["current_balance_minor"], 5000);
    // The account stays stored: a failed notification is logged and does not undo the write.
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM accounts"), 1);
}

TEST_F(AccountCommands, APoisonedStateRefusesEveryCommand) {
    // Seeded first so that "acc" exists and the refusals below cannot come from a missing account.
    qm::testing::seed_account(db(), "L", "acc", "Checking");
    poison();
    // The arguments are well-formed, so the lock error is the expected reason for each refusal.
    // Reading commands are refused as well as writing ones.
    const std::pair<const char*, const char*> calls[] = {
        {"account_list", R"({"ledgerId":"L"})"},
        {"account_get", R"({"id":"acc"})"},
        {"account_create", R"({"ledgerId":"L","input":{"name":"A","account_type":"cash"}})"},
        {"account_update", R"({"id":"acc","input":{"name":"B"}})"},
        {"account_close", R"({"id":"acc"})"},
        {"account_reopen", R"({"id":"acc"})"},
        {"account_balance_details", R"({"id":"acc"})"},
        {"account_deletion_info", R"({"id":"acc"})"},
    };
    for (const auto& [name, args] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(error(name, args),
                  envelope("internal", "poisoned lock: another task failed inside"));
    }
    EXPECT_TRUE(sink.events().empty());
}

}  // namespace
}  // namespace qm::commands::accounts
