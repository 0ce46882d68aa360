/*
 * Writes budgeted amounts under the state lock and announces the changed month before that lock is
 * released. The two commands differ in what a failure does to the announcement. A failed single
 * write returns before it, while the copy announces first and hands back its error afterwards.
 */
#include "commands/budgets/budgets.h"

#include <utility>

#include "domain/budgets/budgets.h"
#include "events/announce.h"

namespace qm::commands::budgets {

Result<types::dto::BudgetDto> budget_update_amount(Context& context, std::string ledger_id,
                                                   std::string category_id, int32_t year,
                                                   int32_t month, int64_t budgeted_minor) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    QM_TRY_ASSIGN(auto budget, domain::budgets::set_budget_amount(lock.db(), ledger_id, category_id,
                                                                  year, month, budgeted_minor));
    events::announce(context.events, lock.db(),
                     domain::budgets::month_changed(ledger_id, year, month));
    return budget;
}

Result<std::vector<types::dto::BudgetDto>> budget_copy_from_previous(Context& context,
                                                                     std::string ledger_id,
                                                                     int32_t year, int32_t month) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    // Kept as a plain value, not unwrapped with QM_TRY_ASSIGN: copied rows and an error can be
    // present together, and an early return would skip the announcement.
    auto outcome =
        domain::budgets::copy_from_previous_month_partial(lock.db(), ledger_id, year, month);
    // Categories copied before a failure stay committed, so the page hears of them either way.
    events::announce(context.events, lock.db(),
                     domain::budgets::changes_of(ledger_id, year, month, outcome));
    if (outcome.error) return fail(std::move(*outcome.error));
    return std::move(outcome.copied);
}

}  // namespace qm::commands::budgets
