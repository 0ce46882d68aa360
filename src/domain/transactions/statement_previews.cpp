/*
 * Marks rows as cleared and locks rows against a statement balance, with a dry run and a real call
 * passing through the same checks. Both functions open a database transaction before their first
 * read, work out what would change, then roll back for a dry run or write and commit. Unsuitable
 * ids and differing balances come back as ordinary values rather than errors. changes_of turns the
 * written rows into a ChangeRecord, which stays empty after a dry run.
 */
#include "domain/transactions/statement_previews.h"

#include <set>

#include "db/repositories/transactions.h"
#include "domain/transactions/transactions.h"
#include "types/money.h"
#include "types/timestamps.h"

namespace qm::domain::transactions {

namespace repo = db::repositories::transactions;

Result<std::variant<ClearOutcome, IdProblems>> set_cleared_preview_checked(
    db::Connection& db, std::string_view ledger_id, std::span<const std::string> ids, bool cleared,
    bool dry_run) {
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    std::vector<IdProblem> problems;
    ClearOutcome outcome;
    // The views point into `ids`, which outlives the set.
    std::set<std::string_view> seen;
    for (const std::string& id : ids) {
        // Repeats are dropped before the checks, so a bad id given twice is reported once.
        if (!seen.insert(id).second) continue;
        auto row = repo::get(db, id);
        // Only a missing row becomes a listed problem; other read errors end the call.
        if (!row && row.error().kind != ErrorKind::NotFound) return fail(std::move(row).error());
        if (!row || row->ledger_id != ledger_id) {
            problems.push_back({id, "transaction not found"});
            continue;
        }
        // Tested before the current state, so a locked row is a problem even when it already has
        // the requested mark.
        if (row->reconciled_at) {
            problems.push_back({id, "transaction is reconciled and locked"});
            continue;
        }
        QM_TRY_ASSIGN(const bool generated, repo::is_loan_interest_generated(db, id));
        if (generated) {
            problems.push_back({id, "generated loan interest rows cannot be cleared"});
            continue;
        }
        const bool now_cleared = row->cleared_at.has_value();
        // With `cleared` true, one cleared and one uncleared row give a single change and a
        // would_update_count of 1.
        if (now_cleared == cleared) continue;
        outcome.result.transactions.push_back({row->id, row->account_id, {now_cleared}, {cleared}});
    }
    // Checked after the whole loop so that all problems are reported together; no row has been
    // written yet.
    if (!problems.empty()) return IdProblems{std::move(problems)};

    outcome.result.dry_run = dry_run;
    outcome.result.would_update_count = outcome.result.transactions.size();
    if (dry_run) {
        QM_TRY(tx.rollback());
        return outcome;
    }
    // One timestamp serves all rows of the request.
    const std::string now = types::timestamps::now_iso();
    for (const ClearedChange& change : outcome.result.transactions) {
        std::optional<std::string_view> mark;
        // An empty mark removes the cleared date.
        if (cleared) mark = now;
        QM_TRY_ASSIGN(auto written, repo::set_cleared_at(db, ledger_id, change.id, mark, now));
        outcome.written.push_back(std::move(written));
    }
    QM_TRY(tx.commit());
    outcome.result.updated = outcome.written.size();
    return outcome;
}

Result<ReconcileOutcome> reconcile_to_statement_preview(db::Connection& db,
                                                        std::string_view ledger_id,
                                                        std::string_view account_id,
                                                        int64_t statement_balance_minor,
                                                        bool dry_run) {
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    QM_TRY(ensure_account_in_ledger(db, ledger_id, account_id));
    QM_TRY_ASSIGN(const auto totals, repo::cleared_totals(db, ledger_id, account_id));
    // Statement minus cleared: 10000 against 9500 gives 500, so balances_match is false, no ids
    // are listed and both lock counts stay 0.
    auto difference =
        types::money::checked_sub(statement_balance_minor, totals.cleared_balance_minor);
    if (!difference) return fail(ErrorKind::Validation, "Statement balance is out of range");

    ReconcileOutcome outcome;
    ReconcilePreviewResult& result = outcome.result;
    result.dry_run = dry_run;
    result.cleared_balance_minor = totals.cleared_balance_minor;
    result.statement_balance_minor = statement_balance_minor;
    result.difference_minor = *difference;
    result.balances_match = *difference == 0;
    if (!result.balances_match) {
        QM_TRY(tx.rollback());
        return outcome;
    }
    QM_TRY_ASSIGN(result.transaction_ids,
                  repo::reconciliation_candidates(db, ledger_id, account_id));
    result.would_lock_count = result.transaction_ids.size();
    if (dry_run) {
        QM_TRY(tx.rollback());
        return outcome;
    }
    // Selects by ledger and account, not by the ids listed above; the shared transaction ties the
    // two steps together.
    QM_TRY_ASSIGN(outcome.locked,
                  repo::reconcile_cleared(db, ledger_id, account_id, types::timestamps::now_iso()));
    QM_TRY(tx.commit());
    // Counts the rows actually locked, not the candidates.
    result.locked_count = static_cast<int64_t>(outcome.locked.size());
    return outcome;
}

ChangeRecord changes_of(const ClearOutcome& outcome) {
    ChangeRecord changes;
    for (const auto& row : outcome.written) changes.updated(row);
    return changes;
}

ChangeRecord changes_of(const ReconcileOutcome& outcome) {
    ChangeRecord changes;
    for (const auto& row : outcome.locked) changes.updated(row);
    return changes;
}

}  // namespace qm::domain::transactions
