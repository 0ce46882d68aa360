/*
 * Gives the shape of data that leaves the program as JSON: plain value structs for ledgers,
 * accounts, categories, transactions, budgets, recurring rules and loan interest. Each struct is
 * followed by a field list that ties its members to JSON keys, so a new member has to be added in
 * both places, at the same position. Larger records hold smaller ones by value, which is why the
 * smaller are defined first. Equality is defaulted and compares member by member, timestamps
 * included. The structs check nothing themselves; texts, dates and relations between members are
 * up to the code that fills them.
 */
#pragma once

// Records handed to the page (command results, event payloads) and stored as JSON text (the
// statement-import journal's transaction snapshots, loan-interest calculation breakdowns).
// Each writes every key in declaration order, an empty optional as null (json/record.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/record.h"

namespace qm::types::dto {

struct LedgerDto {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::string currency;
    std::string currency_name;
    std::string currency_symbol;
    // The zero here and on the other number members matters: without it, a record declared without
    // braces would hold an indeterminate value until it was filled.
    uint32_t currency_minor_unit = 0;
    bool demo = false;
    // The struct takes this text and the next as they come; check_date_format and
    // check_number_format in types/enums.h are the tests for them.
    std::string date_format;
    std::string number_format;
    std::string setup_status;
    std::string created_at;
    std::string updated_at;

    friend bool operator==(const LedgerDto&, const LedgerDto&) = default;
};
QM_RECORD(LedgerDto, id, name, description, currency, currency_name, currency_symbol,
          currency_minor_unit, demo, date_format, number_format, setup_status, created_at,
          updated_at)

struct LedgerStatsDto {
    std::string ledger_id;
    int64_t account_count = 0;
    int64_t transaction_count = 0;
    int64_t category_count = 0;
    // Optional because a ledger without transactions has no last date; the counts beside it can
    // simply be 0.
    std::optional<std::string> last_transaction_date;

    friend bool operator==(const LedgerStatsDto&, const LedgerStatsDto&) = default;
};
QM_RECORD(LedgerStatsDto, ledger_id, account_count, transaction_count, category_count,
          last_transaction_date)

struct CurrencyDto {
    std::string code;
    std::string name;
    std::string symbol;
    uint32_t minor_unit = 0;

    friend bool operator==(const CurrencyDto&, const CurrencyDto&) = default;
};
QM_RECORD(CurrencyDto, code, name, symbol, minor_unit)

struct AccountDto {
    std::string id;
    std::string ledger_id;
    std::string name;
    // Text and not the AccountType enum, so an unknown type is not caught here; parse_account_type
    // is what rejects one.
    std::string account_type;
    std::optional<std::string> closed_at;
    std::optional<std::string> transfer_category_id;
    // None and 0 are different answers: none says that no balance is given, 0 that the balance is
    // zero. Falling back to 0 would lose that.
    std::optional<int64_t> current_balance_minor;
    std::string created_at;
    std::string updated_at;

    friend bool operator==(const AccountDto&, const AccountDto&) = default;
};
QM_RECORD(AccountDto, id, ledger_id, name, account_type, closed_at, transfer_category_id,
          current_balance_minor, created_at, updated_at)

struct CategoryDto {
    std::string id;
    std::string ledger_id;
    std::string group_id;
    std::string name;
    int32_t sort_order = 0;
    bool is_hidden = false;
    bool is_system_category = false;
    std::optional<std::string> system_key;
    std::string created_at;
    std::string updated_at;

    friend bool operator==(const CategoryDto&, const CategoryDto&) = default;
};
QM_RECORD(CategoryDto, id, ledger_id, group_id, name, sort_order, is_hidden, is_system_category,
          system_key, created_at, updated_at)

struct CategoryGroupDto {
    std::string id;
    std::string ledger_id;
    std::string name;
    int32_t sort_order = 0;
    bool is_hidden = false;
    bool is_system_category_group = false;
    // The group's categories when groups are listed with them; none when read by itself.
    std::optional<std::vector<CategoryDto>> categories;
    std::string created_at;
    std::string updated_at;

