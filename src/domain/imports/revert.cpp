/*
 * Undoes an import by means of its journal. The stored rows become entries, check() compares these
 * with the present database and returns a plan or a list of problems, and revert() carries out the
 * plan in one database transaction. A single problem blocks the whole revert, so an import is not
 * undone in part. A dry run takes the same path, writes included, and rolls back at the end. The
 * snapshot variant rehearses this way first, backs up the database, and then runs for real.
 */
#include "domain/imports/revert.h"

#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>

#include "db/repositories/accounts.h"
#include "db/repositories/categories.h"
#include "db/repositories/imports.h"
#include "db/repositories/ledgers.h"
#include "db/repositories/recurring_occurrences.h"
#include "db/repositories/transactions.h"
#include "domain/app/backup/backup.h"
#include "domain/transactions/transactions.h"
#include "types/timestamps.h"

namespace qm::domain::imports::revert {

namespace {

using types::dto::TransactionDto;
namespace repo = db::repositories::transactions;
namespace imports_repo = db::repositories::imports;

constexpr std::string_view no_revert_record =
    "This import has no revert record. Only MCP statement imports made since revert support was "
    "added can be reverted, and permanently deleting an account removes the record of every "
    "import that touched it. Restore a backup or fix the rows in Quillmarsh instead.";

// Lifts an ordinary application error into the revert's own error type, which can also carry a
// list of problems.
std::unexpected<RevertError> app_failure(AppError error) {
    return std::unexpected(RevertError::from(std::move(error)));
}

// Unwraps a result or returns its error through app_failure(). The line number in the temporary's
// name allows several uses in one scope. It expands to several statements so that `lhs` may be a
// declaration, and therefore needs braces when used as the body of an if or a loop.
#define QM_REVERT_TRY_ASSIGN(lhs, expr) \
    QM_REVERT_TRY_ASSIGN_IMPL_(QM_CONCAT_(qm_revert_tmp_, __LINE__), lhs, expr)
#define QM_REVERT_TRY_ASSIGN_IMPL_(tmp, lhs, expr)        \
    auto tmp = (expr);                                    \
    if (!tmp) return app_failure(std::move(tmp).error()); \
    lhs = std::move(*tmp)
// For results whose value is not needed. The do/while makes it a single statement, so it can be
// the body of a loop without braces.
#define QM_REVERT_TRY(expr)                                                    \
    do {                                                                       \
        auto&& qm_revert_result_ = (expr);                                     \
        if (!qm_revert_result_) return app_failure(qm_revert_result_.error()); \
    } while (0)

// Whether a created row still stands as the import left it. Its cleared mark, running balance
// and timestamps may have moved; a transfer's payee follows its accounts' names.
bool unchanged_since(const TransactionDto& now, const TransactionDto& after) {
    if (!now.transfer_pair_id && now.payee != after.payee) return false;
    return now.account_id == after.account_id && now.category_id == after.category_id &&
           now.memo == after.memo && now.amount_minor == after.amount_minor &&
           now.date == after.date && now.transfer_pair_id == after.transfer_pair_id &&
           now.transfer_account_id == after.transfer_account_id &&
           now.transfer_type == after.transfer_type && now.budget_impact == after.budget_impact &&
           now.recurring_occurrence_id == after.recurring_occurrence_id &&
           now.import_id == after.import_id;
}

// What a revert would do. `remove` holds rows as they stand now and `put_back` the images saved in
// the journal, while `untag` and `unclear` hold ids of matched rows, which may be in both. The
// lists are acted on only when `problems` is empty.
struct Plan {
    std::vector<TransactionDto> remove;
    std::vector<TransactionDto> put_back;
    std::vector<std::string> untag;
    std::vector<std::string> unclear;
    std::vector<RevertProblem> problems;
};

// Writes nothing, and gathers every problem it finds instead of stopping at the first, so the user
// sees them together. The error return is for lookups that fail, not for a revert that is blocked.
Result<Plan> check(db::Connection& db, std::string_view import_id,
                   const std::vector<Entry>& entries) {
    Plan plan;
    auto problem = [&](const std::string& id, std::string text) {
        plan.problems.push_back({id, std::move(text)});
    };
    for (const Entry& entry : entries) {
        // A matched row is not the import's own, so it is never planned for removal; just the
        // import's tag and cleared mark are taken off it.
        if (entry.kind == "matched") {
            auto row = repo::get(db, entry.transaction_id);
            if (!row) {
                // A matched row that is gone leaves nothing to undo. It blocks the revert only if
                // this import had marked it and a later import replaced it, since reverting that
                // one would bring the row back with the marks on it.
                if (entry.tagged || entry.cleared_by_import) {
                    QM_TRY_ASSIGN(const auto later, imports_repo::later_imports_replacing(
                                                        db, import_id, entry.transaction_id));
                    for (const auto& id : later) {
                        problem(entry.transaction_id,
                                fmt::format("row was replaced by later import {}; revert that "
                                            "import first",
                                            id));
                    }
                }
                continue;
            }
            // The mark counts as the import's only while it equals the one saved in the after
            // image. If the row was uncleared, or cleared again at another time, the present state
            // is kept.
            if (entry.cleared_by_import && entry.after && row->cleared_at &&
                row->cleared_at == entry.after->cleared_at) {
                if (row->reconciled_at) {
                    problem(entry.transaction_id,
                            "matched row was cleared by this import and has since been "
                            "reconciled");
                    continue;
                }
                plan.unclear.push_back(entry.transaction_id);
            }
            // A row that has since lost the tag or carries another import's tag is left alone.
            if (entry.tagged && row->import_id == import_id) {
                plan.untag.push_back(entry.transaction_id);
            }
            continue;
        }

        // Other entries created one row, or two for a transfer. The null pointer stands for the
        // entry's own id, which is a plain string, while the pair's id is optional.
        const std::pair<const std::optional<std::string>*, const std::optional<TransactionDto>*>
            sides[] = {{nullptr, &entry.after}, {&entry.pair_transaction_id, &entry.pair_after}};
        for (const auto& [id_part, image] : sides) {
            const std::optional<std::string> id =
                id_part == nullptr ? std::optional<std::string>(entry.transaction_id) : *id_part;
            // An entry without a pair has no second id or image, so its second pass ends here.
            if (!id || !*image) continue;
            auto row = repo::get(db, *id);
            if (!row) {
                problem(*id,
                        "row created by this import no longer exists (deleted or converted "
                        "since)");
            } else if (row->reconciled_at) {
                // The first reason that applies is the one reported: a row both reconciled and
                // edited is listed as reconciled.
                problem(*id, "row created by this import is reconciled");
            } else if (!unchanged_since(*row, **image)) {
                problem(*id, "row created by this import was edited since");
            } else {
                // The present row is kept rather than the image, though the two agree on
                // everything unchanged_since() compares. `id` is a separate copy and stays usable
                // after the move.
                plan.remove.push_back(std::move(*row));
            }
            // Asked even when the row failed a check above, so one row can be listed with several
            // problems.
            QM_TRY_ASSIGN(const auto later, imports_repo::later_imports_naming(db, import_id, *id));
            for (const auto& other : later) {
                problem(*id, fmt::format("row is used by later import {}; revert that import "
                                         "first",
                                         other));
            }
        }

        // The import replaced an existing row with its own, so the old one has to be inserted
        // again under its old id. That needs the id to be free and the category and recurring
        // occurrence it refers to to exist still.
        if (entry.kind == "linked" && entry.before) {
            const TransactionDto& before = *entry.before;
            if (repo::get(db, before.id))
                problem(before.id, "the replaced row already exists again");
            if (before.category_id && !db::repositories::categories::get(db, *before.category_id)) {
                problem(before.id, "the replaced row's category has been deleted");
            }
            if (before.recurring_occurrence_id) {
                QM_TRY_ASSIGN(const bool exists, db::repositories::recurring_occurrences::exists(
                                                     db, *before.recurring_occurrence_id));
                if (!exists) {
                    problem(before.id, "the replaced row's recurring schedule has been deleted");
                }
            }
            // Added even after a problem, which does no harm because revert() stops before it uses
            // the list.
            plan.put_back.push_back(before);
        }
    }

    // Read once per account: the read sums the account's whole history, and nothing is written
    // while the rows are checked, so every row of one account gets the same answer.
    std::map<std::string, Result<types::dto::AccountDto>, std::less<>> accounts;
    // Both removing and restoring a row change its account's balance, so the account must exist
    // and be open.
    auto account_problems = [&](const std::vector<TransactionDto>& rows) {
        for (const TransactionDto& row : rows) {
            auto known = accounts.find(row.account_id);
            if (known == accounts.end()) {
                known = accounts
                            .emplace(row.account_id,
                                     db::repositories::accounts::get(db, row.account_id))
                            .first;
            }
            const Result<types::dto::AccountDto>& account = known->second;
            if (!account) {
                problem(row.id, "row is on an account that has been deleted");
            } else if (account->closed_at) {
                problem(row.id, "row is on an account that has been closed; reopen it first");
            }
        }
    };
    // Runs after the loop, when both lists are complete. Created rows that failed an earlier check
    // are not in `remove` and get no second message here, whereas restored rows are listed
    // regardless.
    account_problems(plan.remove);
    account_problems(plan.put_back);
    return plan;
}

nlohmann::json row_json(const RevertRow& row) {
    return {{"id", row.id},
            {"account_id", row.account_id},
            {"date", row.date},
            {"payee", row.payee},
            {"amount_minor", row.amount_minor}};
}

}  // namespace

nlohmann::json to_json(const RevertProblem& problem) {
    return {{"transaction_id", problem.transaction_id}, {"problem", problem.problem}};
}

// The affected accounts and months are left out of the reply; changes_of() reads them from the
// result itself.
nlohmann::json to_json(const RevertResult& result) {
    nlohmann::json removed = nlohmann::json::array();
    for (const auto& row : result.removed) removed.push_back(row_json(row));
    nlohmann::json restored = nlohmann::json::array();
    for (const auto& row : result.restored) restored.push_back(row_json(row));
    nlohmann::json accounts = nlohmann::json::array();
    for (const auto& change : result.accounts) {
        accounts.push_back({{"account_id", change.account_id},
                            {"balance_before_minor", change.balance_before_minor},
                            {"balance_after_minor", change.balance_after_minor}});
    }
    return {{"dry_run", result.dry_run},
            {"import_id", result.import_id},
            {"source", result.source},
            {"removed", std::move(removed)},
            {"restored", std::move(restored)},
            {"untagged_ids", result.untagged_ids},
            {"uncleared_ids", result.uncleared_ids},
            {"accounts", std::move(accounts)}};
}

// Absent text is a valid empty image. Text that cannot be read is an internal error and fails the
// whole load, so a revert does not go ahead on a damaged journal.
Result<std::optional<TransactionDto>> parse(const std::optional<std::string>& text) {
    if (!text) return std::optional<TransactionDto>();
    auto read = TransactionDto::deserialize(*text);
    if (!read) return fail(ErrorKind::Internal, read.error());
    return std::optional<TransactionDto>(std::move(*read));
}

// Keeps the journal's order. The rows are taken by non-const reference so that their strings can
// be moved out.
Result<std::vector<Entry>> load_entries(db::Connection& db, std::string_view import_id) {
    QM_TRY_ASSIGN(std::vector<imports_repo::JournalRow> rows, imports_repo::journal(db, import_id));
    std::vector<Entry> entries;
    for (imports_repo::JournalRow& row : rows) {
        Entry entry;
        entry.kind = std::move(row.kind);
        entry.transaction_id = std::move(row.transaction_id);
        entry.pair_transaction_id = std::move(row.pair_transaction_id);
        entry.tagged = row.tagged;
        entry.cleared_by_import = row.cleared_by_import;
        QM_TRY_ASSIGN(entry.before, parse(row.original_json));
        QM_TRY_ASSIGN(entry.after, parse(row.after_json));
        QM_TRY_ASSIGN(entry.pair_after, parse(row.pair_after_json));
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The order inside matters: check, read the old balances, write, recompute, read the new balances,
// mark the import, then commit or roll back.
RevertOutcome<RevertResult> revert(db::Connection& db, std::string_view ledger_id,
                                   std::string_view import_id, bool dry_run) {
    std::string source;
    {
        QM_REVERT_TRY_ASSIGN(std::optional<imports_repo::ImportRecord> record,
                             imports_repo::get_record(db, import_id));
        auto not_found = [&] {
            return app_failure(
                AppError::not_found(fmt::format("import_id '{}' not found", import_id)));
        };
        if (!record) return not_found();
        // An import of another ledger gets the same answer as an unknown id, so the reply does not
        // reveal that it exists.
        if (record->ledger_id != ledger_id) return not_found();
        source = std::move(record->filename);
        if (record->status == "reverted") {
            return app_failure(AppError::validation("This import has already been reverted"));
        }
    }
    QM_REVERT_TRY_ASSIGN(const std::vector<Entry> entries, load_entries(db, import_id));
    // Without a journal there is no saved state to compare the rows with or to restore.
    if (entries.empty()) return app_failure(AppError::validation(std::string(no_revert_record)));

    // Opened before the check, so that what check() found still holds when the plan is written.
    QM_REVERT_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    QM_REVERT_TRY_ASSIGN(Plan plan, check(db, import_id, entries));
    if (!plan.problems.empty()) {
        QM_REVERT_TRY(tx.rollback());
        return std::unexpected(
            RevertError{RevertError::Kind::blocked, std::move(plan.problems), {}});
    }

    // Its keys serve as the set of accounts whose balance can move, and its dates tell the
    // recomputation where to start. A row removed on 10 March and one restored on 5 March in the
    // same account make it 5 March.
    transactions::EarliestDates earliest;
    std::set<std::pair<int32_t, int32_t>> months;
    for (const auto* rows : {&plan.remove, &plan.put_back}) {
        for (const TransactionDto& row : *rows) {
            transactions::remember_earliest_date(earliest, row.account_id, row.date);
            months.insert(transactions::parse_year_month(row.date));
        }
    }
    // Has to be read before the first write, or the reply would show the new balance on both
    // sides.
    std::map<std::string, int64_t> before_balances;
    for (const auto& [account_id, date] : earliest) {
        QM_REVERT_TRY_ASSIGN(before_balances[account_id], repo::account_balance(db, account_id));
    }
    // One stamp for all the rows touched and for the import's own mark.
    const std::string stamp = types::timestamps::now_iso();
    // Removal comes first, so a restored row does not stand beside the row that had replaced it.
    for (const TransactionDto& row : plan.remove) QM_REVERT_TRY(repo::remove(db, row.id));
    for (const TransactionDto& row : plan.put_back) QM_REVERT_TRY(repo::insert(db, row));
    for (const std::string& id : plan.untag) {
        QM_REVERT_TRY(repo::clear_import_tag(db, id, stamp));
    }
    for (const std::string& id : plan.unclear) {
        QM_REVERT_TRY(repo::set_cleared_at(db, ledger_id, id, std::nullopt, stamp));
    }
    // A rehearsal rolls back and no reply reads the stored totals, so it leaves them out when
    // they cannot fail. Each category is recomputed once from its earliest month, after every
    // write, which stores what one recomputation per row would.
    double put_back_magnitude = 0;
    // Sums sizes, not signed amounts, so that opposite rows do not cancel out: -500 and 300 count
    // as 800, not -200. Adding as double cannot overflow the way 64-bit integers could.
    for (const TransactionDto& row : plan.put_back) {
        put_back_magnitude += std::abs(static_cast<double>(row.amount_minor));
    }
    // A real run always recomputes. A rehearsal does so only if the totals might not fit, so that
    // it meets the same failure the real run would.
    bool recompute = true;
    if (dry_run) {
        QM_REVERT_TRY_ASSIGN(const bool in_range,
                             transactions::totals_fit_with(db, put_back_magnitude));
        recompute = !in_range;
    }
    if (recompute) {
        transactions::EarliestMonths budget_months;
        // Both lists are needed because a created row and the one it replaced can differ in month
        // or category, and each side's budget changes.
        for (const auto* rows : {&plan.remove, &plan.put_back}) {
            for (const TransactionDto& row : *rows) {
                transactions::remember_budget_month(budget_months, row);
            }
        }
        QM_REVERT_TRY(transactions::recompute_touched(db, ledger_id, earliest, budget_months));
    }
    std::set<std::string> affected;
    for (const auto& [account_id, date] : earliest) affected.insert(account_id);
    // Taking off a tag or cleared mark moves no balance, so these rows are missing from `earliest`
    // and `months`. They are read again here for their account and date, so that their views are
    // refreshed too.
    for (const auto* ids : {&plan.untag, &plan.unclear}) {
        for (const std::string& id : *ids) {
            QM_REVERT_TRY_ASSIGN(const TransactionDto row, repo::get(db, id));
            affected.insert(row.account_id);
            months.insert(transactions::parse_year_month(row.date));
        }
    }

    RevertResult result;
    // Read inside the transaction, so a rehearsal sees its own writes. Removing a row of -2500
    // from an account at 10000 gives 10000 before and 12500 after.
    for (const auto& [account_id, before] : before_balances) {
        QM_REVERT_TRY_ASSIGN(const int64_t after, repo::account_balance(db, account_id));
        result.accounts.push_back({account_id, before, after});
    }
    // Part of the same transaction as the row changes, so the import cannot end up marked as
    // reverted with its rows still in place, or the other way round.
    QM_REVERT_TRY(imports_repo::mark_reverted(db, import_id, stamp));

    result.import_id = std::string(import_id);
    result.source = std::move(source);
    for (const auto& row : plan.remove) result.removed.push_back(RevertRow::from(row));
    for (const auto& row : plan.put_back) result.restored.push_back(RevertRow::from(row));
    result.untagged_ids = std::move(plan.untag);
    result.uncleared_ids = std::move(plan.unclear);
    // Copied from sets, so both lists are sorted and free of duplicates.
    result.affected_accounts.assign(affected.begin(), affected.end());
    result.affected_months.assign(months.begin(), months.end());
    // The result is complete by now and describes what a real run would have done, although the
    // database returns to its earlier state.
    if (dry_run) {
        QM_REVERT_TRY(tx.rollback());
        result.dry_run = true;
        return result;
    }
    QM_REVERT_TRY(tx.commit());
    return result;
}

RevertOutcome<RevertResult> revert_with_snapshot(db::Connection& db, std::string_view ledger_id,
                                                 std::string_view import_id, bool dry_run,
                                                 const SnapshotDirProvider& snapshot_dir) {
    // Runs for a real revert as well, so one that is blocked or would fail ends here, before a
    // snapshot folder is asked for or a backup is written.
    auto rehearsal = revert(db, ledger_id, import_id, true);
    if (!rehearsal || dry_run) return rehearsal;
    QM_REVERT_TRY_ASSIGN(const auto ledger, db::repositories::ledgers::get(db, ledger_id));
    QM_REVERT_TRY_ASSIGN(const std::filesystem::path folder, snapshot_dir());
    // The rehearsal has been rolled back, so the backup holds the state before the revert. If it
    // fails, nothing is reverted.
    QM_REVERT_TRY(domain::app::backup::create_backup_at(db, ledger.name, folder));
    // Repeats all the checks instead of reusing the rehearsal's plan, so a change made in between
    // is noticed.
    return revert(db, ledger_id, import_id, false);
}

ChangeRecord changes_of(std::string_view ledger_id, const RevertResult& result) {
    // A rehearsal was rolled back, so there is no change to announce.
    if (result.dry_run) return {};
    return imported(ledger_id, result.affected_accounts, result.affected_months);
}

}  // namespace qm::domain::imports::revert
