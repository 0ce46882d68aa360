#pragma once

// Partial edits of up to 200 rows of one ledger as one all-or-nothing change, for the
// assistant. Every edit goes through the single-row edit (transactions::update_transaction_in_tx),
// so mirroring onto transfer counterparts and the recomputation of running balances and budget
// rows are exactly those of an edit from the register.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/sqlite.h"
#include "domain/changes.h"
#include "errors.h"
#include "json/record.h"

namespace qm::domain::transactions::edits {

inline constexpr size_t max_edits = 200;

// What one edit changes. For memo, payee, date and amount a null is the same as absent;
// category_id has three states: absent (keep), null (remove), text (set).
struct Changes {
    std::optional<std::string> memo;
    std::optional<std::string> payee;
    bool category_given = false;
    std::optional<std::string> category_id;
    std::optional<std::string> date;
    std::optional<int64_t> amount_minor;

    bool clears_category() const { return category_given && !category_id; }
    bool empty() const { return !memo && !payee && !category_given && !date && !amount_minor; }
};

struct TransactionEdit {
    std::string transaction_id;
    Changes changes;
};

struct EditInput {
    std::vector<TransactionEdit> rows;
    bool dry_run = false;
    bool allow_reconciled = false;
};

struct TransactionState {
    std::string id;
    std::string account_id;
    std::optional<std::string> category_id;
    std::string payee;
    std::optional<std::string> memo;
    int64_t amount_minor = 0;
    std::string date;
    bool cleared = false;
    bool reconciled = false;

    friend bool operator==(const TransactionState&, const TransactionState&) = default;
};
QM_RECORD(TransactionState, id, account_id, category_id, payee, memo, amount_minor, date, cleared,
          reconciled)

struct TransactionChange {
    TransactionState before;
    TransactionState after;
};
QM_RECORD(TransactionChange, before, after)

struct RowProblem {
    uint64_t index = 0;
    std::string transaction_id;
    // The display text of the error that rejected the row ("Validation error: …").
    std::string problem;

    friend bool operator==(const RowProblem&, const RowProblem&) = default;
};
QM_RECORD(RowProblem, index, transaction_id, problem)

struct EditWarning {
    std::string transaction_id;
    std::string code;
    bool financial_change = false;
    std::string message;

    friend bool operator==(const EditWarning&, const EditWarning&) = default;
};
QM_RECORD(EditWarning, transaction_id, code, financial_change, message)

struct EditResult {
    bool dry_run = false;
    uint64_t updated = 0;
    // In ascending order of row id.
    std::vector<TransactionChange> transactions;
    // Changed reconciled rows first, then reconciled counterparts, each by row id.
    std::vector<EditWarning> warnings;
    // Ascending, no repeats.
    std::vector<std::string> affected_accounts;
    // [year, month] pairs, ascending, no repeats.
    std::vector<std::vector<int32_t>> affected_months;
};
QM_RECORD(EditResult, dry_run, updated, transactions, warnings, affected_accounts, affected_months)

// The request was refused as a whole; nothing was written.
struct RowProblems {
    std::vector<RowProblem> rows;
};
// Reconciled rows would change and allow_reconciled is false; nothing was written.
struct ReconciledLocked {
    std::vector<EditWarning> warnings;
};

using EditOutcome = std::variant<EditResult, RowProblems, ReconciledLocked>;
using BackupFolderFn = std::function<Result<std::filesystem::path>()>;

// Validates every row, applies them in one transaction, compares each touched row before and
// after, then commits (a real change), or rolls back (a preview, no change, or reconciled rows
// without allow_reconciled).
[[nodiscard]] Result<EditOutcome> edit_batch(db::Connection& db, std::string_view ledger_id,
                                             const EditInput& input);

// A preview first; for a real call that would change something and passes the reconciled gate,
// a backup labelled with the ledger's name into the provider's folder, then the real pass.
[[nodiscard]] Result<EditOutcome> edit_with_snapshot(db::Connection& db, std::string_view ledger_id,
                                                     const EditInput& input,
                                                     const BackupFolderFn& backup_folder);

// What committed edits changed: each row as it now stands, the accounts and the budget months;
// nothing for a preview. The edits are committed, so a row that cannot be read back is left out
// rather than failing.
[[nodiscard]] ChangeRecord changes_of(db::Connection& db, std::string_view ledger_id,
                                      const EditResult& result);

}  // namespace qm::domain::transactions::edits
