/*
 * Sets and removes cleared marks and locks cleared rows as reconciled. The single-row call checks
 * the row itself and reports why it refuses, whereas the bulk and reconcile calls leave the choice
 * of rows to one repository call inside a transaction and return the rows it hands back. Each call
 * takes the time once, so the rows it writes share one timestamp.
 */
#include "domain/transactions/clearing.h"

#include <optional>
#include <string>
#include <utility>

#include "db/repositories/transactions.h"
#include "domain/transactions/transactions.h"
#include "types/timestamps.h"

namespace qm::domain::transactions {

namespace repo = db::repositories::transactions;

Result<types::dto::TransactionDto> set_cleared(db::Connection& db, std::string_view ledger_id,
                                               std::string_view transaction_id, bool cleared) {
    QM_TRY_ASSIGN(auto row, repo::get(db, transaction_id));
    if (row.ledger_id != ledger_id) return fail(ErrorKind::NotFound, "Transaction not found");
    QM_TRY_ASSIGN(bool generated, repo::is_loan_interest_generated(db, transaction_id));
    if (generated) {
        return fail(ErrorKind::Validation,
                    "Automatically generated loan transactions cannot be cleared");
    }
    if (row.reconciled_at) {
        return fail(ErrorKind::Validation, "Reconciled transactions cannot be marked uncleared");
    }
    const std::string now = types::timestamps::now_iso();
    // An empty value removes the mark. A filled one views now, which has to stay alive until the
    // update returns.
    std::optional<std::string_view> cleared_at;
    if (cleared) cleared_at = now;
    return repo::set_cleared_at(db, ledger_id, transaction_id, cleared_at, now);
}

Result<BulkUpdateResultDto> bulk_set_cleared(db::Connection& db, std::string_view ledger_id,
                                             std::span<const std::string> transaction_ids) {
    const std::string now = types::timestamps::now_iso();
    QM_TRY_ASSIGN(auto tx, db::Transaction::begin(db));
    // The same time serves as the cleared mark and as updated_at.
    QM_TRY_ASSIGN(auto rows, repo::bulk_set_cleared_at(db, ledger_id, transaction_ids, now, now));
    QM_TRY(tx.commit());
    BulkUpdateResultDto result;
    result.success_count = static_cast<int64_t>(rows.size());
    result.updated_transactions = std::move(rows);
    return result;
}

Result<ReconcileResult> reconcile_cleared(db::Connection& db, std::string_view ledger_id,
                                          std::optional<std::string_view> account_id) {
    // Checked before the transaction begins, so a wrong account is reported as an error instead of
    // giving an empty result.
    if (account_id) QM_TRY(ensure_account_in_ledger(db, ledger_id, *account_id));
    const std::string now = types::timestamps::now_iso();
    QM_TRY_ASSIGN(auto tx, db::Transaction::begin(db));
    QM_TRY_ASSIGN(auto rows, repo::reconcile_cleared(db, ledger_id, account_id, now));
    QM_TRY(tx.commit());
    // Braced initializers are evaluated from left to right, so the size is read before the rows
    // are moved out; swapping the two fields would break the count.
    return ReconcileResult{static_cast<int64_t>(rows.size()), std::move(rows)};
}

}  // namespace qm::domain::transactions
