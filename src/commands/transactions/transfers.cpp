/*
 * Runs three write commands in the same steps: take the state lock, let the recorded domain
 * function do the write, announce the changes it reports, and return its value. The lock is a
 * local held until the function returns, so the announcement reads the database under the same
 * lock as the write.
 */
#include "commands/transactions/transfers.h"

#include <utility>

#include "domain/transactions/recorded.h"
#include "events/announce.h"

namespace qm::commands::transactions {

namespace recorded = domain::transactions::recorded;

Result<types::dto::TransferResultDto> transaction_create_transfer(
    Context& context, std::string ledger_id, types::dto::CreateTransferInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    QM_TRY_ASSIGN(auto created, recorded::create_transfer(lock.db(), ledger_id, input));
    events::announce(context.events, lock.db(), created.changes);
    // A member of a local is not moved implicitly on return; without std::move the value would be
    // copied.
    return std::move(created.value);
}

Result<types::dto::TransferUpdateResultDto> transaction_update_transfer(
    Context& context, std::string ledger_id, std::string id,
    types::dto::UpdateTransactionInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    QM_TRY_ASSIGN(auto updated, recorded::update(lock.db(), ledger_id, id, input));
    events::announce(context.events, lock.db(), updated.changes);
    return std::move(updated.value);
}

Result<types::dto::TransactionDto> transaction_set_cleared(Context& context, std::string ledger_id,
                                                           std::string id, bool cleared) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    QM_TRY_ASSIGN(auto marked, recorded::set_cleared(lock.db(), ledger_id, id, cleared));
    events::announce(context.events, lock.db(), marked.changes);
    return std::move(marked.value);
}

}  // namespace qm::commands::transactions
