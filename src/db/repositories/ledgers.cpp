/*
 * Stores and reads ledgers, with their statistics and content counts. Reads of whole records go
 * through map_row, which leaves the currency's name, symbol and minor unit as placeholders;
 * hydrate_currency_metadata fills them from the currency catalog. get_stored returns the record
 * without that step, get adds it together with a check of the formats and fails on an unknown
 * value, and list fills in what it can and keeps the rest as stored. The single-column reads share
 * text_column, which reports a missing ledger as NotFound.
 */
#include "db/repositories/ledgers.h"

#include <fmt/format.h>

#include <utility>

#include "types/enums.h"
#include "types/money.h"

namespace qm::db::repositories::ledgers {
namespace {

using types::dto::LedgerDto;
using types::dto::LedgerStatsDto;

constexpr std::string_view get_sql =
    "SELECT id, name, description, currency, demo, date_format, number_format, setup_status, "
    "created_at, updated_at FROM ledgers WHERE id = ?1";

constexpr std::string_view exists_sql = "SELECT EXISTS (SELECT 1 FROM ledgers WHERE id = ?1)";

constexpr std::string_view list_sql =
    "SELECT id, name, description, currency, demo, date_format, number_format, setup_status, "
    "created_at, updated_at FROM ledgers ORDER BY created_at ASC";

// Each table is counted per ledger before it is joined. Joining the tables directly would multiply
// the rows: a ledger with 2 accounts and 3 transactions would give 6 rows, and both counts would
// be 6. The left joins keep ledgers without any content, whose counts become 0 through COALESCE
// while the last transaction date stays null.
constexpr std::string_view stats_list_sql =
    "SELECT l.id, COALESCE(a.account_count, 0), COALESCE(t.transaction_count, 0), "
    "COALESCE(c.category_count, 0), t.last_transaction_date "
    "FROM ledgers l "
    "LEFT JOIN (SELECT ledger_id, COUNT(*) AS account_count FROM accounts GROUP BY ledger_id) a "
    "ON a.ledger_id = l.id "
    "LEFT JOIN (SELECT ledger_id, COUNT(*) AS transaction_count, "
    "MAX(date) AS last_transaction_date FROM transactions GROUP BY ledger_id) t "
    "ON t.ledger_id = l.id "
    "LEFT JOIN (SELECT ledger_id, COUNT(*) AS category_count FROM categories "
    "WHERE is_system_category = 0 GROUP BY ledger_id) c "
    "ON c.ledger_id = l.id "
    "ORDER BY l.created_at ASC";

constexpr std::string_view insert_sql =
    "INSERT INTO ledgers (id, name, description, currency, demo, date_format, number_format, "
    "setup_status, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

constexpr std::string_view delete_sql = "DELETE FROM ledgers WHERE id = ?1";

constexpr std::string_view name_sql = "SELECT name FROM ledgers WHERE id = ?1";

constexpr std::string_view setup_status_sql = "SELECT setup_status FROM ledgers WHERE id = ?1";

constexpr std::string_view currency_sql = "SELECT currency FROM ledgers WHERE id = ?1";

// The condition on the present status makes this a one-way step: a ledger in another status is
// left alone, and a second call changes nothing.
constexpr std::string_view mark_ready_sql =
    "UPDATE ledgers SET setup_status = 'ready' WHERE id = ?1 AND "
    "setup_status = 'ynab_import_pending'";

// The rows a ledger holds besides its system group and categories.
constexpr std::string_view content_counts_sql =
    "SELECT (SELECT COUNT(*) FROM accounts WHERE ledger_id = ?1), "
    "(SELECT COUNT(*) FROM category_groups WHERE ledger_id = ?1 AND is_system_category_group = 0), "
    "(SELECT COUNT(*) FROM categories WHERE ledger_id = ?1 AND is_system_category = 0), "
    "(SELECT COUNT(*) FROM budgets WHERE ledger_id = ?1)";

// setup_status and created_at are left out on purpose of the statement's shape: changes to them in
// the record passed to update are not stored.
constexpr std::string_view update_sql =
    "UPDATE ledgers SET name = ?2, description = ?3, currency = ?4, demo = ?5, "
    "date_format = ?6, number_format = ?7, updated_at = ?8 WHERE id = ?1";

// The currency placeholders never leave the module: both read paths hydrate the record.
[[nodiscard]] Result<LedgerDto> map_row(const Statement& stmt) {
    RowReader row(stmt);
    // Each call takes the next column, and a braced list is evaluated from left to right, so the
    // fields must stay in the column order of get_sql and list_sql. The three currency fields
    // between currency and demo read no column; a record that is not hydrated keeps an empty name,
    // an empty symbol and a minor unit of 2.
    LedgerDto ledger{.id = row.text(),
                     .name = row.text(),
                     .description = row.opt_text(),
                     .currency = row.text(),
                     .currency_name = {},
                     .currency_symbol = {},
                     .currency_minor_unit = 2,
                     .demo = row.boolean(),
                     .date_format = row.text(),
                     .number_format = row.text(),
                     .setup_status = row.text(),
                     .created_at = row.text(),
                     .updated_at = row.text()};
    // The reads above return plain values, so a column that could not be read shows up only here.
    // Without this call a bad row would pass as a good one.
    QM_TRY(row.finish());
    return ledger;
}

[[nodiscard]] Result<LedgerStatsDto> map_stats_row(const Statement& stmt) {
    RowReader row(stmt);
    LedgerStatsDto stats{.ledger_id = row.text(),
                         .account_count = row.i64(),
                         .transaction_count = row.i64(),
                         .category_count = row.i64(),
                         .last_transaction_date = row.opt_text()};
    QM_TRY(row.finish());
    return stats;
}

}  // namespace

Result<std::vector<LedgerStatsDto>> stats_list(Connection& db) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(stats_list_sql));
    std::vector<LedgerStatsDto> out;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) break;
        // One unreadable row fails the whole call, and the rows gathered so far are dropped.
        QM_TRY_ASSIGN(LedgerStatsDto stats, map_stats_row(stmt));
        out.push_back(std::move(stats));
    }
    return out;
}

