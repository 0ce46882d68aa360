/*
 * Wraps the YNAB write-out in its guards and its run log. The guarded entry point first checks
 * that the ledger is still pending and empty, then takes a snapshot, and only then starts the
 * recorded run. That run writes a pending log entry before the import and closes it afterwards, so
 * an import that rolls back still leaves a trace. A successful result can then be turned into a
 * change record for the rest of the program.
 */
#include "domain/imports/ynab/run.h"

#include <fmt/format.h>

#include <array>

#include "db/repositories/ledgers.h"
#include "db/repositories/ynab_imports.h"
#include "domain/imports/snapshot.h"
#include "domain/imports/ynab/write_out.h"
#include "types/ids.h"
#include "types/timestamps.h"

namespace qm::domain::imports::ynab {
namespace {

namespace runs = db::repositories::ynab_imports;

// Puts the messages into one text for the log entry, so "a" and "b" become "a", a newline and "b".
// The fixed sentence covers an unsuccessful result that carries no messages.
std::string joined(const std::vector<std::string>& lines) {
    if (lines.empty()) return "Import failed with unknown errors";
    std::string out;
    for (const std::string& line : lines) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

// Pairs a counter, given as a pointer to member, with the word used for it in the refusal, so a
// further check needs only another table row.
struct PristineCount {
    int64_t db::repositories::ledgers::ContentCounts::*count;
    std::string_view label;
};

constexpr std::array<PristineCount, 4> pristine_counts = {{
    {&db::repositories::ledgers::ContentCounts::accounts, "accounts"},
    {&db::repositories::ledgers::ContentCounts::user_groups, "category groups"},
    {&db::repositories::ledgers::ContentCounts::user_categories, "categories"},
    {&db::repositories::ledgers::ContentCounts::budget_rows, "budget rows"},
}};

// A failed status read, such as for a missing ledger, is passed on before any other check.
Result<void> check_pending_and_pristine(db::Connection& db, std::string_view ledger_id) {
    QM_TRY_ASSIGN(const std::string status, db::repositories::ledgers::setup_status(db, ledger_id));
    if (status != "ynab_import_pending") {
        return fail(ErrorKind::ImportError,
                    "YNAB import is only available while this budget setup is pending.");
    }
    QM_TRY_ASSIGN(const auto counts, db::repositories::ledgers::content_counts(db, ledger_id));
    // Stops at the first non-zero counter in table order: with 0 accounts, 2 user groups and 5
    // categories, the message names only "category groups".
    for (const PristineCount& count : pristine_counts) {
        if (counts.*count.count != 0) {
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
    // Only successful runs block a new one; after a failed run the import may be tried again.
    QM_TRY_ASSIGN(const int64_t successes, runs::count_successes(db, ledger_id));
    if (successes > 0) {
        return fail(ErrorKind::ImportError,
                    "This ledger already has a successful YNAB import. Delete the existing "
                    "data before importing again.");
    }
    const std::string entry_id = types::ids::new_id();
    // If this entry cannot be written, the function returns here and the import never starts.
    QM_TRY(runs::insert_pending(db, entry_id, ledger_id, types::timestamps::now_iso()));

    auto result = execute_ynab_import_inner(db, ledger_id, data);
    const std::string now = types::timestamps::now_iso();
    std::optional<std::string> stats;
    std::optional<std::string> message;
    std::string_view status = "failed";
    // There are two kinds of failure: an error result means the run broke off, while a result with
    // success unset carries messages about single items. Both are logged as "failed", and stats
    // are stored only on success.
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
    (void)runs::finish(db, entry_id, status, stats, message, now);
    return result;
}

Result<YnabImportResult> ynab_import_with_snapshot(db::Connection& db, std::string_view ledger_id,
                                                   const YnabImportData& data,
                                                   const std::filesystem::path& folder) {
    // The order matters: a refused ledger must not cause a snapshot, and a failed snapshot must
    // stop the import before it writes anything.
    QM_TRY(check_pending_and_pristine(db, ledger_id));
    QM_TRY(snapshot_before_import(db, ledger_id, folder));
    return execute_ynab_import(db, ledger_id, data);
}

ChangeRecord changes_of(std::string_view ledger_id, const YnabImportResult& result) {
    ChangeRecord changes;
    if (!result.success) return changes;
    // Set even when no month is affected, so a successful import is still reported as a change to
    // the ledger.
    changes.import = ImportChange{std::string(ledger_id), {}};
    for (const auto& month : result.affected_months) {
        changes.import->months.emplace_back(month.year, month.month);
    }
    return changes;
}

}  // namespace qm::domain::imports::ynab
