/*
 * Keeps one row per import in `imports` and, for statement imports, a numbered journal of what
 * each statement row did. A CSV import is inserted as pending and later closed as success or
 * failed; a statement import is inserted as completed with a count of zero, which is set
 * separately, and can end as reverted. The journal is read back in seq order, and two further
 * queries find other imports whose journal entries involve a given transaction. Nothing here opens
 * a transaction or checks the current status, so the order of these calls is up to the caller.
 */
#include "db/repositories/imports.h"

namespace qm::db::repositories::imports {
namespace {

// ?4 is used twice, so created_at and updated_at start out as the same value.
constexpr std::string_view insert_pending_sql =
    "INSERT INTO imports (id, ledger_id, filename, status, total_rows, imported_count, "
    "skipped_count, corrected_count, correction_details, error_message, created_at, "
    "updated_at) VALUES (?1, ?2, ?3, 'pending', 0, 0, 0, 0, NULL, NULL, ?4, ?4)";

constexpr std::string_view finish_success_sql =
    "UPDATE imports SET status = 'success', total_rows = ?2, imported_count = ?3, "
    "skipped_count = ?4, corrected_count = ?5, correction_details = ?6, updated_at = ?7 "
    "WHERE id = ?1";

constexpr std::string_view finish_failure_sql =
    "UPDATE imports SET status = 'failed', error_message = ?2, updated_at = ?3 WHERE id = ?1";

// The skipped and corrected counts, the correction details and the error message are not named
// here, so a statement import gets the table's defaults for them.
constexpr std::string_view insert_completed_sql =
    "INSERT INTO imports (id, ledger_id, filename, status, total_rows, imported_count, "
    "created_at, updated_at) VALUES (?1, ?2, ?3, 'completed', ?4, 0, ?5, ?5)";

// Leaves updated_at as it was, unlike the other updates of this table.
constexpr std::string_view set_imported_count_sql =
    "UPDATE imports SET imported_count = ?2 WHERE id = ?1";

constexpr std::string_view insert_journal_sql =
    "INSERT INTO statement_import_journal (import_id, ledger_id, seq, kind, transaction_id, "
    "pair_transaction_id, tagged, cleared_by_import, original_json, after_json, "
    "pair_after_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";

constexpr std::string_view get_record_sql =
    "SELECT ledger_id, filename, status FROM imports WHERE id = ?1";

constexpr std::string_view mark_reverted_sql =
    "UPDATE imports SET status = 'reverted', updated_at = ?2 WHERE id = ?1";

constexpr std::string_view journal_sql =
    "SELECT kind, transaction_id, pair_transaction_id, tagged, cleared_by_import, original_json, "
    "after_json, pair_after_json FROM statement_import_journal WHERE import_id = ?1 ORDER BY seq";

// An import can name the transaction in several journal rows; GROUP BY reduces them to one id.
// MIN(i.created_at) picks nothing out, because all rows of a group share one import, but it lets
// the query sort by that date, with ties in id order. The query does not compare dates with import
// ?1, so an import created before it is returned as well.
constexpr std::string_view later_imports_naming_sql =
    "SELECT j.import_id FROM statement_import_journal j JOIN imports i ON "
    "i.id = j.import_id WHERE j.import_id <> ?1 AND i.status <> 'reverted' "
    "AND (j.transaction_id = ?2 OR j.pair_transaction_id = ?2) GROUP BY "
    "j.import_id ORDER BY MIN(i.created_at), j.import_id";

// Looks inside the stored image of the row as it was before the link, so it finds transactions
// that the two id columns need not name. A journal row with a null original_json never matches,
// because the comparison with null is not true.
constexpr std::string_view later_imports_replacing_sql =
    "SELECT j.import_id FROM statement_import_journal j JOIN imports i ON "
    "i.id = j.import_id WHERE j.import_id <> ?1 AND i.status <> 'reverted' "
    "AND j.kind = 'linked' AND json_extract(j.original_json, '$.id') = ?2 "
    "GROUP BY j.import_id ORDER BY MIN(i.created_at), j.import_id";

// Shared by both lookups, so any query passed in must take the import to leave out as ?1 and the
// transaction as ?2, and give an import id in its first column. No match gives an empty list, not
// an error.
Result<std::vector<std::string>> import_ids(Connection& db, std::string_view sql,
                                            std::string_view import_id,
                                            std::string_view transaction_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(sql));
    stmt.bind_all(import_id, transaction_id);
    std::vector<std::string> ids;
    for (;;) {
        QM_TRY_ASSIGN(const bool row, stmt.step());
        if (!row) break;
        QM_TRY_ASSIGN(std::string id, stmt.text(0));
        ids.push_back(std::move(id));
    }
    return ids;
}

}  // namespace

