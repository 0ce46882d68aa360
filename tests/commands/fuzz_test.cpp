// Our own fuzz test of the command surface: valid calls of every command of the table on a small
// ledger, and mutated ones (wrong JSON types, missing and extra keys, nulls, 64-bit edges, long
// texts, deep nesting; malformed and invalid UTF-8 lines through the page's reader). Seeded and
// reproducible: QM_FUZZ_SEED picks the seed, QM_FUZZ_CALLS the number of calls (`make fuzz`
// runs a long one). Each call must get exactly one reply; a refusal must be clear (an argument
// text, or an envelope of kind validation, not_found or conflict; never a storage or internal
// error for bad input); the database must pass its integrity and foreign-key checks at the end
// of every round.

#include <gtest/gtest.h>

#include <fstream>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "json/reader.h"
#include "mcp/server.h"
#include "shell/page_protocol.h"
#include "state.h"
#include "support/mcp_fixture.h"
#include "support/recording_sink.h"
#include "support/test_db.h"

namespace qm::commands {
namespace {

using nlohmann::json;
namespace json_text = qm::json;

// Reads a decimal count from the environment. A variable that is unset or empty gives the
// fallback. strtoull yields 0 for text with no leading digits, so QM_FUZZ_CALLS=abc means zero
// calls, and the loop in the test never starts.
uint64_t env_number(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    return std::strtoull(text, nullptr, 10);
}

// The ids of a small ledger made through the commands themselves.
struct Fixture {
    // The main ledger. Every other record whose id is kept here, apart from the two extra ledgers,
    // belongs to it.
    std::string ledger;
    // Only there to be the target of ledger_delete, so that a valid delete call leaves the main
    // ledger and its records in place for the rest of the round.
    std::string other_ledger;
    std::string cash;
    std::string card;
    std::string group;
    std::string category;
    // The target of category_delete and category_set_hidden. The delete call names `category` as
    // the one to reassign to, so the two must differ.
    std::string second_category;
    std::string regular;
    // The outflow side of the transfer, not an id shared by both sides. It stays empty when the
    // reply was no object.
    std::string transfer;
    // A file path, not a record id, and therefore not in ids_. The same goes for register_csv.
    std::string backup;
    std::string rule;
    std::string loan;
    // The first interest posting of the loan. It exists only because make_fixture materializes
    // interest before listing, and stays empty when the list is empty.
    std::string posting;
    // A ledger created with setup method "ynab" while the other two use "template". It is the
    // target of import_ynab_execute.
    std::string pending;
    std::string register_csv;
};

// Holds one application state and the command context built on it, along with the generators for
// valid, mutated and malformed calls. check_call judges every reply by the same rules, whichever
// generator made the call.
class CommandFuzz : public ::testing::Test {
  protected:
    // Runs a setup command that has to succeed. A refusal or an unknown name is recorded as a test
    // failure and gives a null value. Calling value() on null throws a type error in nlohmann, so
    // a chained .value("id", "") stops the test at the broken step; callers that need a nested
    // object check is_object first.
    json must(const std::string& name, const json& args) {
        auto reply = invoke(*context_, name, args);
        EXPECT_TRUE(reply && reply->ok) << name << ": " << (reply ? reply->json : "unknown");
        return reply && reply->ok ? json::parse(reply->json) : json();
    }

