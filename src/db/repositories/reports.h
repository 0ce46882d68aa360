#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "errors.h"

// The reads of the assistant's reports: spending by month and what the recurring rules and the
// loan interest have entered.
namespace qm::db::repositories::reports {

enum class SpendingGrouping { Category, Group, Payee };

// One month's sum of one category, group or payee; the columns of the other groupings are none.
struct SpendingCell {
    std::optional<std::string> category_id;
    std::optional<std::string> category_name;
    std::optional<std::string> group_id;
    std::optional<std::string> group_name;
    std::optional<std::string> payee;
    std::string month;  // "YYYY-MM"
    int64_t sum = 0;
};

// The budget activity dated in [start, end) of the user categories of the ledger (of those
// listed in `category_ids_json`, a JSON array text; "[]" for all), summed per grouping key and
// month.
[[nodiscard]] Result<std::vector<SpendingCell>> spending_cells(
    Connection& db, std::string_view ledger_id, SpendingGrouping grouping, std::string_view start,
    std::string_view end, std::string_view category_ids_json);

// Month labels ("YYYY-MM") to sums; only months with activity have a key.
using MonthSums = std::map<std::string, int64_t>;

// The budget activity in [start, end) of the ledger's system category with `system_key`.
[[nodiscard]] Result<MonthSums> system_category_month_sums(Connection& db,
                                                           std::string_view ledger_id,
                                                           std::string_view system_key,
                                                           std::string_view start,
                                                           std::string_view end);

// The budget activity in [start, end) of the ledger's rows without a category.
[[nodiscard]] Result<MonthSums> uncategorized_month_sums(Connection& db, std::string_view ledger_id,
                                                         std::string_view start,
                                                         std::string_view end);

// A row a recurring rule generated, with its rule's schedule.
struct EnteredRow {
    std::string transaction_id;
    std::string date;
    std::string account_id;
    std::string payee;
    int64_t amount_minor = 0;
    std::optional<std::string> transfer_account_id;
    std::optional<std::string> category_id;
    std::string rule_id;
    int64_t interval_count = 0;
    std::string interval_unit;
    std::string start_date;
};

// The generated rows of the ledger dated in [from, to] (both included), by date and id: of the
// one account when given, otherwise each transfer once, by its outflow row.
[[nodiscard]] Result<std::vector<EnteredRow>> entered_rows(
    Connection& db, std::string_view ledger_id, std::string_view from, std::string_view to,
    const std::optional<std::string>& account_id);

// A posted interest month and its row (none of the row's columns when the row is gone).
struct PostedMonth {
    int64_t year = 0;
    int64_t month = 0;
    std::optional<std::string> transaction_id;
    std::optional<std::string> date;
    std::optional<int64_t> amount_minor;
    std::optional<std::string> payee;
    std::optional<std::string> category_id;
};

// The loan account's posted months, earliest first.
[[nodiscard]] Result<std::vector<PostedMonth>> posted_months(Connection& db,
                                                             std::string_view account_id);

}  // namespace qm::db::repositories::reports
