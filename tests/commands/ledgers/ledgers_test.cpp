/*
 * Checks the ledger commands from creation to deletion, along with the currency catalogue. Most
 * tests create a ledger through the command itself or seed one with fixed timestamps, then compare
 * the reply with a second read or with direct SQL counts. The counts matter after a refusal, where
 * they show that nothing was written. Errors come in two shapes: a plain string when the arguments
 * cannot be decoded, and an object with code and message when the command itself refuses. The last
 * test breaks the shared state's lock and expects each command that needs it to refuse.
 */
#include "commands/ledgers/ledgers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/command_test.h"
#include "support/seed.h"
#include "support/test_db.h"

namespace qm::commands::ledgers {
namespace {

using nlohmann::json;
using qm::testing::query_int;
using qm::testing::query_text;
using ::testing::ElementsAre;

// Builds the error object for a whole-value comparison, so an extra field in the reply would fail
// the test too.
json envelope(const std::string& code, const std::string& message) {
    return json{{"code", code}, {"message", message}};
}

// The count is in units, not bytes: "é" takes two bytes in UTF-8, so 255 of them make 510 bytes.
// This lets the name tests tell a limit in characters from a limit in bytes.
std::string repeated(const std::string& unit, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += unit;
    return out;
}

class LedgerCommands : public qm::testing::CommandTest {
  protected:
    // The default method gives a ledger with just the system group and a pending import; a test
    // that needs the starter groups has to pass "template".
    json create(const json& input, const std::string& method = "ynab") {
        return ok("ledger_create", json{{"input", input}, {"setupMethod", method}}.dump());
    }

    // One line per group: "sort name [system]: sort name key, …".
    std::vector<std::string> group_outline(const std::string& ledger_id) {
        // The outline keeps the order of the reply and does not sort, so comparing it with
        // ElementsAre checks the order of groups and categories as well as their sort numbers.
        json groups = ok("category_group_list", json{{"ledgerId", ledger_id}}.dump());
        std::vector<std::string> out;
        for (const json& group : groups) {
            std::string line = std::to_string(group["sort_order"].get<int>()) + " " +
                               group["name"].get<std::string>() +
                               (group["is_system_category_group"].get<bool>() ? " [system]" : "") +
                               ":";
            for (const json& category : group["categories"]) {
                line += " " + std::to_string(category["sort_order"].get<int>()) + " " +
                        category["name"].get<std::string>();
                // Only categories with a system key get the bracketed suffix, so an unexpected key
                // on a starter category would show up in the compared text.
                if (!category["system_key"].is_null()) {
                    line += " (" + category["system_key"].get<std::string>() + ")";
                }
                // Flags a hidden category, or one whose system flag differs from its group's.
                if (category["is_hidden"].get<bool>() ||
                    category["is_system_category"] != group["is_system_category_group"]) {
                    line += " !";
                }
            }
            out.push_back(line);
        }
        return out;
    }