    // Builds the records in order of dependence: ledgers, accounts, a group and its categories,
    // transactions, and then the rule and the loan, which refer to the earlier ids. A new step has
    // to come after whatever ids it uses, since an id not yet filled in is just an empty string.
    Fixture make_fixture() {
        Fixture f;
        const json ledger_input = {{"name", "Home"}, {"currency", "USD"}};
        f.ledger = must("ledger_create", {{"input", ledger_input}, {"setupMethod", "template"}})
                       .value("id", "");
        f.other_ledger =
            must("ledger_create", {{"input", {{"name", "Other"}}}, {"setupMethod", "template"}})
                .value("id", "");
        f.cash =
            must("account_create",
                 {{"ledgerId", f.ledger},
                  {"input",
                   {{"name", "Cash"}, {"account_type", "cash"}, {"opening_balance_minor", 10000}}}})
                .value("id", "");
        f.card = must("account_create", {{"ledgerId", f.ledger},
                                         {"input", {{"name", "Card"}, {"account_type", "credit"}}}})
                     .value("id", "");
        f.group = must("category_group_create", {{"ledgerId", f.ledger}, {"name", "Fuzz"}})
                      .value("id", "");
        f.category = must("category_create",
                          {{"ledgerId", f.ledger}, {"groupId", f.group}, {"name", "Food"}})
                         .value("id", "");
        f.second_category = must("category_create",
                                 {{"ledgerId", f.ledger}, {"groupId", f.group}, {"name", "Fuel"}})
                                .value("id", "");
        f.regular = must("transaction_create_regular", {{"ledgerId", f.ledger},
                                                        {"input",
                                                         {{"account_id", f.cash},
                                                          {"category_id", f.category},
                                                          {"payee", "Market"},
                                                          {"amount_minor", -2500},
                                                          {"date", "2024-03-05"}}}})
                        .value("id", "");
        // The reply holds a nested outflow_transaction, so the id cannot be read from the top
        // level as for a regular transaction.
        json transfer = must("transaction_create_transfer", {{"ledgerId", f.ledger},
                                                             {"input",
                                                              {{"from_account_id", f.cash},
                                                               {"to_account_id", f.card},
                                                               {"amount_minor", 1500},
                                                               {"date", "2024-03-06"}}}});
        if (transfer.is_object()) f.transfer = transfer["outflow_transaction"].value("id", "");
        // Taken at this point, the backup holds the ledger, the accounts, the categories and both
        // transactions, but not the rule, the loan or the pending ledger, which are made later.
        // After a valid restore call, later calls in the round that name those ids may be refused,
        // which check_call accepts.
        f.backup = must("app_backup_now", json::object()).value("path", "");
        json rule = must("recurring_transaction_create",
                         {{"ledgerId", f.ledger}, {"input", recurring_input(f, "regular")}});
        if (rule.is_object()) f.rule = rule["recurring_transaction"].value("id", "");
        // Uses the category made above as its transfer category, so it cannot move ahead of the
        // category steps. The opening balance is negative because the account is a debt.
        f.loan = must("account_create", {{"ledgerId", f.ledger},
                                         {"input",
                                          {{"name", "Mortgage"},
                                           {"account_type", "loan"},
                                           {"transfer_category_id", f.category},
                                           {"opening_balance_minor", -500000}}}})
                     .value("id", "");
        // Interest has to be configured before the next step can post any. Accrual starts on
        // 2024-01-01, well ahead of the asOf date used there.
        must("loan_interest_configure", {{"ledgerId", f.ledger},
                                         {"input",
                                          {{"account_id", f.loan},
                                           {"accrual_start_date", "2024-01-01"},
                                           {"payee", "Bank"},
                                           {"initial_rate_micropct", 5000000}}}});
        // A fixed asOf rather than today keeps the number of postings independent of the day the
        // test runs. From January to mid-April there is time for postings to fall due, and the
        // list call below takes its id from them.
        must("loan_interest_materialize_due", {{"ledgerId", f.ledger}, {"asOf", "2024-04-15"}});
        json postings = must("loan_interest_list_postings", {{"accountId", f.loan}});
        if (postings.is_array() && !postings.empty()) f.posting = postings[0].value("id", "");
        f.pending =
            must("ledger_create", {{"input", {{"name", "Moving"}}}, {"setupMethod", "ynab"}})
                .value("id", "");
        f.register_csv = (temp_.path() / "register.csv").string();
        // Binary mode keeps the line ends as plain \n on every platform. The single row has an
        // outflow of 5.00 and an empty inflow field; its date reads as 1 March under the MDY
        // format that import_ynab_parse passes.
        std::FILE* file = std::fopen(f.register_csv.c_str(), "wb");
        if (file != nullptr) {
            std::fputs("Account,Date,Payee,Outflow,Inflow\nCash,03/01/2024,Shop,5.00,\n", file);
            std::fclose(file);
        }
        return f;
    }

    // Builds the input of a recurring rule of either kind. A regular rule carries a negative
    // amount and a category; any other kind carries a positive amount and a destination account.
    // The start in 2099 keeps the rule from falling due during a run, so its first entry is still
    // ahead whenever a call reaches it.
    static json recurring_input(const Fixture& f, const std::string& kind) {
        json input = {{"rule_kind", kind},
                      {"source_account_id", f.cash},
                      {"payee", "Rent"},
                      {"amount_minor", kind == "regular" ? -90000 : 5000},
                      {"start_date", "2099-01-01"},
                      {"interval_count", 1},
                      {"interval_unit", "month"}};
        if (kind == "regular") {
            input["category_id"] = f.category;
        } else {
            input["destination_account_id"] = f.card;
        }
        return input;
    }

