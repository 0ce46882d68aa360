#pragma once

// Renaming the payee text of a ledger's regular rows: up to 50 source names, each matched
// without regard to ASCII letter case and surrounding blanks, become one target name in one
// all-or-nothing step, which also merges several spellings of a payee. A payee is only text on
// the rows and no amount changes, so nothing is recomputed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "db/sqlite.h"
#include "domain/changes.h"
#include "domain/transactions/edits.h"
#include "errors.h"
#include "json/record.h"

namespace qm::domain::transactions::payees {

inline constexpr size_t max_sources = 50;
inline constexpr size_t max_listed_rows = 200;

struct RenameInput {
    std::vector<std::string> from;
    std::string to;
    bool dry_run = false;
    bool allow_reconciled = false;
};

struct RenamedRow {
    std::string id;
    std::string account_id;
    std::string date;
    int64_t amount_minor = 0;
    std::string before;
    bool reconciled = false;
};
QM_RECORD(RenamedRow, id, account_id, date, amount_minor, before, reconciled)

struct RenameSource {
    std::string from;
    uint64_t count = 0;
    uint64_t skipped = 0;
};
QM_RECORD(RenameSource, from, count, skipped)

struct RenameResult {
    bool dry_run = false;
    std::string to;
    uint64_t updated = 0;
    bool merges_into_existing = false;
    std::vector<RenameSource> sources;
    std::vector<std::string> reconciled_ids;
    std::vector<RenamedRow> rows;
    bool rows_truncated = false;
    // The distinct (year, month) of the rewritten rows, ascending; not part of the JSON.
    std::vector<std::pair<int32_t, int32_t>> months;
};
QM_RECORD(RenameResult, dry_run, to, updated, merges_into_existing, sources, reconciled_ids, rows,
          rows_truncated)

// Reconciled rows would be rewritten and allow_reconciled is false; nothing was written.
struct ReconciledIds {
    std::vector<std::string> ids;
};

// Validation, in this order: "to must not be empty", "Starting Balance is a reserved payee
// name", "from must list 1 to 50 payee names", "from names must not be empty". Rewrites the
// matching eligible rows (not a transfer, not "Starting Balance", no loan-interest row, open
// account) in one transaction, rolled back for a dry run.
[[nodiscard]] Result<RenameResult> rename(db::Connection& db, std::string_view ledger_id,
                                          const RenameInput& input);

// A preview first; for a real call that would change something and passes the reconciled gate,
// a backup labelled with the ledger's name into the provider's folder, then the real pass.
[[nodiscard]] Result<std::variant<RenameResult, ReconciledIds>> rename_with_snapshot(
    db::Connection& db, std::string_view ledger_id, const RenameInput& input,
    const domain::transactions::edits::BackupFolderFn& backup_folder);

// What a committed rename changed: the months of the renamed rows, announced as an import's,
// since the rows' payees changed throughout; nothing for a preview or when no row changed.
[[nodiscard]] ChangeRecord changes_of(std::string_view ledger_id, const RenameResult& result);

}  // namespace qm::domain::transactions::payees
