#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "errors.h"
#include "types/dto.h"

namespace qm::db::repositories::ledgers {

// One entry per ledger, oldest ledger first; counts are 0 and the last date is none when the
// ledger has nothing to count. Only user categories (not system ones) are counted.
[[nodiscard]] Result<std::vector<types::dto::LedgerStatsDto>> stats_list(Connection& db);

// The ledger with its currency details filled from the ISO 4217 table, by usable. NotFound
// "Ledger not found: {}".
[[nodiscard]] Result<types::dto::LedgerDto> get(Connection& db, std::string_view id);

// The ledger as stored, its currency details not filled; NotFound as above. For writes that
// replace what is stored (a ledger whose currency is unknown gets a known one so).
[[nodiscard]] Result<types::dto::LedgerDto> get_stored(Connection& db, std::string_view id);

// The ledger completed with its currency details when its currency and formats are ones the
// program knows; otherwise Validation "The ledger \"{name}\" has a {currency|date format|number
// format} that Quillmarsh does not know (\"{value}\"); choose another in its settings, or delete
// the ledger".
[[nodiscard]] Result<types::dto::LedgerDto> usable(types::dto::LedgerDto ledger);

// Nothing when a ledger has the id; NotFound "Ledger not found: {}" otherwise. For writes of
// rows that belong to a ledger, which would otherwise fail on the foreign key.
[[nodiscard]] Result<void> require(Connection& db, std::string_view id);

// Every ledger, oldest first, each completed with its currency details; one whose stored
// currency is unknown is listed as stored (its currency name and symbol empty), so that one row
// never hides all the others.
[[nodiscard]] Result<std::vector<types::dto::LedgerDto>> list(Connection& db);

// Replaces `currency` by the catalogue's code and fills its name, symbol and minor-unit digits;
// Validation "Invalid currency: {}" when the table does not hold the code.
[[nodiscard]] Result<types::dto::LedgerDto> hydrate_currency_metadata(types::dto::LedgerDto ledger);

// Stores the record; the currency details are not stored. A duplicate id is a StorageError.
[[nodiscard]] Result<void> insert(Connection& db, const types::dto::LedgerDto& ledger);

// Rewrites name, description, currency, demo, the formats and updated_at of the record's row;
// setup_status and created_at stay. NotFound "Ledger not found: {}" when no row has the id.
[[nodiscard]] Result<void> update(Connection& db, const types::dto::LedgerDto& ledger);

// Deletes the ledger's row (the schema's cascades take everything that belongs to it).
// NotFound "Ledger not found: {}" when no row has the id.
[[nodiscard]] Result<void> remove(Connection& db, std::string_view id);

// The stored name, or the stored setup status, without the currency details; NotFound
// "Ledger not found: {}".
[[nodiscard]] Result<std::string> name(Connection& db, std::string_view id);
[[nodiscard]] Result<std::string> setup_status(Connection& db, std::string_view id);

// The stored currency code as it is, not looked up in the catalogue; NotFound as above.
[[nodiscard]] Result<std::string> currency(Connection& db, std::string_view id);

// What a ledger holds besides its system group and system categories.
struct ContentCounts {
    int64_t accounts = 0;
    int64_t user_groups = 0;
    int64_t user_categories = 0;
    int64_t budget_rows = 0;
};
[[nodiscard]] Result<ContentCounts> content_counts(Connection& db, std::string_view id);

// Ends a pending YNAB import's setup: "ynab_import_pending" becomes "ready". Returns the rows
// changed, 0 when the ledger is gone or no longer pending.
[[nodiscard]] Result<int64_t> mark_ready(Connection& db, std::string_view id);

}  // namespace qm::db::repositories::ledgers
