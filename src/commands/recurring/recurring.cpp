/*
 * These commands are thin wrappers around the domain functions for recurring rules. A command that
 * needs the database takes the state lock, makes one domain or repository call through that lock's
 * connection, and returns the outcome; an error from either step ends it early. The commands that
 * change data also pass what the call generated to announce_changed before returning. The lock is
 * a local of each command, so it is released only after the announcement, and the connection is
 * used only within its lifetime.
 */
#include "commands/recurring/recurring.h"

#include <utility>

#include "db/repositories/recurring_transactions.h"
#include "events/announce.h"
#include "types/timestamps.h"

namespace qm::commands::recurring {

using types::dto::RecurringMaterializationResultDto;
using types::dto::RecurringRuleDto;
namespace recurring = domain::recurring;

void announce_changed(Context& context, db::Connection& db, std::string_view ledger_id,
                      const std::optional<RecurringMaterializationResultDto>& materialization) {
    // changes_of turns the ledger id and the optional result into the change record that announce
    // takes, so the commands here never build an event themselves.
    events::announce(context.events, db, recurring::changes_of(ledger_id, materialization));
}

Result<std::vector<RecurringRuleDto>> recurring_transaction_list(
    Context& context, std::string ledger_id, std::optional<std::string> account_id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    QM_TRY_ASSIGN(std::vector<RecurringRuleDto> rules,
                  db::repositories::recurring_transactions::list_active(lock.db(), ledger_id));
    // Past this line account_id is known to hold a value, which the dereference in the filter
    // relies on. An empty string is still a value and filters like any other id.
    if (!account_id) return rules;
    // A rule is dropped only when neither side matches: one from account A to account B stays for
    // A and for B, and goes for C. erase_if keeps the remaining rules in their order, so the
    // sorting of the query survives.
    std::erase_if(rules, [&](const RecurringRuleDto& rule) {
        return rule.source_account_id != *account_id && rule.destination_account_id != account_id;
    });
    return rules;
}

Result<recurring::RecurrencePreviewDto> recurring_transaction_preview(
    Context&, types::dto::RecurrencePreviewInput input) {
    // Only the input is passed on; unlike create and update, no current date is supplied here.
    return recurring::preview(input);
}

Result<recurring::RecurringRuleSaveResult> recurring_transaction_create(
    Context& context, std::string ledger_id, types::dto::CreateRecurringRuleInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    // The local date is read after the lock is held, so a call that waited past midnight works
    // with the new day.
    QM_TRY_ASSIGN(
        recurring::RecurringRuleSaveResult saved,
        recurring::create_rule(lock.db(), ledger_id, input, types::timestamps::today_local()));
    // Reached only when the rule was saved, because a failing create_rule has already returned its
    // error above.
    announce_changed(context, lock.db(), ledger_id, saved.materialization);
    return saved;
}

Result<recurring::RecurringRuleSaveResult> recurring_transaction_update(
    Context& context, std::string ledger_id, std::string id,
    types::dto::UpdateRecurringRuleInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    // The current date goes along as in create, since saving an edited rule can also yield a
    // materialization, which the announcement below carries.
    QM_TRY_ASSIGN(
        recurring::RecurringRuleSaveResult saved,
        recurring::update_rule(lock.db(), ledger_id, id, input, types::timestamps::today_local()));
    announce_changed(context, lock.db(), ledger_id, saved.materialization);
    return saved;
}

Result<RecurringRuleDto> recurring_transaction_stop(Context& context, std::string ledger_id,
                                                    std::string id, int64_t expected_revision) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    // expected_revision is handed on as it came; this command does not compare it with anything,
    // so a refusal has to come from stop_rule as an error, and then nothing is announced.
    QM_TRY_ASSIGN(RecurringRuleDto stopped,
                  recurring::stop_rule(lock.db(), ledger_id, id, expected_revision));
    // stop_rule returns just the rule and no materialization, hence the empty optional.
    announce_changed(context, lock.db(), ledger_id, std::nullopt);
    return stopped;
}

Result<RecurringMaterializationResultDto> recurring_transaction_enter_next(Context& context,
                                                                           std::string ledger_id,
                                                                           std::string id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    // No date is passed, unlike in materialize_due: the call names only the ledger and the rule.
    QM_TRY_ASSIGN(RecurringMaterializationResultDto result,
                  recurring::enter_next_occurrence(lock.db(), ledger_id, id));
    // The plain result converts to an engaged optional, so listeners get a result object here even
    // if its contents are empty.
    announce_changed(context, lock.db(), ledger_id, result);
    return result;
}

Result<RecurringMaterializationResultDto> recurring_transaction_materialize_due(
    Context& context, std::string ledger_id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    // Today's local date is the only date given to the domain call; the caller cannot choose
    // another one.
    QM_TRY_ASSIGN(
        RecurringMaterializationResultDto result,
        recurring::materialize_due(lock.db(), ledger_id, types::timestamps::today_local()));
    announce_changed(context, lock.db(), ledger_id, result);
    return result;
}

}  // namespace qm::commands::recurring
