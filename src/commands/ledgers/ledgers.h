#pragma once

#include <string>
#include <vector>

#include "commands/context.h"
#include "errors.h"
#include "types/dto.h"
#include "types/inputs.h"

// The page commands of the ledger list and ledger settings. Each locks the application state
// (Internal "poisoned lock: another task failed inside" when poisoned) and emits nothing.
namespace qm::commands::ledgers {

[[nodiscard]] Result<std::vector<types::dto::LedgerDto>> ledger_list(Context& context);

[[nodiscard]] Result<std::vector<types::dto::LedgerStatsDto>> ledger_stats_list(Context& context);

// "template" gives the starter template and status "ready"; "ynab" neither template nor
// readiness ("ynab_import_pending").
[[nodiscard]] Result<types::dto::LedgerDto> ledger_create(Context& context,
                                                          types::dto::CreateLedgerInput input,
                                                          types::dto::LedgerSetupMethod method);

// A new ledger marked demo and filled with the sample household year; on a seeding failure the
// ledger is deleted again and the seeding error returned.
[[nodiscard]] Result<types::dto::LedgerDto> ledger_create_sample(
    Context& context, types::dto::CreateLedgerInput input);

[[nodiscard]] Result<types::dto::LedgerDto> ledger_get(Context& context, std::string id);

[[nodiscard]] Result<types::dto::LedgerDto> ledger_update_preferences(
    Context& context, std::string id, types::dto::UpdateLedgerPreferencesInput input);

// Deletes the ledger and, by cascade, everything in it, without asking.
[[nodiscard]] Result<void> ledger_delete(Context& context, std::string id);

// The currency catalogue; takes no lock and never fails.
[[nodiscard]] Result<std::vector<types::dto::CurrencyDto>> currency_list(Context& context);

}  // namespace qm::commands::ledgers
