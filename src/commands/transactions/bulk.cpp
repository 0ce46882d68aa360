/*
 * Runs deletes, updates and transfer conversions on a list of transaction ids under the state
 * lock. The recorded domain functions do the work and report what they touched as a change record,
 * which is announced through the still locked connection before the reply is returned. Delete and
 * update get that record together with their value, so an error leaves nothing to announce. The
 * transfer conversion fills a record owned by the command instead, because it may fail after some
 * rows were already converted.
 */
#include "commands/transactions/bulk.h"

#include <utility>

#include "domain/transactions/recorded.h"
#include "events/announce.h"

namespace qm::commands::transactions {

namespace recorded = domain::transactions::recorded;

Result<domain::transactions::BulkDeleteResult> transaction_bulk_delete(
    Context& context, std::string ledger_id, std::vector<std::string> transaction_ids) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    QM_TRY_ASSIGN(auto deleted, recorded::bulk_delete(lock.db(), ledger_id, transaction_ids));
    // The announcement takes the changes collected by the delete itself; the removed rows could no
    // longer be looked up at this point.
    events::announce(context.events, lock.db(), deleted.changes);
    return deleted.value;
}

Result<domain::transactions::BulkUpdateResultDto> transaction_bulk_update(
    Context& context, std::string ledger_id, types::dto::BulkTransactionUpdateInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    // Only the four editable fields go into this struct; the ids of the selected rows are passed
    // separately to bulk_update.
    const domain::transactions::BulkChanges changes{
        .category_id = input.category_id,
        .account_id = input.account_id,
        .payee = input.payee,
        .memo = input.memo,
    };
    QM_TRY_ASSIGN(auto updated,
                  recorded::bulk_update(lock.db(), ledger_id, input.transaction_ids, changes));
    events::announce(context.events, lock.db(), updated.changes);
    // The move is written out because returning a member of a local is not turned into a move by
    // the language, so the value would be copied.
    return std::move(updated.value);
}

Result<std::vector<types::dto::TransferResultDto>> transaction_bulk_make_transfer(
    Context& context, std::string ledger_id, std::vector<std::string> transaction_ids,
    std::string to_account_id) {
    // One lock covers all the rows and the announcement, so no other holder of the state can step
    // in between two conversions.
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    // Each row commits on its own, so the rows converted before a failure are announced all the
    // same; the closing balances and months belong to a run that reached its last row.
    domain::ChangeRecord changes;
    // The result is kept whole rather than unpacked with QM_TRY_ASSIGN, which would return on an
    // error before the finished rows were announced.
    auto converted =
        recorded::bulk_make_transfer(lock.db(), ledger_id, transaction_ids, to_account_id, changes);
    // If the third of three rows fails, the record still lists the row changes of the first two,
    // and only its accounts and budget months are emptied.
    if (!converted) {
        changes.accounts.clear();
        changes.budget_months.clear();
    }
    events::announce(context.events, lock.db(), changes);
    // Success and error leave by the same line; on an error the caller gets no list of the rows
    // that were converted, only the announced events tell of them.
    return converted;
}

}  // namespace qm::commands::transactions