    // One valid call of every command of the table.
    std::vector<std::pair<std::string, json>> valid_calls(const Fixture& f) {
        // The base of several budget calls. `with` takes its own copy, so keys added for one call
        // do not leak into the next.
        const json month = {{"ledgerId", f.ledger}, {"year", 2024}, {"month", 3}};
        // Returns a copy of `base` with the given keys set. A key already present is overwritten:
        // the rule update below turns start_date 2099-01-01 into 2099-02-01 this way, while
        // expected_revision is simply added.
        auto with = [](json base, std::initializer_list<std::pair<const char*, json>> more) {
            for (const auto& [key, value] : more) base[key] = value;
            return base;
        };
        const json regular_input = {{"account_id", f.cash}, {"category_id", f.category},
                                    {"payee", "Bakery"},    {"memo", "bread"},
                                    {"amount_minor", -450}, {"date", "2024-03-09"}};
        // Shared by loan_interest_configure and its preview, so both see the same input. It
        // differs from the fixture's configuration in start date and rate and is switched off, so
        // the valid configure call really changes something.
        const json loan_settings = {{"account_id", f.loan},
                                    {"accrual_start_date", "2024-02-01"},
                                    {"payee", "Bank"},
                                    {"enabled", false},
                                    {"initial_rate_micropct", 4000000}};
        const json loan_rate = {{"account_id", f.loan},
                                {"effective_date", "2024-03-10"},
                                {"annual_rate_micropct", 6000000}};
        // Used for creating a transfer, for updating one and for converting a regular transaction
        // into one.
        const json transfer_input = {{"from_account_id", f.cash},
                                     {"to_account_id", f.card},
                                     {"amount_minor", 700},
                                     {"date", "2024-03-10"}};
        // One entry per command, and the test compares the count with command_table(), so a new
        // command needs a row here. "Valid" refers to the shape: an earlier call may have deleted
        // the record, and then a not_found is a fine answer. Mind the braces: nlohmann makes an
        // object of a list whose elements are all pairs led by a string, and an array of anything
        // else. So {{"Bills", {"Rent"}}} is an object, while the five-element budget row is an
        // array. json::array states the kind outright.
        return {
            {"app_get_info", json::object()},
            {"app_get_storage_paths", json::object()},
            {"app_next_picked_file", json::object()},
            {"app_check_for_updates", json::object()},
            {"app_backup_now", {{"ledgerName", "Fuzz"}}},
            {"app_list_backups", json::object()},
            {"app_restore_from_backup", {{"backupPath", f.backup}}},
            {"app_reset_local_data", json::object()},
            // Without exportDir: a mutated folder text would name folders outside the test's.
            {"app_export_data", {{"ledgerId", f.ledger}}},
            {"app_export_transactions_csv", {{"ledgerId", f.ledger}}},
            {"ledger_list", json::object()},
            {"ledger_stats_list", json::object()},
            {"ledger_create", {{"input", {{"name", "New"}}}, {"setupMethod", "template"}}},
            {"ledger_get", {{"id", f.ledger}}},
            {"ledger_update_preferences", {{"id", f.ledger}, {"input", {{"name", "Renamed"}}}}},
            {"ledger_delete", {{"id", f.other_ledger}}},
            {"currency_list", json::object()},
            {"account_list", {{"ledgerId", f.ledger}}},
            {"account_get", {{"id", f.cash}}},
            {"account_create",
             {{"ledgerId", f.ledger}, {"input", {{"name", "Loan"}, {"account_type", "loan"}}}}},
            {"account_update", {{"id", f.card}, {"input", {{"name", "Visa"}}}}},
            {"account_close", {{"id", f.card}}},
            {"account_reopen", {{"id", f.card}}},
            {"account_balance_details", {{"id", f.cash}}},
            {"account_deletion_info", {{"id", f.card}}},
            {"account_delete", {{"id", f.card}}},
            {"category_list", {{"ledgerId", f.ledger}}},
            {"category_create", {{"ledgerId", f.ledger}, {"groupId", f.group}, {"name", "Gifts"}}},
            {"category_update", {{"id", f.category}, {"input", {{"sort_order", 4}}}}},
            {"category_set_hidden", {{"id", f.second_category}, {"isHidden", true}}},
            {"category_visibility_bulk",
             {{"changes",
               json::array({{{"id", f.group}, {"type", "group"}, {"is_hidden", false}}})}}},
            {"category_deletion_info", {{"id", f.category}}},
            {"category_delete", {{"id", f.second_category}, {"reassignToCategoryId", f.category}}},
            {"category_group_list", {{"ledgerId", f.ledger}}},
            {"category_group_create", {{"ledgerId", f.ledger}, {"name", "Savings"}}},
            {"category_group_update", {{"id", f.group}, {"input", {{"name", "Fuzzed"}}}}},
            {"category_group_reorder_categories",
             {{"groupId", f.group}, {"categoryIds", {f.second_category, f.category}}}},
            {"category_group_batch_update_sort_orders",
             {{"updates", json::array({{{"id", f.group}, {"sort_order", 9}}})}}},
            {"category_group_deletion_info", {{"id", f.group}}},
            {"category_group_delete", {{"id", f.group}}},
            {"transaction_get", {{"id", f.regular}}},
            {"transaction_list",
             {{"ledgerId", f.ledger},
              {"accountId", f.cash},
              {"search", "Mar"},
              {"page", 1},
              {"perPage", 50},
              {"compact", true}}},
            {"transaction_changes",
             {{"ledgerId", f.ledger}, {"accountId", f.cash}, {"since", 0}, {"logId", "log"}}},
            {"transaction_report_rows", {{"ledgerId", f.ledger}}},
            {"transaction_payee_suggestions", {{"ledgerId", f.ledger}, {"search", "Ma"}}},
            {"transaction_payee_last_category", {{"ledgerId", f.ledger}, {"payee", "Market"}}},
            {"transaction_create_regular", {{"ledgerId", f.ledger}, {"input", regular_input}}},
            {"transaction_update_regular",
             {{"ledgerId", f.ledger}, {"id", f.regular}, {"input", {{"amount_minor", -2600}}}}},
            {"transaction_delete", {{"ledgerId", f.ledger}, {"id", f.regular}}},
            {"transaction_bulk_delete", {{"ledgerId", f.ledger}, {"transactionIds", {f.regular}}}},
            {"transaction_bulk_update",
             {{"ledgerId", f.ledger},
              {"input", {{"transaction_ids", {f.regular}}, {"memo", "bulk"}}}}},
            {"transaction_bulk_make_transfer",
             {{"ledgerId", f.ledger}, {"transactionIds", {f.regular}}, {"toAccountId", f.card}}},
            {"transaction_create_transfer", {{"ledgerId", f.ledger}, {"input", transfer_input}}},
            {"transaction_update_transfer",
             {{"ledgerId", f.ledger}, {"id", f.transfer}, {"input", transfer_input}}},
            {"transaction_set_cleared",
             {{"ledgerId", f.ledger}, {"id", f.regular}, {"cleared", true}}},
            {"transaction_bulk_set_cleared",
             {{"ledgerId", f.ledger}, {"transactionIds", {f.regular, f.transfer}}}},
            {"transaction_reconciliation_summary", {{"ledgerId", f.ledger}, {"accountId", f.cash}}},
            {"transaction_reconcile_cleared", {{"ledgerId", f.ledger}, {"accountId", f.cash}}},
            {"transaction_convert_to_transfer",
             {{"ledgerId", f.ledger}, {"id", f.regular}, {"input", transfer_input}}},
            {"transaction_convert_to_regular",
             {{"ledgerId", f.ledger},
              {"id", f.transfer},
              {"input", {{"category_id", f.category}}}}},
            {"budget_update_amount",
             with(month, {{"categoryId", f.category}, {"budgetedMinor", 5000}})},
            {"budget_copy_from_previous", month},
            {"budget_get_month", month},
            {"budget_get_month_range",
             {{"ledgerId", f.ledger},
              {"input",
               {{"start_year", 2024}, {"start_month", 1}, {"end_year", 2024}, {"end_month", 4}}}}},
            {"budget_calculate_historical",
             with(month, {{"categoryId", f.category}, {"calculationType", "avg_spent_3m"}})},
            {"budget_bulk_calculate_historical",
             with(month, {{"calculationType", "cover_spending"}})},
            {"recurring_transaction_list", {{"ledgerId", f.ledger}, {"accountId", f.cash}}},
            {"recurring_transaction_preview",
             {{"input",
               {{"start_date", "2024-01-31"}, {"interval_count", 1}, {"interval_unit", "month"}}}}},
            {"recurring_transaction_create",
             {{"ledgerId", f.ledger}, {"input", recurring_input(f, "transfer")}}},
            {"recurring_transaction_update",
             {{"ledgerId", f.ledger},
              {"id", f.rule},
              {"input",
               [&] {
                   // Starts from the same input that created the rule and changes only what an
                   // update needs. It has to be "regular", because the fixture made f.rule with
                   // that kind.
                   json input = with(recurring_input(f, "regular"),
                                     {{"start_date", "2099-02-01"}, {"expected_revision", 1}});
                   // The update is sent without the kind, which only the create calls carry.
                   input.erase("rule_kind");
                   return input;
               }()}}},
            {"recurring_transaction_stop",
             {{"ledgerId", f.ledger}, {"id", f.rule}, {"expectedRevision", 1}}},
            {"recurring_transaction_enter_next", {{"ledgerId", f.ledger}, {"id", f.rule}}},
            {"recurring_transaction_materialize_due", {{"ledgerId", f.ledger}}},
            {"loan_interest_get", {{"accountId", f.loan}}},
            {"loan_interest_get_settings", {{"accountId", f.loan}}},
            {"loan_interest_list_settings", {{"ledgerId", f.ledger}}},
            {"loan_interest_configure", {{"ledgerId", f.ledger}, {"input", loan_settings}}},
            {"loan_interest_configuration_preview",
             {{"ledgerId", f.ledger}, {"input", loan_settings}}},
            {"loan_interest_update_settings",
             {{"accountId", f.loan}, {"input", {{"payee", "Lender"}, {"enabled", true}}}}},
            {"loan_interest_delete_settings", {{"accountId", f.loan}}},
            {"loan_interest_add_rate", {{"input", loan_rate}}},
            {"loan_interest_add_rate_preview", {{"input", loan_rate}}},
            {"loan_interest_list_rates", {{"accountId", f.loan}}},
            {"loan_interest_project", {{"accountId", f.loan}, {"year", 2024}, {"month", 2}}},
            {"loan_interest_get_projection", {{"accountId", f.loan}, {"year", 2024}, {"month", 5}}},
            {"loan_interest_get_posting", {{"id", f.posting}}},
            {"loan_interest_list_postings", {{"accountId", f.loan}}},
            {"loan_interest_recalculation_preview",
             {{"accountId", f.loan}, {"asOf", "2024-06-01"}}},
            {"loan_interest_recalculate_apply", {{"accountId", f.loan}, {"asOf", "2024-05-20"}}},
            {"loan_interest_refresh", {{"accountId", f.loan}}},
            {"loan_interest_materialize_due", {{"ledgerId", f.ledger}, {"asOf", nullptr}}},
            {"loan_interest_match_statement",
             {{"input",
               {{"account_id", f.loan},
                {"statement_date", "2024-03-15"},
                {"target_balance_minor", -480000}}}}},
            {"import_csv_preview", {{"ledgerId", f.ledger}, {"filePath", bank_csv()}}},
            {"import_csv_execute",
             {{"ledgerId", f.ledger},
              {"accountId", f.cash},
              {"filePath", bank_csv()},
              {"dateFormat", "DMY"}}},
            // The sample ledger and the YNAB import.
            {"ledger_create_sample", {{"input", {{"name", "Demo"}}}}},
            {"import_ynab_parse",
             {{"ledgerId", f.ledger},
              {"registerCsvPath", f.register_csv},
              {"planCsvPath", nullptr},
              {"dateFormat", "MDY"}}},
            {"import_ynab_execute",
             {{"input",
               {{"ledger_id", f.pending},
                {"category_groups", {"Bills"}},
                {"categories", {{"Bills", {"Rent"}}}},
                {"accounts", {{{"name", "Cash"}, {"detected_type", "cash"}}}},
                {"transactions",
                 {{{"row_number", 2},
                   {"account", "Cash"},
                   {"date", "2024-03-01"},
                   {"payee", "Shop"},
                   {"category_group", "Bills"},
                   {"category", "Rent"},
                   {"amount_minor", -500},
                   {"is_transfer", false},
                   {"is_starting_balance", false},
                   {"is_inflow", false}}}},
                {"starting_balances", json::array()},
                {"transfer_pairs", json::array()},
                {"unmatched_transfers", json::array()},
                {"budgets", {{"Bills", "Rent", 2024, 3, 1000}}}}}}},
            {"mcp_status", json::object()},
            {"mcp_set_enabled", {{"enabled", false}}},
            {"mcp_get_token", json::object()},
            {"mcp_rotate_token", json::object()},
        };
    }

