/*
 * Imports the rows of one account's statement inside one database transaction. After validation
 * each row, in input order, matches an existing transaction, creates one, creates a transfer, or
 * turns a lone regular row of the other account into a transfer. The rows share a set of used ids,
 * so one existing transaction is not claimed twice. What they touch is collected on the way and
 * drives a single round of balance and budget recalculation after the loop, and the undo journal
 * is written last, from the final state. A dry run takes the same path, then rolls back instead of
 * writing the journal.
 */
#include "domain/imports/statement.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "db/repositories/accounts.h"
#include "db/repositories/categories.h"
#include "db/repositories/category_groups.h"
#include "db/repositories/imports.h"
#include "db/repositories/transactions.h"
#include "domain/budgets/budgets.h"
#include "domain/recurring/recurrence.h"
#include "domain/transactions/conversions.h"
#include "domain/transactions/running_balances.h"
#include "domain/transactions/transactions.h"
#include "domain/transactions/transfers.h"
#include "types/ids.h"
#include "types/money.h"
#include "types/starting_balance.h"
#include "types/text.h"
#include "types/timestamps.h"

namespace qm::domain::imports::statement {

namespace {

using types::dto::TransactionDto;
namespace repo = db::repositories::transactions;

using UsedIds = std::unordered_set<std::string>;

std::unexpected<StatementImportError> app_failure(AppError error) {
    return std::unexpected(StatementImportError::from(std::move(error)));
}

// Unwraps a Result inside the import, turning its error into an App failure.
#define QM_IMPORT_TRY_ASSIGN(lhs, expr) \
    QM_IMPORT_TRY_ASSIGN_IMPL_(QM_CONCAT_(qm_import_tmp_, __LINE__), lhs, expr)
// Expands to several statements, so it cannot be the body of an if without braces; the variable it
// declares stays in the enclosing scope.
#define QM_IMPORT_TRY_ASSIGN_IMPL_(tmp, lhs, expr)        \
    auto tmp = (expr);                                    \
    if (!tmp) return app_failure(std::move(tmp).error()); \
    lhs = std::move(*tmp)
// The result has a fixed name here, so the do block's own scope is what lets the macro be used
// repeatedly in one function.
#define QM_IMPORT_TRY(expr)                                                    \
    do {                                                                       \
        auto&& qm_import_result_ = (expr);                                     \
        if (!qm_import_result_) return app_failure(qm_import_result_.error()); \
    } while (0)

std::pair<int32_t, int32_t> month_of(std::string_view date) {
    return transactions::parse_year_month(date);
}

// What a run wrote, for the recomputations and the caller's announcements.
struct Touched {
    transactions::EarliestDates dates;
    transactions::EarliestMonths months_by_category;
    std::set<std::string> accounts;
    std::set<std::pair<int32_t, int32_t>> months;

