/*
 * Turns a regular transaction into a transfer pair and one half of a transfer back into a regular
 * row. Neither direction edits a row in place: the old rows are removed and new ones inserted, so
 * ids change while the link to a recurring occurrence is carried over. The accounts and categories
 * of both old and new rows are noted, recomputed once and committed together with the replacement.
 * The results are then read again, because the rows built in memory do not have the recomputed
 * balances.
 */
#include "domain/transactions/conversions.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "db/repositories/accounts.h"
#include "db/repositories/categories.h"
#include "db/repositories/transactions.h"
#include "domain/accounts/accounts.h"
#include "domain/budgets/budgets.h"
#include "domain/transactions/running_balances.h"
#include "domain/transactions/transactions.h"
#include "types/ids.h"
#include "types/starting_balance.h"
#include "types/text.h"
#include "types/timestamps.h"

namespace qm::domain::transactions {
namespace {

using domain::transactions::transfers::TransferResult;
using types::dto::TransactionDto;
namespace accounts_repo = db::repositories::accounts;
namespace categories_repo = db::repositories::categories;
namespace repo = db::repositories::transactions;

// The caller's copy of a row may come from a snapshot without the posting link, so the
// postings table decides.
Result<void> refuse_loan_interest_row(db::Connection& db, const TransactionDto& row) {
    QM_TRY_ASSIGN(bool generated, repo::is_loan_interest_generated(db, row.id));
    // Either sign is enough: the postings table covers a copy that lacks the link, and the link
    // covers a row the table lookup does not report.
    if (generated || row.loan_interest_posting_id) {
        return fail(ErrorKind::Validation,
                    "Automatically generated loan transactions cannot be converted");
    }
    return {};
}

}  // namespace

// Only swaps the rows. It opens no transaction and recomputes nothing, so the caller must supply
// the transaction and afterwards recompute the accounts and budget months of the old row and of
// both new ones. The returned pair is as inserted, before any recomputation.
Result<TransferResult> convert_regular_to_transfer_in_tx(
    db::Connection& db, std::string_view ledger_id, const TransactionDto& row,
    const types::dto::CreateTransferInput& input) {
    if (row.ledger_id != ledger_id) return fail(ErrorKind::NotFound, "Transaction not found");
    QM_TRY(refuse_loan_interest_row(db, row));
    if (row.transfer_pair_id) {
        return fail(ErrorKind::Validation, "Transaction is already a transfer");
    }
    if (types::starting_balance::is_opening_row(row)) {
        return fail(ErrorKind::Validation, "Starting Balance cannot be converted to a transfer");
    }
    // The pair is built before the old row is removed, so input that the builder refuses leaves
    // that row in place.
    QM_TRY_ASSIGN(TransferResult pair, domain::transactions::transfers::build_transfer_transactions(
                                           db, ledger_id, input));
    // Both halves take over the occurrence link, since the row that held it is about to be
    // removed.
    pair.outflow_transaction.recurring_occurrence_id = row.recurring_occurrence_id;
    pair.inflow_transaction.recurring_occurrence_id = row.recurring_occurrence_id;
    QM_TRY(repo::remove(db, row.id));
    QM_TRY(repo::insert(db, pair.outflow_transaction));
    QM_TRY(repo::insert(db, pair.inflow_transaction));
    return pair;
}

Result<TransferResult> convert_regular_to_transfer(db::Connection& db, std::string_view ledger_id,
                                                   std::string_view id,
                                                   const types::dto::CreateTransferInput& input) {
    // Kept for after the removal, when its account, date and category are still needed to find
    // what must be recomputed. The ledger check happens in the call below.
    QM_TRY_ASSIGN(const TransactionDto old, repo::get(db, id));
    QM_TRY_ASSIGN(auto tx, db::Transaction::begin(db));
    QM_TRY_ASSIGN(TransferResult inserted,
                  convert_regular_to_transfer_in_tx(db, ledger_id, old, input));
    const TransactionDto& outflow = inserted.outflow_transaction;
    const TransactionDto& inflow = inserted.inflow_transaction;

    // Up to three accounts are involved, because the input may name other accounts and another
    // date than the old row. Without the old row's entry, its former account would keep balances
    // that still count the removed amount.
    EarliestDates dates;
    remember_earliest_date(dates, old.account_id, old.date);
    remember_earliest_date(dates, outflow.account_id, outflow.date);
    remember_earliest_date(dates, inflow.account_id, inflow.date);
    EarliestMonths months;
    remember_budget_month(months, old);
    remember_budget_month(months, outflow);
    remember_budget_month(months, inflow);
    QM_TRY(recompute_touched(db, ledger_id, dates, months));
    QM_TRY(tx.commit());

    TransferResult result;
    QM_TRY_ASSIGN(result.outflow_transaction, repo::get(db, outflow.id));
    QM_TRY_ASSIGN(result.inflow_transaction, repo::get(db, inflow.id));
    // outflow and inflow refer into inserted, but these moves take only its other members.
    result.transfer_pair_id = std::move(inserted.transfer_pair_id);
    result.transfer_type = std::move(inserted.transfer_type);
    return result;
}

Result<TransactionDto> convert_transfer_to_regular(
    db::Connection& db, std::string_view ledger_id, std::string_view id,
    const types::dto::UpdateTransactionInput& input) {
    QM_TRY_ASSIGN(const TransactionDto old, repo::get(db, id));
    if (old.ledger_id != ledger_id) return fail(ErrorKind::NotFound, "Transaction not found");
    QM_TRY(refuse_loan_interest_row(db, old));
    if (!old.transfer_pair_id) return fail(ErrorKind::Validation, "Transaction is not a transfer");
    // May be empty; the conversion then goes ahead with the one row alone.
    QM_TRY_ASSIGN(const std::optional<TransactionDto> counterpart, counterpart_of(db, old));

    // Without an account in the input the row stays in its own, which must still pass the ledger
    // and closed checks below.
    QM_TRY_ASSIGN(const accounts_repo::AccountRow account,
                  accounts_repo::get_row(db, input.account_id.value_or(old.account_id)));
    if (account.ledger_id != ledger_id) {
        return fail(ErrorKind::Validation, "Account does not belong to this ledger");
    }
    if (account.closed_at) {
        return fail(ErrorKind::Validation,
                    "Cannot convert transfer to a transaction on a closed account");
    }
    // Must come before the category read and the budget impact call, which both dereference the
    // optional.
    if (!input.category_id) {
        return fail(ErrorKind::Validation, "convert_to_regular requires category_id");
    }
    QM_TRY_ASSIGN(const auto category, categories_repo::get(db, *input.category_id));
    if (category.ledger_id != ledger_id) {
        return fail(ErrorKind::Validation, "Category does not belong to this ledger");
    }
    // Only an absent payee falls back to the transfer row's; one that is given but blank is
    // refused below.
    const std::string_view payee = text::trim(input.payee ? *input.payee : old.payee);
    if (payee.empty()) return fail(ErrorKind::Validation, "Payee is required");
    const std::string date = input.date.value_or(old.date);
    if (date.empty()) return fail(ErrorKind::Validation, "Date is required");
    QM_TRY(validate_date_format(date));
    // Worked out anew for the final account and category, as the impact stored on a transfer row
    // belongs to the transfer.
    QM_TRY_ASSIGN(const bool budget_impact,
                  regular_budget_impact(db, account.id, *input.category_id));

    const std::string now = types::timestamps::now_iso();
    // The amount keeps its sign: without a new amount, a row of -2500 stays -2500, and an amount
    // from the input is taken with the sign it has. A memo in the input replaces the old one,
    // otherwise the old memo is kept. The zero balance holds only until the recomputation that
    // follows the insert.
    const TransactionDto row{
        .id = types::ids::new_id(),
        .ledger_id = std::string(ledger_id),
        .account_id = account.id,
        .category_id = input.category_id,
        .category_has_value = true,
        .payee = std::string(payee),
        .memo = input.memo ? input.memo : old.memo,
        .amount_minor = input.amount_minor.value_or(old.amount_minor),
        .date = date,
        .budget_impact = budget_impact,
        .running_balance_minor = 0,
        .recurring_occurrence_id = old.recurring_occurrence_id,
        .created_at = now,
        .updated_at = now,
    };

    // The old row, the new row and the counterpart may lie in different accounts, months and
    // categories. If a row of 10 May becomes one of 3 May in the same account, that account has to
    // be recomputed from 3 May.
    EarliestDates dates;
    remember_earliest_date(dates, old.account_id, old.date);
    remember_earliest_date(dates, row.account_id, row.date);
    EarliestMonths months;
    remember_budget_month(months, old);
    remember_budget_month(months, row);
    if (counterpart) {
        remember_earliest_date(dates, counterpart->account_id, counterpart->date);
        remember_budget_month(months, *counterpart);
    }

    // Checks and lookups are finished by now, so the transaction covers only the replacement and
    // its recomputation; a failure in either brings both halves of the transfer back.
    QM_TRY_ASSIGN(auto tx, db::Transaction::begin(db));
    if (counterpart) QM_TRY(repo::remove(db, counterpart->id));
    QM_TRY(repo::remove(db, old.id));
    QM_TRY(repo::insert(db, row));
    QM_TRY(recompute_touched(db, ledger_id, dates, months));
    QM_TRY(tx.commit());
    // Read back because the local row still has a running balance of zero.
    return repo::get(db, row.id);
}

}  // namespace qm::domain::transactions
