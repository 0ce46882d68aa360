#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context.h"
#include "domain/recurring/recurrence.h"
#include "domain/recurring/recurring.h"
#include "errors.h"
#include "types/dto.h"
#include "types/inputs.h"

// The page commands of recurring rules. Every command that changes data sends
// "recurring_transactions_changed" while it still holds the state lock, so the window hears of
// the change before the reply; it is the only event they send, also for the rows a rule
// generates or rewrites. A failed command sends nothing.
namespace qm::commands::recurring {

// Sends "recurring_transactions_changed" with the ledger and the operation's result (null when
// the operation generated nothing by nature, as stopping), while the caller holds the lock.
void announce_changed(
    Context& context, db::Connection& db, std::string_view ledger_id,
    const std::optional<types::dto::RecurringMaterializationResultDto>& materialization);

// The ledger's active rules by next date, narrowed to those whose source or destination is
// `account_id` when given.
[[nodiscard]] Result<std::vector<types::dto::RecurringRuleDto>> recurring_transaction_list(
    Context& context, std::string ledger_id, std::optional<std::string> account_id);

// The first dates of a schedule; takes neither the lock nor the database, so it answers while
// another caller holds the state.
[[nodiscard]] Result<domain::recurring::RecurrencePreviewDto> recurring_transaction_preview(
    Context& context, types::dto::RecurrencePreviewInput input);

[[nodiscard]] Result<domain::recurring::RecurringRuleSaveResult> recurring_transaction_create(
    Context& context, std::string ledger_id, types::dto::CreateRecurringRuleInput input);

[[nodiscard]] Result<domain::recurring::RecurringRuleSaveResult> recurring_transaction_update(
    Context& context, std::string ledger_id, std::string id,
    types::dto::UpdateRecurringRuleInput input);

[[nodiscard]] Result<types::dto::RecurringRuleDto> recurring_transaction_stop(
    Context& context, std::string ledger_id, std::string id, int64_t expected_revision);

[[nodiscard]] Result<types::dto::RecurringMaterializationResultDto>
recurring_transaction_enter_next(Context& context, std::string ledger_id, std::string id);

// Sends the event with the result also when nothing was due.
[[nodiscard]] Result<types::dto::RecurringMaterializationResultDto>
recurring_transaction_materialize_due(Context& context, std::string ledger_id);

}  // namespace qm::commands::recurring
