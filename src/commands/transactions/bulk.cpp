#include "commands/transactions/bulk.h"

#include <cstdint>
#include <set>
#include <utility>

#include "commands/announce.h"
#include "commands/transactions/transactions.h"
#include "db/repositories/transactions.h"
#include "events/events.h"

namespace qm::commands::transactions {
namespace {

using types::dto::TransactionDto;

using Month = std::pair<int32_t, int32_t>;

// Collects the touched accounts and months, each once, for the closing announcement.
struct Touched {
    std::vector<std::string> accounts;
    std::vector<Month> months;

    void add_account(const std::string& account_id) {
        if (account_seen_.insert(account_id).second) accounts.push_back(account_id);
    }
    void add_month(std::string_view date) {
        const Month month = year_month_from_date(date);
        if (month_seen_.insert(month).second) months.push_back(month);
    }

    void announce(Context& context, db::Connection& db, std::string_view ledger_id) const {
        announce_running_balances(context, db, accounts);
        announce_budget_months(context, ledger_id, months);
    }

  private:
    std::set<std::string, std::less<>> account_seen_;
    std::set<Month> month_seen_;
};

}  // namespace

Result<domain::transactions::BulkDeleteResult> transaction_bulk_delete(
    Context& context, std::string ledger_id, std::vector<std::string> transaction_ids) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    db::Connection& db = lock.db();
    QM_TRY_ASSIGN(auto outcome,
                  domain::transactions::bulk_delete_rows(db, ledger_id, transaction_ids));

    Touched touched;
    for (const TransactionDto& row : outcome.deleted_rows) {
        events::emit(context.events, events::transaction_deleted,
                     events::payloads::TransactionDeletedPayload{row.id});
        touched.add_account(row.account_id);
        if (row.budget_impact) touched.add_month(row.date);
    }
    touched.announce(context, db, ledger_id);
    return outcome.counts;
}

Result<domain::transactions::BulkUpdateResultDto> transaction_bulk_update(
    Context& context, std::string ledger_id, types::dto::BulkTransactionUpdateInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    db::Connection& db = lock.db();
    const domain::transactions::BulkChanges changes{
        .category_id = input.category_id,
        .account_id = input.account_id,
        .payee = input.payee,
        .memo = input.memo,
    };
    QM_TRY_ASSIGN(auto outcome, domain::transactions::bulk_update_rows(
                                    db, ledger_id, input.transaction_ids, changes));

    Touched touched;
    const auto& rows = outcome.result.updated_transactions;
    for (size_t i = 0; i < rows.size(); ++i) {
        touched.add_account(rows[i].account_id);
        events::emit(context.events, events::transaction_updated,
                     events::payloads::TransactionUpdatedPayload{rows[i]});
        // A row that lost its budget impact still changed its old category's month.
        if (rows[i].budget_impact || outcome.previous_rows[i].budget_impact) {
            touched.add_month(rows[i].date);
        }
    }
    touched.announce(context, db, ledger_id);
    return std::move(outcome.result);
}

Result<std::vector<types::dto::TransferResultDto>> transaction_bulk_make_transfer(
    Context& context, std::string ledger_id, std::vector<std::string> transaction_ids,
    std::string to_account_id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    db::Connection& db = lock.db();
    std::vector<types::dto::TransferResultDto> converted;
    Touched touched;
    for (const std::string& id : transaction_ids) {
        auto read = db::repositories::transactions::get(db, id);
        if (!read) continue;
        const TransactionDto& row = *read;
        if (row.ledger_id != ledger_id || row.transfer_pair_id) continue;
        QM_TRY_ASSIGN(auto result, domain::transactions::replace_with_transfer(db, ledger_id, row,
                                                                               to_account_id));

        events::emit(context.events, events::transaction_deleted,
                     events::payloads::TransactionDeletedPayload{row.id});
        events::emit(context.events, events::transaction_created,
                     events::payloads::TransactionCreatedPayload{result.outflow_transaction});
        events::emit(context.events, events::transaction_created,
                     events::payloads::TransactionCreatedPayload{result.inflow_transaction});
        touched.add_account(row.account_id);
        touched.add_account(to_account_id);
        if (row.budget_impact || result.outflow_transaction.budget_impact ||
            result.inflow_transaction.budget_impact) {
            touched.add_month(row.date);
        }
        converted.push_back(std::move(result));
    }
    touched.announce(context, db, ledger_id);
    return converted;
}

}  // namespace qm::commands::transactions