    // A small bank file with a repaired row, written once per test.
    std::string bank_csv() {
        // The table asks for this path twice per round while temp_ lives for the whole test, hence
        // the check for an existing file. The stream is a temporary, so the file is flushed and
        // closed at the end of the statement, before any command can read it. In the second row
        // the date and payee are blank and the amount is no number.
        const auto path = temp_.path() / "bank.csv";
        if (!std::filesystem::exists(path)) {
            std::ofstream(path) << "Date,Payee,Amount,Memo\n03/09/2024,Bakery,-4.50,bread\n"
                                   ",,n/a,\n";
        }
        return path.string();
    }

    // Gives one value from the list or a deeply nested array, all equally likely. The list holds
    // JSON types that fit few arguments, integers at and just past the 32-bit and 64-bit limits,
    // dates that do not exist or lie at the ends of the range, LIKE wildcards, and texts of up to
    // 100000 characters. It is valid UTF-8 throughout, so the mutated arguments can still be
    // dumped for a failure message.
    json edge_value() {
        static const std::vector<json> values = {
            nullptr,
            true,
            false,
            0,
            -1,
            std::numeric_limits<int64_t>::max(),
            std::numeric_limits<int64_t>::min(),
            std::numeric_limits<uint64_t>::max(),
            std::numeric_limits<int32_t>::max(),
            std::numeric_limits<int32_t>::min(),
            2147483648LL,
            1.5,
            -0.0,
            1e300,
            "",
            " ",
            "x",
            "9999-12-31",
            "2024-02-30",
            "0000-01-01",
            "%_\\",
            "\xF0\x9F\x92\xB8 caf\xC3\xA9",
            std::string(100000, 'a'),
            std::string(60000, '%'),
            json::array(),
            json::array({1, "two", nullptr}),
            json::object(),
            json::object({{"unexpected", 1}}),
        };
        // The upper bound is inclusive and lies two past the last index. With 28 listed values
        // pick runs from 0 to 29: 28 means 400 levels of nesting and 29 means 100.
        std::uniform_int_distribution<size_t> pick(0, values.size() + 1);
        size_t i = pick(random_);
        if (i < values.size()) return values[i];
        // A value nested far deeper than any record (yet within the reader's limit).
        json deep = 0;
        for (int level = 0; level < (i == values.size() ? 400 : 100); ++level) {
            // json::array is spelled out so that each step surely adds one level instead of
            // perhaps copying the inner value. The move avoids copying the whole nest at every
            // level.
            deep = json::array({std::move(deep)});
        }
        return deep;
    }

