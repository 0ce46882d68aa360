/*
 * Checks the command table against a fixed list of names. The test walks `command_table()` once
 * and collects the names in a set, which catches duplicates on the way and afterwards shows which
 * listed names have no entry. The two directions are treated differently: an entry outside the
 * list fails the test, while a listed name without an entry is only printed. No handler is run.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace qm::commands {
namespace {

// The names the page may invoke, exactly.
const std::vector<std::string> expected_names = {
    "ledger_list",
    "ledger_stats_list",
    "ledger_create",
    "ledger_create_sample",
    "ledger_get",
    "ledger_update_preferences",
    "ledger_delete",
    "currency_list",
    "account_list",
    "account_get",
    "account_create",
    "account_update",
    "account_close",
    "account_reopen",
    "account_balance_details",
    "account_deletion_info",
    "account_delete",
    "category_group_list",
    "category_group_create",
    "category_group_update",
    "category_group_delete",
    "category_group_reorder_categories",
    "category_group_batch_update_sort_orders",
    "category_group_deletion_info",
    "category_list",
    "category_create",
    "category_update",
    "category_delete",
    "category_set_hidden",
    "category_visibility_bulk",
    "category_deletion_info",
    "transaction_list",
    "transaction_changes",
    "transaction_report_rows",
    "transaction_get",
    "transaction_payee_suggestions",
    "transaction_payee_last_category",
    "transaction_create_regular",
    "transaction_create_transfer",
    "transaction_update_regular",
    "transaction_update_transfer",
    "transaction_convert_to_transfer",
    "transaction_convert_to_regular",
    "transaction_delete",
    "transaction_bulk_update",
    "transaction_set_cleared",
    "transaction_bulk_set_cleared",
    "transaction_reconciliation_summary",
    "transaction_reconcile_cleared",
    "transaction_bulk_delete",
    "transaction_bulk_make_transfer",
    "budget_get_month",
    "budget_get_month_range",
    "budget_update_amount",
    "budget_copy_from_previous",
    "budget_calculate_historical",
    "budget_bulk_calculate_historical",
    "recurring_transaction_list",
    "recurring_transaction_preview",
    "recurring_transaction_create",
    "recurring_transaction_update",
    "recurring_transaction_stop",
    "recurring_transaction_enter_next",
    "recurring_transaction_materialize_due",
    "loan_interest_get",
    "loan_interest_get_settings",
    "loan_interest_list_settings",
    "loan_interest_configure",
    "loan_interest_configuration_preview",
    "loan_interest_update_settings",
    "loan_interest_delete_settings",
    "loan_interest_add_rate",
    "loan_interest_add_rate_preview",
    "loan_interest_list_rates",
    "loan_interest_project",
    "loan_interest_get_projection",
    "loan_interest_get_posting",
    "loan_interest_list_postings",
    "loan_interest_recalculation_preview",
    "loan_interest_recalculate_apply",
    "loan_interest_refresh",
    "loan_interest_materialize_due",
    "loan_interest_match_statement",
    "import_csv_preview",
    "import_csv_execute",
    "import_ynab_parse",
    "import_ynab_execute",
    "app_get_info",
    "app_get_storage_paths",
    "app_check_for_updates",
    "app_next_picked_file",
    "app_backup_now",
    "app_list_backups",
    "app_restore_from_backup",
    "app_reset_local_data",
    "app_export_data",
    "app_export_transactions_csv",
    "mcp_status",
    "mcp_set_enabled",
    "mcp_get_token",
    "mcp_rotate_token",
};

TEST(CommandTable, NamesAreUniqueAndAllKnown) {
    std::set<std::string> registered;
    // EXPECT checks let the loop go on after a failure, so one run reports the bad entries
    // together. The entry's name goes into the message because they share these lines.
    for (const CommandEntry& entry : command_table()) {
        // `insert` returns a pair whose second part is false if the name was already in the set,
        // so the second of two equal names fails here.
        EXPECT_TRUE(registered.insert(std::string(entry.name)).second) << "twice: " << entry.name;
        // A new command needs its name in `expected_names` too, spelled exactly alike.
        EXPECT_NE(std::find(expected_names.begin(), expected_names.end(), entry.name),
                  expected_names.end())
            << "not a command of the page: " << entry.name;
        // An entry must have either `run` or `run_async`. Comparing the two as bools with != is an
        // exclusive or, so an entry with both fails just as one with neither does.
        EXPECT_TRUE(static_cast<bool>(entry.run) != static_cast<bool>(entry.run_async))
            << entry.name;
    }
    std::vector<std::string> missing;
    for (const std::string& name : expected_names) {
        if (!registered.contains(name)) missing.push_back(name);
    }
    // The number is written out so that the list cannot grow or shrink unnoticed: adding a name
    // means raising it too.
    EXPECT_EQ(expected_names.size(), 101U);
    // Gaps are printed without failing the test. Each name brings its own leading space, so the
    // format has none after the colon.
    if (!missing.empty()) {
        std::string list;
        for (const auto& name : missing) list += " " + name;
        std::printf("commands still missing (%zu):%s\n", missing.size(), list.c_str());
    }
}

}  // namespace
}  // namespace qm::commands
