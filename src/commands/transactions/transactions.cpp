#include "commands/transactions/transactions.h"

#include <optional>
#include <vector>

#include "commands/announce.h"
#include "db/repositories/transactions.h"
#include "domain/transactions/transactions.h"
#include "events/events.h"

namespace qm::commands::transactions {
namespace {

using types::dto::TransactionDto;
namespace repo = db::repositories::transactions;

using Months = std::vector<std::pair<int32_t, int32_t>>;

}  // namespace

Result<std::optional<TransactionDto>> find_counterpart(db::Connection& db,
                                                       const TransactionDto& row) {
    if (!row.transfer_pair_id) return std::nullopt;
    auto counterpart = repo::get_by_transfer_pair(db, *row.transfer_pair_id, row.id);
    if (counterpart) return std::optional<TransactionDto>(std::move(*counterpart));
    if (counterpart.error().kind == ErrorKind::NotFound) return std::nullopt;
    return fail(std::move(counterpart).error());
}

void add_budget_month(Months& months, const TransactionDto& row) {
    if (row.budget_impact) months.push_back(year_month_from_date(row.date));
}

std::pair<int32_t, int32_t> year_month_from_date(std::string_view date) {
    return domain::transactions::parse_year_month(date);
}

Result<TransactionDto> transaction_create_regular(Context& context, std::string ledger_id,
                                                  types::dto::CreateTransactionInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    db::Connection& db = lock.db();
    QM_TRY_ASSIGN(TransactionDto row,
                  domain::transactions::create_transaction(db, ledger_id, input));

    announce_running_balances(context, db, {row.account_id});
    events::emit(context.events, events::transaction_created,
                 events::payloads::TransactionCreatedPayload{row});
    Months months;
    add_budget_month(months, row);
    announce_budget_months(context, ledger_id, months);
    return row;
}

Result<TransactionDto> transaction_update_regular(Context& context, std::string ledger_id,
                                                  std::string id,
                                                  types::dto::UpdateTransactionInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    db::Connection& db = lock.db();
    QM_TRY_ASSIGN(const TransactionDto old, repo::get(db, id));
    QM_TRY_ASSIGN(const auto old_counterpart, find_counterpart(db, old));
    QM_TRY_ASSIGN(TransactionDto row,
                  domain::transactions::update_transaction(db, ledger_id, id, input));
    // The counterpart follows the edited side's amount, date and memo, so its account and
    // months changed too and are announced with the row's.
    QM_TRY_ASSIGN(const auto counterpart, find_counterpart(db, row));

    std::vector<std::string> accounts{old.account_id, row.account_id};
    if (old_counterpart) accounts.push_back(old_counterpart->account_id);
    if (counterpart) accounts.push_back(counterpart->account_id);
    announce_running_balances(context, db, accounts);

    events::emit(context.events, events::transaction_updated,
                 events::payloads::TransactionUpdatedPayload{row});
    if (counterpart) {
        events::emit(context.events, events::transaction_updated,
                     events::payloads::TransactionUpdatedPayload{*counterpart});
    }

    Months months;
    add_budget_month(months, old);
    add_budget_month(months, row);
    if (old_counterpart) add_budget_month(months, *old_counterpart);
    if (counterpart) add_budget_month(months, *counterpart);
    announce_budget_months(context, ledger_id, months);
    return row;
}

Result<void> transaction_delete(Context& context, std::string ledger_id, std::string id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    db::Connection& db = lock.db();
    QM_TRY_ASSIGN(const TransactionDto row, repo::get(db, id));
    QM_TRY_ASSIGN(const auto counterpart, find_counterpart(db, row));
    QM_TRY(domain::transactions::delete_transaction(db, ledger_id, id));

    events::emit(context.events, events::transaction_deleted,
                 events::payloads::TransactionDeletedPayload{id});
    if (counterpart) {
        events::emit(context.events, events::transaction_deleted,
                     events::payloads::TransactionDeletedPayload{counterpart->id});
    }
    std::vector<std::string> accounts{row.account_id};
    if (counterpart) accounts.push_back(counterpart->account_id);
    announce_running_balances(context, db, accounts);

    Months months;
    add_budget_month(months, row);
    if (counterpart) add_budget_month(months, *counterpart);
    announce_budget_months(context, ledger_id, months);
    return {};
}

}  // namespace qm::commands::transactions
