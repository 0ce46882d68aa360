#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "domain/changes.h"
#include "domain/recurring/recurrence.h"
#include "errors.h"
#include "json/record.h"
#include "types/dto.h"
#include "types/enums.h"
#include "types/inputs.h"

// Recurring rules on the database: their validation, the generation of due occurrences as
// regular rows and transfers, and the rule lifecycle (create, adopt, edit, stop). The caller
// holds the application-state lock for every call.
namespace qm::domain::recurring {

using types::dto::RecurringMaterializationResultDto;
using types::dto::RecurringRuleDto;
using types::dto::TransactionDto;
using types::enums::RecurringRuleKind;

struct RecurringRuleSaveResult {
    RecurringRuleDto recurring_transaction;
    // Its blocked and failed lists are always empty: a rule that cannot generate fails its save.
    RecurringMaterializationResultDto materialization;

    friend bool operator==(const RecurringRuleSaveResult&,
                           const RecurringRuleSaveResult&) = default;
};
QM_RECORD(RecurringRuleSaveResult, recurring_transaction, materialization)

// The rule fields that do not depend on the calendar; the first failure, in this order: the
// interval (above zero, at most 999), the source account (its NotFound, "Account must belong
// to this ledger", "Cannot create or move a recurring transaction to a closed account"); for a
// transfer the destination ("Recurring transfers require a destination account", its NotFound,
// "Accounts must belong to this ledger", "Cannot create or move a recurring transfer to a closed
// account", "Cannot transfer to the same account"), "Recurring transfers derive their categories
// from the accounts", "Transfer amount must be positive"; for a regular rule "Regular recurring
// transactions cannot have a destination account", "Payee is required", the category (its
// NotFound, "Category must belong to this ledger"); last, one interval applied to 2024-01-01.
// A regular rule's amount and a transfer rule's payee are not checked.
[[nodiscard]] Result<void> validate_rule_fields(
    db::Connection& db, std::string_view ledger_id, RecurringRuleKind kind,
    std::string_view source_account_id, std::optional<std::string_view> destination_account_id,
    std::optional<std::string_view> category_id, std::string_view payee, int64_t amount_minor,
    int64_t interval_count, RecurrenceIntervalUnit unit);

// What one rule's run generated.
struct RuleOutcome {
    int64_t generated_occurrence_count = 0;
    int64_t created_transaction_count = 0;
    // Whether `until` is still on or after the rule's next date.
    bool still_due = false;
};

// The rule's closed accounts, the source first; a failed account read is the error.
[[nodiscard]] Result<std::vector<std::string>> blocked_account_ids(db::Connection& db,
                                                                   const RecurringRuleDto& rule);

// Generates the rule's occurrences dated up to `until`, at most `limit` new ones, each through
// the engine's own inserts, moving `rule`'s next_date and revision on with the stored rule;
// recomputes balances and budget rows once at the end. Runs inside the caller's transaction
// and stops at the first failure, which the caller rolls back. An occurrence that already
// exists for a date is verified and passed without being counted.
[[nodiscard]] Result<RuleOutcome> materialize_rule(db::Connection& db, RecurringRuleDto& rule,
                                                   Date until, int64_t limit);

// Conflict unless the occurrence links exactly one regular row (regular rule) or exactly the
// two rows of one transfer pair (transfer rule).
[[nodiscard]] Result<void> verify_occurrence_integrity(db::Connection& db,
                                                       std::string_view rule_kind,
                                                       std::string_view occurrence_id);

// Running balances of each account from its earliest generated date, then budget rows of each
// budget-relevant category from its earliest month.
[[nodiscard]] Result<void> recalculate_generated_effects(db::Connection& db,
                                                         std::string_view ledger_id,
                                                         const std::vector<TransactionDto>& rows);

// The largest number of occurrences one call generates.
inline constexpr int64_t occurrence_limit = 100;

// Generates the ledger's due occurrences up to `as_of`, at most 100 shared by the rules in
// next_date order, one database transaction per rule. A rule with a closed account is listed
// as blocked and uses none of the budget; a rule whose run fails is rolled back alone and
// listed with its envelope code and display text. Failures outside a rule's transaction end
// the call; rules committed before stay.
[[nodiscard]] Result<RecurringMaterializationResultDto> materialize_due(db::Connection& db,
                                                                        std::string_view ledger_id,
                                                                        Date as_of);

// Generates the rule's next occurrence now, dated its scheduled date even in the future, in
// one transaction. NotFound "Recurring transaction not found: {}", "Recurring transaction must
// belong to this ledger", Conflict "Stopped recurring transactions cannot be entered", "Reopen
// or change the closed account before entering this recurring transaction".
[[nodiscard]] Result<RecurringMaterializationResultDto> enter_next_occurrence(
    db::Connection& db, std::string_view ledger_id, std::string_view rule_id);

// Creates a rule, or adopts `existing_transaction_id` (a regular row or either side of a
// transfer) as its first occurrence after bringing the row in line with the input, then
// generates what is due up to `today` (at most 100). One transaction; the rule read back after
// the commit.
[[nodiscard]] Result<RecurringRuleSaveResult> create_rule(
    db::Connection& db, std::string_view ledger_id,
    const types::dto::CreateRecurringRuleInput& input, Date today);

// Replaces every editable field under the expected revision; the schedule continues from the
// new start date, which must lie after every generated occurrence. Rows generated before keep
// what they are. Then generates what is due up to `today`.
[[nodiscard]] Result<RecurringRuleSaveResult> update_rule(
    db::Connection& db, std::string_view ledger_id, std::string_view rule_id,
    const types::dto::UpdateRecurringRuleInput& input, Date today);

// Stops the rule under the expected revision (Conflict "Recurring transaction changed since it
// was opened", also for a stopped rule); its occurrences and rows stay.
[[nodiscard]] Result<RecurringRuleDto> stop_rule(db::Connection& db, std::string_view ledger_id,
                                                 std::string_view rule_id,
                                                 int64_t expected_revision);

// After one row was rewritten: the running balances of its old (and new) account from the
// earlier of the two dates, the budget rows of its old and new category from their months.
[[nodiscard]] Result<void> recalculate_changed_transaction_effects(db::Connection& db,
                                                                   std::string_view ledger_id,
                                                                   const TransactionDto& old_row,
                                                                   const TransactionDto& new_row);

// What a change of the rules changed: the ledger's schedules, with the rows the change
// generated or rewrote (none when it generates nothing by nature, as stopping).
[[nodiscard]] ChangeRecord changes_of(
    std::string_view ledger_id,
    std::optional<types::dto::RecurringMaterializationResultDto> materialization);

}  // namespace qm::domain::recurring
