/*
 * Applies a batch of row edits inside one database transaction and reports what differs
 * afterwards. All rows are checked before the first write, and the rows that pass, with their
 * transfer counterparts, are kept as they stood in a map by id. After the writes the same ids are
 * read again, and comparing old with new yields the changes, warnings, accounts and months of the
 * reply. A preview takes the same path and rolls back at the end. The snapshot variant runs a
 * preview first and takes a backup only when the real pass would write something.
 */
#include "domain/transactions/edits.h"

#include <array>
#include <cmath>
#include <map>
#include <set>
#include <span>

#include <fmt/format.h>

#include "db/repositories/accounts.h"
#include "db/repositories/categories.h"
#include "db/repositories/category_groups.h"
#include "db/repositories/ledgers.h"
#include "db/repositories/transactions.h"
#include "domain/app/backup/backup.h"
#include "domain/transactions/transactions.h"
#include "types/text.h"

namespace qm::domain::transactions::edits {
namespace {

using types::dto::TransactionDto;
namespace repo = db::repositories::transactions;

constexpr std::string_view reconciled_message =
    "This transaction is reconciled; obtain the user's agreement before overriding its lock.";
constexpr std::string_view reconciled_financial_message =
    "Editing this reconciled transaction may invalidate statement balances and budget history.";
constexpr std::string_view counterpart_message =
    "The transfer counterpart is reconciled; obtain the user's agreement before overriding its "
    "lock.";

// Fills the fields by position, so the order must follow the declaration of TransactionState. The
// two timestamps shrink to flags, so a different clearing time alone does not count as a change.
TransactionState state_of(const TransactionDto& row) {
    return {row.id,
            row.account_id,
            row.category_id,
            row.payee,
            row.memo,
            row.amount_minor,
            row.date,
            row.cleared_at.has_value(),
            row.reconciled_at.has_value()};
}

// Tells edits that can move a balance or a budget figure from those of text only: a new memo or
// payee gives false, a new date, amount or category true.
bool financial(const TransactionState& before, const TransactionState& after) {
    return before.amount_minor != after.amount_minor || before.date != after.date ||
           before.category_id != after.category_id;
}

// Whether every value the edit gives equals the stored one, so the row needs no write.
bool changes_nothing(const TransactionDto& stored, const Changes& changes) {
    if (changes.memo && stored.memo != changes.memo) return false;
    // Surrounding blanks do not count: " Shop " given for a stored "Shop" is no change.
    if (changes.payee && text::trim(*changes.payee) != stored.payee) return false;
    // Both sides are optionals, so removing the category of a row that has none is no change
    // either.
    if (changes.category_given && stored.category_id != changes.category_id) return false;
    if (changes.date && *changes.date != stored.date) return false;
    if (changes.amount_minor && *changes.amount_minor != stored.amount_minor) return false;
    return true;
}

// Gives the month as {year, month}, so a day in March 2024 becomes {2024, 3}; these vectors sort
// by year first. The date is validated before it is parsed.
Result<std::vector<int32_t>> month_of(std::string_view date) {
    if (!transactions::validate_date_format(date)) {
        return fail(ErrorKind::Validation, "Transaction has an invalid date");
    }
    auto [year, month] = transactions::parse_year_month(date);
    return std::vector<int32_t>{year, month};
}

AppError validation(std::string_view message) {
    return AppError::validation(std::string(message));
}

// The checks of one row before anything is written; the first failing check is its problem.
// Rows that pass are remembered in `priors` with their counterparts.
std::optional<AppError> check_row(db::Connection& db, std::string_view ledger_id,
                                  const TransactionEdit& edit, std::set<std::string>& seen_ids,
                                  std::set<std::string>& seen_pairs,
                                  std::map<std::string, TransactionDto>& priors) {
    if (edit.changes.empty()) return validation("changes must not be empty");
    // The id is noted before the row is read, so a repeat is reported even when the first edit of
    // that id fails a later check. An edit with empty changes has already returned and leaves no
    // id behind.
    if (!seen_ids.insert(edit.transaction_id).second) {
        return validation("Duplicate transaction_id in batch");
    }
    auto row = repo::get(db, edit.transaction_id);
    if (!row) return row.error();
    if (row->ledger_id != ledger_id)
        return AppError::not_found("Transaction not found in this budget");

    std::optional<TransactionDto> counterpart;
    if (row->transfer_pair_id) {
        // Both sides carry the same pair id, so the second side to arrive fails the insert. Two
        // edits of one pair could otherwise overwrite each other through the mirroring.
        if (!seen_pairs.insert(*row->transfer_pair_id).second) {
            return validation("Submit only one side of a transfer pair per batch");
        }
        auto other = repo::get_by_transfer_pair(db, *row->transfer_pair_id, row->id);
        if (!other) return other.error();
        // Each side must name the other's account as its transfer account, and both must belong to
        // this ledger.
        const bool consistent = other->ledger_id == ledger_id &&
                                row->transfer_account_id == other->account_id &&
                                other->transfer_account_id == row->account_id;
        if (!consistent) return validation("Transfer pair is inconsistent");
        counterpart = std::move(*other);
    }

    // A transfer edit reaches both rows, so the counterpart has to pass the loan and
    // closed-account checks too; for a row without a pair the second pointer is null and skipped.
    for (const TransactionDto* side : {&*row, counterpart ? &*counterpart : nullptr}) {
        if (side == nullptr) continue;
        if (side->loan_interest_posting_id) {
            return validation("Automatically generated loan transactions cannot be edited");
        }
        auto account = db::repositories::accounts::get_row(db, side->account_id);
        if (!account) return account.error();
        if (account->closed_at) return validation("Cannot edit transactions on closed accounts");
    }

    // Only a category being set is checked; removing one leaves category_id null and skips this
    // block.
    if (edit.changes.category_id) {
        auto category = db::repositories::categories::get(db, *edit.changes.category_id);
        if (!category) return category.error();
        auto group = db::repositories::category_groups::get(db, category->group_id);
        if (!group) return group.error();
        // Of the system categories only the one with the key "inflow" may be assigned. A visible
        // category in a hidden group is refused as well.
        const bool assignable = category->ledger_id == ledger_id && !category->is_hidden &&
                                !group->is_hidden &&
                                (!category->is_system_category || category->system_key == "inflow");
        if (!assignable)
            return validation("Category must be visible and assignable in this budget");
    }

    // Stored only after all checks have passed. The counterpart is stored too, so that a change
    // mirrored onto it shows up in the later comparison.
    priors.insert_or_assign(row->id, std::move(*row));
    if (counterpart) priors.insert_or_assign(counterpart->id, std::move(*counterpart));
    return std::nullopt;
}

// How the touched running balances and budget rows are brought up to date.
enum class Recompute {
    // After each row, as a single edit from the register does: the only way that tells which
    // row first drives a total out of range.
    per_row,
    // Once per account and category after the last write, from its earliest touched date.
    once,
    // Not at all, for a pass that rolls back: no reply depends on the stored totals.
    skip,
};

// Every running balance, month sum and available amount is a sum over some of the stored
// amounts (each as stored or as an edit sets it, a counterpart's negated) and budgeted amounts,
// so within the bound of totals_fit_with no prefix of the edits can drive a total out of range.
Result<bool> totals_stay_in_range(db::Connection& db, const EditInput& input) {
    // Magnitudes are added as doubles, so neither the sum nor the absolute value of the smallest
    // int64 can overflow: edits to -5000 and 3000 add 8000. Edits without an amount add nothing.
    double added = 0;
    for (const TransactionEdit& edit : input.rows) {
        if (edit.changes.amount_minor) {
            added += std::abs(static_cast<double>(*edit.changes.amount_minor));
        }
    }
    return transactions::totals_fit_with(db, added);
}

// Runs the whole pass: check, write, compare, then commit or roll back. The outcome is RowProblems
// for rejected rows and ReconciledLocked for the gate, while an error Result is left for failures
// not tied to one edit, such as a failed read in the comparison.
Result<EditOutcome> edit_batch_with(db::Connection& db, std::string_view ledger_id,
                                    const EditInput& input, Recompute recompute) {
    // Begun before the checks, so the rows checked and the rows written are seen within the same
    // transaction.
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));

