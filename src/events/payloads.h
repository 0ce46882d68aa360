/*
 * Holds the event bodies as plain structs, each followed by a QM_RECORD line that lists its fields
 * for the JSON output. announce.cpp fills them by position, so a reordered member can take the
 * wrong value without a compile error where two neighbours share a type, as year and month do.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "types/dto.h"

namespace qm::events {

// Names one month; a change to three months goes out as three events, unlike an import, which
// lists its months in one.
struct BudgetsInvalidatedPayload {
    std::string ledger_id;
    int32_t year = 0;
    int32_t month = 0;

    friend bool operator==(const BudgetsInvalidatedPayload&,
                           const BudgetsInvalidatedPayload&) = default;
};
QM_RECORD(BudgetsInvalidatedPayload, ledger_id, year, month)

}  // namespace qm::events

namespace qm::events::payloads {

struct TransactionCreatedPayload {
    types::dto::TransactionDto transaction;
};
QM_RECORD(TransactionCreatedPayload, transaction)

struct TransactionUpdatedPayload {
    types::dto::TransactionDto transaction;
};
QM_RECORD(TransactionUpdatedPayload, transaction)

struct TransactionDeletedPayload {
    std::string transaction_id;
};
QM_RECORD(TransactionDeletedPayload, transaction_id)

struct RunningBalanceEntry {
    std::string id;
    // The sum of the account's amounts up to and including this row: 500, -200 and 50 give 500,
    // 300 and 350.
    int64_t running_balance_minor = 0;

    friend bool operator==(const RunningBalanceEntry&, const RunningBalanceEntry&) = default;
};
QM_RECORD(RunningBalanceEntry, id, running_balance_minor)

struct RunningBalancesUpdatedPayload {
    std::string account_id;
    std::vector<RunningBalanceEntry> transactions;
};
// running_balances.cpp writes this shape by hand, keys included, so a field changed here or in
// RunningBalanceEntry must be changed there too.
QM_RECORD(RunningBalancesUpdatedPayload, account_id, transactions)

struct CategoryDeletedPayload {
    std::string category_id;
    std::optional<std::string> reassigned_to_category_id;
};
QM_RECORD(CategoryDeletedPayload, category_id, reassigned_to_category_id)

struct CategoryGroupDeletedPayload {
    std::string category_group_id;
    std::optional<std::string> reassigned_to_group_id;
};
QM_RECORD(CategoryGroupDeletedPayload, category_group_id, reassigned_to_group_id)

struct RecurringTransactionsChangedPayload {
    std::string ledger_id;
    std::optional<types::dto::RecurringMaterializationResultDto> materialization;
};
QM_RECORD(RecurringTransactionsChangedPayload, ledger_id, materialization)

struct AffectedMonthPayload {
    int32_t year = 0;
    int32_t month = 0;

    friend bool operator==(const AffectedMonthPayload&, const AffectedMonthPayload&) = default;
};
QM_RECORD(AffectedMonthPayload, year, month)

struct ImportCompletePayload {
    std::string ledger_id;
    std::vector<AffectedMonthPayload> affected_months;
};
QM_RECORD(ImportCompletePayload, ledger_id, affected_months)

struct CategoriesChangedPayload {
    std::string ledger_id;
};
QM_RECORD(CategoriesChangedPayload, ledger_id)

}  // namespace qm::events::payloads
