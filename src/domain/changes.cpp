/*
 * Fills in the parts of a change record that need a row's budget flag and date, and builds the
 * record of an import.
 */
#include "domain/changes.h"

#include "domain/transactions/transactions.h"

namespace qm::domain {

void ChangeRecord::budget_month_of(std::string_view ledger_id,
                                   const types::dto::TransactionDto& row) {
    if (!row.budget_impact) return;
    const auto [year, month] = transactions::parse_year_month(row.date);
    budget_month(ledger_id, year, month);
}

ChangeRecord imported(std::string_view ledger_id, std::vector<std::string> accounts,
                      std::vector<std::pair<int32_t, int32_t>> months) {
    ChangeRecord changes;
    changes.accounts = std::move(accounts);
    // The months travel inside the import notice, so budget_months stays empty.
    changes.import = ImportChange{std::string(ledger_id), std::move(months)};
    return changes;
}

}  // namespace qm::domain