Result<LedgerDto> get_stored(Connection& db, std::string_view id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(get_sql));
    stmt.bind(1, id);
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return fail(ErrorKind::NotFound, fmt::format("Ledger not found: {}", id));
    return map_row(stmt);
}

Result<LedgerDto> get(Connection& db, std::string_view id) {
    QM_TRY_ASSIGN(LedgerDto ledger, get_stored(db, id));
    return usable(std::move(ledger));
}

Result<LedgerDto> usable(LedgerDto ledger) {
    // Builds the error from the ledger by reference, so the ledger must not be moved from before
    // the last check is done.
    auto unknown = [&](std::string_view what, std::string_view value) {
        return fail(ErrorKind::Validation,
                    fmt::format("The ledger \"{}\" has a {} that Quillmarsh does not know "
                                "(\"{}\"); choose another in its settings, or delete the ledger",
                                ledger.name, what, value));
    };
    // The checks run in a fixed order and stop at the first failure. A ledger with both an unknown
    // date format and an unknown currency is reported for its date format only.
    if (!types::enums::check_date_format(ledger.date_format)) {
        return unknown("date format", ledger.date_format);
    }
    if (!types::enums::check_number_format(ledger.number_format)) {
        return unknown("number format", ledger.number_format);
    }
    // Passes a copy, because the message below still needs the name and the currency when the
    // lookup fails. The catalog's own error is replaced by that message.
    auto hydrated = hydrate_currency_metadata(ledger);
    if (!hydrated) return unknown("currency", ledger.currency);
    return std::move(*hydrated);
}

Result<void> require(Connection& db, std::string_view id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(exists_sql));
    stmt.bind(1, id);
    QM_TRY_ASSIGN(bool row, stmt.step());
    // SELECT EXISTS gives one row holding 0 or 1 whether or not the ledger exists. No row at all
    // is therefore a storage error, and a missing ledger is recognised by the 0.
    if (!row) return fail(ErrorKind::StorageError, "Query returned no rows");
    QM_TRY_ASSIGN(int64_t exists, stmt.i64(0));
    if (exists == 0) return fail(ErrorKind::NotFound, fmt::format("Ledger not found: {}", id));
    return {};
}

