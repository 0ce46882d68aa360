/*
 * Reports and changes the cleared state of a ledger's transactions. Each command holds the state
 * lock until it returns, so the database work and whatever follows from it see the same state. The
 * two writing commands pass on the change set their domain call hands back, and a failure in that
 * call returns before the announcement.
 */
#include "commands/transactions/clearing.h"

#include <string_view>
#include <utility>

#include "db/repositories/transactions.h"
#include "domain/transactions/clearing.h"
#include "domain/transactions/recorded.h"
#include "domain/transactions/transactions.h"
#include "events/announce.h"

namespace qm::commands::transactions {
namespace {

// The view points into the caller's string and owns nothing, so `text` must outlive it. Both
// callers pass their own by-value parameter, which lives until the command ends; a view of a
// temporary would dangle.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

}  // namespace

Result<domain::transactions::BulkUpdateResultDto> transaction_bulk_set_cleared(
    Context& context, std::string ledger_id, std::vector<std::string> transaction_ids) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    QM_TRY_ASSIGN(auto marked, domain::transactions::recorded::bulk_set_cleared(
                                   lock.db(), ledger_id, transaction_ids));
    events::announce(context.events, lock.db(), marked.changes);
    return std::move(marked.value);
}

Result<types::dto::ReconciliationSummary> transaction_reconciliation_summary(
    Context& context, std::string ledger_id, std::optional<std::string> account_id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    db::Connection& db = lock.db();
    // An account outside the ledger has to end in an error here rather than in totals. Without an
    // account there is nothing to check.
    if (account_id) {
        QM_TRY(domain::transactions::ensure_account_in_ledger(db, ledger_id, *account_id));
    }
    QM_TRY_ASSIGN(auto totals, db::repositories::transactions::cleared_totals(db, ledger_id,
                                                                              view_of(account_id)));
    return types::dto::ReconciliationSummary{
        totals.cleared_balance_minor, totals.ready_to_lock_minor, totals.ready_to_lock_count};
}

Result<types::dto::ReconcileClearedResult> transaction_reconcile_cleared(
    Context& context, std::string ledger_id, std::optional<std::string> account_id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    QM_TRY_ASSIGN(auto locked, domain::transactions::recorded::reconcile_cleared(
                                   lock.db(), ledger_id, view_of(account_id)));
    events::announce(context.events, lock.db(), locked.changes);
    return types::dto::ReconcileClearedResult{locked.value.locked_count};
}

}  // namespace qm::commands::transactions
