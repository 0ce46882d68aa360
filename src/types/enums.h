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