Result<std::vector<LedgerDto>> list(Connection& db) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(list_sql));
    std::vector<LedgerDto> rows;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) break;
        QM_TRY_ASSIGN(LedgerDto ledger, map_row(stmt));
        rows.push_back(std::move(ledger));
    }
    // A ledger that cannot be opened is listed as stored all the same: the list is how a person
    // reaches another ledger, or this one to delete it.
    for (LedgerDto& ledger : rows) {
        // The function works on its own copy, so a failed lookup leaves this entry as it was read.
        // Date and number formats are not checked here, unlike in get.
        if (auto hydrated = hydrate_currency_metadata(ledger)) ledger = std::move(*hydrated);
    }
    return rows;
}

Result<LedgerDto> hydrate_currency_metadata(LedgerDto ledger) {
    QM_TRY_ASSIGN(types::money::CurrencyCatalogEntry entry,
                  types::money::currency_catalog_entry(ledger.currency));
    // The code is replaced by the catalog's own spelling, so the returned currency can differ from
    // the text that was looked up.
    ledger.currency = std::move(entry.code);
    ledger.currency_name = std::move(entry.name);
    ledger.currency_symbol = std::move(entry.symbol);
    ledger.currency_minor_unit = entry.minor_unit;
    return ledger;
}

Result<void> insert(Connection& db, const LedgerDto& ledger) {
    QM_TRY(db.execute(insert_sql, ledger.id, ledger.name, ledger.description, ledger.currency,
                      ledger.demo, ledger.date_format, ledger.number_format, ledger.setup_status,
                      ledger.created_at, ledger.updated_at));
    return {};
}

Result<void> update(Connection& db, const LedgerDto& ledger) {
    QM_TRY_ASSIGN(
        int64_t changed,
        db.execute(update_sql, ledger.id, ledger.name, ledger.description, ledger.currency,
                   ledger.demo, ledger.date_format, ledger.number_format, ledger.updated_at));
    // SQLite counts the rows an update matches, even when the new values equal the old ones. Zero
    // therefore means that no row has the id, not that nothing was different.
    if (changed == 0) {
        return fail(ErrorKind::NotFound, fmt::format("Ledger not found: {}", ledger.id));
    }
    return {};
}

Result<void> remove(Connection& db, std::string_view id) {
    QM_TRY_ASSIGN(int64_t deleted, db.execute(delete_sql, id));
    if (deleted == 0) return fail(ErrorKind::NotFound, fmt::format("Ledger not found: {}", id));
    return {};
}

namespace {

Result<std::string> text_column(Connection& db, std::string_view sql, std::string_view id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(sql));
    stmt.bind(1, id);
    QM_TRY_ASSIGN(bool found, stmt.step());
    if (!found) return fail(ErrorKind::NotFound, fmt::format("Ledger not found: {}", id));
    // The text is copied into a string before the reset, because SQLite's own column text does not
    // outlive it.
    QM_TRY_ASSIGN(std::string text, stmt.text(0));
    stmt.reset();
    return text;
}

}  // namespace

Result<std::string> name(Connection& db, std::string_view id) {
    return text_column(db, name_sql, id);
}

Result<std::string> setup_status(Connection& db, std::string_view id) {
    return text_column(db, setup_status_sql, id);
}

Result<std::string> currency(Connection& db, std::string_view id) {
    return text_column(db, currency_sql, id);
}

Result<ContentCounts> content_counts(Connection& db, std::string_view id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(content_counts_sql));
    stmt.bind(1, id);
    // The query has no FROM clause of its own and so gives exactly one row, which is why the
    // result is checked only for an error. An unknown ledger gives four zeros, not NotFound.
    QM_TRY(stmt.step());
    RowReader row(stmt);
    ContentCounts counts{.accounts = row.i64(),
                         .user_groups = row.i64(),
                         .user_categories = row.i64(),
                         .budget_rows = row.i64()};
    QM_TRY(row.finish());
    stmt.reset();
    return counts;
}

Result<int64_t> mark_ready(Connection& db, std::string_view id) {
    // Returns the number of rows changed: 1 when the ledger was pending and is now ready, 0 when
    // it was in another status or does not exist.
    return db.execute(mark_ready_sql, id);
}

}  // namespace qm::db::repositories::ledgers
