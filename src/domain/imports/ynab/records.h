/*
 * These plain value types carry a YNAB import from parsed text to final report. Register and plan
 * rows become transactions and budget entries, the execute input brings the confirmed selection
 * back split by kind of row, and to_import_data turns it into the form the write-out reads.
 * Groups, categories and accounts refer to each other by name throughout, since database ids exist
 * only once the write-out has created them. Amounts are 64-bit integers in minor currency units.
 */
#pragma once

// The records of the YNAB import: what parsing returns to the wizard, what the wizard sends back
// for the run, and the run's result. Keys are written in declaration order.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace qm::domain::imports::ynab {

// One accepted row of the register export.
struct YnabTransaction {
    // Identifies the row in the write-out's messages, as in "Row 12: Account 'Visa' not found"; it
    // is not stored with the transaction.
    uint64_t row_number = 0;
    std::string account;
    std::string date;
    std::string payee;
    // Group and category name a category only together: when either is absent, the write-out's
    // name lookup finds nothing.
    std::optional<std::string> category_group;
    std::optional<std::string> category;
    std::optional<std::string> memo;
    int64_t amount_minor = 0;
    bool is_transfer = false;
    bool is_starting_balance = false;
    // Takes precedence over the category names: the write-out gives such a regular row the
    // ledger's inflow category.
    bool is_inflow = false;
    std::optional<std::string> transfer_to_account;

    friend bool operator==(const YnabTransaction&, const YnabTransaction&) = default;
};
QM_RECORD(YnabTransaction, row_number, account, date, payee, category_group, category, memo,
          amount_minor, is_transfer, is_starting_balance, is_inflow, transfer_to_account)

struct RegisterStats {
    uint64_t total_rows = 0;
    uint64_t parsed_rows = 0;
    uint64_t skipped_rows = 0;
    uint64_t transfer_count = 0;
    uint64_t starting_balance_count = 0;
    uint64_t account_count = 0;

    friend bool operator==(const RegisterStats&, const RegisterStats&) = default;
};
QM_RECORD(RegisterStats, total_rows, parsed_rows, skipped_rows, transfer_count,
          starting_balance_count, account_count)

struct RegisterParseResult {
    std::vector<std::string> accounts;
    std::vector<YnabTransaction> transactions;
    std::vector<std::string> errors;
    RegisterStats stats;
};
QM_RECORD(RegisterParseResult, accounts, transactions, errors, stats)

// One accepted row of the plan export.
struct YnabBudgetEntry {
    std::string category_group;
    std::string category;
    int32_t year = 0;
    int32_t month = 0;
    int64_t budgeted_minor = 0;

    friend bool operator==(const YnabBudgetEntry&, const YnabBudgetEntry&) = default;
};
QM_RECORD(YnabBudgetEntry, category_group, category, year, month, budgeted_minor)

struct PlanStats {
    uint64_t total_rows = 0;
    uint64_t parsed_rows = 0;
    uint64_t skipped_rows = 0;
    uint64_t group_count = 0;
    uint64_t category_count = 0;
    uint64_t budget_entry_count = 0;

    friend bool operator==(const PlanStats&, const PlanStats&) = default;
};
QM_RECORD(PlanStats, total_rows, parsed_rows, skipped_rows, group_count, category_count,
          budget_entry_count)

struct PlanParseResult {
    std::vector<std::string> category_groups;
    std::map<std::string, std::vector<std::string>> categories;
    std::vector<YnabBudgetEntry> budgets;
    std::vector<std::string> errors;
    PlanStats stats;
};
QM_RECORD(PlanParseResult, category_groups, categories, budgets, errors, stats)

// "register" is a reserved word, so the fields are declared by hand.
struct YnabParseResponse {
    RegisterParseResult register_result;
    std::optional<PlanParseResult> plan;
};
constexpr auto qm_record_fields(const YnabParseResponse*) {
    using T = YnabParseResponse;
    return std::make_tuple(json::field("register", &T::register_result),
                           json::field("plan", &T::plan));
}
constexpr std::string_view qm_record_name(const YnabParseResponse*) {
    return "YnabParseResponse";
}

