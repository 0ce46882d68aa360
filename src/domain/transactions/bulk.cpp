/*
 * Deletes or changes many transactions of a ledger in one database transaction, and replaces a
 * single row by a transfer. The bulk calls first work through the rows, noting the accounts,
 * categories and dates they touch, and recompute balances and budgets once at the end, before the
 * commit. The variants that return rows do the work, and the plain ones drop the rows the caller
 * does not need. An early return leaves the transaction uncommitted, which is what makes each call
 * all or nothing.
 */
#include "domain/transactions/bulk.h"

#include <limits>
#include <map>
#include <unordered_set>
#include <utility>

#include "db/repositories/accounts.h"
#include "db/repositories/categories.h"
#include "db/repositories/transactions.h"
#include "domain/accounts/accounts.h"
#include "domain/budgets/budgets.h"
#include "domain/transactions/running_balances.h"
#include "domain/transactions/transactions.h"
#include "domain/transactions/transfers.h"
#include "types/starting_balance.h"
#include "types/text.h"
#include "types/timestamps.h"

namespace qm::domain::transactions {
namespace {

using types::dto::TransactionDto;
namespace accounts_repo = db::repositories::accounts;
namespace categories_repo = db::repositories::categories;
namespace repo = db::repositories::transactions;

// A category or account is read at the first row that reaches its step and then reused: the
// call changes neither.
template <class Record, class Read>
Result<const Record*> read_once(std::optional<Record>& cache, Read read) {
    // A failed read returns its error and leaves the cache empty; only a successful read is kept.
    if (!cache) {
        QM_TRY_ASSIGN(cache, read());
    }
    // The pointer refers into the caller's optional, so it is valid only while that optional lives
    // and is not assigned again.
    return &*cache;
}

}  // namespace

Result<BulkDeleteOutcome> bulk_delete_rows(db::Connection& db, std::string_view ledger_id,
                                           std::span<const std::string> ids) {
    QM_TRY_ASSIGN(auto tx, db::Transaction::begin(db));
    BulkDeleteOutcome outcome;
    // Holds requested ids and the counterparts they brought in. If A and B are the two halves of a
    // transfer and both are requested, A collects B as well and the later B is skipped, giving
    // deleted_count 1, paired_deleted_count 1 and total_deleted 2.
    std::unordered_set<std::string> collected;
    for (const std::string& id : ids) {
        if (collected.contains(id)) continue;
        auto read = repo::get(db, id);
        // Any read error passes the id over here, while a failed counterpart lookup below ends the
        // call: deleting one half of a transfer without knowing about the other could leave an
        // unmatched row.
        if (!read) continue;
        TransactionDto row = std::move(*read);
        if (row.ledger_id != ledger_id || row.loan_interest_posting_id) continue;
        collected.insert(row.id);
        QM_TRY_ASSIGN(auto counterpart, counterpart_of(db, row));
        if (counterpart && collected.insert(counterpart->id).second) {
            outcome.deleted_rows.push_back(std::move(*counterpart));
            ++outcome.counts.paired_deleted_count;
        }
        outcome.deleted_rows.push_back(std::move(row));
        ++outcome.counts.deleted_count;
    }

    EarliestDates dates;
    EarliestMonths months;
    // Deletion waits until every row is collected, so counterparts are looked up while both halves
    // still exist.
    for (const TransactionDto& row : outcome.deleted_rows) {
        QM_TRY(repo::remove(db, row.id));
        remember_earliest_date(dates, row.account_id, row.date);
        remember_budget_month(months, row.category_id, row.budget_impact, row.date);
    }
    // Runs after the last deletion, so the sums no longer include the removed rows, and before the
    // commit, so a failure here also undoes the deletions.
    QM_TRY(recompute_touched(db, ledger_id, dates, months));
    QM_TRY(tx.commit());
    outcome.counts.total_deleted =
        outcome.counts.deleted_count + outcome.counts.paired_deleted_count;
    return outcome;
}

Result<BulkDeleteResult> bulk_delete(db::Connection& db, std::string_view ledger_id,
                                     std::span<const std::string> ids) {
    QM_TRY_ASSIGN(BulkDeleteOutcome outcome, bulk_delete_rows(db, ledger_id, ids));
    return outcome.counts;
}

Result<BulkUpdateOutcome> bulk_update_rows(db::Connection& db, std::string_view ledger_id,
                                           std::span<const std::string> ids,
                                           const BulkChanges& changes) {
    QM_TRY_ASSIGN(auto tx, db::Transaction::begin(db));
    std::optional<types::dto::CategoryDto> category;
    std::optional<accounts_repo::AccountRow> account;
    std::optional<std::string_view> payee;
    if (changes.payee) {
        const std::string_view trimmed = text::trim(*changes.payee);
        // A blank payee leaves this empty and the rows keep theirs, yet they are still written
        // with a new updated_at.
        if (!trimmed.empty()) payee = trimmed;
    }

    // Neither accounts nor categories change inside the call, so the impact of one account and
    // category pair is read once.
    using ImpactKey = std::pair<std::string, std::optional<std::string>>;
    // The key holds the account and category a row has after its changes; a row without a category
    // gets its own entry per account.
    std::map<ImpactKey, bool> impacts;

    BulkUpdateOutcome outcome;
    std::vector<std::string> changed_ids;
    EarliestDates dates;
    EarliestMonths months;
    for (const std::string& id : ids) {
        // Unlike in the bulk deletion, an id that cannot be read ends the whole call.
        QM_TRY_ASSIGN(TransactionDto row, repo::get(db, id));
        if (row.ledger_id != ledger_id || row.loan_interest_posting_id) continue;
        const bool transfer_row = row.transfer_pair_id.has_value();
        if (transfer_row && (changes.category_id || changes.account_id)) continue;
        // This looks at the payee as given, before trimming, so even a blank one passes an opening
        // row over. A change of the memo alone still goes through.
        if (types::starting_balance::is_opening_row(row) &&
            (changes.category_id || changes.account_id || changes.payee)) {
            continue;
        }
        // Copied before any field changes, because the update compares against it and the caller
        // receives it as the previous row. For a repeated id, the second copy already shows the
        // first change.
        TransactionDto old = row;

        if (changes.category_id) {
            QM_TRY_ASSIGN(const types::dto::CategoryDto* target, read_once(category, [&] {
                              return categories_repo::get(db, *changes.category_id);
                          }));
            // Nothing has been written for this row yet and only the local copy is altered, so
            // leaving the iteration at this check or the account check below discards the row's
            // changes.
            if (target->ledger_id != ledger_id) continue;
            row.category_id = target->id;
            row.category_has_value = true;
        }
        if (changes.account_id) {
            QM_TRY_ASSIGN(const accounts_repo::AccountRow* target, read_once(account, [&] {
                              return accounts_repo::get_row(db, *changes.account_id);
                          }));
            if (target->ledger_id != ledger_id || target->closed_at) continue;
            row.account_id = target->id;
        }
        // A transfer row gets this far only without a category or account change, and it keeps its
        // stored budget impact.
        if (!transfer_row) {
            ImpactKey key{row.account_id, row.category_id};
            auto known = impacts.find(key);
            if (known == impacts.end()) {
                std::optional<std::string_view> category_id;
                if (row.category_id) category_id = *row.category_id;
                QM_TRY_ASSIGN(bool impact, regular_budget_impact(db, row.account_id, category_id));
                known = impacts.emplace(std::move(key), impact).first;
            }
            row.budget_impact = known->second;
        }
        if (payee) row.payee = std::string(*payee);
        if (changes.memo) row.memo = std::string(*changes.memo);
        row.updated_at = types::timestamps::now_iso();
        QM_TRY(repo::update_changed(db, old, row));

        // Date and amount never change here, so balances can shift only when a row moves. Both
        // accounts then need recomputing from the row's date: one loses the amount and the other
        // gains it.
        if (row.account_id != old.account_id) {
            remember_earliest_date(dates, row.account_id, row.date);
            remember_earliest_date(dates, old.account_id, old.date);
        }
        // Both versions are noted even if the category is the same, since a move to another
        // account can change the budget impact alone.
        remember_budget_month(months, old.category_id, old.budget_impact, old.date);
        remember_budget_month(months, row.category_id, row.budget_impact, row.date);
        changed_ids.push_back(row.id);
        outcome.previous_rows.push_back(std::move(old));
    }
    QM_TRY(recompute_touched(db, ledger_id, dates, months));

    // Re-read only now, so that every listed row carries its final running balance.
    outcome.result.updated_transactions.reserve(changed_ids.size());
    for (const std::string& id : changed_ids) {
        QM_TRY_ASSIGN(TransactionDto row, repo::get(db, id));
        outcome.result.updated_transactions.push_back(std::move(row));
    }
    // The commit follows the re-read, so a row that cannot be read back also undoes the updates.
    QM_TRY(tx.commit());
    outcome.result.success_count = static_cast<int64_t>(changed_ids.size());
    return outcome;
}

Result<BulkUpdateResultDto> bulk_update(db::Connection& db, std::string_view ledger_id,
                                        std::span<const std::string> ids,
                                        const BulkChanges& changes) {
    QM_TRY_ASSIGN(BulkUpdateOutcome outcome, bulk_update_rows(db, ledger_id, ids, changes));
    return std::move(outcome.result);
}

Result<types::dto::TransferResultDto> replace_with_transfer(db::Connection& db,
                                                            std::string_view ledger_id,
                                                            const TransactionDto& row,
                                                            std::string_view to_account_id) {
    // The negation below would overflow for this one value: its absolute amount is one more than
    // the largest 64-bit integer.
    if (row.amount_minor == std::numeric_limits<int64_t>::min()) {
        return fail(ErrorKind::Validation, "Transfer amount is out of range");
    }
    // For a row in account A and target B, an amount of -500 becomes a transfer of 500 from A to
    // B, and 500 becomes a transfer of 500 from B to A.
    const bool into_row_account = row.amount_minor > 0;
    const types::dto::CreateTransferInput input{
        .from_account_id = into_row_account ? std::string(to_account_id) : row.account_id,
        .to_account_id = into_row_account ? row.account_id : std::string(to_account_id),
        .amount_minor = row.amount_minor < 0 ? -row.amount_minor : row.amount_minor,
        .date = row.date,
        .memo = row.memo,
    };
    QM_TRY_ASSIGN(auto tx, db::Transaction::begin(db));
    // The enclosing transaction ties the two steps together: if the transfer is then refused, the
    // deletion is undone and the row remains.
    QM_TRY(delete_transaction(db, ledger_id, row.id));
    QM_TRY_ASSIGN(types::dto::TransferResultDto result,
                  domain::transactions::transfers::create_transfer(db, ledger_id, input));
    QM_TRY(tx.commit());
    return result;
}

}  // namespace qm::domain::transactions
