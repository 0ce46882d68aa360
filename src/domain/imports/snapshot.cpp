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

}  // namespace qm::domain::imports