    std::map<std::string, TransactionDto> priors;
    {
        std::vector<RowProblem> problems;
        std::set<std::string> seen_ids;
        std::set<std::string> seen_pairs;
        // Goes on after a failing row, so the caller learns the problems of the whole batch at
        // once, each with its position in the input.
        for (size_t i = 0; i < input.rows.size(); ++i) {
            const TransactionEdit& edit = input.rows[i];
            if (auto problem = check_row(db, ledger_id, edit, seen_ids, seen_pairs, priors)) {
                problems.push_back({i, edit.transaction_id, problem->display()});
            }
        }
        if (!problems.empty()) return RowProblems{std::move(problems)};
    }

    transactions::EarliestDates touched_dates;
    transactions::EarliestMonths touched_months;
    for (size_t i = 0; i < input.rows.size(); ++i) {
        const TransactionEdit& edit = input.rows[i];
        const Changes& changes = edit.changes;
        // The lookup cannot miss, because any row that failed its checks has already ended the
        // call. Skipping here spares an unchanged row the write and the recomputation.
        if (changes_nothing(priors.at(edit.transaction_id), changes)) continue;
        types::dto::UpdateTransactionInput update;
        update.amount_minor = changes.amount_minor;
        update.payee = changes.payee;
        update.memo = changes.memo;
        update.date = changes.date;
        // A null here cannot tell "keep" from "remove", so clears_category() is passed separately
        // to the update.
        update.category_id = changes.category_id;
        Result<void> updated;
        if (recompute == Recompute::per_row) {
            auto row = transactions::update_transaction_in_tx(db, ledger_id, edit.transaction_id,
                                                              update, changes.clears_category());
            if (!row) updated = std::unexpected(std::move(row).error());
        } else {
            // Leaves the totals alone and notes in touched_dates and touched_months what has to be
            // recomputed after the loop.
            updated = transactions::update_transaction_deferred(db, ledger_id, edit.transaction_id,
                                                                update, changes.clears_category(),
                                                                touched_dates, touched_months);
        }
        // Unlike the checks above, the first failed write ends the pass, and the reply names just
        // that row.
        if (!updated) {
            return RowProblems{{{i, edit.transaction_id, updated.error().display()}}};
        }
    }
    if (recompute == Recompute::once &&
        !transactions::recompute_touched(db, ledger_id, touched_dates, touched_months)) {
        // Range is ruled out here; whatever else failed is told as row by row, at its row.
        QM_TRY(tx.rollback());
        // The retry begins a transaction of its own, hence the rollback before it. It cannot
        // recurse again, since this branch is entered only with Recompute::once.
        return edit_batch_with(db, ledger_id, input, Recompute::per_row);
    }

