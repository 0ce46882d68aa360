/*
 * Tells the page which running balances and budget months changed, sending one event for each
 * distinct item. Both functions remember what they have handled in a local list, so duplicates are
 * dropped within one call but not between calls.
 */
#include "commands/announce.h"

#include <algorithm>
#include <utility>

#include "events/events.h"

namespace qm::commands {

void announce_running_balances(Context& context, db::Connection& db,
                               const std::vector<std::string>& account_ids) {
    std::vector<std::string_view> sent;
    for (const std::string& account_id : account_ids) {
        if (std::find(sent.begin(), sent.end(), account_id) != sent.end()) continue;
        // Recorded before the payload is built, so an account whose payload fails is not tried
        // again when its id repeats.
        sent.push_back(account_id);
        auto payload = events::running_balances_payload_text(db, account_id);
        if (!payload) continue;
        events::emit_text(context.events, events::running_balances_updated, std::move(*payload));
    }
}

void announce_budget_months(Context& context, std::string_view ledger_id,
                            const std::vector<std::pair<int32_t, int32_t>>& months) {
    std::vector<std::pair<int32_t, int32_t>> sent;
    for (const auto& month : months) {
        // A linear search keeps first-seen order: (2024, 5), (2024, 6), (2024, 5) sends May and
        // then June.
        if (std::find(sent.begin(), sent.end(), month) != sent.end()) continue;
        sent.push_back(month);
        events::emit(
            context.events, events::budgets_updated,
            events::BudgetsInvalidatedPayload{std::string(ledger_id), month.first, month.second});
    }
}

}  // namespace qm::commands
