#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "errors.h"

namespace qm::types::enums {

enum class AccountType { Cash, Credit, Loan, Tracking };

enum class TransferType {
    RegularTransfer,
    LoanPayment,
    LoanDraw,
    LoanToLoan,
    TrackingDeposit,
    TrackingWithdrawal,
    TrackingToTracking,
};

// Where one row of a transfer pair takes its category from: the ledger's system "Transfer"
// category, or the transfer category of the source or of the destination account.
enum class TransferCategorySource { SystemTransfer, FromAccount, ToAccount };

// Cash and credit accounts hold the budget's money; loan and tracking accounts are off budget.
bool is_budget_account(AccountType type);

// What a transfer between two account types is: its type (the loan tests come first, so a loan
// on either side decides the type even against a tracking account) and where each row takes its
// category from. Money counts once, on the budget's side: a transfer between a budget account
// and an off-budget account books the budget account's row to the off-budget account's transfer
// category (spending when money leaves the budget, a refund when it comes in) and the other row
// to "Transfer"; a transfer between two budget accounts or two off-budget accounts moves no
// budget money, and both rows take "Transfer". A row has budget impact exactly when its
// category is an account's. Every writer of a pair takes its rows from here.
struct TransferRule {
    TransferType type;
    TransferCategorySource outflow;
    TransferCategorySource inflow;
};
TransferRule transfer_rule(AccountType from, AccountType to);

inline bool has_budget_impact(TransferCategorySource source) {
    return source != TransferCategorySource::SystemTransfer;
}

enum class RecurringRuleKind { Regular, Transfer };

enum class RecurrenceIntervalUnit { Day, Week, Month, Year };

// The stored and sent texts ("cash", "loan_payment", "regular", "month", …).
std::string_view to_text(AccountType value);
std::string_view to_text(TransferType value);
std::string_view to_text(RecurringRuleKind value);
std::string_view to_text(RecurrenceIntervalUnit value);

// Exact, case-sensitive matches of the whole text; Validation errors otherwise:
// "Invalid account type: '{}'. Must be one of: cash, credit, loan, tracking",
// "Invalid transfer type: '{}'", "Invalid recurring rule kind: '{}'",
// "Invalid recurrence interval unit: '{}'".
[[nodiscard]] Result<AccountType> parse_account_type(std::string_view text);
[[nodiscard]] Result<TransferType> parse_transfer_type(std::string_view text);
[[nodiscard]] Result<RecurringRuleKind> parse_recurring_rule_kind(std::string_view text);
[[nodiscard]] Result<RecurrenceIntervalUnit> parse_recurrence_interval_unit(std::string_view text);

// A ledger's date format ("MDY", "DMY", "YMD") and number format ("comma_dot", "dot_comma",
// "space_comma"), exactly. Validation "Invalid date format: {}", "Invalid number format: {}".
[[nodiscard]] Result<void> check_date_format(std::string_view format);
[[nodiscard]] Result<void> check_number_format(std::string_view format);

// The payees of a transfer pair: first the source (outflow) row's, which names the
// destination account, then the destination (inflow) row's, which names the source account.
std::pair<std::string, std::string> payee_format(TransferType type, std::string_view source_name,
                                                 std::string_view destination_name);

// The payee prefix word of a transfer type: "Transfer", "Payment", "Draw", "Deposit" or
// "Withdrawal".
std::string_view payee_prefix_word(TransferType type);

}  // namespace qm::types::enums