    friend bool operator==(const CategoryGroupDto&, const CategoryGroupDto&) = default;
};
// An empty category list and no list at all stay apart in the JSON: the first is an array without
// elements, the second null.
QM_RECORD(CategoryGroupDto, id, ledger_id, name, sort_order, is_hidden, is_system_category_group,
          categories, created_at, updated_at)

struct TransactionDto {
    // Two values are equal only if all 27 members are, so a changed account_name or updated_at
    // makes two copies of the same row differ. Compare id to ask whether they are the same row.
    std::string id;
    std::string ledger_id;
    std::string account_id;
    std::optional<std::string> category_id;
    // Kept as its own member next to category_id, not computed from it: changing one leaves the
    // other as it was.
    bool category_has_value = false;
    std::string payee;
    std::optional<std::string> memo;
    int64_t amount_minor = 0;
    std::string date;
    std::optional<std::string> transfer_pair_id;
    std::optional<std::string> transfer_account_id;
    std::optional<std::string> transfer_type;
    // For a row of a transfer pair the rule is in types/enums.h: has_budget_impact is true when
    // the row takes an account's transfer category and false when it takes the system one.
    bool budget_impact = false;
    int64_t running_balance_minor = 0;
    std::optional<std::string> import_id;
    std::optional<std::string> recurring_occurrence_id;
    std::optional<std::string> cleared_at;
    std::optional<std::string> reconciled_at;
    std::optional<std::string> account_name;
    std::optional<std::string> category_display;
    std::optional<std::string> display_payee;
    // Three states: not given, open and closed. Testing the optional itself asks only whether a
    // value is there, so it is true even when the value held is false; compare with true instead.
    std::optional<bool> account_is_closed;
    std::optional<std::string> transfer_account_name;
    std::optional<bool> transfer_account_is_closed;
    std::optional<std::string> loan_interest_posting_id;
    std::string created_at;
    std::string updated_at;

    // Reads the JSON text of a stored snapshot: an object with the 27 keys in any order (other
    // keys skipped) or an array of the 27 values in key order.
    static json::ReadResult<TransactionDto> deserialize(std::string_view text);

    friend bool operator==(const TransactionDto&, const TransactionDto&) = default;
};
// A snapshot stored as an array is matched by position, so this order is part of the stored
// format. Swapping payee and memo here would put each text into the other's member, and a new key
// changes the number of values such an array is expected to have.
QM_RECORD(TransactionDto, id, ledger_id, account_id, category_id, category_has_value, payee, memo,
          amount_minor, date, transfer_pair_id, transfer_account_id, transfer_type, budget_impact,
          running_balance_minor, import_id, recurring_occurrence_id, cleared_at, reconciled_at,
          account_name, category_display, display_payee, account_is_closed, transfer_account_name,
          transfer_account_is_closed, loan_interest_posting_id, created_at, updated_at)

struct TransferResultDto {
    TransactionDto outflow_transaction;
    TransactionDto inflow_transaction;
    // Required here, though optional in TransactionDto: a single row may stand outside a pair, a
    // transfer result cannot. The two rows carry their own copies of this and of transfer_type,
    // which have to agree with these.
    std::string transfer_pair_id;
    std::string transfer_type;

    friend bool operator==(const TransferResultDto&, const TransferResultDto&) = default;
};
QM_RECORD(TransferResultDto, outflow_transaction, inflow_transaction, transfer_pair_id,
          transfer_type)

// An edited row with its counterpart as it stands after the change.
struct TransferUpdateResultDto {
    TransactionDto transaction;
    // None when the edited row has no counterpart after the change.
    std::optional<TransactionDto> paired_transaction;

    friend bool operator==(const TransferUpdateResultDto&,
                           const TransferUpdateResultDto&) = default;
};
QM_RECORD(TransferUpdateResultDto, transaction, paired_transaction)

struct PayeeSuggestionDto {
    std::string payee;
    // A plain string, unlike last_transaction_date in LedgerStatsDto, so an entry has no null to
    // say that a date is lacking.
    std::string last_used_on;
    int64_t transaction_count = 0;

    friend bool operator==(const PayeeSuggestionDto&, const PayeeSuggestionDto&) = default;
};
QM_RECORD(PayeeSuggestionDto, payee, last_used_on, transaction_count)

struct PaginationDto {
    int64_t current_page = 0;
    // Carried as given, not worked out from total_count and per_page. All four members start at 0,
    // so code that divides by per_page has to rule out the default first.
    int64_t total_pages = 0;
    int64_t total_count = 0;
    int64_t per_page = 0;