    // A random object member, at any depth of `value`.
    json* random_member(json& value) {
        json* at = &value;
        while (at->is_object() && !at->empty()) {
            std::uniform_int_distribution<size_t> pick(0, at->size() - 1);
            auto it = at->begin();
            // Object iterators in nlohmann step one at a time and throw on `it + n`; std::advance
            // makes the single steps.
            std::advance(it, static_cast<long>(pick(random_)));
            json* member = &it.value();
            // Stop at this level sometimes, so that whole records are replaced too.
            if (!member->is_object() || coin(0.5)) return member;
            at = member;
        }
        return nullptr;
    }

    // True with probability p. It draws from random_ like everything else, so each use moves the
    // seeded sequence on.
    bool coin(double p) { return std::bernoulli_distribution(p)(random_); }

    // Applies one of six equally likely changes to its own copy, leaving the table entry intact.
    // Some leave the call as it was, for example when the picked member is no string in the last
    // case. That does no harm, as check_call accepts a success as well as a clear refusal.
    json mutate(json args) {
        std::uniform_int_distribution<int> kind(0, 5);
        switch (kind(random_)) {
            case 0:
                if (json* member = random_member(args)) *member = edge_value();
                break;
            case 1: {
                // Drop a key somewhere.
                json* at = &args;
                while (at->is_object() && !at->empty()) {
                    std::uniform_int_distribution<size_t> pick(0, at->size() - 1);
                    auto it = at->begin();
                    std::advance(it, static_cast<long>(pick(random_)));
                    if (!it.value().is_object() || coin(0.5)) {
                        // The walk has to stop here, because erasing invalidates the iterator.
                        // Erasing an object member drops a whole record, such as all of "input".
                        at->erase(it);
                        break;
                    }
                    at = &it.value();
                }
                break;
            }
            case 2:
                // Adds an unknown key at the top level only. The type check comes first because
                // indexing by key throws on values such as arrays or numbers.
                if (args.is_object()) args["extra"] = edge_value();
                break;
            case 3:
                // Replaces the arguments entirely, so a command may get a number, a list or null
                // where it expects an object.
                return edge_value();
            case 4:
                // Each turn starts again from the top, since the previous one may have replaced
                // the object a kept pointer led into. The same member can be hit twice, and an
                // object put in by an earlier turn can be entered by a later one.
                for (int i = 0; i < 3; ++i) {
                    if (json* member = random_member(args)) *member = edge_value();
                }
                break;
            default:
                // Keeps the JSON type right and makes only the meaning wrong: a loan id where a
                // category is expected, or a record of another ledger. It also hits strings that
                // are no ids, such as dates and names. The index range relies on ids_ being
                // filled, because size() - 1 would wrap around on an empty list.
                if (json* member = random_member(args); member != nullptr && member->is_string()) {
                    // An id of another record in place of the right one.
                    *member =
                        ids_[std::uniform_int_distribution<size_t>(0, ids_.size() - 1)(random_)];
                }
                break;
        }
        return args;
    }