// An account as the user confirmed it in the wizard.
struct YnabAccountInput {
    std::string name;
    std::string detected_type;
    // Written as "group:category" and split at the first colon, so "Debt:Car: 2nd" means group
    // "Debt" and category "Car: 2nd". The write-out requires it for loan and tracking accounts and
    // ignores it for other types.
    std::optional<std::string> transfer_category_key;
};
QM_RECORD(YnabAccountInput, name, detected_type, transfer_category_key)

// The two halves of a transfer, sent as a two-element array: outflow row, then inflow row.
struct YnabTransferPair {
    YnabTransaction from;
    YnabTransaction to;
};
QM_RECORD(YnabTransferPair, from, to)

struct YnabExecuteInput {
    // Names the target ledger; to_import_data leaves it behind, so the caller has to pass the
    // ledger separately to the run.
    std::string ledger_id;
    std::vector<std::string> category_groups;
    // Category names keyed by group name. A key that is not also in category_groups makes the
    // write-out report the group as not found, which fails the import.
    std::map<std::string, std::vector<std::string>> categories;
    std::vector<YnabAccountInput> accounts;
    std::vector<YnabTransaction> transactions;
    std::vector<YnabTransaction> starting_balances;
    std::vector<YnabTransferPair> transfer_pairs;
    std::vector<YnabTransaction> unmatched_transfers;
    std::vector<YnabBudgetEntry> budgets;
};
QM_RECORD(YnabExecuteInput, ledger_id, category_groups, categories, accounts, transactions,
          starting_balances, transfer_pairs, unmatched_transfers, budgets)

struct YnabAccountConfig {
    std::string name;
    std::string account_type;
    std::optional<std::string> transfer_category_key;
};

// The write-out's input: the execute input without its ledger id.
struct YnabImportData {
    std::vector<std::string> category_groups;
    std::map<std::string, std::vector<std::string>> categories;
    std::vector<YnabAccountConfig> accounts;
    std::vector<YnabTransaction> transactions;
    std::vector<YnabTransaction> starting_balances;
    std::vector<YnabTransferPair> transfer_pairs;
    std::vector<YnabTransaction> unmatched_transfers;
    std::vector<YnabBudgetEntry> budgets;
};

// Takes its input by value and moves the contents out, so a caller that passes an rvalue avoids
// copying the row lists.
YnabImportData to_import_data(YnabExecuteInput input);

struct ImportStats {
    uint64_t groups_created = 0;
    uint64_t categories_created = 0;
    uint64_t accounts_created = 0;
    // Counts regular rows and unmatched transfers together; starting balances and paired transfers
    // have their own counters.
    uint64_t transactions_created = 0;
    // Counts pairs, not rows: one matched transfer adds 1 here although it stores two
    // transactions.
    uint64_t transfers_created = 0;
    uint64_t starting_balances_created = 0;
    // Counts the entries with a non-zero amount that were queued for writing; zero entries are
    // passed over.
    uint64_t budgets_set = 0;

    friend bool operator==(const ImportStats&, const ImportStats&) = default;
};
QM_RECORD(ImportStats, groups_created, categories_created, accounts_created, transactions_created,
          transfers_created, starting_balances_created, budgets_set)

struct AffectedMonth {
    int32_t year = 0;
    int32_t month = 0;

    // Compares year before month, so December 2023 sorts before January 2024.
    friend auto operator<=>(const AffectedMonth&, const AffectedMonth&) = default;
};
QM_RECORD(AffectedMonth, year, month)

struct YnabImportResult {
    // When false, `errors` holds the collected messages, while the counters and affected months
    // keep their defaults because nothing was committed.
    bool success = false;
    ImportStats stats;
    std::vector<std::string> errors;
    std::vector<AffectedMonth> affected_months;
};
QM_RECORD(YnabImportResult, success, stats, errors, affected_months)

}  // namespace qm::domain::imports::ynab
