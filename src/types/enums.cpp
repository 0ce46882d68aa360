/*
 * Translates enums to and from their stored texts, checks the two ledger format settings, and
 * decides how a transfer between two accounts is classed, categorised and named. A single table
 * per translated enum serves both directions, so what to_text writes the matching parse function
 * reads back. transfer_rule joins the private transfer_type with is_budget_account, and the type
 * it returns can go on to payee_format for the payees of the pair.
 */
#include "types/enums.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace qm::types::enums {
namespace {

// Compares the whole text, so "Cash" with a capital finds nothing. A miss is no error yet; each
// parse function words its own.
template <class E, size_t N>
std::optional<E> match(const std::array<std::pair<E, std::string_view>, N>& table,
                       std::string_view text) {
    for (const auto& [value, name] : table) {
        if (name == text) return value;
    }
    return std::nullopt;
}

template <class E, size_t N>
std::string_view name_of(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
    for (const auto& [candidate, name] : table) {
        if (candidate == value) return name;
    }
    // Reached by a value without a row in its table, so a new enumerator needs a row as well.
    return {};
}

// The size has to equal the number of rows. With 5 for these four, the spare row would be filled
// with zeros, which is Cash with an empty name, and an empty text would then parse as Cash.
constexpr std::array<std::pair<AccountType, std::string_view>, 4> account_types{{
    {AccountType::Cash, "cash"},
    {AccountType::Credit, "credit"},
    {AccountType::Loan, "loan"},
    {AccountType::Tracking, "tracking"},
}};

constexpr std::array<std::pair<TransferType, std::string_view>, 7> transfer_types{{
    {TransferType::RegularTransfer, "regular_transfer"},
    {TransferType::LoanPayment, "loan_payment"},
    {TransferType::LoanDraw, "loan_draw"},
    {TransferType::LoanToLoan, "loan_to_loan"},
    {TransferType::TrackingDeposit, "tracking_deposit"},
    {TransferType::TrackingWithdrawal, "tracking_withdrawal"},
    {TransferType::TrackingToTracking, "tracking_to_tracking"},
}};

constexpr std::array<std::pair<RecurringRuleKind, std::string_view>, 2> rule_kinds{{
    {RecurringRuleKind::Regular, "regular"},
    {RecurringRuleKind::Transfer, "transfer"},
}};

constexpr std::array<std::pair<RecurrenceIntervalUnit, std::string_view>, 4> interval_units{{
    {RecurrenceIntervalUnit::Day, "day"},
    {RecurrenceIntervalUnit::Week, "week"},
    {RecurrenceIntervalUnit::Month, "month"},
    {RecurrenceIntervalUnit::Year, "year"},
}};

}  // namespace

std::string_view to_text(AccountType value) {
    return name_of(account_types, value);
}
std::string_view to_text(TransferType value) {
    return name_of(transfer_types, value);
}
std::string_view to_text(RecurringRuleKind value) {
    return name_of(rule_kinds, value);
}
std::string_view to_text(RecurrenceIntervalUnit value) {
    return name_of(interval_units, value);
}

Result<AccountType> parse_account_type(std::string_view text) {
    if (auto value = match(account_types, text)) return *value;
    // The list of names in the message is typed by hand and has to follow the table.
    return fail(
        ErrorKind::Validation,
        fmt::format("Invalid account type: '{}'. Must be one of: cash, credit, loan, tracking",
                    text));
}

Result<TransferType> parse_transfer_type(std::string_view text) {
    if (auto value = match(transfer_types, text)) return *value;
    return fail(ErrorKind::Validation, fmt::format("Invalid transfer type: '{}'", text));
}

Result<RecurringRuleKind> parse_recurring_rule_kind(std::string_view text) {
    if (auto value = match(rule_kinds, text)) return *value;
    return fail(ErrorKind::Validation, fmt::format("Invalid recurring rule kind: '{}'", text));
}

Result<RecurrenceIntervalUnit> parse_recurrence_interval_unit(std::string_view text) {
    if (auto value = match(interval_units, text)) return *value;
    return fail(ErrorKind::Validation, fmt::format("Invalid recurrence interval unit: '{}'", text));
}

Result<void> check_date_format(std::string_view format) {
    constexpr std::array<std::string_view, 3> date_formats{"MDY", "DMY", "YMD"};
    if (std::find(date_formats.begin(), date_formats.end(), format) == date_formats.end()) {
        return fail(ErrorKind::Validation, fmt::format("Invalid date format: {}", format));
    }
    return {};
}

Result<void> check_number_format(std::string_view format) {
    constexpr std::array<std::string_view, 3> number_formats{"comma_dot", "dot_comma",
                                                             "space_comma"};
    if (std::find(number_formats.begin(), number_formats.end(), format) == number_formats.end()) {
        return fail(ErrorKind::Validation, fmt::format("Invalid number format: {}", format));
    }
    return {};
}

bool is_budget_account(AccountType type) {
    return type == AccountType::Cash || type == AccountType::Credit;
}

namespace {

// The order of the tests carries the result. A draw from a loan into a tracking account stops at
// LoanDraw; past that line neither side is a loan, and at the last line both are cash or credit.
TransferType transfer_type(AccountType from, AccountType to) {
    if (to == AccountType::Loan) {
        return from == AccountType::Loan ? TransferType::LoanToLoan : TransferType::LoanPayment;
    }
    if (from == AccountType::Loan) return TransferType::LoanDraw;
    if (to == AccountType::Tracking) {
        return from == AccountType::Tracking ? TransferType::TrackingToTracking
                                             : TransferType::TrackingDeposit;
    }
    if (from == AccountType::Tracking) return TransferType::TrackingWithdrawal;
    return TransferType::RegularTransfer;
}

}  // namespace

TransferRule transfer_rule(AccountType from, AccountType to) {
    using enum TransferCategorySource;
    // Both rows start at the system category, and at most one changes, since the two conditions
    // below exclude each other. Cash to Loan gives LoanPayment with the outflow at ToAccount; Loan
    // to Cash gives LoanDraw with the inflow at FromAccount.
    TransferRule rule{transfer_type(from, to), SystemTransfer, SystemTransfer};
    const bool from_budget = is_budget_account(from);
    if (from_budget && !is_budget_account(to)) rule.outflow = ToAccount;
    if (!from_budget && is_budget_account(to)) rule.inflow = FromAccount;
    return rule;
}

std::string_view payee_prefix_word(TransferType type) {
    // With no default label, compilers can warn about an enumerator that has no case. The return
    // after the switch covers values outside the enumerators.
    switch (type) {
        case TransferType::LoanPayment:
            return "Payment";
        case TransferType::LoanDraw:
            return "Draw";
        case TransferType::TrackingDeposit:
            return "Deposit";
        case TransferType::TrackingWithdrawal:
            return "Withdrawal";
        case TransferType::RegularTransfer:
        case TransferType::LoanToLoan:
        case TransferType::TrackingToTracking:
            return "Transfer";
    }
    return "Transfer";
}

std::pair<std::string, std::string> payee_format(TransferType type, std::string_view source_name,
                                                 std::string_view destination_name) {
    std::string_view prefix = payee_prefix_word(type);
    // The names cross over. A LoanPayment from Checking to Car gives "Payment: Car" for the
    // outflow row and "Payment: Checking" for the inflow row.
    return {fmt::format("{}: {}", prefix, destination_name),
            fmt::format("{}: {}", prefix, source_name)};
}

}  // namespace qm::types::enums