    // Malformed lines through the page's reader, as the window and the harness receive text.
    std::string malformed_line(const std::string& valid) {
        std::uniform_int_distribution<int> kind(0, 4);
        std::string line = valid;
        switch (kind(random_)) {
            case 0:
                line =
                    line.substr(0, std::uniform_int_distribution<size_t>(0, line.size())(random_));
                break;
            case 1:
                for (int i = 0; i < 4 && !line.empty(); ++i) {
                    line[std::uniform_int_distribution<size_t>(0, line.size() - 1)(random_)] =
                        static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random_));
                }
                break;
            case 2: {
                // Invalid UTF-8 inside a string value.
                size_t quote = line.rfind('"');
                if (quote != std::string::npos) line.insert(quote, "\xC3\x28\xFF");
                break;
            }
            case 3:
                // A hundred thousand open brackets would exhaust the stack of a parser that
                // recurses without a limit; the reader has to give up before that.
                line = std::string(100000, '[') + line;
                break;
            default:
                // The line stays well-formed JSON, but "cmd" now holds an object instead of a text
                // and there are no "args" beside it.
                line = "{\"cmd\":" + line + "}";
                break;
        }
        return line;
    }

    // Runs one call and checks its one reply; returns false after a failed check.
    // A line may name no command at all; the shell answers that itself ("Command {} not found").
    bool check_call(const std::string& name, const json& args, const std::string& shown,
                    bool may_be_unknown = false) {
        // Counts every reply, while only the first goes into the promise: a second set_value would
        // throw instead of being reported as a surplus reply. The atomic counter and the future
        // allow for a reply that comes from another thread.
        std::atomic<int> replies{0};
        std::promise<Reply> first;
        auto answered = first.get_future();
        bool known = dispatch(*context_, name, args, [&](Reply reply) {
            if (replies.fetch_add(1) == 0) first.set_value(std::move(reply));
        });
        // For an unknown name nothing will ever answer, so this has to return before the wait
        // below. Only the malformed lines pass may_be_unknown; for a name from the table it means
        // the table has a wrong entry.
        if (!known) {
            if (may_be_unknown) return true;
            ADD_FAILURE() << "unknown command in the table: " << name;
            return false;
        }
        // Bounds a hang only: on a loaded machine a sanitizer build can take seconds per call.
        if (answered.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
            ADD_FAILURE() << "no reply to " << shown;
            return false;
        }
        Reply reply = answered.get();
        if (replies.load() != 1) {
            ADD_FAILURE() << replies.load() << " replies to " << shown;
            return false;
        }
        // With exceptions switched off, bad JSON comes back as a discarded value, so a broken
        // reply is reported together with the call that caused it.
        auto value = json::parse(reply.json, nullptr, false);
        if (value.is_discarded()) {
            ADD_FAILURE() << "reply is no JSON: " << reply.json.substr(0, 200) << "\n" << shown;
            return false;
        }
        // Success is accepted for mutated calls too, since many changes leave a call that can be
        // carried out. Only the form of the reply is judged here, not its content.
        if (reply.ok) {
            ++outcomes_["ok"];
            return true;
        }
        // A refusal of the arguments is a plain JSON string and is recognized by how it begins.
        // Changing the wording of those messages means changing these prefixes as well.
        if (value.is_string()) {
            const std::string& text = value.get_ref<const std::string&>();
            if (text.starts_with("invalid args `") || text.starts_with("command ")) {
                ++outcomes_["argument refused"];
                return true;
            }
            ADD_FAILURE() << "unclear refusal " << text.substr(0, 200) << "\n" << shown;
            return false;
        }
        // An import's refusal of a file or of a ledger that may not receive it is its own kind.
        static const std::set<std::string> clear_kinds = {"validation", "not_found", "conflict",
                                                          "import_error"};
        // A reply that is neither a string nor an object gets an empty code, which is not in the
        // set and so fails. An envelope of any other kind, storage errors included, ends the same
        // way.
        std::string code = value.is_object() ? value.value("code", "") : "";
        if (clear_kinds.contains(code)) {
            ++outcomes_[code];
            return true;
        }
        ADD_FAILURE() << "refused with " << reply.json.substr(0, 300) << "\n" << shown;
        return false;
    }