    // Enough for a tag or a cleared mark, which change no amount, date or category: the account
    // and month are announced, but nothing is recalculated for them.
    void mark(const TransactionDto& row) {
        accounts.insert(row.account_id);
        months.insert(month_of(row.date));
    }
    // For rows that enter or leave the balances. Keeping the earliest date per account and the
    // earliest month per category lets one recalculation from that point cover the later rows too.
    void txn(const TransactionDto& row) {
        mark(row);
        transactions::remember_earliest_date(dates, row.account_id, row.date);
        transactions::remember_budget_month(months_by_category, row);
    }
};

// Holds what cannot be read back at the end of the run. There is one entry per statement row, and
// replaced is set only for a linked row, with the other account's regular row as it was before the
// conversion.
struct JournalEntry {
    std::string kind;
    std::string transaction_id;
    std::optional<std::string> pair_transaction_id;
    std::optional<TransactionDto> replaced;
    bool tagged = false;
};

// Moves by calendar days, so month ends and leap years come out right: 2024-02-28 plus 3 gives
// 2024-03-02. If the result leaves the years 0 to 9999, the original text is returned and the
// window simply ends at the row's own date on that side.
std::string shifted(const std::chrono::year_month_day& date, int days, std::string_view self) {
    const std::chrono::year_month_day moved{std::chrono::sys_days{date} + std::chrono::days{days}};
    const int year = static_cast<int>(moved.year());
    if (year < 0 || year > 9999) return std::string(self);
    return recurring::format_date(moved);
}

// Asks for rows of the account with this amount from three days before to three days after the
// date, so 2024-03-02 searches 2024-02-28 to 2024-03-05. A date that does not parse is returned as
// an error.
Result<std::vector<TransactionDto>> candidates(db::Connection& db, std::string_view ledger_id,
                                               std::string_view account_id, int64_t amount_minor,
                                               std::string_view date, const UsedIds& used) {
    QM_TRY_ASSIGN(const auto day, recurring::parse_date(date));
    QM_TRY_ASSIGN(
        std::vector<TransactionDto> found,
        repo::find_statement_match_candidates(db, ledger_id, account_id, amount_minor,
                                              shifted(day, -3, date), shifted(day, 3, date)));
    // Used ids include rows this run created. With two statement rows of -500 and one such
    // transaction on file, the first matches it and the second becomes a new row; with none on
    // file, the second does not match the row just created for the first.
    std::erase_if(found, [&](const TransactionDto& t) {
        return used.contains(t.id) || types::starting_balance::is_opening_row(t);
    });
    return found;
}

// Writes the import's id into a row that has none; false when it already carried one.
Result<bool> tag_import(db::Connection& db, TransactionDto& txn, std::string_view import_id) {
    // An earlier import keeps its mark on the row. The false answer reaches the journal as tagged,
    // recording that this run has no tag of its own to take off.
    if (txn.import_id) return false;
    txn.import_id = std::string(import_id);
    txn.updated_at = types::timestamps::now_iso();
    QM_TRY(repo::update(db, txn));
    return true;
}

// A blank memo is stored as none, while any other memo is kept untrimmed, unlike the payee.
std::optional<std::string> memo_of(const StatementRow& row) {
    if (!row.memo || text::trim(*row.memo).empty()) return std::nullopt;
    return row.memo;
}

// Reads every row back from the database instead of using copies from the loop, so the images
// include later steps such as the cleared mark. It must therefore run after those steps, and
// before the commit.
Result<void> write_journal(db::Connection& db, std::string_view ledger_id,
                           std::string_view import_id, const std::vector<JournalEntry>& entries,
                           const std::set<std::string>& cleared) {
    // A serialising exception becomes an Internal error here, so it leaves through the same Result
    // path as a database failure and the import is not committed.
    auto image = [](const TransactionDto& row) -> Result<std::string> {
        try {
            return json::to_json_text(row);
        } catch (const std::exception& error) {
            return fail(ErrorKind::Internal, error.what());
        }
    };
    // The import adds exactly one entry per statement row, so seq is also the row's index in the
    // input.
    for (size_t seq = 0; seq < entries.size(); ++seq) {
        const JournalEntry& entry = entries[seq];
        QM_TRY_ASSIGN(const TransactionDto after, repo::get(db, entry.transaction_id));
        QM_TRY_ASSIGN(const std::string after_json, image(after));
        std::optional<std::string> pair_json;
        if (entry.pair_transaction_id) {
            QM_TRY_ASSIGN(const TransactionDto pair, repo::get(db, *entry.pair_transaction_id));
            QM_TRY_ASSIGN(pair_json, image(pair));
        }
        std::optional<std::string> original_json;
        if (entry.replaced) {
            QM_TRY_ASSIGN(original_json, image(*entry.replaced));
        }
        QM_TRY(db::repositories::imports::insert_journal_entry(
            db, {.import_id = import_id,
                 .ledger_id = ledger_id,
                 .seq = static_cast<int64_t>(seq),
                 .kind = entry.kind,
                 .transaction_id = entry.transaction_id,
                 .pair_transaction_id = entry.pair_transaction_id,
                 .tagged = entry.tagged,
                 .cleared_by_import = cleared.contains(entry.transaction_id),
                 .original_json = original_json,
                 .after_json = after_json,
                 .pair_after_json = pair_json}));
    }
    return {};
}

// Every problem of every row, in row order and, within a row, in the order of the checks. An
// error of a group read ends the whole validation.
Result<std::vector<RowProblem>> validate_rows(db::Connection& db, std::string_view ledger_id,
                                              const StatementImportInput& input) {
    std::vector<RowProblem> problems;
    for (size_t index = 0; index < input.rows.size(); ++index) {
        const StatementRow& row = input.rows[index];
        auto problem = [&](std::string_view field, std::string text) {
            problems.push_back({index, std::string(field), std::move(text)});
        };
        if (!transactions::validate_date_format(row.date)) {
            problem("date", fmt::format("'{}' is not a valid YYYY-MM-DD date", row.date));
        }
        if (text::trim(row.payee).empty()) problem("payee", "payee is required");
        // INT64_MIN has no positive counterpart, and the transfer path negates the amount to find
        // the other side, which would overflow.
        if (row.amount_minor == 0 || row.amount_minor == INT64_MIN) {
            problem("amount_minor",
                    "amount_minor must be non-zero minor units (negative = money out)");
        }
        // With both ids set neither is looked up, so the row gets one problem for the conflict and
        // no further ones about the ids themselves.
        if (row.category_id && row.transfer_account_id) {
            problem("category_id", "set either category_id or transfer_account_id, not both");
            continue;
        }
        if (row.category_id) {
            auto category = db::repositories::categories::get(db, *row.category_id);
            // A failed lookup counts as a problem of this row, whatever the cause, and the
            // remaining rows are still checked. The group read below instead ends the validation
            // with its error.
            if (!category || category->ledger_id != ledger_id) {
                problem("category_id",
                        fmt::format("category_id '{}' not found; call list_categories for valid "
                                    "IDs",
                                    *row.category_id));
            } else if (category->is_system_category) {
                if (category->system_key != "inflow") {
                    problem("category_id",
                            "built-in categories other than Available to Budget (inflow) cannot "
                            "be assigned");
                }
            } else {
                QM_TRY_ASSIGN(const auto group,
                              db::repositories::category_groups::get(db, category->group_id));
                if (category->is_hidden || group.is_hidden) {
                    problem("category_id", "category is hidden; choose a visible category");
                }
            }
        }
        if (row.transfer_account_id) {
            const std::string not_open = fmt::format(
                "transfer_account_id '{}' is not an open account in this ledger; call "
                "list_accounts",
                *row.transfer_account_id);
            auto account = db::repositories::accounts::get(db, *row.transfer_account_id);
            if (!account) {
                problem("transfer_account_id", not_open);
            } else if (account->id == input.account_id) {
                // Tested before the ledger and closed checks so that a transfer to the importing
                // account itself gets its own message.
                problem("transfer_account_id", "transfer_account_id must differ from account_id");
            } else if (account->ledger_id != ledger_id || account->closed_at) {
                problem("transfer_account_id", not_open);
            }
        }
    }
    return problems;
}

}  // namespace

std::string_view outcome_text(RowOutcome outcome) {
    switch (outcome) {
        case RowOutcome::created:
            return "created";
        case RowOutcome::matched:
            return "matched";
        case RowOutcome::transfer_created:
            return "transfer_created";
        case RowOutcome::transfer_linked:
            return "transfer_linked";
    }
    return "created";
}

nlohmann::json to_json(const RowResult& row) {
    nlohmann::json out = {{"index", row.index}, {"outcome", outcome_text(row.outcome)}};
    // The key is left out rather than written as null when there is no id, as for rows a dry run
    // would create; warnings is written even when empty.
    if (row.transaction_id) out["transaction_id"] = *row.transaction_id;
    nlohmann::json warnings = nlohmann::json::array();
    for (const RowWarning& warning : row.warnings) {
        warnings.push_back({{"code", warning.code}, {"transaction_ids", warning.transaction_ids}});
    }
    out["warnings"] = std::move(warnings);
    return out;
}

nlohmann::json to_json(const RowProblem& problem) {
    return {{"index", problem.index}, {"field", problem.field}, {"problem", problem.problem}};
}

nlohmann::json to_json(const StatementImportResult& result) {
    nlohmann::json rows = nlohmann::json::array();
    for (const RowResult& row : result.rows) rows.push_back(to_json(row));
    nlohmann::json out = {
        {"dry_run", result.dry_run},
        {"summary",
         {{"created", result.summary.created},
          {"matched", result.summary.matched},
          {"transfer_created", result.summary.transfer_created},
          {"transfer_linked", result.summary.transfer_linked}}},
        {"rows", std::move(rows)},
    };
    // Set only by a committed run, so its absence goes together with dry_run being true.
    if (result.import_id) out["import_id"] = *result.import_id;
    return out;
}

ImportResult<StatementImportResult> import_statement(db::Connection& db, std::string_view ledger_id,
                                                     const StatementImportInput& input) {
    // Phase 1: validation, nothing written.
    if (input.rows.empty() || input.rows.size() > max_rows) {
        return app_failure(
            AppError::validation(fmt::format("rows must contain 1 to {} items", max_rows)));
    }
    {
        auto account = db::repositories::accounts::get(db, input.account_id);
        if (!account) {
            return app_failure(
                AppError::validation("account_id not found; call list_accounts for valid IDs"));
        }
        if (account->ledger_id != ledger_id || account->closed_at) {
            return app_failure(
                AppError::validation("account_id must be an open account in this ledger"));
        }
    }
    QM_IMPORT_TRY_ASSIGN(std::vector<RowProblem> problems, validate_rows(db, ledger_id, input));
    // Problems of all rows are returned together, before a transaction is opened, so the caller
    // can correct them in one pass.
    if (!problems.empty()) {
        return std::unexpected(StatementImportError{
            StatementImportError::Kind::invalid_rows, {}, std::move(problems), {}});
    }

    // Phase 2: set-up.
    auto begun = db::Transaction::begin(db);
    if (!begun) return app_failure(begun.error());
    db::Transaction tx = std::move(*begun);
    const std::string import_id = types::ids::new_id();
    const std::string stamp = types::timestamps::now_iso();
    // The import's record is written before its rows with the number of statement rows; how many
    // of them led to new entries is known only after the loop and is set then. A dry run writes
    // this record too and rolls it back.
    QM_IMPORT_TRY(db::repositories::imports::insert_completed(
        db, import_id, ledger_id, input.source.value_or(std::string(default_source)),
        static_cast<int64_t>(input.rows.size()), stamp));

    UsedIds used;
    used.reserve(input.rows.size() * 3);
    Touched touched;
    std::set<std::string> cleared;
    ImportSummary summary;
    std::vector<RowResult> results;
    results.reserve(input.rows.size());
    std::vector<JournalEntry> journal;
    journal.reserve(input.rows.size());
    // Ids on the importing account's side, one per statement row. The other half of a transfer is
    // left out, so mark_cleared does not touch it.
    std::vector<std::string> account_side;
    account_side.reserve(input.rows.size());
    // For a dry run: the existing row a committing run converts, per linked row.
    std::vector<std::optional<std::string>> linked_source(input.rows.size());

    // Phase 3: each row in order.
    for (size_t index = 0; index < input.rows.size(); ++index) {
        const StatementRow& row = input.rows[index];
        RowResult result{index, RowOutcome::created, std::nullopt, {}};
        JournalEntry entry;
        auto warn = [&](std::vector<std::string> ids) {
            if (!ids.empty()) result.warnings.push_back({"possible_duplicate", std::move(ids)});
        };
        // Only the import id and the update time are written. If the row already carried an id
        // nothing is written, and this step adds no account or month to the announcement.
        auto match = [&](TransactionDto& existing) -> Result<void> {
            used.insert(existing.id);
            QM_TRY_ASSIGN(const bool tagged, tag_import(db, existing, import_id));
            if (tagged) touched.mark(existing);
            result.outcome = RowOutcome::matched;
            result.transaction_id = existing.id;
            entry = {"matched", existing.id, std::nullopt, std::nullopt, tagged};
            return {};
        };
        QM_IMPORT_TRY_ASSIGN(
            std::vector<TransactionDto> found,
            candidates(db, ledger_id, input.account_id, row.amount_minor, row.date, used));

        if (!row.transfer_account_id) {
            // A single candidate is accepted whatever its payee or category, and the statement
            // row's own payee, memo and category are not copied onto it.
            if (found.size() == 1) {
                QM_IMPORT_TRY(match(found.front()));
            } else {
                // With several candidates none is picked, since amount and date do not tell them
                // apart. A new row is created and the candidates are listed in a warning, which
                // blocks the commit until it is acknowledged.
                if (found.size() >= 2) {
                    std::vector<std::string> ids;
                    for (const auto& t : found) ids.push_back(t.id);
                    warn(std::move(ids));
                }
                types::dto::CreateTransactionInput create{
                    input.account_id, row.category_id,  std::string(text::trim(row.payee)),
                    memo_of(row),     row.amount_minor, row.date};
                QM_IMPORT_TRY_ASSIGN(
                    TransactionDto created,
                    transactions::insert_regular_transaction(db, ledger_id, create, std::nullopt));
                created.import_id = import_id;
                QM_IMPORT_TRY(repo::update(db, created));
                used.insert(created.id);
                touched.txn(created);
                result.transaction_id = created.id;
                entry = {"created", created.id, std::nullopt, std::nullopt, false};
                ++summary.created;
            }
            if (result.outcome == RowOutcome::matched) ++summary.matched;
        } else {
            const std::string& other = *row.transfer_account_id;
            std::vector<TransactionDto*> same_pair;
            std::vector<std::string> regular_others;
            // Transfers with the same other account can be matched, and unpaired rows are only
            // reported as possible duplicates. A row paired with some third account lands in
            // neither list and causes no warning.
            for (auto& t : found) {
                if (t.transfer_account_id == other) {
                    same_pair.push_back(&t);
                } else if (!t.transfer_pair_id) {
                    regular_others.push_back(t.id);
                }
            }
            if (same_pair.size() == 1) {
                QM_IMPORT_TRY(match(*same_pair.front()));
                // The match stands, but unpaired rows of the same amount are still reported,
                // because one of them may be the same payment entered twice.
                warn(regular_others);
                ++summary.matched;
            } else {
                std::vector<std::string> duplicates;
                if (same_pair.size() >= 2) {
                    for (const auto* t : same_pair) duplicates.push_back(t->id);
                }
                duplicates.insert(duplicates.end(), regular_others.begin(), regular_others.end());
                // The sign gives the direction and the transfer itself takes a positive amount:
                // -2500 moves 2500 from the importing account to the other one, and +2500 moves it
                // the opposite way.
                const bool outflow = row.amount_minor < 0;
                const int64_t amount = types::money::saturating_abs(row.amount_minor);
                types::dto::CreateTransferInput transfer{outflow ? input.account_id : other,
                                                         outflow ? other : input.account_id, amount,
                                                         row.date, memo_of(row)};

                // The other side of the same payment carries the opposite sign, so a row of -2500
                // looks for +2500 in the other account, within the same window of days.
                QM_IMPORT_TRY_ASSIGN(
                    std::vector<TransactionDto> counter,
                    candidates(db, ledger_id, other, -row.amount_minor, row.date, used));
                // Only an unpaired, unreconciled row may be converted. Those dropped here are not
                // listed as duplicates either.
                std::erase_if(counter, [](const TransactionDto& t) {
                    return t.transfer_pair_id.has_value() || t.reconciled_at.has_value();
                });
                domain::transactions::transfers::TransferResult pair;
                if (counter.size() == 1) {
                    const TransactionDto k = counter.front();
                    // Recorded before the conversion, while the row's category, account and date
                    // still tell which budget and balance it is about to leave.
                    touched.txn(k);
                    // The transfer takes the existing row's date and memo rather than the
                    // statement's, so the other account's side keeps its place. The importing
                    // account's half may thus be dated up to three days away from the statement
                    // row.
                    transfer.date = k.date;
                    transfer.memo = k.memo;
                    QM_IMPORT_TRY_ASSIGN(pair, transactions::convert_regular_to_transfer_in_tx(
                                                   db, ledger_id, k, transfer));
                    TransactionDto& theirs = pair.outflow_transaction.account_id == other
                                                 ? pair.outflow_transaction
                                                 : pair.inflow_transaction;
                    // Carries the replaced row's own cleared time over to the new half. Assigning
                    // through the reference also keeps pair current for the steps below.
                    if (k.cleared_at) {
                        QM_IMPORT_TRY_ASSIGN(
                            theirs, repo::set_cleared_at(db, ledger_id, theirs.id, *k.cleared_at,
                                                         types::timestamps::now_iso()));
                    }
                    used.insert(theirs.id);
                    result.outcome = RowOutcome::transfer_linked;
                    entry.kind = "linked";
                    entry.replaced = k;
                    linked_source[index] = k.id;
                    ++summary.transfer_linked;
                } else {
                    // None or several counterparts lead here. Several are as ambiguous as several
                    // matches, so they join the warning and a fresh pair is inserted.
                    for (const auto& t : counter) duplicates.push_back(t.id);
                    QM_IMPORT_TRY_ASSIGN(pair, domain::transactions::transfers::insert_transfer(
                                                   db, ledger_id, transfer, std::nullopt));
                    result.outcome = RowOutcome::transfer_created;
                    entry.kind = "created";
                    ++summary.transfer_created;
                }
                const bool ours_is_outflow =
                    pair.outflow_transaction.account_id == input.account_id;
                TransactionDto& ours =
                    ours_is_outflow ? pair.outflow_transaction : pair.inflow_transaction;
                TransactionDto& theirs =
                    ours_is_outflow ? pair.inflow_transaction : pair.outflow_transaction;
                // Only the importing account's half is tagged; the journal reaches the other one
                // through pair_transaction_id.
                QM_IMPORT_TRY_ASSIGN(entry.tagged, tag_import(db, ours, import_id));
                used.insert(ours.id);
                touched.txn(ours);
                touched.txn(theirs);
                warn(std::move(duplicates));
                result.transaction_id = ours.id;
                entry.transaction_id = ours.id;
                entry.pair_transaction_id = theirs.id;
            }
        }
        // Each branch above has set transaction_id, so the dereference holds. The three lists grow
        // together and stay aligned with the input rows.
        account_side.push_back(*result.transaction_id);
        results.push_back(std::move(result));
        journal.push_back(std::move(entry));
    }

    // Phase 4.
    if (input.mark_cleared) {
        for (const std::string& id : account_side) {
            QM_IMPORT_TRY_ASSIGN(const TransactionDto row, repo::get(db, id));
            // A row cleared earlier keeps its time and stays out of cleared, so the journal does
            // not credit this import with a mark it did not set.
            if (row.cleared_at) continue;
            QM_IMPORT_TRY_ASSIGN(const TransactionDto marked,
                                 repo::set_cleared_at(db, ledger_id, id, stamp, stamp));
            touched.mark(marked);
            cleared.insert(id);
        }
    }
    // Runs once per account and once per category after all rows are in, instead of after each
    // insert, and still inside the transaction, so balances are committed together with the rows.
    for (const auto& [account_id, date] : touched.dates) {
        QM_IMPORT_TRY(domain::transactions::running_balances::recalculate(db, account_id, date));
    }
    for (const auto& [category_id, month] : touched.months_by_category) {
        QM_IMPORT_TRY(
            budgets::recalculate_from(db, ledger_id, category_id, month.first, month.second));
    }
    // Matched rows are not counted and a transfer counts once for its two halves: six matched,
    // three created and one linked give 4.
    QM_IMPORT_TRY(db::repositories::imports::set_imported_count(
        db, import_id,
        static_cast<int64_t>(summary.created + summary.transfer_created +
                             summary.transfer_linked)));

    const bool warned = std::any_of(results.begin(), results.end(),
                                    [](const RowResult& r) { return !r.warnings.empty(); });
    auto warned_rows = [&] {
        std::vector<RowResult> out;
        for (const RowResult& r : results) {
            if (!r.warnings.empty()) out.push_back(r);
        }
        return out;
    };
    // The check needs the whole run, as warnings arise row by row. A dry run passes it and returns
    // its warnings with the rows; a failed rollback is reported in place of the warnings.
    if (warned && !input.dry_run && !input.acknowledge_warnings) {
        QM_IMPORT_TRY(tx.rollback());
        return std::unexpected(StatementImportError{
            StatementImportError::Kind::warnings_unacknowledged, {}, {}, warned_rows()});
    }

    StatementImportResult out;
    out.summary = summary;
    // Both sets are ordered and free of duplicates, so the lists come out the same for the same
    // rows.
    out.affected_accounts.assign(touched.accounts.begin(), touched.accounts.end());
    out.affected_months.assign(touched.months.begin(), touched.months.end());

    if (input.dry_run) {
        QM_IMPORT_TRY(tx.rollback());
        // Nothing the run created exists any more: name only rows that exist.
        for (size_t i = 0; i < results.size(); ++i) {
            RowResult& r = results[i];
            if (r.outcome == RowOutcome::created || r.outcome == RowOutcome::transfer_created) {
                r.transaction_id.reset();
            } else if (r.outcome == RowOutcome::transfer_linked) {
                r.transaction_id = linked_source[i];
            }
        }
        out.dry_run = true;
        out.rows = std::move(results);
        return out;
    }

    // Written in the same transaction as the rows, so an import cannot be committed without the
    // journal needed to undo it.
    QM_IMPORT_TRY(write_journal(db, ledger_id, import_id, journal, cleared));
    QM_IMPORT_TRY(tx.commit());
    out.dry_run = false;
    out.import_id = import_id;
    out.rows = std::move(results);
    return out;
}

ChangeRecord changes_of(std::string_view ledger_id, const StatementImportResult& result) {
    // A dry run fills the affected lists as well, so the flag, not empty lists, is what keeps a
    // preview from being announced.
    if (result.dry_run) return {};
    return imported(ledger_id, result.affected_accounts, result.affected_months);
}

}  // namespace qm::domain::imports::statement
