#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/context.h"
#include "db/sqlite.h"

namespace qm::commands {

// The change announcements that the money commands send while they still hold the lock.

// One "running_balances_updated" per distinct account, in first-seen order, each with the
// account's whole running-balance payload; an account whose payload cannot be built is left
// out silently (the command still succeeds).
void announce_running_balances(Context& context, db::Connection& db,
                               const std::vector<std::string>& account_ids);

// One "budgets_updated" per distinct (year, month), in first-seen order.
void announce_budget_months(Context& context, std::string_view ledger_id,
                            const std::vector<std::pair<int32_t, int32_t>>& months);

}  // namespace qm::commands