    // Has to run after make_fixture in every round, as a fresh database brings new ids. "nope"
    // stands for an id that matches no record. The two file paths are left out because only record
    // ids are swapped.
    void collect_ids(const Fixture& f) {
        ids_ = {f.ledger,  f.other_ledger, f.cash, f.card, f.group,   f.category, f.second_category,
                f.regular, f.transfer,     f.rule, f.loan, f.posting, f.pending,  "nope"};
    }

    // Declared first because the initializers of dir_ and mcp_ use its path, and members are built
    // in order of declaration. It is also destroyed last, after everything that keeps files in it.
    qm::testing::TempDir temp_;
    qm::testing::ScopedEnv mode_{"QUILLMARSH_SERVICE_MODE", "codex-test"};
    qm::testing::ScopedEnv env_{"QUILLMARSH_ENV", std::nullopt};
    // Points the data folder into the temporary directory. Together with the two variables above
    // it is in place before state_ and mcp_ are built, and it outlives them.
    qm::testing::ScopedEnv dir_{"QUILLMARSH_TEST_DATA_DIR", (temp_.path() / "data").string()};
    // The one source of randomness, seeded at the start of the test. The order of draws decides
    // the run, so a new draw, a new edge value or a new table row gives an old seed a different
    // sequence. The distributions may also differ between standard libraries, so repeat a failure
    // with the same build.
    std::mt19937_64 random_;
    std::vector<std::string> ids_;
    // Replies by outcome, summed over all rounds for the closing summary line. Names unknown to
    // the dispatcher are not counted.
    std::map<std::string, uint64_t> outcomes_;
    // This first state serves to build context_ below; the test replaces both at the start of each
    // round.
    std::unique_ptr<state::AppState> state_ =
        std::make_unique<state::AppState>(qm::testing::fresh_db());
    // Unlike the state, the sink and the MCP server are kept for the whole test. The test clears
    // the sink before each call.
    qm::testing::RecordingSink sink_;
    // A switched-on server would listen on a port of its own, never on a shared one.
    qm::testing::ScopedMcpPort mcp_port_{qm::testing::free_port()};
    mcp::McpServer mcp_{std::make_shared<mcp::FileTokenStore>(temp_.path() / "mcp-token"),
                        temp_.path() / "mcp-settings.json"};
    // Comes last because it is built from the three members above. Whoever replaces state_ has to
    // rebuild this too, or commands would still be tied to the old state.
    std::unique_ptr<Context> context_ = std::make_unique<Context>(Context{*state_, sink_, &mcp_});
};

