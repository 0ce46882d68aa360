#include "commands/transactions/conversions.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "commands/announce.h"
#include "commands/transactions/transactions.h"
#include "db/repositories/transactions.h"
#include "domain/transactions/conversions.h"
#include "events/events.h"

namespace qm::commands::transactions {
namespace {

using types::dto::TransactionDto;
namespace repo = db::repositories::transactions;

using Months = std::vector<std::pair<int32_t, int32_t>>;

// The row by id, refused in the command's own words when it belongs to another ledger.
Result<TransactionDto> read_own_row(db::Connection& db, std::string_view ledger_id,
                                    std::string_view id) {
    QM_TRY_ASSIGN(TransactionDto row, repo::get(db, id));
    if (row.ledger_id != ledger_id) return fail(ErrorKind::NotFound, "Transaction not found");
    return row;
}

void emit_deleted(Context& context, std::string id) {
    events::emit(context.events, events::transaction_deleted,
                 events::payloads::TransactionDeletedPayload{std::move(id)});
}

void emit_created(Context& context, const TransactionDto& row) {
    events::emit(context.events, events::transaction_created,
                 events::payloads::TransactionCreatedPayload{row});
}

}  // namespace

Result<types::dto::TransferResultDto> transaction_convert_to_transfer(
    Context& context, std::string ledger_id, std::string id,
    types::dto::CreateTransferInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    db::Connection& db = lock.db();
    QM_TRY_ASSIGN(const TransactionDto old, read_own_row(db, ledger_id, id));
    if (old.transfer_pair_id) {
        return fail(ErrorKind::Validation, "Transaction is already a transfer");
    }
    QM_TRY_ASSIGN(auto result,
                  domain::transactions::convert_regular_to_transfer(db, ledger_id, id, input));
    const TransactionDto& outflow = result.outflow_transaction;
    const TransactionDto& inflow = result.inflow_transaction;

    emit_deleted(context, id);
    emit_created(context, outflow);
    emit_created(context, inflow);
    announce_running_balances(context, db, {old.account_id, outflow.account_id, inflow.account_id});
    Months months;
    add_budget_month(months, old);
    add_budget_month(months, outflow);
    add_budget_month(months, inflow);
    announce_budget_months(context, ledger_id, months);
    return result;
}

Result<TransactionDto> transaction_convert_to_regular(Context& context, std::string ledger_id,
                                                      std::string id,
                                                      types::dto::UpdateTransactionInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    db::Connection& db = lock.db();
    QM_TRY_ASSIGN(const TransactionDto old, read_own_row(db, ledger_id, id));
    if (!old.transfer_pair_id) return fail(ErrorKind::Validation, "Transaction is not a transfer");
    // Only NotFound means there is no counterpart; a read that fails otherwise would leave the
    // counterpart's deletion unannounced, so the conversion stops instead.
    std::optional<TransactionDto> counterpart;
    if (auto read = repo::get_by_transfer_pair(db, *old.transfer_pair_id, old.id)) {
        counterpart = std::move(*read);
    } else if (read.error().kind != ErrorKind::NotFound) {
        return fail(std::move(read).error());
    }
    QM_TRY_ASSIGN(TransactionDto row,
                  domain::transactions::convert_transfer_to_regular(db, ledger_id, id, input));

    emit_deleted(context, id);
    if (counterpart) emit_deleted(context, counterpart->id);
    emit_created(context, row);
    std::vector<std::string> accounts{old.account_id};
    if (counterpart) accounts.push_back(counterpart->account_id);
    accounts.push_back(row.account_id);
    announce_running_balances(context, db, accounts);
    Months months;
    add_budget_month(months, old);
    if (counterpart) add_budget_month(months, *counterpart);
    add_budget_month(months, row);
    announce_budget_months(context, ledger_id, months);
    return row;
}

}  // namespace qm::commands::transactions
