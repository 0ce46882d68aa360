#include "db/repositories/transactions.h"
#include "events/events.h"

namespace qm::events {

// Only ids and stored balances reach the payload, so the narrow read serves; it walks the
// account's rows in the same running-balance order as the joined read would.
Result<payloads::RunningBalancesUpdatedPayload> build_running_balances_payload(
    db::Connection& db, std::string_view account_id) {
    QM_TRY_ASSIGN(auto rows, db::repositories::transactions::list_running_balance_rows(
                                 db, account_id, std::nullopt));
    payloads::RunningBalancesUpdatedPayload payload;
    payload.account_id = std::string(account_id);
    payload.transactions.reserve(rows.size());
    for (auto& row : rows) {
        payload.transactions.push_back({std::move(row.id), row.running_balance_minor});
    }
    return payload;
}

}  // namespace qm::events