    // The exception is thrown while the lock is held, so unwinding releases it in the middle of a
    // failure, and that marks the state as poisoned. The lock has to be taken inside the try
    // block; outside it, the guard would outlive the exception.
    void poison() {
        try {
            auto lock = state.lock();
            throw std::runtime_error("handler failed");
        } catch (const std::runtime_error&) {
        }
    }
};

TEST_F(LedgerCommands, TemplateLedgerHasTheSystemGroupFirstThenTheFiveStarterGroups) {
    // The spaces around the name must be trimmed, while the empty description must stay an empty
    // string and not become null. The currency and the formats are left out to show their
    // defaults.
    json ledger = create({{"name", "  Home  "}, {"description", ""}}, "template");

    EXPECT_EQ(ledger["name"], "Home");
    EXPECT_EQ(ledger["description"], "");
    EXPECT_EQ(ledger["currency"], "USD");
    EXPECT_EQ(ledger["currency_name"], "United States Dollar");
    EXPECT_EQ(ledger["currency_symbol"], "$");
    EXPECT_EQ(ledger["currency_minor_unit"], 2);
    EXPECT_EQ(ledger["demo"], false);
    EXPECT_EQ(ledger["date_format"], "MDY");
    EXPECT_EQ(ledger["number_format"], "comma_dot");
    EXPECT_EQ(ledger["setup_status"], "ready");
    EXPECT_EQ(ledger["created_at"], ledger["updated_at"]);
    // Reading the ledger back must give exactly the creation reply, which shows that the reply
    // matches what was stored.
    EXPECT_EQ(ok("ledger_get", json{{"id", ledger["id"]}}.dump()), ledger);

    EXPECT_THAT(
        group_outline(ledger["id"]),
        ElementsAre("0 Account Activity [system]: 1 Available to Budget (inflow) 2 Transfer "
                    "(transfer) 3 Asset Adjustment (asset_adjustment) 4 Loan Interest & Fees "
                    "(loan_interest_fees)",
                    "1 Everyday Spending: 1 Groceries 2 Dining Out 3 Transportation",
                    "2 Bills: 1 Rent / Mortgage 2 Utilities 3 Phone / Internet",
                    "3 Savings: 1 Emergency Fund 2 Vacation", "4 Debt Payments: 1 Loan Payment",
                    "5 Investments: 1 Investment Contributions"));
    // The total is 4 system categories plus 3 + 3 + 2 + 1 + 1 in the starter groups, which makes
    // 14.
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM categories"), 14);
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(LedgerCommands, ImportLedgerHasOnlyTheSystemGroupAndAwaitsItsImport) {
    // The pending status is what later allows a YNAB import into this ledger, and the starter
    // groups are left out.
    json ledger = create({{"name", "Imported"}}, "ynab");

    EXPECT_EQ(ledger["setup_status"], "ynab_import_pending");
    EXPECT_THAT(group_outline(ledger["id"]),
                ElementsAre("0 Account Activity [system]: 1 Available to Budget (inflow) 2 "
                            "Transfer (transfer) 3 Asset Adjustment (asset_adjustment) 4 Loan "
                            "Interest & Fees (loan_interest_fees)"));
}

TEST_F(LedgerCommands, UnknownSetupMethodIsRefusedBeforeAnythingIsWritten) {
    // Variant names are matched by exact case, so "Template" is unknown. The answer is a plain
    // string because decoding fails before the command runs.
    EXPECT_EQ(error("ledger_create", R"({"input":{"name":"Home"},"setupMethod":"Template"})"),
              "invalid args `setupMethod` for command `ledger_create`: unknown variant "
              "`Template`, expected `template` or `ynab`");
    EXPECT_EQ(error("ledger_create", R"({"input":{"name":"Home"}})"),
              "invalid args `setupMethod` for command `ledger_create`: command ledger_create "
              "missing required key setupMethod");
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM ledgers"), 0);
}

TEST_F(LedgerCommands, CreationValidatesNameCurrencyAndFormatsInThatOrder) {
    struct Case {
        const char* name;
        json input;
        std::string message;
    };
    const std::string name_message = "Ledger name is required and must be 255 characters or fewer";
    // Several cases hold more than one bad field, and the message shows which is checked first.
    // With the currency " xyz " and the date format "bad", the currency is reported, already
    // trimmed and upper-cased as XYZ. Date formats are taken as they are: " MDY" is refused and
    // keeps its leading space, hence the two spaces in the message.
    const Case cases[] = {
        {"blank name", {{"name", " \t "}}, name_message},
        {"256 characters", {{"name", repeated("é", 256)}}, name_message},
        {"name before currency", {{"name", ""}, {"currency", "XYZ"}}, name_message},
        {"currency trimmed and upper-cased",
         {{"name", "A"}, {"currency", " xyz "}, {"date_format", "bad"}},
         "Invalid currency: XYZ"},
        {"date format exact",
         {{"name", "A"}, {"date_format", "mdy"}, {"number_format", "x"}},
         "Invalid date format: mdy"},
        {"date format not trimmed",
         {{"name", "A"}, {"date_format", " MDY"}},
         "Invalid date format:  MDY"},
        {"number format exact",
         {{"name", "A"}, {"number_format", "Comma_Dot"}},
         "Invalid number format: Comma_Dot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            error("ledger_create", json{{"input", c.input}, {"setupMethod", "template"}}.dump()),
            envelope("validation", c.message));
    }
    // Groups are counted as well as ledgers, because the template method would have written both.
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM ledgers"), 0);
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM category_groups"), 0);
}

TEST_F(LedgerCommands, CreationAcceptsLongNamesInCharactersAndNormalisesTheCurrency) {
    // The name is at the limit: 255 characters are accepted although they take 510 bytes, while
    // the 256 in the previous test are refused.
    json ledger = create({{"name", repeated("é", 255)},
                          {"currency", " eur "},
                          {"date_format", "DMY"},
                          {"number_format", "space_comma"}});

    EXPECT_EQ(ledger["name"], repeated("é", 255));
    // A description that was left out is stored as null, unlike the empty string in the template
    // test.
    EXPECT_EQ(ledger["description"], nullptr);
    EXPECT_EQ(ledger["currency"], "EUR");
    EXPECT_EQ(ledger["currency_name"], "Euro");
    EXPECT_EQ(ledger["currency_symbol"], "€");
    EXPECT_EQ(ledger["currency_minor_unit"], 2);
    EXPECT_EQ(ledger["date_format"], "DMY");
    EXPECT_EQ(ledger["number_format"], "space_comma");
    // The column itself is read to show that the normalised code is what gets stored, not just
    // what the reply displays.
    EXPECT_EQ(query_text(db(), "SELECT currency FROM ledgers"), "EUR");
}

TEST_F(LedgerCommands, AFailureWhileWritingTheTemplateLeavesNoLedger) {
    // The trigger lets creation start and then fails it at one category of the Savings group. A
    // TEMP trigger exists only on the connection that created it, so this works because the
    // command writes through the same connection as db().
    ASSERT_TRUE(db().execute_batch(
        "CREATE TEMP TRIGGER no_vacation BEFORE INSERT ON categories WHEN NEW.name = 'Vacation' "
        "BEGIN SELECT RAISE(ABORT, 'no vacation'); END;"));

    EXPECT_EQ(error("ledger_create", R"({"input":{"name":"Home"},"setupMethod":"template"})"),
              envelope("storage_error", "no vacation"));
    // RAISE(ABORT) undoes just the failing statement and leaves earlier rows of an open
    // transaction in place. Zero rows in all three tables therefore means that the whole creation
    // was rolled back.
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM ledgers"), 0);
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM category_groups"), 0);
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM categories"), 0);
}

TEST_F(LedgerCommands, UpdatePreferencesAppliesEveryGivenField) {
    // The description starts as "old" so that the update to an empty string can be seen to replace
    // it and is not taken for a missing field.
    json ledger = create({{"name", "Home"}, {"description", "old"}});

    json changed = ok("ledger_update_preferences", json{{"id", ledger["id"]},
                                                        {"input",
                                                         {{"name", " New "},
                                                          {"description", ""},
                                                          {"currency", "jpy"},
                                                          {"date_format", "YMD"},
                                                          {"number_format", "dot_comma"}}}}
                                                       .dump());

    // Starting from the old record means that any field not listed below, such as the id or
    // created_at, must be unchanged. The currency's name, symbol and minor unit have to follow the
    // new code; for the yen the minor unit goes from 2 to 0.
    json expected = ledger;
    expected["name"] = "New";
    expected["description"] = "";
    expected["currency"] = "JPY";
    expected["currency_name"] = "Japanese Yen";
    expected["currency_symbol"] = "¥";
    expected["currency_minor_unit"] = 0;
    expected["date_format"] = "YMD";
    expected["number_format"] = "dot_comma";
    // The new timestamp cannot be known in advance, so it is copied from the reply and left out of
    // the comparison.
    expected["updated_at"] = changed["updated_at"];
    EXPECT_EQ(changed, expected);
    // Changing preferences does not complete the setup, so the ledger can still receive its
    // import.
    EXPECT_EQ(changed["setup_status"], "ynab_import_pending");
    EXPECT_EQ(ok("ledger_get", json{{"id", ledger["id"]}}.dump()), changed);
}

TEST_F(LedgerCommands, UpdatePreferencesWithoutFieldsStillStampsTheLedger) {
    // The seeded ledger has fixed timestamps from 2024-01-01, so a change of updated_at can be
    // detected without waiting for the clock to move on.
    qm::testing::seed_ledger(db(), "L");

    json changed = ok("ledger_update_preferences", R"({"id":"L","input":{}})");

    EXPECT_NE(changed["updated_at"], "2024-01-01T00:00:00.000Z");
    EXPECT_EQ(changed["created_at"], "2024-01-01T00:00:00.000Z");
    EXPECT_EQ(query_text(db(), "SELECT updated_at FROM ledgers"), changed["updated_at"]);
}

TEST_F(LedgerCommands, RefusedPreferenceUpdatesChangeNothing) {
    qm::testing::seed_ledger(db(), "L");
    // The snapshot includes updated_at, so a refused update must not even stamp the ledger.
    json before = ok("ledger_get", R"({"id":"L"})");
    struct Case {
        const char* name;
        json input;
        std::string message;
    };
    // Some cases pair a valid field with a bad one, such as "Renamed" with the currency xyz. Were
    // fields written as they are checked, the new name would remain after the refusal.
    const Case cases[] = {
        {"name before currency",
         {{"name", "   "}, {"currency", "XYZ"}},
         "Ledger name is required and must be 255 characters or fewer"},
        {"valid name with a bad currency",
         {{"name", "Renamed"}, {"currency", "xyz"}},
         "Invalid currency: XYZ"},
        {"currency before date format",
         {{"currency", "EUR"}, {"date_format", "mdy"}},
         "Invalid date format: mdy"},
        {"number format",
         {{"date_format", "DMY"}, {"number_format", "Comma_Dot"}},
         "Invalid number format: Comma_Dot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error("ledger_update_preferences", json{{"id", "L"}, {"input", c.input}}.dump()),
                  envelope("validation", c.message));
        EXPECT_EQ(ok("ledger_get", R"({"id":"L"})"), before);
    }
    EXPECT_EQ(error("ledger_update_preferences", R"({"id":"nope","input":{}})"),
              envelope("not_found", "Ledger not found: nope"));
}

TEST_F(LedgerCommands, ListAndStatsGoOldestFirst) {
    // B is inserted first and A is then backdated to 2023, so the order A, B comes from created_at
    // and not from the order of insertion.
    qm::testing::seed_ledger(db(), "B", "Second");
    qm::testing::seed_ledger(db(), "A", "First");
    ASSERT_TRUE(db().execute_batch(
        "UPDATE ledgers SET created_at = '2023-01-01T00:00:00.000Z' WHERE id = 'A';"));
    qm::testing::seed_group(db(), "A", "g", "Bills");
    qm::testing::seed_category(db(), "A", "g", "c", "Rent");
    qm::testing::seed_account(db(), "A", "acc", "Checking");
    ASSERT_TRUE(db().execute_batch(
        "INSERT INTO transactions (id, ledger_id, account_id, payee, amount_minor, date, "
        "created_at, updated_at) VALUES ('t', 'A', 'acc', 'Shop', -5, '2024-06-01', "
        "'2024-06-01T00:00:00.000Z', '2024-06-01T00:00:00.000Z');"));

    json list = ok("ledger_list");
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[0]["id"], "A");
    EXPECT_EQ(list[1]["id"], "B");
    // B has no accounts or transactions, yet it still gets an entry, with zero counts and a null
    // last date.
    EXPECT_EQ(ok("ledger_stats_list"),
              json::parse(R"([{"ledger_id":"A","account_count":1,"transaction_count":1,)"
                          R"("category_count":1,"last_transaction_date":"2024-06-01"},)"
                          R"({"ledger_id":"B","account_count":0,"transaction_count":0,)"
                          R"("category_count":0,"last_transaction_date":null}])"));
    EXPECT_EQ(error("ledger_get", R"({"id":"nope"})"),
              envelope("not_found", "Ledger not found: nope"));
}

TEST_F(LedgerCommands, DeletingALedgerRemovesEverythingInIt) {
    qm::testing::seed_ledger(db(), "L");
    // The second ledger shows that deletion is limited to the given id.
    qm::testing::seed_ledger(db(), "Other");
    qm::testing::seed_account(db(), "L", "acc", "Checking");
    ASSERT_TRUE(db().execute_batch(
        "INSERT INTO transactions (id, ledger_id, account_id, category_id, payee, amount_minor, "
        "date, created_at, updated_at) VALUES ('t', 'L', 'acc', 'L-inflow', 'Pay', 100, "
        "'2024-06-01', '2024-06-01T00:00:00.000Z', '2024-06-01T00:00:00.000Z');"
        "INSERT INTO budgets (id, ledger_id, category_id, year, month, budgeted_minor, "
        "created_at, updated_at) VALUES ('b', 'L', 'L-inflow', 2024, 6, 10, "
        "'2024-06-01T00:00:00.000Z', '2024-06-01T00:00:00.000Z');"));

    // The raw reply is compared: success carries the JSON text null and no deleted record.
    EXPECT_EQ(call("ledger_delete", R"({"id":"L"})"), (Reply{true, "null"}));

    EXPECT_EQ(query_text(db(), "SELECT group_concat(id) FROM ledgers"), "Other");
    // Accounts, transactions and budgets were added for L alone, so these tables must be
    // completely empty. The category count is limited to L so that rows belonging to Other would
    // not disturb it.
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM accounts"), 0);
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM transactions"), 0);
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM budgets"), 0);
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM categories WHERE ledger_id = 'L'"), 0);
    // Deleting again reports not_found, so a repeated call does not pass as a success.
    EXPECT_EQ(error("ledger_delete", R"({"id":"L"})"),
              envelope("not_found", "Ledger not found: L"));
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(LedgerCommands, CurrencyListIsTheWholeCatalogueByNameThenCode) {
    json list = ok("currency_list");

    // Pairs compare by name first and by code only when the names are equal, and strings compare
    // byte by byte, not by the rules of a language.
    ASSERT_EQ(list.size(), 178U);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](const json& a, const json& b) {
        return std::make_pair(a["name"].get<std::string>(), a["code"].get<std::string>()) <
               std::make_pair(b["name"].get<std::string>(), b["code"].get<std::string>());
    }));
    std::vector<std::string> codes;
    for (const json& entry : list) codes.push_back(entry["code"]);
    // Gives the position of a code in the list, or the list's size when the code is absent.
    auto at = [&](const std::string& code) {
        return static_cast<size_t>(std::find(codes.begin(), codes.end(), code) - codes.begin());
    };
    EXPECT_LT(at("AFN"), at("ALL"));
    EXPECT_EQ(at("BYN") + 1, at("BYR"));
    // The Bahraini dinar has three minor digits, so the catalogue cannot assume two for each
    // currency.
    EXPECT_EQ(list[at("BHD")], json::parse(R"({"code":"BHD","name":"Bahraini Dinar",)"
                                           R"("symbol":"د.ب","minor_unit":3})"));
}

TEST_F(LedgerCommands, APoisonedStateRefusesEveryLockingCommand) {
    // The ledger is seeded so that the calls on L below would otherwise find it; the refusals then
    // come from the lock and not from a missing ledger.
    qm::testing::seed_ledger(db(), "L");
    poison();
    const std::pair<const char*, const char*> calls[] = {
        {"ledger_list", "{}"},
        {"ledger_stats_list", "{}"},
        {"ledger_create", R"({"input":{"name":"Home"},"setupMethod":"template"})"},
        {"ledger_get", R"({"id":"L"})"},
        {"ledger_update_preferences", R"({"id":"L","input":{"name":"X"}})"},
        {"ledger_delete", R"({"id":"L"})"},
    };
    for (const auto& [name, args] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(error(name, args),
                  envelope("internal", "poisoned lock: another task failed inside"));
    }
    // The catalogue still answers in full after the poisoning, so this command does not depend on
    // the lock.
    EXPECT_EQ(ok("currency_list").size(), 178U);
}

}  // namespace
}  // namespace qm::commands::ledgers
