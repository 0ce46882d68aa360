#include "domain/imports/snapshot.h"

#include <fmt/format.h>

#include "domain/backup/backup.h"

namespace qm::domain::imports {

Result<std::filesystem::path> default_snapshot_dir() {
    return backup::backups_dir();
}

Result<void> snapshot_before_import(db::Connection& db, std::string_view ledger_id,
                                    const std::filesystem::path& folder) {
    std::string name;
    {
        QM_TRY_ASSIGN(db::Statement stmt, db.prepare("SELECT name FROM ledgers WHERE id = ?1"));
        stmt.bind(1, ledger_id);
        QM_TRY_ASSIGN(bool found, stmt.step());
        if (!found)
            return fail(ErrorKind::NotFound, fmt::format("Ledger not found: {}", ledger_id));
        QM_TRY_ASSIGN(name, stmt.text(0));
    }
    QM_TRY(backup::create_backup_at(db, name, folder));
    return {};
}

statement_import::ImportResult<statement_import::StatementImportResult>
statement_import_with_snapshot(db::Connection& db, std::string_view ledger_id,
                               statement_import::StatementImportInput input,
                               const std::filesystem::path& folder) {
    using statement_import::StatementImportError;
    if (input.dry_run) return statement_import::import_statement(db, ledger_id, input);

    input.dry_run = true;
    auto rehearsal = statement_import::import_statement(db, ledger_id, input);
    if (!rehearsal) return rehearsal;
    if (!input.acknowledge_warnings) {
        std::vector<statement_import::RowResult> warned;
        for (const auto& row : rehearsal->rows) {
            if (!row.warnings.empty()) warned.push_back(row);
        }
        if (!warned.empty()) {
            return std::unexpected(StatementImportError{
                StatementImportError::Kind::warnings_unacknowledged, {}, {}, std::move(warned)});
        }
    }
    if (auto snapshot = snapshot_before_import(db, ledger_id, folder); !snapshot) {
        return std::unexpected(StatementImportError::from(std::move(snapshot).error()));
    }
    input.dry_run = false;
    return statement_import::import_statement(db, ledger_id, input);
}

}  // namespace qm::domain::imports
