#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "errors.h"

// The record of CSV and statement imports (the `imports` table) and the statement import's
// journal, from which its revert works.
namespace qm::db::repositories::imports {

// Opens a CSV import's entry as "pending" with zero counts, created and updated at `now`.
[[nodiscard]] Result<void> insert_pending(Connection& db, std::string_view id,
                                          std::string_view ledger_id, std::string_view filename,
                                          std::string_view now);

struct CsvCounts {
    int64_t total_rows = 0;
    int64_t imported = 0;
    int64_t skipped = 0;
    int64_t corrected = 0;
    std::string correction_details;  // JSON text
};

// Closes a CSV import's entry as "success" with its counts, or as "failed" with the message.
[[nodiscard]] Result<void> finish_success(Connection& db, std::string_view id,
                                          const CsvCounts& counts, std::string_view now);
[[nodiscard]] Result<void> finish_failure(Connection& db, std::string_view id,
                                          std::string_view message, std::string_view now);

// Records a statement import as "completed" with its row count and nothing imported yet.
[[nodiscard]] Result<void> insert_completed(Connection& db, std::string_view id,
                                            std::string_view ledger_id, std::string_view source,
                                            int64_t total_rows, std::string_view now);

// Sets how many rows the import created or linked.
[[nodiscard]] Result<void> set_imported_count(Connection& db, std::string_view id,
                                              int64_t imported);

// One journal row of a statement import: what a statement row did and the images (JSON texts)
// of the rows it touched, as they were before and after.
struct JournalEntry {
    std::string_view import_id;
    std::string_view ledger_id;
    int64_t seq = 0;
    std::string_view kind;
    std::string_view transaction_id;
    std::optional<std::string> pair_transaction_id;
    bool tagged = false;
    bool cleared_by_import = false;
    std::optional<std::string> original_json;
    std::string after_json;
    std::optional<std::string> pair_after_json;
};
[[nodiscard]] Result<void> insert_journal_entry(Connection& db, const JournalEntry& entry);

// The owner, the file name (or statement source) and the status of an import; none when no
// import has the id.
struct ImportRecord {
    std::string ledger_id;
    std::string filename;
    std::string status;
};
[[nodiscard]] Result<std::optional<ImportRecord>> get_record(Connection& db, std::string_view id);

// Marks the import "reverted" at `now`.
[[nodiscard]] Result<void> mark_reverted(Connection& db, std::string_view id, std::string_view now);

// A journal row as stored, its row images unparsed.
struct JournalRow {
    std::string kind;
    std::string transaction_id;
    std::optional<std::string> pair_transaction_id;
    bool tagged = false;
    bool cleared_by_import = false;
    std::optional<std::string> original_json;
    std::optional<std::string> after_json;
    std::optional<std::string> pair_after_json;
};

// The import's journal in the order it was written.
[[nodiscard]] Result<std::vector<JournalRow>> journal(Connection& db, std::string_view import_id);

// The other imports, not reverted, whose journal names the transaction on either side (or, for
// the second, replaced the regular row with that id by a transfer), earliest import first.
[[nodiscard]] Result<std::vector<std::string>> later_imports_naming(
    Connection& db, std::string_view import_id, std::string_view transaction_id);
[[nodiscard]] Result<std::vector<std::string>> later_imports_replacing(
    Connection& db, std::string_view import_id, std::string_view transaction_id);

}  // namespace qm::db::repositories::imports