Result<void> insert_pending(Connection& db, std::string_view id, std::string_view ledger_id,
                            std::string_view filename, std::string_view now) {
    QM_TRY(db.execute(insert_pending_sql, id, ledger_id, filename, now));
    return {};
}

Result<void> finish_success(Connection& db, std::string_view id, const CsvCounts& counts,
                            std::string_view now) {
    // The number of changed rows is dropped here, so an id without a row changes nothing and still
    // succeeds. The same holds for the other updates by id in this module.
    QM_TRY(db.execute(finish_success_sql, id, counts.total_rows, counts.imported, counts.skipped,
                      counts.corrected, counts.correction_details, now));
    return {};
}

Result<void> finish_failure(Connection& db, std::string_view id, std::string_view message,
                            std::string_view now) {
    QM_TRY(db.execute(finish_failure_sql, id, message, now));
    return {};
}

Result<void> insert_completed(Connection& db, std::string_view id, std::string_view ledger_id,
                              std::string_view source, int64_t total_rows, std::string_view now) {
    QM_TRY(db.execute(insert_completed_sql, id, ledger_id, source, total_rows, now));
    return {};
}

Result<void> set_imported_count(Connection& db, std::string_view id, int64_t imported) {
    QM_TRY(db.execute(set_imported_count_sql, id, imported));
    return {};
}

Result<void> insert_journal_entry(Connection& db, const JournalEntry& entry) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(insert_journal_sql));
    // The arguments fill ?1 to ?11 by position. Their order must stay that of the column list in
    // the insert, and a new column has to be added in both places.
    stmt.bind_all(entry.import_id, entry.ledger_id, entry.seq, entry.kind, entry.transaction_id,
                  entry.pair_transaction_id, entry.tagged, entry.cleared_by_import,
                  entry.original_json, entry.after_json, entry.pair_after_json);
    QM_TRY(stmt.run());
    return {};
}

Result<std::optional<ImportRecord>> get_record(Connection& db, std::string_view id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare(get_record_sql));
    stmt.bind(1, id);
    QM_TRY_ASSIGN(const bool found, stmt.step());
    if (!found) return std::optional<ImportRecord>();
    ImportRecord record;
    QM_TRY_ASSIGN(record.ledger_id, stmt.text(0));
    QM_TRY_ASSIGN(record.filename, stmt.text(1));
    QM_TRY_ASSIGN(record.status, stmt.text(2));
    return std::optional<ImportRecord>(std::move(record));
}

Result<void> mark_reverted(Connection& db, std::string_view id, std::string_view now) {
    QM_TRY(db.execute(mark_reverted_sql, id, now));
    return {};
}

Result<std::vector<JournalRow>> journal(Connection& db, std::string_view import_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare(journal_sql));
    stmt.bind(1, import_id);
    std::vector<JournalRow> rows;
    // Keeps a null column apart from an empty string: null becomes an absent value, empty text a
    // present one. It reads from whichever row the statement stands on, so it may only be called
    // after a step that found a row.
    auto optional_text = [&](int column) -> Result<std::optional<std::string>> {
        if (stmt.is_null(column)) return std::optional<std::string>();
        QM_TRY_ASSIGN(std::string value, stmt.text(column));
        return std::optional<std::string>(std::move(value));
    };
    for (;;) {
        QM_TRY_ASSIGN(const bool row, stmt.step());
        if (!row) break;
        JournalRow entry;
        QM_TRY_ASSIGN(entry.kind, stmt.text(0));
        QM_TRY_ASSIGN(entry.transaction_id, stmt.text(1));
        QM_TRY_ASSIGN(entry.pair_transaction_id, optional_text(2));
        QM_TRY_ASSIGN(const int64_t tagged, stmt.i64(3));
        QM_TRY_ASSIGN(const int64_t cleared, stmt.i64(4));
        // The flags are stored as integers, and a value other than 0 counts as true.
        entry.tagged = tagged != 0;
        entry.cleared_by_import = cleared != 0;
        QM_TRY_ASSIGN(entry.original_json, optional_text(5));
        QM_TRY_ASSIGN(entry.after_json, optional_text(6));
        QM_TRY_ASSIGN(entry.pair_after_json, optional_text(7));
        rows.push_back(std::move(entry));
    }
    return rows;
}

Result<std::vector<std::string>> later_imports_naming(Connection& db, std::string_view import_id,
                                                      std::string_view transaction_id) {
    return import_ids(db, later_imports_naming_sql, import_id, transaction_id);
}

Result<std::vector<std::string>> later_imports_replacing(Connection& db, std::string_view import_id,
                                                         std::string_view transaction_id) {
    return import_ids(db, later_imports_replacing_sql, import_id, transaction_id);
}

}  // namespace qm::db::repositories::imports