    friend bool operator==(const PaginationDto&, const PaginationDto&) = default;
};
QM_RECORD(PaginationDto, current_page, total_pages, total_count, per_page)

struct BudgetDto {
    std::string id;
    std::string ledger_id;
    std::string category_id;
    int32_t year = 0;
    int32_t month = 0;
    // The three amounts are independent members: setting budgeted_minor or activity_minor does not
    // move available_minor, which has to be set along with them.
    int64_t budgeted_minor = 0;
    int64_t activity_minor = 0;
    int64_t available_minor = 0;
    std::string created_at;
    std::string updated_at;

    friend bool operator==(const BudgetDto&, const BudgetDto&) = default;
};
QM_RECORD(BudgetDto, id, ledger_id, category_id, year, month, budgeted_minor, activity_minor,
          available_minor, created_at, updated_at)

struct BulkBudgetResultEntry {
    std::string category_id;
    std::string category_name;
    int64_t budgeted_minor = 0;
    // Starts as false, so an entry counts as failed until its success is recorded. The outcome
    // belongs to one category, which lets the others in a batch end differently.
    bool success = false;
    std::optional<std::string> error;

    friend bool operator==(const BulkBudgetResultEntry&, const BulkBudgetResultEntry&) = default;
};
QM_RECORD(BulkBudgetResultEntry, category_id, category_name, budgeted_minor, success, error)

struct MonthBreakdownEntry {
    int32_t year = 0;
    int32_t month = 0;
    // The name gives no unit, unlike the _minor members, so whoever hands out the entry has to
    // settle what is counted.
    int64_t value = 0;

    friend bool operator==(const MonthBreakdownEntry&, const MonthBreakdownEntry&) = default;
};
QM_RECORD(MonthBreakdownEntry, year, month, value)

struct RecurringRuleDto {
    std::string id;
    std::string ledger_id;
    // One struct serves both kinds of rule, regular and transfer, so read this before
    // destination_account_id and category_id: both are optional, and the struct does not enforce
    // which goes with which kind.
    std::string rule_kind;
    std::string source_account_id;
    std::optional<std::string> destination_account_id;
    std::optional<std::string> category_id;
    std::string payee;
    std::optional<std::string> memo;
    int64_t amount_minor = 0;
    std::string start_date;
    std::string next_date;
    int64_t interval_count = 0;
    std::string interval_unit;
    // A date alone cannot carry the intended day. A next_date of 28 February fits a rule for the
    // 28th, for the 31st and for the end of the month, and these part ways in March; the two
    // anchor members keep them apart.
    int64_t anchor_day = 0;
    bool anchor_is_month_end = false;
    std::optional<std::string> stopped_at;
    int64_t revision = 0;
    std::optional<std::string> source_account_name;
    std::optional<std::string> destination_account_name;
    std::optional<std::string> category_display;
    // None is not the same as false: it says that the state of the account is not given. The same
    // holds for the destination, where a rule may have no such account at all.
    std::optional<bool> source_account_is_closed;
    std::optional<bool> destination_account_is_closed;
    std::string created_at;
    std::string updated_at;

    friend bool operator==(const RecurringRuleDto&, const RecurringRuleDto&) = default;
};
QM_RECORD(RecurringRuleDto, id, ledger_id, rule_kind, source_account_id, destination_account_id,
          category_id, payee, memo, amount_minor, start_date, next_date, interval_count,
          interval_unit, anchor_day, anchor_is_month_end, stopped_at, revision, source_account_name,
          destination_account_name, category_display, source_account_is_closed,
          destination_account_is_closed, created_at, updated_at)

struct BlockedRecurringRuleDto {
    std::string recurring_transaction_id;
    // A list, since a rule can name two accounts, a source and a destination.
    std::vector<std::string> account_ids;

    friend bool operator==(const BlockedRecurringRuleDto&,
                           const BlockedRecurringRuleDto&) = default;
};
QM_RECORD(BlockedRecurringRuleDto, recurring_transaction_id, account_ids)

struct FailedRecurringRuleDto {
    std::string recurring_transaction_id;
    // Kept apart from message so that a reader can branch on the kind of failure without matching
    // its wording.
    std::string code;
    std::string message;

