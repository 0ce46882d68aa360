#pragma once

#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "domain/ledgers/sample_data.h"
#include "errors.h"
#include "types/dto.h"
#include "types/inputs.h"

// Ledgers: creation with the system categories and the optional starter template, the sample
// ledger, preference changes and deletion. Nothing here emits events or touches running
// balances or budget rows.
namespace qm::domain::ledgers {

inline constexpr std::string_view setup_ready = "ready";
inline constexpr std::string_view setup_ynab_import_pending = "ynab_import_pending";

// Validates (in this order, before writing) name, currency, date format and number format, then
// writes the ledger, its system group with the four system categories and, when asked, the
// starter template in one transaction. Returns the record as built. Validation "Ledger name is
// required and must be 255 characters or fewer", "Invalid currency: {}", "Invalid date format:
// {}", "Invalid number format: {}".
[[nodiscard]] Result<types::dto::LedgerDto> create_ledger_with_options(
    db::Connection& db, const types::dto::CreateLedgerInput& input, bool with_starter_template,
    std::string_view setup_status);

// "Account Activity" with "Available to Budget", "Transfer", "Asset Adjustment" and
// "Loan Interest & Fees"; inside the creation transaction.
[[nodiscard]] Result<void> create_system_categories(db::Connection& db, std::string_view ledger_id);

// The five starter groups and their ten categories; inside the creation transaction.
[[nodiscard]] Result<void> create_starter_budget_template(db::Connection& db,
                                                          std::string_view ledger_id);

// Creates a ready ledger without the template, fills it through `seed` and marks it as a demo;
// returns it read back. When seeding fails the ledger is deleted again (cascading to what the
// seeder wrote) and the seeding error is returned.
[[nodiscard]] Result<types::dto::LedgerDto> create_sample_ledger(
    db::Connection& db, const types::dto::CreateLedgerInput& input,
    const domain::ledgers::sample_data::Seeder& seed);

// Applies the given fields (validated as at creation, in the same order, before the write) and
// stamps updated_at even when none is given; stored amounts are not rescaled for a new
// currency. NotFound "Ledger not found: {}".
[[nodiscard]] Result<types::dto::LedgerDto> update_preferences(
    db::Connection& db, std::string_view ledger_id,
    const types::dto::UpdateLedgerPreferencesInput& input);

// Deletes the ledger with every row that references it. NotFound "Ledger not found: {}".
[[nodiscard]] Result<void> delete_ledger(db::Connection& db, std::string_view ledger_id);

// Every currency of the catalogue, by name and then code (byte order).
std::vector<types::dto::CurrencyDto> currency_list();

}  // namespace qm::domain::ledgers
