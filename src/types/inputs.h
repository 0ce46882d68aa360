/*
 * Holds plain data records for creating, changing and previewing ledgers, accounts, transactions,
 * categories, recurring rules and loan interest. A QM_RECORD line after each struct lists its
 * members again, so a member added, renamed or removed must be changed in both places. Members in
 * std::optional can be empty, which stays distinct from zero, false or an empty string. The setup
 * method at the end is an enum with a reader of its own, because it accepts two JSON forms.
 */
#pragma once

// Records that page commands read from their arguments (under `input`, or the `changes` list).
// Reading checks shape only (json/reader.h): known keys, required keys, JSON kinds and integer
// ranges. Meaning (ids, dates, words) is checked by the operation that takes the record.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/reader.h"
#include "json/record.h"

namespace qm::types::dto {

// Nothing in the type orders the two ends or limits the months, so a start after the end or a
// month 13 can be held.
struct MonthRangeInput {
    int32_t start_year = 0;
    int32_t start_month = 0;
    int32_t end_year = 0;
    int32_t end_month = 0;
};
QM_RECORD(MonthRangeInput, start_year, start_month, end_year, end_month)

struct VisibilityChange {
    std::string id;
    std::string type;
    bool is_hidden = false;
};
QM_RECORD(VisibilityChange, id, type, is_hidden)

struct CreateLedgerInput {
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> currency;
    std::optional<std::string> date_format;
    std::optional<std::string> number_format;
};
QM_RECORD(CreateLedgerInput, name, description, currency, date_format, number_format)

struct UpdateLedgerPreferencesInput {
    // Every member is optional, so a record that changes nothing can be held as well.
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> currency;
    std::optional<std::string> date_format;
    std::optional<std::string> number_format;
};
QM_RECORD(UpdateLedgerPreferencesInput, name, description, currency, date_format, number_format)

struct CreateAccountInput {
    std::string name;
    std::string account_type;
    std::optional<std::string> transfer_category_id;
    // Empty is distinct from an opening balance of 0, so code that takes the record can tell the
    // two apart.
    std::optional<int64_t> opening_balance_minor;
};
QM_RECORD(CreateAccountInput, name, account_type, transfer_category_id, opening_balance_minor)

struct UpdateAccountInput {
    std::optional<std::string> name;
};
QM_RECORD(UpdateAccountInput, name)

struct CreateTransactionInput {
    std::string account_id;
    std::optional<std::string> category_id;
    std::string payee;
    std::optional<std::string> memo;
    // A signed count of minor units: with two decimal places, 12.34 is held as 1234.
    int64_t amount_minor = 0;
    std::string date;
};
QM_RECORD(CreateTransactionInput, account_id, category_id, payee, memo, amount_minor, date)

struct UpdateTransactionInput {
    // An optional has a single empty state. A member here cannot by itself tell "leave as it is"
    // from "clear it"; only a value inside it, such as an empty string, could mark the difference.
    std::optional<std::string> category_id;
    std::optional<std::string> payee;
    std::optional<std::string> memo;
    std::optional<int64_t> amount_minor;
    std::optional<std::string> date;
    std::optional<std::string> account_id;
};
QM_RECORD(UpdateTransactionInput, category_id, payee, memo, amount_minor, date, account_id)

struct CreateTransferInput {
    // The two accounts are independent strings, so the type does not stop them from being equal.
    std::string from_account_id;
    std::string to_account_id;
    int64_t amount_minor = 0;
    std::string date;
    std::optional<std::string> memo;
};
QM_RECORD(CreateTransferInput, from_account_id, to_account_id, amount_minor, date, memo)

struct BulkTransactionUpdateInput {
    // The list keeps its order and any repeated ids, and may be empty. The values below are held
    // once for the whole list, not once per transaction.
    std::vector<std::string> transaction_ids;
    std::optional<std::string> category_id;
    std::optional<std::string> account_id;
    std::optional<std::string> payee;
    std::optional<std::string> memo;
};
QM_RECORD(BulkTransactionUpdateInput, transaction_ids, category_id, account_id, payee, memo)

struct UpdateCategoryInput {
    std::optional<std::string> name;
    std::optional<std::string> group_id;
    // 0 is a position like any other; only the empty state means that none was given.
    std::optional<int32_t> sort_order;
    std::optional<bool> is_hidden;
};
QM_RECORD(UpdateCategoryInput, name, group_id, sort_order, is_hidden)

struct UpdateCategoryGroupInput {
    std::optional<std::string> name;
    std::optional<int32_t> sort_order;
    std::optional<bool> is_hidden;
};
QM_RECORD(UpdateCategoryGroupInput, name, sort_order, is_hidden)

struct CreateRecurringRuleInput {
    // Kept as free text, unlike LedgerSetupMethod, so an unknown word gets past the type. Nothing
    // here ties the kind to the optional destination account or category either.
    std::string rule_kind;
    std::string source_account_id;
    std::optional<std::string> destination_account_id;
    std::optional<std::string> category_id;
    std::string payee;
    std::optional<std::string> memo;
    int64_t amount_minor = 0;
    std::string start_date;
    // Read together with interval_unit. The signed type can hold zero and negative counts, and the
    // initial 0 is only a placeholder.
    int64_t interval_count = 0;
    std::string interval_unit;
    std::optional<std::string> existing_transaction_id;
};
QM_RECORD(CreateRecurringRuleInput, rule_kind, source_account_id, destination_account_id,
          category_id, payee, memo, amount_minor, start_date, interval_count, interval_unit,
          existing_transaction_id)

struct UpdateRecurringRuleInput {
    // Most members are plain here, unlike in the other update records, so this one carries a whole
    // schedule and not just the changed parts. The rule kind and the existing transaction of the
    // create record are absent.
    std::string source_account_id;
    std::optional<std::string> destination_account_id;
    std::optional<std::string> category_id;
    std::string payee;
    std::optional<std::string> memo;
    int64_t amount_minor = 0;
    std::string start_date;
    int64_t interval_count = 0;
    std::string interval_unit;
    // The one member without a counterpart in the create record; being plain, it cannot be left
    // empty.
    int64_t expected_revision = 0;
};
QM_RECORD(UpdateRecurringRuleInput, source_account_id, destination_account_id, category_id, payee,
          memo, amount_minor, start_date, interval_count, interval_unit, expected_revision)

struct RecurrencePreviewInput {
    std::string start_date;
    int64_t interval_count = 0;
    std::string interval_unit;
    // Empty is distinct from a request for 0 dates.
    std::optional<int64_t> count;
};
QM_RECORD(RecurrencePreviewInput, start_date, interval_count, interval_unit, count)

struct CreateLoanInterestSettingsInput {
    std::string account_id;
    std::string accrual_start_date;
    std::string payee;
    // Three states: on, off and not given.
    std::optional<bool> enabled;
    // An integer, so the rate is carried without floating-point rounding.
    int64_t initial_rate_micropct = 0;
};
QM_RECORD(CreateLoanInterestSettingsInput, account_id, accrual_start_date, payee, enabled,
          initial_rate_micropct)

struct UpdateLoanInterestSettingsInput {
    // Holds neither an account id nor a rate; AddLoanInterestRateInput has both, with a date for
    // the rate.
    std::optional<std::string> accrual_start_date;
    std::optional<std::string> payee;
    std::optional<bool> enabled;
};
QM_RECORD(UpdateLoanInterestSettingsInput, accrual_start_date, payee, enabled)

struct AddLoanInterestRateInput {
    std::string account_id;
    std::string effective_date;
    int64_t annual_rate_micropct = 0;
};
QM_RECORD(AddLoanInterestRateInput, account_id, effective_date, annual_rate_micropct)

struct CreateLoanStatementAdjustmentInput {
    std::string account_id;
    std::string statement_date;
    // Signed, so a balance below zero fits.
    int64_t target_balance_minor = 0;
};
QM_RECORD(CreateLoanStatementAdjustmentInput, account_id, statement_date, target_balance_minor)

// How "ledger_create" sets up a new ledger.
enum class LedgerSetupMethod { Template, Ynab };

// A string "template" or "ynab", or an object whose single key names the method with a null
// value; the refusals are "unknown variant `{}`, expected `template` or `ynab`",
// "invalid type: {}, expected unit", "invalid value: map, expected map with a single key" and
// "invalid type: {}, expected string or map".
json::ReadResult<LedgerSetupMethod> read_ledger_setup_method(const nlohmann::json& value);

}  // namespace qm::types::dto