    friend bool operator==(const FailedRecurringRuleDto&, const FailedRecurringRuleDto&) = default;
};
QM_RECORD(FailedRecurringRuleDto, recurring_transaction_id, code, message)

struct RecurringMaterializationResultDto {
    // Occurrences and transactions are counted apart because they need not match one to one: a
    // transfer is a pair of rows.
    int64_t generated_occurrence_count = 0;
    int64_t created_transaction_count = 0;
    std::vector<BlockedRecurringRuleDto> blocked_rules;
    std::vector<FailedRecurringRuleDto> failed_rules;
    // Read this even when blocked_rules and failed_rules are empty: no trouble with the rules
    // handled does not mean that nothing is left to do.
    bool has_more_due = false;

    friend bool operator==(const RecurringMaterializationResultDto&,
                           const RecurringMaterializationResultDto&) = default;
};
QM_RECORD(RecurringMaterializationResultDto, generated_occurrence_count, created_transaction_count,
          blocked_rules, failed_rules, has_more_due)

struct LoanInterestSettingsDto {
    std::string account_id;
    std::string ledger_id;
    std::string method;
    std::string accrual_start_date;
    std::string payee;
    bool enabled = false;
    std::string created_at;
    std::string updated_at;

    friend bool operator==(const LoanInterestSettingsDto&,
                           const LoanInterestSettingsDto&) = default;
};
QM_RECORD(LoanInterestSettingsDto, account_id, ledger_id, method, accrual_start_date, payee,
          enabled, created_at, updated_at)

struct LoanInterestRateDto {
    // There is no id member: a rate is told apart by its account together with its effective date.
    std::string account_id;
    std::string effective_date;
    // An integer, so the rate compares exactly under the defaulted equality, with no binary
    // fraction to round.
    int64_t annual_rate_micropct = 0;
    std::string created_at;
    std::string updated_at;

    friend bool operator==(const LoanInterestRateDto&, const LoanInterestRateDto&) = default;
};
QM_RECORD(LoanInterestRateDto, account_id, effective_date, annual_rate_micropct, created_at,
          updated_at)

struct LoanInterestPostingDto {
    std::string id;
    std::string account_id;
    std::string ledger_id;
    int32_t year = 0;
    int32_t month = 0;
    std::string period_start;
    std::string period_end;
    int64_t opening_balance_minor = 0;
    int64_t interest_amount_minor = 0;
    // JSON text inside a record that is itself written as JSON, so its quotes are escaped on the
    // way out and a reader has to parse it a second time. It also compares as characters: two
    // breakdowns that differ only in spacing or key order make their postings unequal.
    std::string calculation_json;
    int32_t calculation_version = 0;
    // Optional, so a posting can exist without a transaction to point to.
    std::optional<std::string> transaction_id;
    std::string created_at;
    std::string updated_at;

    friend bool operator==(const LoanInterestPostingDto&, const LoanInterestPostingDto&) = default;
};
QM_RECORD(LoanInterestPostingDto, id, account_id, ledger_id, year, month, period_start, period_end,
          opening_balance_minor, interest_amount_minor, calculation_json, calculation_version,
          transaction_id, created_at, updated_at)

struct LoanInterestSegmentDto {
    std::string period_start;
    std::string period_end;
    int64_t days = 0;
    int64_t annual_rate_micropct = 0;

    friend bool operator==(const LoanInterestSegmentDto&, const LoanInterestSegmentDto&) = default;
};
QM_RECORD(LoanInterestSegmentDto, period_start, period_end, days, annual_rate_micropct)

struct LoanInterestCalculationBreakdownDto {
    int32_t year = 0;
    int32_t month = 0;
    std::string period_start;
    std::string period_end;
    int64_t opening_balance_minor = 0;
    // Held beside opening_balance_minor so that the size of the debt can be read without knowing
    // which sign a debt has there.
    int64_t debt_magnitude_minor = 0;
    int64_t days_in_period = 0;
    int64_t interest_amount_minor = 0;
    // Stored text can outlive the code that wrote it; the version kept with the figures tells
    // which calculation they came from.
    int32_t calculation_version = 0;
    // A segment has room for one rate, so a period whose rate changes partway needs more than one.
    // With a new rate from 16 June, for example, the 30 days can split into 15 at the old rate and
    // 15 at the new.
    std::vector<LoanInterestSegmentDto> segments;

