#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "errors.h"

namespace qm::domain::reports::spending {

enum class SpendingGroupBy { Category, Group, Payee };

// Month labels ("YYYY-MM") to amounts in minor units; only months with activity have a key.
using MonthAmounts = std::map<std::string, int64_t>;

struct SpendingRow {
    // Present only when grouping by category.
    std::optional<std::string> category_id;
    std::optional<std::string> category_name;
    // Written as null when there is no group (grouping by payee).
    std::optional<std::string> group_id;
    std::optional<std::string> group_name;
    // Present only when grouping by payee.
    std::optional<std::string> payee;
    MonthAmounts by_month;
    // Saturates at the 64-bit limits.
    int64_t total_minor = 0;

    friend bool operator==(const SpendingRow&, const SpendingRow&) = default;
};

struct SpendingSummary {
    std::string from;
    std::string to;
    std::vector<std::string> months;
    std::vector<SpendingRow> rows;
    MonthAmounts activity_by_month;
    MonthAmounts income_by_month;
    MonthAmounts uncategorized_by_month;

    friend bool operator==(const SpendingSummary&, const SpendingSummary&) = default;
};

// The ledger's budget activity from the month (from_year, from_month) through (to_year,
// to_month), one row per category, group or payee of the user categories (hidden ones
// included), largest net outflow first. Income (the inflow category) and uncategorized activity
// are reported beside the rows, unfiltered by `category_ids` (empty means every category).
// Months are taken as given (1 to 12). Validation "to must be the same month as from or later",
// then "at most 36 months per request"; Internal when the id list cannot be written as JSON
// (ill-formed UTF-8); StorageError from the queries.
[[nodiscard]] Result<SpendingSummary> spending_summary(
    db::Connection& db, std::string_view ledger_id, int32_t from_year, int32_t from_month,
    int32_t to_year, int32_t to_month, SpendingGroupBy group_by,
    const std::vector<std::string>& category_ids);

// The generic form (keys in byte order) that the assistant replies with: a row leaves out the
// fields its grouping does not fill, except group_id and group_name, which are null instead.
nlohmann::json to_generic(const SpendingSummary& summary);

}  // namespace qm::domain::reports::spending
