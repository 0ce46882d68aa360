#pragma once

// The assistant's cleared marks and statement reconciliation, each with a preview that computes
// exactly what a real call would change. Unlike the page's bulk clearing, which passes over rows
// it may not touch, a request with any such row is refused as a whole.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/sqlite.h"
#include "domain/changes.h"
#include "errors.h"
#include "json/record.h"
#include "types/dto.h"

namespace qm::domain::transactions {

struct IdProblem {
    std::string id;
    std::string problem;

    friend bool operator==(const IdProblem&, const IdProblem&) = default;
};
QM_RECORD(IdProblem, id, problem)

struct ClearedState {
    bool cleared = false;
};
QM_RECORD(ClearedState, cleared)

struct ClearedChange {
    std::string id;
    std::string account_id;
    ClearedState before;
    ClearedState after;
};
QM_RECORD(ClearedChange, id, account_id, before, after)

struct ClearPreviewResult {
    bool dry_run = false;
    uint64_t updated = 0;
    uint64_t would_update_count = 0;
    // In request order.
    std::vector<ClearedChange> transactions;
};
QM_RECORD(ClearPreviewResult, dry_run, updated, would_update_count, transactions)

// The result with the rows written, each re-read (none in a preview).
struct ClearOutcome {
    ClearPreviewResult result;
    std::vector<types::dto::TransactionDto> written;
};

// Every id that cannot change, in request order; nothing was written.
struct IdProblems {
    std::vector<IdProblem> rows;
};

// Sets (cleared true) or removes the cleared mark of the named rows; a repeated id counts once,
// a row already in the requested state is passed over. Problems: "transaction not found" (also
// for a row of another ledger), "transaction is reconciled and locked", "generated loan
// interest rows cannot be cleared".
[[nodiscard]] Result<std::variant<ClearOutcome, IdProblems>> set_cleared_preview_checked(
    db::Connection& db, std::string_view ledger_id, std::span<const std::string> ids, bool cleared,
    bool dry_run);

struct ReconcilePreviewResult {
    bool dry_run = false;
    bool balances_match = false;
    int64_t cleared_balance_minor = 0;
    int64_t statement_balance_minor = 0;
    int64_t difference_minor = 0;
    uint64_t would_lock_count = 0;
    int64_t locked_count = 0;
    std::vector<std::string> transaction_ids;
};
QM_RECORD(ReconcilePreviewResult, dry_run, balances_match, cleared_balance_minor,
          statement_balance_minor, difference_minor, would_lock_count, locked_count,
          transaction_ids)

struct ReconcileOutcome {
    ReconcilePreviewResult result;
    std::vector<types::dto::TransactionDto> locked;
};

// Compares the account's cleared balance with the statement's; when they are equal, lists (and
// for a real call locks) its cleared, unreconciled rows that no loan-interest posting made.
// Differing balances are no failure: nothing is locked and balances_match is false. Validation
// "Statement balance is out of range" when the difference does not fit 64 bits.
[[nodiscard]] Result<ReconcileOutcome> reconcile_to_statement_preview(
    db::Connection& db, std::string_view ledger_id, std::string_view account_id,
    int64_t statement_balance_minor, bool dry_run);

// What a committed marking or reconciliation changed: the rows written.
[[nodiscard]] ChangeRecord changes_of(const ClearOutcome& outcome);
[[nodiscard]] ChangeRecord changes_of(const ReconcileOutcome& outcome);

}  // namespace qm::domain::transactions
