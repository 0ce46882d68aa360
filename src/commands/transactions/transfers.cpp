#include "commands/transactions/transfers.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "commands/announce.h"
#include "commands/transactions/transactions.h"
#include "db/repositories/transactions.h"
#include "domain/transactions/clearing.h"
#include "domain/transactions/transactions.h"
#include "domain/transactions/transfers.h"
#include "events/events.h"

namespace qm::commands::transactions {
using types::dto::TransactionDto;

Result<types::dto::TransferResultDto> transaction_create_transfer(
    Context& context, std::string ledger_id, types::dto::CreateTransferInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    QM_TRY_ASSIGN(auto result,
                  domain::transactions::transfers::create_transfer(lock.db(), ledger_id, input));
    const TransactionDto& outflow = result.outflow_transaction;
    const TransactionDto& inflow = result.inflow_transaction;

    announce_running_balances(context, lock.db(), {outflow.account_id, inflow.account_id});
    events::emit(context.events, events::transaction_created,
                 events::payloads::TransactionCreatedPayload{outflow});
    events::emit(context.events, events::transaction_created,
                 events::payloads::TransactionCreatedPayload{inflow});
    if (outflow.budget_impact || inflow.budget_impact) {
        announce_budget_months(context, ledger_id, {year_month_from_date(outflow.date)});
    }
    return result;
}

Result<types::dto::TransferUpdateResultDto> transaction_update_transfer(
    Context& context, std::string ledger_id, std::string id,
    types::dto::UpdateTransactionInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    db::Connection& db = lock.db();
    QM_TRY_ASSIGN(TransactionDto old_row, db::repositories::transactions::get(db, id));
    QM_TRY_ASSIGN(auto old_counterpart, find_counterpart(db, old_row));
    QM_TRY_ASSIGN(TransactionDto new_row,
                  domain::transactions::update_transaction(db, ledger_id, id, input));
    QM_TRY_ASSIGN(auto new_counterpart, find_counterpart(db, new_row));

    std::vector<const TransactionDto*> touched{&new_row, &old_row};
    if (new_counterpart) touched.push_back(&*new_counterpart);
    if (old_counterpart) touched.push_back(&*old_counterpart);

    std::vector<std::string> accounts;
    std::vector<std::pair<int32_t, int32_t>> months;
    for (const TransactionDto* row : touched) {
        accounts.push_back(row->account_id);
        if (row->budget_impact) months.push_back(year_month_from_date(row->date));
    }
    announce_running_balances(context, db, accounts);
    events::emit(context.events, events::transaction_updated,
                 events::payloads::TransactionUpdatedPayload{new_row});
    if (new_counterpart) {
        events::emit(context.events, events::transaction_updated,
                     events::payloads::TransactionUpdatedPayload{*new_counterpart});
    }
    announce_budget_months(context, ledger_id, months);
    return types::dto::TransferUpdateResultDto{std::move(new_row), std::move(new_counterpart)};
}

Result<types::dto::TransactionDto> transaction_set_cleared(Context& context, std::string ledger_id,
                                                           std::string id, bool cleared) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    QM_TRY_ASSIGN(auto row, domain::transactions::set_cleared(lock.db(), ledger_id, id, cleared));
    events::emit(context.events, events::transaction_updated,
                 events::payloads::TransactionUpdatedPayload{row});
    return row;
}

}  // namespace qm::commands::transactions
