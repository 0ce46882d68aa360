#pragma once

// What one write changed, as the window must hear of it: the rows created, updated and deleted
// in the order they happened, the accounts whose running balances moved, the budget months
// whose figures moved, and the ledger-wide notices (an import, the category list, a deleted
// category or group, the recurring rules). The domain's writes fill it; the announcer above the
// domain turns it into events, for the page commands and the assistant's tools alike.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "types/dto.h"

namespace qm::domain {

struct BudgetMonth {
    std::string ledger_id;
    int32_t year = 0;
    int32_t month = 0;

    // The month first: every month of one write is of one ledger.
    friend bool operator==(const BudgetMonth& a, const BudgetMonth& b) {
        return a.year == b.year && a.month == b.month && a.ledger_id == b.ledger_id;
    }
};

struct RowChange {
    enum class Kind { created, updated, deleted };
    Kind kind = Kind::updated;
    // A deleted row carries its id only.
    types::dto::TransactionDto row;
};

struct ImportChange {
    std::string ledger_id;
    std::vector<std::pair<int32_t, int32_t>> months;
};

struct DeletionChange {
    std::string id;
    std::optional<std::string> reassigned_to;
};

struct RecurringChange {
    std::string ledger_id;
    std::optional<types::dto::RecurringMaterializationResultDto> materialization;
};

struct ChangeRecord {
    // Whether the accounts' balances are told before the rows or after them. A write that
    // removes rows tells the removals first, so the window never shows a balance that still
    // counts a row it has lost.
    enum class Order { balances_first, rows_first };
    Order order = Order::balances_first;

    std::vector<RowChange> rows;
    // Each once, in the order first seen.
    std::vector<std::string> accounts;
    std::vector<BudgetMonth> budget_months;
    std::optional<ImportChange> import;
    std::optional<std::string> categories_ledger_id;
    std::optional<DeletionChange> category_deleted;
    std::optional<DeletionChange> category_group_deleted;
    std::optional<RecurringChange> recurring;

    void created(types::dto::TransactionDto row) {
        rows.push_back({RowChange::Kind::created, std::move(row)});
    }
    void updated(types::dto::TransactionDto row) {
        rows.push_back({RowChange::Kind::updated, std::move(row)});
    }
    void deleted(std::string id) {
        types::dto::TransactionDto gone;
        gone.id = std::move(id);
        rows.push_back({RowChange::Kind::deleted, std::move(gone)});
    }

    void account(std::string_view account_id) {
        if (std::find(accounts.begin(), accounts.end(), account_id) != accounts.end()) return;
        accounts.emplace_back(account_id);
    }
    void budget_month(std::string_view ledger_id, int32_t year, int32_t month) {
        BudgetMonth entry{std::string(ledger_id), year, month};
        if (std::find(budget_months.begin(), budget_months.end(), entry) != budget_months.end())
            return;
        budget_months.push_back(std::move(entry));
    }
    // The month of a row's date, when the row counts in the budget.
    void budget_month_of(std::string_view ledger_id, const types::dto::TransactionDto& row);
    // The row's account, and its month when it counts in the budget.
    void touched(std::string_view ledger_id, const types::dto::TransactionDto& row) {
        account(row.account_id);
        budget_month_of(ledger_id, row);
    }

    [[nodiscard]] bool empty() const {
        return rows.empty() && accounts.empty() && budget_months.empty() && !import &&
               !categories_ledger_id && !category_deleted && !category_group_deleted && !recurring;
    }
};

// Rows an import wrote or took back: their accounts' balances and the import's months.
[[nodiscard]] ChangeRecord imported(std::string_view ledger_id, std::vector<std::string> accounts,
                                    std::vector<std::pair<int32_t, int32_t>> months);

// A write's own result with what it changed.
template <class T>
struct Changed {
    T value;
    ChangeRecord changes;
};

}  // namespace qm::domain
