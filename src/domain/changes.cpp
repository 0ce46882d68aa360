#include "domain/changes.h"

#include "domain/transactions/transactions.h"

namespace qm::domain {

void ChangeRecord::budget_month_of(std::string_view ledger_id,
                                   const types::dto::TransactionDto& row) {
    if (!row.budget_impact) return;
    const auto [year, month] = transactions::parse_year_month(row.date);
    budget_month(ledger_id, year, month);
}

}  // namespace qm::domain