    friend bool operator==(const LoanInterestCalculationBreakdownDto&,
                           const LoanInterestCalculationBreakdownDto&) = default;
};
QM_RECORD(LoanInterestCalculationBreakdownDto, year, month, period_start, period_end,
          opening_balance_minor, debt_magnitude_minor, days_in_period, interest_amount_minor,
          calculation_version, segments)

struct LoanInterestProjectionDto {
    std::string account_id;
    int32_t year = 0;
    int32_t month = 0;
    int64_t opening_balance_minor = 0;
    int64_t interest_amount_minor = 0;
    // A nested record, where LoanInterestPostingDto has text. Year, month, opening balance and
    // interest appear in it as well as in the members above, so both copies have to be set alike.
    LoanInterestCalculationBreakdownDto calculation;

    friend bool operator==(const LoanInterestProjectionDto&,
                           const LoanInterestProjectionDto&) = default;
};
QM_RECORD(LoanInterestProjectionDto, account_id, year, month, opening_balance_minor,
          interest_amount_minor, calculation)

struct LoanInterestRecalculationItemDto {
    int32_t year = 0;
    int32_t month = 0;
    // None means that there is no earlier figure, which is not the same as an earlier interest of
    // 0: going from none to 500 is a first amount, going from 0 to 500 is a change.
    std::optional<int64_t> old_interest_amount_minor;
    int64_t new_interest_amount_minor = 0;
    std::optional<int64_t> old_opening_balance_minor;
    int64_t new_opening_balance_minor = 0;
    bool is_mutable = false;  // written under the key "mutable"
    std::optional<std::string> blocked_reason;

    friend bool operator==(const LoanInterestRecalculationItemDto&,
                           const LoanInterestRecalculationItemDto&) = default;
};
// Written out by hand because one key differs from its member's name: mutable is a C++ keyword and
// cannot name a member. The parameter is unnamed and never read; its pointer type alone picks the
// overload, so no object is needed to ask for the fields.
constexpr auto qm_record_fields(const LoanInterestRecalculationItemDto*) {
    using T = LoanInterestRecalculationItemDto;
    // The two old figures share a type, and so do the two new ones, so a key paired with the wrong
    // member would still compile. A member left out here is missing from the JSON.
    return std::make_tuple(json::field("year", &T::year), json::field("month", &T::month),
                           json::field("old_interest_amount_minor", &T::old_interest_amount_minor),
                           json::field("new_interest_amount_minor", &T::new_interest_amount_minor),
                           json::field("old_opening_balance_minor", &T::old_opening_balance_minor),
                           json::field("new_opening_balance_minor", &T::new_opening_balance_minor),
                           json::field("mutable", &T::is_mutable),
                           json::field("blocked_reason", &T::blocked_reason));
}
// The text is not tied to the type, so renaming the struct means changing it here too.
constexpr std::string_view qm_record_name(const LoanInterestRecalculationItemDto*) {
    return "LoanInterestRecalculationItemDto";
}

struct LoanInterestMaterializationFailureDto {
    std::string account_id;
    std::string message;

    friend bool operator==(const LoanInterestMaterializationFailureDto&,
                           const LoanInterestMaterializationFailureDto&) = default;
};
QM_RECORD(LoanInterestMaterializationFailureDto, account_id, message)

struct LoanInterestDetailsDto {
    // None when there are no settings to show; the two lists need no such state, as an empty
    // vector already says it.
    std::optional<LoanInterestSettingsDto> settings;
    std::vector<LoanInterestRateDto> rates;
    std::vector<LoanInterestPostingDto> postings;

    friend bool operator==(const LoanInterestDetailsDto&, const LoanInterestDetailsDto&) = default;
};
QM_RECORD(LoanInterestDetailsDto, settings, rates, postings)

struct LoanInterestMaterializationResultDto {
    std::string account_id;
    int64_t created_posting_count = 0;
    int64_t created_count = 0;
    int64_t updated_count = 0;
    int64_t skipped_count = 0;
    // Holds text, not a flag. An empty message is still a set value, so test whether the optional
    // has a value and not how long the text is.
    std::optional<std::string> failed;
    bool has_more_due = false;
    std::vector<LoanInterestPostingDto> postings;