TEST_F(CommandFuzz, EveryCallGetsOneClearReplyAndTheDatabaseStaysSound) {
    const uint64_t seed = env_number("QM_FUZZ_SEED", 20240305);
    const uint64_t calls = env_number("QM_FUZZ_CALLS", 3000);
    // With the default of 3000 calls this gives eight rounds: seven of 400 and a last one of 200.
    constexpr uint64_t calls_per_round = 400;
    random_.seed(seed);
    SCOPED_TRACE(::testing::Message() << "QM_FUZZ_SEED=" << seed << " QM_FUZZ_CALLS=" << calls);

    uint64_t failures = 0;
    // `done` advances only in the inner loop. The limit of five failures is checked between
    // rounds, so a failing round still runs to its end and gets its database checks before the
    // test stops.
    for (uint64_t done = 0; done < calls && failures < 5;) {
        // Each round starts from a fresh ledger, so that deletions early in a round do not leave
        // the rest of the run with nothing to act on.
        state_ = std::make_unique<state::AppState>(qm::testing::fresh_db());
        context_ = std::make_unique<Context>(Context{*state_, sink_, &mcp_});
        const Fixture fixture = make_fixture();
        // Without a ledger id nearly every call would be refused for the same reason, so the test
        // stops here instead of reporting thousands of refusals.
        ASSERT_FALSE(fixture.ledger.empty());
        collect_ids(fixture);
        const auto table = valid_calls(fixture);
        ASSERT_EQ(table.size(), command_table().size()) << "a command without a valid call";

        for (uint64_t i = 0; i < calls_per_round && done < calls; ++i, ++done) {
            // The reference stays valid through the round, as the table is const. Calls are drawn
            // independently, so one command may run several times and in any order, even a delete
            // before a read.
            const auto& [name, valid] =
                table[std::uniform_int_distribution<size_t>(0, table.size() - 1)(random_)];
            sink_.clear();
            // Splits the calls into 25% valid, 60% mutated and 15% malformed lines. For 3000 calls
            // that is roughly 750, 1800 and 450.
            const double roll = std::uniform_real_distribution<double>(0, 1)(random_);
            if (roll < 0.25) {
                if (!check_call(name, valid, name + " " + json_text::dump(valid).substr(0, 300))) {
                    ++failures;
                }
            } else if (roll < 0.85) {
                json args = mutate(valid);
                // Shortened because an edge value can be 100000 characters long, and built before
                // the call so that a failure shows exactly what was sent.
                std::string shown = name + " " + json_text::dump(args).substr(0, 300);
                if (!check_call(name, args, shown)) ++failures;
            } else {
                json call = {{"cmd", name}, {"args", valid}};
                std::string line = malformed_line(call.dump());
                // No result means the reader refused the line, which counts as a pass: nothing
                // reaches a command and no reply is due. A line that could still be read is judged
                // like any other call, except that its name may be unknown.
                auto read = shell::parse_page_call(line);
                if (read &&
                    !check_call(read->cmd, read->args, "line " + line.substr(0, 300), true)) {
                    ++failures;
                }
            }
        }

        // Taken only after the last call of the round, since the commands need the state
        // themselves. It is released at the end of this loop body, before the next round destroys
        // the state it belongs to.
        auto lock = state_->lock();
        ASSERT_TRUE(lock.has_value());
        db::Connection& db = lock->db();
        EXPECT_EQ(qm::testing::query_text(db, "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(qm::testing::query_int(db, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
    }
    EXPECT_EQ(failures, 0u);
    std::string summary;
    for (const auto& [outcome, count] : outcomes_)
        summary += fmt::format(" {} {},", outcome, count);
    // The casts match %llu, because uint64_t is plain unsigned long on some platforms. The line is
    // printed on success too, so a log shows the seed and whether calls really got through or were
    // mostly refused.
    std::printf("fuzz: seed %llu, %llu calls:%s\n", static_cast<unsigned long long>(seed),
                static_cast<unsigned long long>(calls), summary.c_str());
}

}  // namespace
}  // namespace qm::commands
