/*
 * Creates, edits and deletes single transactions by way of the recorded domain calls. Each command
 * takes the state lock, makes its change, announces the change set that came back and only then
 * returns, with the lock still held. An error from the lock or the change leaves the command
 * before anything is announced.
 */
#include "commands/transactions/transactions.h"

#include <utility>

#include "domain/transactions/recorded.h"
#include "events/announce.h"

namespace qm::commands::transactions {

using types::dto::TransactionDto;
namespace recorded = domain::transactions::recorded;

Result<TransactionDto> transaction_create_regular(Context& context, std::string ledger_id,
                                                  types::dto::CreateTransactionInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    QM_TRY_ASSIGN(auto created, recorded::create(lock.db(), ledger_id, input));
    events::announce(context.events, lock.db(), created.changes);
    return std::move(created.value);
}

Result<TransactionDto> transaction_update_regular(Context& context, std::string ledger_id,
                                                  std::string id,
                                                  types::dto::UpdateTransactionInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    QM_TRY_ASSIGN(auto updated, recorded::update(lock.db(), ledger_id, id, input));
    events::announce(context.events, lock.db(), updated.changes);
    // Only the `transaction` member goes to the caller; the announcement above has already covered
    // the wider effects through `changes`.
    return std::move(updated.value.transaction);
}

Result<void> transaction_delete(Context& context, std::string ledger_id, std::string id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    QM_TRY_ASSIGN(auto removed, recorded::remove(lock.db(), ledger_id, id));
    events::announce(context.events, lock.db(), removed.changes);
    return {};
}

}  // namespace qm::commands::transactions
