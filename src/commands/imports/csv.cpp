/*
 * Previews and runs the import of a bank CSV file into a ledger. Both commands lock the
 * application state first and leave at the first step that fails. The preview needs the ledger row
 * for its currency digits, while the import goes from snapshot to import to announcement.
 */
#include "commands/imports/csv.h"

#include "db/repositories/ledgers.h"
#include "domain/imports/snapshot.h"
#include "events/announce.h"

namespace qm::commands::imports {

namespace csv = domain::imports::csv;

namespace {

constexpr uint64_t preview_limit = 100;

}  // namespace

Result<csv::CsvPreviewResult> import_csv_preview(Context& context, std::string ledger_id,
                                                 std::string file_path,
                                                 std::optional<std::string> date_format) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    QM_TRY_ASSIGN(const auto ledger, db::repositories::ledgers::get(lock.db(), ledger_id));
    // An absent date format becomes "MDY" here and in import_csv_execute alike; the two defaults
    // must stay equal, or the preview would read dates differently from the import.
    return csv::preview_csv(file_path, date_format.value_or("MDY"), preview_limit,
                            ledger.currency_minor_unit);
}

Result<csv::CsvImportResult> import_csv_execute(Context& context, std::string ledger_id,
                                                std::string account_id, std::string file_path,
                                                std::optional<std::string> date_format) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    QM_TRY_ASSIGN(const auto folder, domain::imports::default_snapshot_dir());
    // Comes before the import so that the snapshot holds the state without it; if the snapshot
    // fails, the call returns here with nothing imported.
    QM_TRY(domain::imports::snapshot_before_import(lock.db(), ledger_id, folder));
    QM_TRY_ASSIGN(csv::CsvImportResult result,
                  csv::execute_csv_import(lock.db(), ledger_id, account_id, file_path,
                                          date_format.value_or("MDY")));
    events::announce(context.events, lock.db(), csv::changes_of(ledger_id, result));
    return result;
}

}  // namespace qm::commands::imports
