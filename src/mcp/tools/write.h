#pragma once

// The eight write tools. Each previews without writing, is all or nothing, reports its rows that
// cannot be applied in the error's rows, and reports what a commit changed in its change record.
// The four that rewrite history (import, revert, edit, rename) take a safety backup before a real
// change, through the backup-folder provider.

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "mcp/tools/framework.h"

namespace qm::mcp::tools::write {

RunOutcome run_import_transactions(db::Connection& db, const nlohmann::json& arguments,
                                   SnapshotDirFn snapshot_dir);
RunOutcome run_revert_import(db::Connection& db, const nlohmann::json& arguments,
                             SnapshotDirFn snapshot_dir);
RunOutcome run_edit_transactions(db::Connection& db, const nlohmann::json& arguments,
                                 SnapshotDirFn snapshot_dir);
RunOutcome run_rename_payee(db::Connection& db, const nlohmann::json& arguments,
                            SnapshotDirFn snapshot_dir);
RunOutcome run_set_budget_amounts(db::Connection& db, const nlohmann::json& arguments);
RunOutcome run_create_category(db::Connection& db, const nlohmann::json& arguments);
RunOutcome run_set_cleared(db::Connection& db, const nlohmann::json& arguments);
RunOutcome run_reconcile(db::Connection& db, const nlohmann::json& arguments);

}  // namespace qm::mcp::tools::write
