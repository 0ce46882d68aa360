/*
 * Builds the list that ties each command name to the function behind it and to the names of its
 * arguments. The list is one static vector, filled on the first call of command_table and handed
 * out as a read-only view, so every caller sees the same entries in the order written here. An
 * entry is made by command, or by async_command for mcp_set_enabled, with the function as a
 * template argument. A new command therefore needs its header included above and an entry in the
 * list; nothing in this code registers a function by itself.
 */
#include "commands/accounts/accounts.h"
#include "commands/app/app.h"
#include "commands/app/mcp.h"
#include "commands/budgets/budgets.h"
#include "commands/budgets/summaries.h"
#include "commands/categories/categories.h"
#include "commands/command_binding.h"
#include "commands/dispatcher.h"
#include "commands/imports/csv.h"
#include "commands/imports/ynab.h"
#include "commands/ledgers/ledgers.h"
#include "commands/loan_interest/loan_interest.h"
#include "commands/recurring/recurring.h"
#include "commands/transactions/bulk.h"
#include "commands/transactions/clearing.h"
#include "commands/transactions/conversions.h"
#include "commands/transactions/reads.h"
#include "commands/transactions/transactions.h"
#include "commands/transactions/transfers.h"

namespace qm::commands {

// The returned span owns nothing: it points into the static vector, which is const and never
// grows, so the view stays valid after the call and can be kept without copying. The language
// guarantees that concurrent first calls fill the vector only once.
std::span<const CommandEntry> command_table() {
    // Argument names match the function's parameters by position, after the context, because C++
    // gives a template no access to parameter names. For recurring_transaction_stop, "ledgerId",
    // "id" and "expectedRevision" stand for ledger_id, id and expected_revision. Swapping the
    // first two would still compile, as both are strings, and would exchange the ids, so change a
    // signature and its entry together. Optional arguments are not marked in the list: "accountId"
    // of recurring_transaction_list looks like a required one, and only the parameter type says
    // otherwise. The command name is a separate string and need not equal the function's name:
    // "transaction_list" runs transaction_list_reply, and loan_interest_project is listed under
    // two names.
    static const std::vector<CommandEntry> table = {
        command<&app::app_get_info>("app_get_info", {}),
        command<&app::app_get_storage_paths>("app_get_storage_paths", {}),
        command<&app::app_next_picked_file>("app_next_picked_file", {}),
        command<&app::app_check_for_updates>("app_check_for_updates", {}),
        // Backups, restore, reset and export.
        command<&app::app_backup_now>("app_backup_now", {"ledgerName"}),
        command<&app::app_list_backups>("app_list_backups", {}),
        command<&app::app_restore_from_backup>("app_restore_from_backup", {"backupPath"}),
        command<&app::app_reset_local_data>("app_reset_local_data", {}),
        command<&app::app_export_data>("app_export_data", {"ledgerId", "exportDir"}),
        command<&app::app_export_transactions_csv>("app_export_transactions_csv",
                                                   {"ledgerId", "exportDir"}),
        command<&ledgers::ledger_list>("ledger_list", {}),
        command<&ledgers::ledger_stats_list>("ledger_stats_list", {}),
        command<&ledgers::ledger_create>("ledger_create", {"input", "setupMethod"}),
        command<&ledgers::ledger_get>("ledger_get", {"id"}),
        command<&ledgers::ledger_update_preferences>("ledger_update_preferences", {"id", "input"}),
        command<&ledgers::ledger_delete>("ledger_delete", {"id"}),
        command<&ledgers::currency_list>("currency_list", {}),
        command<&accounts::account_list>("account_list", {"ledgerId"}),
        command<&accounts::account_get>("account_get", {"id"}),
        command<&accounts::account_create>("account_create", {"ledgerId", "input"}),
        command<&accounts::account_update>("account_update", {"id", "input"}),
        command<&accounts::account_close>("account_close", {"id"}),
        command<&accounts::account_reopen>("account_reopen", {"id"}),
        command<&accounts::account_balance_details>("account_balance_details", {"id"}),
        command<&accounts::account_deletion_info>("account_deletion_info", {"id"}),
        command<&accounts::account_delete>("account_delete", {"id"}),
        command<&categories::category_list>("category_list", {"ledgerId"}),
        command<&categories::category_create>("category_create", {"ledgerId", "groupId", "name"}),
        command<&categories::category_update>("category_update", {"id", "input"}),
        command<&categories::category_set_hidden>("category_set_hidden", {"id", "isHidden"}),
        command<&categories::category_visibility_bulk>("category_visibility_bulk", {"changes"}),
        command<&categories::category_deletion_info>("category_deletion_info", {"id"}),
        command<&categories::category_delete>("category_delete", {"id", "reassignToCategoryId"}),
        command<&categories::category_group_list>("category_group_list", {"ledgerId"}),
        command<&categories::category_group_create>("category_group_create", {"ledgerId", "name"}),
        command<&categories::category_group_update>("category_group_update", {"id", "input"}),
        command<&categories::category_group_reorder_categories>("category_group_reorder_categories",
                                                                {"groupId", "categoryIds"}),
        command<&categories::category_group_batch_update_sort_orders>(
            "category_group_batch_update_sort_orders", {"updates"}),
        command<&categories::category_group_deletion_info>("category_group_deletion_info", {"id"}),
        command<&categories::category_group_delete>("category_group_delete",
                                                    {"id", "reassignToGroupId"}),
        command<&transactions::transaction_get>("transaction_get", {"id"}),
        command<&transactions::transaction_list_reply>(
            "transaction_list",
            {"ledgerId", "accountId", "categoryId", "search", "page", "perPage", "compact"}),
        command<&transactions::transaction_changes>("transaction_changes",
                                                    {"ledgerId", "accountId", "since", "logId",
                                                     "maxRows"}),
        command<&transactions::transaction_report_rows>("transaction_report_rows", {"ledgerId"}),
        command<&transactions::transaction_payee_suggestions>("transaction_payee_suggestions",
                                                              {"ledgerId", "search", "limit"}),
        command<&transactions::transaction_payee_last_category>("transaction_payee_last_category",
                                                                {"ledgerId", "payee"}),
        command<&transactions::transaction_create_regular>("transaction_create_regular",
                                                           {"ledgerId", "input"}),
        command<&transactions::transaction_update_regular>("transaction_update_regular",
                                                           {"ledgerId", "id", "input"}),
        command<&transactions::transaction_delete>("transaction_delete", {"ledgerId", "id"}),
        command<&transactions::transaction_bulk_delete>("transaction_bulk_delete",
                                                        {"ledgerId", "transactionIds"}),
        command<&transactions::transaction_bulk_update>("transaction_bulk_update",
                                                        {"ledgerId", "input"}),
        command<&transactions::transaction_bulk_make_transfer>(
            "transaction_bulk_make_transfer", {"ledgerId", "transactionIds", "toAccountId"}),
        command<&transactions::transaction_create_transfer>("transaction_create_transfer",
                                                            {"ledgerId", "input"}),
        command<&transactions::transaction_update_transfer>("transaction_update_transfer",
                                                            {"ledgerId", "id", "input"}),
        command<&transactions::transaction_set_cleared>("transaction_set_cleared",
                                                        {"ledgerId", "id", "cleared"}),
        command<&transactions::transaction_bulk_set_cleared>("transaction_bulk_set_cleared",
                                                             {"ledgerId", "transactionIds"}),
        command<&transactions::transaction_reconciliation_summary>(
            "transaction_reconciliation_summary", {"ledgerId", "accountId"}),
        command<&transactions::transaction_reconcile_cleared>("transaction_reconcile_cleared",
                                                              {"ledgerId", "accountId"}),
        command<&transactions::transaction_convert_to_transfer>("transaction_convert_to_transfer",
                                                                {"ledgerId", "id", "input"}),
        command<&transactions::transaction_convert_to_regular>("transaction_convert_to_regular",
                                                               {"ledgerId", "id", "input"}),
        command<&budgets::budget_update_amount>(
            "budget_update_amount", {"ledgerId", "categoryId", "year", "month", "budgetedMinor"}),
        command<&budgets::budget_copy_from_previous>("budget_copy_from_previous",
                                                     {"ledgerId", "year", "month"}),
        command<&budgets::budget_get_month>("budget_get_month", {"ledgerId", "year", "month"}),
        command<&budgets::budget_get_month_range>("budget_get_month_range", {"ledgerId", "input"}),
        command<&budgets::budget_calculate_historical>(
            "budget_calculate_historical",
            {"ledgerId", "categoryId", "calculationType", "year", "month"}),
        command<&budgets::budget_bulk_calculate_historical>(
            "budget_bulk_calculate_historical", {"ledgerId", "calculationType", "year", "month"}),

        // Recurring rules.
        command<&recurring::recurring_transaction_list>("recurring_transaction_list",
                                                        {"ledgerId", "accountId"}),
        command<&recurring::recurring_transaction_preview>("recurring_transaction_preview",
                                                           {"input"}),
        command<&recurring::recurring_transaction_create>("recurring_transaction_create",
                                                          {"ledgerId", "input"}),
        command<&recurring::recurring_transaction_update>("recurring_transaction_update",
                                                          {"ledgerId", "id", "input"}),
        command<&recurring::recurring_transaction_stop>("recurring_transaction_stop",
                                                        {"ledgerId", "id", "expectedRevision"}),
        command<&recurring::recurring_transaction_enter_next>("recurring_transaction_enter_next",
                                                              {"ledgerId", "id"}),
        command<&recurring::recurring_transaction_materialize_due>(
            "recurring_transaction_materialize_due", {"ledgerId"}),
        // Loan interest.
        command<&loan_interest::loan_interest_get>("loan_interest_get", {"accountId"}),
        command<&loan_interest::loan_interest_get_settings>("loan_interest_get_settings",
                                                            {"accountId"}),
        command<&loan_interest::loan_interest_list_settings>("loan_interest_list_settings",
                                                             {"ledgerId"}),
        command<&loan_interest::loan_interest_configure>("loan_interest_configure",
                                                         {"ledgerId", "input"}),
        command<&loan_interest::loan_interest_configuration_preview>(
            "loan_interest_configuration_preview", {"ledgerId", "input"}),
        command<&loan_interest::loan_interest_update_settings>("loan_interest_update_settings",
                                                               {"accountId", "input"}),
        command<&loan_interest::loan_interest_delete_settings>("loan_interest_delete_settings",
                                                               {"accountId"}),
        command<&loan_interest::loan_interest_add_rate>("loan_interest_add_rate", {"input"}),
        command<&loan_interest::loan_interest_add_rate_preview>("loan_interest_add_rate_preview",
                                                                {"input"}),
        command<&loan_interest::loan_interest_list_rates>("loan_interest_list_rates",
                                                          {"accountId"}),
        command<&loan_interest::loan_interest_project>("loan_interest_project",
                                                       {"accountId", "year", "month"}),
        command<&loan_interest::loan_interest_project>("loan_interest_get_projection",
                                                       {"accountId", "year", "month"}),
        command<&loan_interest::loan_interest_get_posting>("loan_interest_get_posting", {"id"}),
        command<&loan_interest::loan_interest_list_postings>("loan_interest_list_postings",
                                                             {"accountId"}),
        command<&loan_interest::loan_interest_recalculation_preview>(
            "loan_interest_recalculation_preview", {"accountId", "asOf"}),
        command<&loan_interest::loan_interest_recalculate_apply>("loan_interest_recalculate_apply",
                                                                 {"accountId", "asOf"}),
        command<&loan_interest::loan_interest_refresh>("loan_interest_refresh", {"accountId"}),
        command<&loan_interest::loan_interest_materialize_due>("loan_interest_materialize_due",
                                                               {"ledgerId", "asOf"}),
        command<&loan_interest::loan_interest_match_statement>("loan_interest_match_statement",
                                                               {"input"}),

        // Bank CSV import.
        command<&imports::import_csv_preview>("import_csv_preview",
                                              {"ledgerId", "filePath", "dateFormat"}),
        command<&imports::import_csv_execute>("import_csv_execute",
                                              {"ledgerId", "accountId", "filePath", "dateFormat"}),
        // The sample ledger and the YNAB import.
        command<&ledgers::ledger_create_sample>("ledger_create_sample", {"input"}),
        command<&imports::import_ynab_parse>(
            "import_ynab_parse", {"ledgerId", "registerCsvPath", "planCsvPath", "dateFormat"}),
        command<&imports::import_ynab_execute>("import_ynab_execute", {"input"}),

        // The assistant server.
        command<&app::mcp::mcp_status>("mcp_status", {}),
        async_command<&app::mcp::mcp_set_enabled>("mcp_set_enabled", {"enabled"}),
        command<&app::mcp::mcp_get_token>("mcp_get_token", {}),
        command<&app::mcp::mcp_rotate_token>("mcp_rotate_token", {}),
    };
    // The vector converts to a span without copying an entry. Filling it did copy them, since a
    // braced list offers its elements only as const, so CommandEntry has to stay copyable. A
    // vector also keeps both entries if a name is listed twice, so keeping names unique is up to
    // whoever edits the list.
    return table;
}

}  // namespace qm::commands
