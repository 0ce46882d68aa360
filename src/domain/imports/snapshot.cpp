/*
 * Puts a full backup between a rehearsed statement import and the run that commits it, so an
 * archive is written only once the same rows have passed. Both runs go through import_statement
 * with the input copied by value, and only its dry_run flag differs between them.
 */
#include "domain/imports/snapshot.h"

#include "db/repositories/ledgers.h"
#include "domain/app/backup/backup.h"

namespace qm::domain::imports {

Result<std::filesystem::path> default_snapshot_dir() {
    return domain::app::backup::backups_dir();
}

Result<void> snapshot_before_import(db::Connection& db, std::string_view ledger_id,
                                    const std::filesystem::path& folder) {
    QM_TRY_ASSIGN(const std::string name, db::repositories::ledgers::name(db, ledger_id));
    QM_TRY(domain::app::backup::create_backup_at(db, name, folder));
    return {};
}

domain::imports::statement::ImportResult<domain::imports::statement::StatementImportResult>
statement_import_with_snapshot(db::Connection& db, std::string_view ledger_id,
                               domain::imports::statement::StatementImportInput input,
                               const std::filesystem::path& folder) {
    using domain::imports::statement::StatementImportError;
    if (input.dry_run) return domain::imports::statement::import_statement(db, ledger_id, input);

    input.dry_run = true;
    auto rehearsal = domain::imports::statement::import_statement(db, ledger_id, input);
    if (!rehearsal) return rehearsal;
    // A dry run reports warnings but does not fail over them, so they are caught here, before an
    // archive is written for an import that would end in a rollback.
    if (!input.acknowledge_warnings) {
        std::vector<domain::imports::statement::RowResult> warned;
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
    // The committing run repeats every check, so data changed since the rehearsal can still make
    // it fail after the snapshot exists.
    input.dry_run = false;
    return domain::imports::statement::import_statement(db, ledger_id, input);
}

}  // namespace qm::domain::imports
