/*
 * Lets a YNAB import into a ledger start only when the ledger's setup is still pending and it
 * holds no user data. The checks only read, so a refused import has written nothing. The snapshot
 * follows them and the import itself comes last, each step running only if the one before it
 * succeeded.
 */
#include "domain/imports/ynab_run.h"

#include <fmt/format.h>

#include <array>

#include "domain/imports/snapshot.h"
#include "domain/ynab_import/run.h"

namespace qm::domain::imports {
namespace {

constexpr std::string_view setup_status_sql = "SELECT setup_status FROM ledgers WHERE id = ?1";

struct PristineCount {
    std::string_view sql;
    std::string_view label;
};

// System groups and categories are filtered out because ledger creation inserts them itself;
// counting them would refuse even a brand-new ledger.
constexpr std::array<PristineCount, 4> pristine_counts = {{
    {"SELECT COUNT(*) FROM accounts WHERE ledger_id = ?1", "accounts"},
    {"SELECT COUNT(*) FROM category_groups WHERE ledger_id = ?1 AND is_system_category_group = 0",
     "category groups"},
    {"SELECT COUNT(*) FROM categories WHERE ledger_id = ?1 AND is_system_category = 0",
     "categories"},
    {"SELECT COUNT(*) FROM budgets WHERE ledger_id = ?1", "budget rows"},
}};

Result<void> check_pending_and_pristine(db::Connection& db, std::string_view ledger_id) {
    {
        QM_TRY_ASSIGN(auto stmt, db.prepare_cached(setup_status_sql));
        stmt.bind(1, ledger_id);
        QM_TRY_ASSIGN(bool found, stmt.step());
        if (!found) return fail(ErrorKind::NotFound, fmt::format("Ledger not found: {}", ledger_id));
        QM_TRY_ASSIGN(std::string status, stmt.text(0));
        if (status != "ynab_import_pending") {
            return fail(ErrorKind::ImportError,
                        "YNAB import is only available while this budget setup is pending.");
        }
    }
    // Stops at the first count that isn't zero, so a ledger with 2 accounts and 5 budget rows
    // reports only "accounts".
    for (const PristineCount& count : pristine_counts) {
        QM_TRY_ASSIGN(auto stmt, db.prepare_cached(count.sql));
        stmt.bind(1, ledger_id);
        // COUNT(*) without GROUP BY yields one row even when nothing matches, so only a failed
        // step matters here.
        QM_TRY(stmt.step());
        QM_TRY_ASSIGN(int64_t rows, stmt.i64(0));
        if (rows != 0) {
            return fail(ErrorKind::ImportError,
                        fmt::format("YNAB import requires a pristine pending budget; found {}.",
                                    count.label));
        }
    }
    return {};
}

}  // namespace

Result<ynab_import::YnabImportResult> ynab_import_with_snapshot(
    db::Connection& db, std::string_view ledger_id, const ynab_import::YnabImportData& data,
    const std::filesystem::path& folder) {
    QM_TRY(check_pending_and_pristine(db, ledger_id));
    // Placed after the checks so that a refused import takes no snapshot.
    QM_TRY(snapshot_before_import(db, ledger_id, folder));
    return ynab_import::execute_ynab_import(db, ledger_id, data);
}

}  // namespace qm::domain::imports