    EditResult result;
    result.dry_run = input.dry_run;
    std::set<std::string> accounts;
    std::set<std::vector<int32_t>> months;
    // Per transfer pair: whether it changed, and whether any change of it is financial.
    std::map<std::string, bool> changed_pairs;
    std::set<std::string> warned;
    // The map is ordered by id, which gives the transactions and the first group of warnings their
    // promised order. The rows are read inside the open transaction and so show the edits even in
    // a preview.
    for (const auto& [id, prior] : priors) {
        QM_TRY_ASSIGN(const TransactionDto now, repo::get(db, id));
        TransactionChange change{state_of(prior), state_of(now)};
        if (change.before == change.after) continue;
        const bool is_financial = financial(change.before, change.after);
        // The state before the edit decides, so the warning does not depend on what the write does
        // to the reconciled mark.
        if (change.before.reconciled) {
            result.warnings.push_back(
                {id, "reconciled_transaction", is_financial,
                 std::string(is_financial ? reconciled_financial_message : reconciled_message)});
            warned.insert(id);
        }
        // A category change is left out here because it does not alter the account's running
        // balance.
        if (change.before.date != change.after.date ||
            change.before.amount_minor != change.after.amount_minor) {
            accounts.insert(now.account_id);
        }
        // Both the old and the new month count: moving a budget row from March to April lists
        // both, while a new amount within March lists March once, as the set drops the repeat.
        if (is_financial) {
            if (prior.budget_impact) {
                QM_TRY_ASSIGN(auto month, month_of(prior.date));
                months.insert(std::move(month));
            }
            if (now.budget_impact) {
                QM_TRY_ASSIGN(auto month, month_of(now.date));
                months.insert(std::move(month));
            }
        }
        // The subscript creates the entry as false, so a pair changed only in its memo is present
        // with the value false, and one financial side makes it true for good.
        if (prior.transfer_pair_id) changed_pairs[*prior.transfer_pair_id] |= is_financial;
        result.transactions.push_back(std::move(change));
    }
    // A second pass, because changed_pairs is complete only now. It finds reconciled rows that did
    // not change themselves but whose other side did; rows warned about above are skipped.
    for (const auto& [id, prior] : priors) {
        if (!prior.reconciled_at || !prior.transfer_pair_id || warned.contains(id)) continue;
        auto pair = changed_pairs.find(*prior.transfer_pair_id);
        if (pair == changed_pairs.end()) continue;
        result.warnings.push_back(
            {id, "reconciled_transaction", pair->second, std::string(counterpart_message)});
    }
    // Counts changed rows, not edits: one transfer edit that alters both sides counts as 2.
    result.updated = result.transactions.size();
    result.affected_accounts.assign(accounts.begin(), accounts.end());
    result.affected_months.assign(months.begin(), months.end());

