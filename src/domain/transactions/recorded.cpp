/*
 * Wraps the transaction writes so that each result comes back with a ChangeRecord naming the rows,
 * accounts and budget months it affected. A wrapper runs the underlying write and fills the record
 * from the rows that write returned; where the write would destroy or overwrite state the record
 * needs, the old row and its counterpart are read beforehand. A failed write returns early, before
 * any Changed value is built. bulk_make_transfer instead fills a record owned by its caller. The
 * wrappers that delete rows, and bulk_update, select rows_first order.
 */
#include "domain/transactions/recorded.h"

#include <optional>
#include <utility>

#include "db/repositories/transactions.h"
#include "domain/transactions/conversions.h"
#include "domain/transactions/transactions.h"
#include "domain/transactions/transfers.h"

namespace qm::domain::transactions::recorded {
namespace {

using types::dto::TransactionDto;
namespace repo = db::repositories::transactions;

// The row by id, refused in the conversions' own words when it belongs to another ledger.
Result<TransactionDto> own_row(db::Connection& db, std::string_view ledger_id,
                               std::string_view id) {
    QM_TRY_ASSIGN(TransactionDto row, repo::get(db, id));
    // The lookup goes by id alone, so ownership has to be compared here.
    if (row.ledger_id != ledger_id) return fail(ErrorKind::NotFound, "Transaction not found");
    return row;
}

// Sets the order before anything is recorded; wrappers that do not call this or set the order
// themselves keep the one ChangeRecord starts with.
ChangeRecord rows_first() {
    ChangeRecord changes;
    changes.order = ChangeRecord::Order::rows_first;
    return changes;
}

// Records the month from the date text alone and does not look at budget impact, so callers test
// that first. "2024-03-15" gives year 2024 and month 3.
void month_of_date(ChangeRecord& changes, std::string_view ledger_id, std::string_view date) {
    const auto [year, month] = parse_year_month(date);
    changes.budget_month(ledger_id, year, month);
}

}  // namespace

Result<Changed<TransactionDto>> create(db::Connection& db, std::string_view ledger_id,
                                       const types::dto::CreateTransactionInput& input) {
    QM_TRY_ASSIGN(TransactionDto row, create_transaction(db, ledger_id, input));
    // The row moves into the result first, so the record below is filled from out.value; `row`
    // must not be read after this.
    Changed<TransactionDto> out{std::move(row), {}};
    out.changes.touched(ledger_id, out.value);
    out.changes.created(out.value);
    return out;
}

Result<Changed<types::dto::TransferUpdateResultDto>> update(
    db::Connection& db, std::string_view ledger_id, std::string_view id,
    const types::dto::UpdateTransactionInput& input) {
    // Read before the write, which overwrites the old account, date and category. The lookup does
    // not check the ledger; update_transaction does, and its NotFound ends the call before
    // anything is recorded.
    QM_TRY_ASSIGN(const TransactionDto old, repo::get(db, id));
    QM_TRY_ASSIGN(const auto old_counterpart, counterpart_of(db, old));
    QM_TRY_ASSIGN(TransactionDto row, update_transaction(db, ledger_id, id, input));
    // The counterpart follows the edited side's amount, date and memo, so its account and
    // months changed too.
    QM_TRY_ASSIGN(auto counterpart, counterpart_of(db, row));

    ChangeRecord changes;
    // Both states are recorded because an edit can move a row: a date changed from March to April
    // alters the figures of both months.
    changes.touched(ledger_id, old);
    changes.touched(ledger_id, row);
    if (old_counterpart) changes.touched(ledger_id, *old_counterpart);
    if (counterpart) changes.touched(ledger_id, *counterpart);
    changes.updated(row);
    if (counterpart) changes.updated(*counterpart);
    // The rows are moved only here, once the record has taken what it needs from them.
    return Changed<types::dto::TransferUpdateResultDto>{{std::move(row), std::move(counterpart)},
                                                        std::move(changes)};
}

Result<Changed<std::monostate>> remove(db::Connection& db, std::string_view ledger_id,
                                       std::string_view id) {
    // Row and counterpart are read first, since their ids, accounts and dates can no longer be
    // fetched after the deletion. The counterpart is empty for a regular row.
    QM_TRY_ASSIGN(const TransactionDto row, repo::get(db, id));
    QM_TRY_ASSIGN(const auto counterpart, counterpart_of(db, row));
    QM_TRY(delete_transaction(db, ledger_id, id));

    ChangeRecord changes = rows_first();
    changes.deleted(row.id);
    if (counterpart) changes.deleted(counterpart->id);
    changes.touched(ledger_id, row);
    if (counterpart) changes.touched(ledger_id, *counterpart);
    return Changed<std::monostate>{{}, std::move(changes)};
}

Result<Changed<types::dto::TransferResultDto>> create_transfer(
    db::Connection& db, std::string_view ledger_id, const types::dto::CreateTransferInput& input) {
    QM_TRY_ASSIGN(auto result, transfers::create_transfer(db, ledger_id, input));
    // These references point into `result`, so the record must be complete before `result` is
    // moved in the return statement.
    const TransactionDto& outflow = result.outflow_transaction;
    const TransactionDto& inflow = result.inflow_transaction;
    ChangeRecord changes;
    changes.account(outflow.account_id);
    changes.account(inflow.account_id);
    changes.created(outflow);
    changes.created(inflow);
    // The two rows share one date, so the pair has one month.
    if (outflow.budget_impact || inflow.budget_impact) {
        month_of_date(changes, ledger_id, outflow.date);
    }
    return Changed<types::dto::TransferResultDto>{std::move(result), std::move(changes)};
}

Result<Changed<TransactionDto>> set_cleared(db::Connection& db, std::string_view ledger_id,
                                            std::string_view id, bool cleared) {
    QM_TRY_ASSIGN(TransactionDto row, transactions::set_cleared(db, ledger_id, id, cleared));
    Changed<TransactionDto> out{std::move(row), {}};
    // No account or month is recorded: the mark is not among the fields (amount, date, account,
    // category, budget impact) whose change makes an edit recompute balances or months.
    out.changes.updated(out.value);
    return out;
}

Result<Changed<BulkUpdateResultDto>> bulk_set_cleared(db::Connection& db,
                                                      std::string_view ledger_id,
                                                      std::span<const std::string> ids) {
    QM_TRY_ASSIGN(BulkUpdateResultDto result, transactions::bulk_set_cleared(db, ledger_id, ids));
    Changed<BulkUpdateResultDto> out{std::move(result), {}};
    // Taken from the rows the write reports, not from `ids`, so an id that led to no update is not
    // announced.
    for (const TransactionDto& row : out.value.updated_transactions) out.changes.updated(row);
    return out;
}

Result<Changed<ReconcileResult>> reconcile_cleared(db::Connection& db, std::string_view ledger_id,
                                                   std::optional<std::string_view> account_id) {
    QM_TRY_ASSIGN(ReconcileResult result,
                  transactions::reconcile_cleared(db, ledger_id, account_id));
    Changed<ReconcileResult> out{std::move(result), {}};
    // The caller names no rows, so the write's own result is the source for what changed.
    for (const TransactionDto& row : out.value.transactions) out.changes.updated(row);
    return out;
}

Result<Changed<BulkDeleteResult>> bulk_delete(db::Connection& db, std::string_view ledger_id,
                                              std::span<const std::string> ids) {
    QM_TRY_ASSIGN(BulkDeleteOutcome outcome, bulk_delete_rows(db, ledger_id, ids));
    ChangeRecord changes = rows_first();
    // Two passes keep every deletion ahead of the first account or month. The rows are copies
    // handed back by the write, as they can no longer be read from the database.
    for (const TransactionDto& row : outcome.deleted_rows) changes.deleted(row.id);
    for (const TransactionDto& row : outcome.deleted_rows) changes.touched(ledger_id, row);
    return Changed<BulkDeleteResult>{outcome.counts, std::move(changes)};
}

Result<Changed<BulkUpdateResultDto>> bulk_update(db::Connection& db, std::string_view ledger_id,
                                                 std::span<const std::string> ids,
                                                 const BulkChanges& bulk_changes) {
    QM_TRY_ASSIGN(BulkUpdateOutcome outcome, bulk_update_rows(db, ledger_id, ids, bulk_changes));
    ChangeRecord changes = rows_first();
    const auto& rows = outcome.result.updated_transactions;
    // previous_rows must run parallel to updated_transactions: index i is the same row before and
    // after the edit.
    for (size_t i = 0; i < rows.size(); ++i) {
        changes.updated(rows[i]);
        changes.account(rows[i].account_id);
        // A row that lost its budget impact still changed its old category's month.
        if (rows[i].budget_impact || outcome.previous_rows[i].budget_impact) {
            month_of_date(changes, ledger_id, rows[i].date);
        }
    }
    return Changed<BulkUpdateResultDto>{std::move(outcome.result), std::move(changes)};
}

Result<std::vector<types::dto::TransferResultDto>> bulk_make_transfer(
    db::Connection& db, std::string_view ledger_id, std::span<const std::string> ids,
    std::string_view to_account_id, ChangeRecord& changes) {
    // Set before the loop, so the caller's record has this order even when no row is converted or
    // the first conversion fails.
    changes.order = ChangeRecord::Order::rows_first;
    std::vector<types::dto::TransferResultDto> converted;
    for (const std::string& id : ids) {
        auto read = repo::get(db, id);
        if (!read) continue;
        const TransactionDto& row = *read;
        // Rows of another ledger and rows already in a transfer are passed over here, whereas
        // convert_to_transfer refuses them with an error. An id repeated in the list is skipped
        // the second time, because its row has been replaced by then.
        if (row.ledger_id != ledger_id || row.transfer_pair_id) continue;
        // A failure ends the loop and drops `converted`, but `changes` keeps the earlier rows.
        // Recording starts only after this line, so the failing row adds nothing.
        QM_TRY_ASSIGN(auto result, replace_with_transfer(db, ledger_id, row, to_account_id));

        changes.deleted(row.id);
        changes.created(result.outflow_transaction);
        changes.created(result.inflow_transaction);
        changes.account(row.account_id);
        changes.account(to_account_id);
        // The old row is tested too: if it counted in the budget and neither new side does, its
        // month still loses the amount.
        if (row.budget_impact || result.outflow_transaction.budget_impact ||
            result.inflow_transaction.budget_impact) {
            month_of_date(changes, ledger_id, row.date);
        }
        converted.push_back(std::move(result));
    }
    return converted;
}

Result<Changed<types::dto::TransferResultDto>> convert_to_transfer(
    db::Connection& db, std::string_view ledger_id, std::string_view id,
    const types::dto::CreateTransferInput& input) {
    // The old row is kept for the record, since the conversion deletes it.
    QM_TRY_ASSIGN(const TransactionDto old, own_row(db, ledger_id, id));
    if (old.transfer_pair_id) {
        return fail(ErrorKind::Validation, "Transaction is already a transfer");
    }
    QM_TRY_ASSIGN(auto result, convert_regular_to_transfer(db, ledger_id, id, input));
    const TransactionDto& outflow = result.outflow_transaction;
    const TransactionDto& inflow = result.inflow_transaction;

    ChangeRecord changes = rows_first();
    changes.deleted(old.id);
    changes.created(outflow);
    changes.created(inflow);
    // The old account is recorded beside the two new ones, so it is covered whether or not the
    // transfer uses it.
    changes.account(old.account_id);
    changes.account(outflow.account_id);
    changes.account(inflow.account_id);
    // Each row is passed separately, so the old row and the transfer need not share a month.
    changes.budget_month_of(ledger_id, old);
    changes.budget_month_of(ledger_id, outflow);
    changes.budget_month_of(ledger_id, inflow);
    return Changed<types::dto::TransferResultDto>{std::move(result), std::move(changes)};
}

Result<Changed<TransactionDto>> convert_to_regular(
    db::Connection& db, std::string_view ledger_id, std::string_view id,
    const types::dto::UpdateTransactionInput& input) {
    QM_TRY_ASSIGN(const TransactionDto old, own_row(db, ledger_id, id));
    if (!old.transfer_pair_id) return fail(ErrorKind::Validation, "Transaction is not a transfer");
    // Read before the write, since the conversion deletes it.
    QM_TRY_ASSIGN(const auto counterpart, counterpart_of(db, old));
    QM_TRY_ASSIGN(TransactionDto row, convert_transfer_to_regular(db, ledger_id, id, input));

    ChangeRecord changes = rows_first();
    changes.deleted(old.id);
    // A transfer row whose other side is not found yields no counterpart, so each use of it is
    // guarded.
    if (counterpart) changes.deleted(counterpart->id);
    // Recorded as created rather than updated, because the regular row replaces the deleted pair
    // instead of continuing one of its rows.
    changes.created(row);
    changes.account(old.account_id);
    if (counterpart) changes.account(counterpart->account_id);
    changes.account(row.account_id);
    changes.budget_month_of(ledger_id, old);
    if (counterpart) changes.budget_month_of(ledger_id, *counterpart);
    changes.budget_month_of(ledger_id, row);
    return Changed<TransactionDto>{std::move(row), std::move(changes)};
}

}  // namespace qm::domain::transactions::recorded
