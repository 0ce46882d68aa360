/*
 * Converts recorded transactions between regular rows and transfers. Each command locks the state,
 * leaves the checks and the writing to the domain call, then announces the returned changes and
 * moves the value out. The lock lasts until the return, so the announcement is given the database
 * before another command can take it; a failed conversion returns earlier.
 */
#include "commands/transactions/conversions.h"

#include <utility>

#include "domain/transactions/recorded.h"
#include "events/announce.h"

namespace qm::commands::transactions {

namespace recorded = domain::transactions::recorded;

Result<types::dto::TransferResultDto> transaction_convert_to_transfer(
    Context& context, std::string ledger_id, std::string id,
    types::dto::CreateTransferInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    QM_TRY_ASSIGN(auto converted, recorded::convert_to_transfer(lock.db(), ledger_id, id, input));
    events::announce(context.events, lock.db(), converted.changes);
    return std::move(converted.value);
}

Result<types::dto::TransactionDto> transaction_convert_to_regular(
    Context& context, std::string ledger_id, std::string id,
    types::dto::UpdateTransactionInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    QM_TRY_ASSIGN(auto converted, recorded::convert_to_regular(lock.db(), ledger_id, id, input));
    events::announce(context.events, lock.db(), converted.changes);
    return std::move(converted.value);
}

}  // namespace qm::commands::transactions