    // Comes before the reconciled gate, so a preview returns its warnings inside a normal result
    // instead of being refused.
    if (input.dry_run) {
        QM_TRY(tx.rollback());
        return result;
    }
    if (!result.warnings.empty() && !input.allow_reconciled) {
        return ReconciledLocked{std::move(result.warnings)};
    }
    // The edits left every row equal to its former state, so the call succeeds with updated at 0
    // and commits nothing.
    if (result.transactions.empty()) {
        QM_TRY(tx.rollback());
        return result;
    }
    QM_TRY(tx.commit());
    return result;
}

}  // namespace

// Picks the cheapest recomputation that still reports errors at the right row. When the range
// bound does not hold, even a preview recomputes row by row, since only that finds the edit that
// overflows a total.
Result<EditOutcome> edit_batch(db::Connection& db, std::string_view ledger_id,
                               const EditInput& input) {
    if (input.rows.empty() || input.rows.size() > max_edits) {
        // The text spells out the value of max_edits, so the two must be changed together.
        return fail(ErrorKind::Validation, "rows must contain 1 to 200 edits");
    }
    QM_TRY_ASSIGN(const bool in_range, totals_stay_in_range(db, input));
    Recompute recompute = Recompute::per_row;
    if (in_range) recompute = input.dry_run ? Recompute::skip : Recompute::once;
    return edit_batch_with(db, ledger_id, input, recompute);
}

Result<EditOutcome> edit_with_snapshot(db::Connection& db, std::string_view ledger_id,
                                       const EditInput& input,
                                       const BackupFolderFn& backup_folder) {
    EditInput dry = input;
    dry.dry_run = true;
    QM_TRY_ASSIGN(EditOutcome preview, edit_batch(db, ledger_id, dry));
    auto* result = std::get_if<EditResult>(&preview);
    // Rejected rows end here whether or not the call is real. `result` points into `preview`, so
    // changes made through it below are part of what is returned.
    if (result == nullptr || input.dry_run) return preview;
    // The preview does not apply the gate itself, so it is applied here, before a backup is made
    // for a request that would be refused.
    if (!result->warnings.empty() && !input.allow_reconciled) {
        return ReconciledLocked{std::move(result->warnings)};
    }
    if (result->updated == 0) {
        // The caller asked for a real call, so the reply must not look like a preview although
        // only the preview ran.
        result->dry_run = false;
        return preview;
    }
    QM_TRY_ASSIGN(const auto ledger, db::repositories::ledgers::get(db, ledger_id));
    // Ledger, folder and backup come before the write; if one of them fails, the call ends with no
    // edit made.
    QM_TRY_ASSIGN(const std::filesystem::path folder, backup_folder());
    QM_TRY(domain::app::backup::create_backup_at(db, ledger.name, folder));
    // Checks and compares everything again in a new transaction, so the reply describes this pass
    // and not the preview.
    return edit_batch(db, ledger_id, input);
}

ChangeRecord changes_of(db::Connection& db, std::string_view ledger_id, const EditResult& result) {
    ChangeRecord changes;
    if (result.dry_run) return changes;
    for (const auto& change : result.transactions) {
        auto row = db::repositories::transactions::get(db, change.after.id);
        if (row) changes.updated(std::move(*row));
    }
    changes.accounts = result.affected_accounts;
    for (const auto& month : result.affected_months) {
        // Relies on the {year, month} order that month_of produces.
        changes.budget_months.push_back({std::string(ledger_id), month[0], month[1]});
    }
    return changes;
}

}  // namespace qm::domain::transactions::edits
