#include "domain/imports/ynab/run.h"

#include <fmt/format.h>

#include <array>

#include "domain/imports/snapshot.h"
#include "domain/imports/ynab/write_out.h"
#include "types/ids.h"
#include "types/timestamps.h"

namespace qm::domain::imports::ynab {
namespace {

constexpr std::string_view count_successes_sql =
    "SELECT COUNT(*) FROM ynab_imports WHERE ledger_id = ?1 AND status = 'success'";
constexpr std::string_view insert_entry_sql =
    "INSERT INTO ynab_imports (id, ledger_id, status, stats, error_message, created_at, "
    "updated_at) VALUES (?1, ?2, 'pending', NULL, NULL, ?3, ?3)";
constexpr std::string_view finish_entry_sql =
    "UPDATE ynab_imports SET status = ?2, stats = ?3, error_message = ?4, updated_at = ?5 "
    "WHERE id = ?1";

std::string joined(const std::vector<std::string>& lines) {
    if (lines.empty()) return "Import failed with unknown errors";
    std::string out;
    for (const std::string& line : lines) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

constexpr std::string_view setup_status_sql = "SELECT setup_status FROM ledgers WHERE id = ?1";

struct PristineCount {
    std::string_view sql;
    std::string_view label;
};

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
        if (!found)
            return fail(ErrorKind::NotFound, fmt::format("Ledger not found: {}", ledger_id));
        QM_TRY_ASSIGN(std::string status, stmt.text(0));
        if (status != "ynab_import_pending") {
            return fail(ErrorKind::ImportError,
                        "YNAB import is only available while this budget setup is pending.");
        }
    }
    for (const PristineCount& count : pristine_counts) {
        QM_TRY_ASSIGN(auto stmt, db.prepare_cached(count.sql));
        stmt.bind(1, ledger_id);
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

Result<YnabImportResult> execute_ynab_import(db::Connection& db, std::string_view ledger_id,
                                             const YnabImportData& data) {
    {
        QM_TRY_ASSIGN(auto stmt, db.prepare_cached(count_successes_sql));
        stmt.bind(1, ledger_id);
        QM_TRY(stmt.step());
        QM_TRY_ASSIGN(int64_t successes, stmt.i64(0));
        if (successes > 0) {
            return fail(ErrorKind::ImportError,
                        "This ledger already has a successful YNAB import. Delete the existing "
                        "data before importing again.");
        }
    }
    const std::string entry_id = types::ids::new_id();
    QM_TRY(db.execute(insert_entry_sql, entry_id, ledger_id, types::timestamps::now_iso()));

    auto result = execute_ynab_import_inner(db, ledger_id, data);
    const std::string now = types::timestamps::now_iso();
    std::optional<std::string> stats;
    std::optional<std::string> message;
    std::string_view status = "failed";
    if (!result) {
        message = result.error().display();
    } else if (result->success) {
        status = "success";
        stats = json::to_json_text(result->stats);
    } else {
        message = joined(result->errors);
    }
    // The outcome is what matters to the caller; a lost bookkeeping update only leaves the
    // entry pending.
    (void)db.execute(finish_entry_sql, entry_id, status, stats, message, now);
    return result;
}

Result<YnabImportResult> ynab_import_with_snapshot(db::Connection& db, std::string_view ledger_id,
                                                   const YnabImportData& data,
                                                   const std::filesystem::path& folder) {
    QM_TRY(check_pending_and_pristine(db, ledger_id));
    QM_TRY(snapshot_before_import(db, ledger_id, folder));
    return execute_ynab_import(db, ledger_id, data);
}

}  // namespace qm::domain::imports::ynab
