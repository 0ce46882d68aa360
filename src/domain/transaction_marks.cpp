/*
 * Sets or removes the cleared mark of one transaction. The row is read first, then its ledger, its
 * loan-interest origin and its reconciliation are checked, and only a row that passes reaches the
 * single write, whose result is returned.
 */
#include "domain/transaction_marks.h"

#include <optional>
#include <string>

#include "db/repositories/transactions.h"
#include "domain/timestamps.h"

namespace qm::domain::transactions {

Result<types::dto::TransactionDto> set_cleared(db::Connection& db, std::string_view ledger_id,
                                               std::string_view transaction_id, bool cleared) {
    namespace repo = db::repositories::transactions;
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
    const std::string now = timestamps::now_iso();
    // Left empty, this asks for the mark's removal. Otherwise it views the characters of now,
    // which must therefore outlive the update call.
    std::optional<std::string_view> cleared_at;
    if (cleared) cleared_at = now;
    return repo::set_cleared_at(db, ledger_id, transaction_id, cleared_at, now);
}

}  // namespace qm::domain::transactions