    friend bool operator==(const LoanInterestMaterializationResultDto&,
                           const LoanInterestMaterializationResultDto&) = default;
};
QM_RECORD(LoanInterestMaterializationResultDto, account_id, created_posting_count, created_count,
          updated_count, skipped_count, failed, has_more_due, postings)

struct LoanInterestRecalculationPreviewDto {
    std::string account_id;
    std::vector<LoanInterestRecalculationItemDto> items;
    // Not the same as items being non-empty, since an item can carry equal old and new figures.
    bool has_changes = false;

    friend bool operator==(const LoanInterestRecalculationPreviewDto&,
                           const LoanInterestRecalculationPreviewDto&) = default;
};
QM_RECORD(LoanInterestRecalculationPreviewDto, account_id, items, has_changes)

struct LoanInterestRefreshResultDto {
    std::string account_id;
    std::vector<LoanInterestProjectionDto> affected_periods;
    int64_t created_posting_count = 0;
    int64_t updated_posting_count = 0;
    // Counted apart so that a refresh which found nothing to do can be told from one that passed
    // over reconciled entries.
    int64_t skipped_reconciled_count = 0;

    friend bool operator==(const LoanInterestRefreshResultDto&,
                           const LoanInterestRefreshResultDto&) = default;
};
QM_RECORD(LoanInterestRefreshResultDto, account_id, affected_periods, created_posting_count,
          updated_posting_count, skipped_reconciled_count)

struct LoanStatementAdjustmentResultDto {
    // Optional, so a result can come without a row; the amount is there either way.
    std::optional<TransactionDto> transaction;
    int64_t adjustment_amount_minor = 0;

    friend bool operator==(const LoanStatementAdjustmentResultDto&,
                           const LoanStatementAdjustmentResultDto&) = default;
};
QM_RECORD(LoanStatementAdjustmentResultDto, transaction, adjustment_amount_minor)

struct LoanInterestRateChangePreviewDto {
    std::string account_id;
    std::string effective_date;
    int64_t annual_rate_micropct = 0;
    std::vector<LoanInterestProjectionDto> affected_periods;
    // Optional here but required in LoanInterestConfigurationPreviewDto, so code that shows both
    // previews has to handle none in this one.
    std::optional<LoanInterestProjectionDto> current_projection;
    std::optional<std::string> recalculates_through;
    int64_t reconciled_period_count = 0;

    friend bool operator==(const LoanInterestRateChangePreviewDto&,
                           const LoanInterestRateChangePreviewDto&) = default;
};
QM_RECORD(LoanInterestRateChangePreviewDto, account_id, effective_date, annual_rate_micropct,
          affected_periods, current_projection, recalculates_through, reconciled_period_count)

struct LoanInterestConfigurationPreviewDto {
    std::string account_id;
    std::string ledger_id;
    std::string method;
    std::string accrual_start_date;
    int64_t annual_rate_micropct = 0;
    std::vector<LoanInterestProjectionDto> projections;
    int64_t completed_month_count = 0;
    int64_t total_completed_interest_minor = 0;
    int64_t first_opening_balance_minor = 0;
    // Held directly, so a preview that leaves it unset carries an empty account_id and zero
    // amounts, not null.
    LoanInterestProjectionDto current_projection;

    friend bool operator==(const LoanInterestConfigurationPreviewDto&,
                           const LoanInterestConfigurationPreviewDto&) = default;
};
QM_RECORD(LoanInterestConfigurationPreviewDto, account_id, ledger_id, method, accrual_start_date,
          annual_rate_micropct, projections, completed_month_count, total_completed_interest_minor,
          first_opening_balance_minor, current_projection)

struct LoanInterestMaterializationSummaryDto {
    int64_t generated_posting_count = 0;
    int64_t created_transaction_count = 0;
    int64_t updated_transaction_count = 0;
    int64_t skipped_reconciled_count = 0;
    bool has_more_due = false;
    // Failures are listed by account beside the counts, so one account's failure need not hide
    // what was done for the others.
    std::vector<LoanInterestMaterializationFailureDto> failures;
    // Each projection names its own account, so periods of several accounts can share this list.
    std::vector<LoanInterestProjectionDto> affected_periods;

    friend bool operator==(const LoanInterestMaterializationSummaryDto&,
                           const LoanInterestMaterializationSummaryDto&) = default;
};
QM_RECORD(LoanInterestMaterializationSummaryDto, generated_posting_count, created_transaction_count,
          updated_transaction_count, skipped_reconciled_count, has_more_due, failures,
          affected_periods)

}  // namespace qm::types::dto
