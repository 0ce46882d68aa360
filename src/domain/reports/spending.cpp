/*
 * Sums a ledger's activity over a span of whole months, grouped by category, group or payee.
 * Months become plain integers, so span checks and stepping need no calendar, and turn back into
 * labels for the queries and the result. The query's cells, one sum per grouping and month, are
 * folded into one row per grouping with month amounts and a total, while overall month totals
 * build up beside them. Income and uncategorized sums come from separate queries over the same
 * dates.
 */
#include "domain/reports/spending.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <tuple>
#include <utility>

#include "db/repositories/reports.h"
#include "types/money.h"

namespace qm::domain::reports::spending {
namespace {

namespace repo = db::repositories::reports;

constexpr int64_t max_months = 36;

// A sum out of range sticks at the nearest limit instead of failing. Overflow needs two operands
// of the same sign, so the sign of `b` alone tells which limit applies.
int64_t saturating_add(int64_t a, int64_t b) {
    if (auto sum = types::money::checked_add(a, b)) return *sum;
    return b < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

// Index = year × 12 + month − 1; the label of an index divides rounding down.
int64_t month_index(int32_t year, int32_t month) {
    return int64_t{year} * 12 + int64_t{month} - 1;
}

std::string month_label(int64_t index) {
    int64_t year = index / 12;
    int64_t remainder = index % 12;
    // Division truncates toward zero, so a negative index needs a correction: -1 gives year 0 and
    // remainder -1, which becomes remainder 11 in year -1, its December. Index 24290 needs none
    // and gives 2024-03.
    if (remainder < 0) {
        remainder += 12;
        year -= 1;
    }
    return fmt::format("{:04}-{:02}", year, remainder + 1);
}

Result<std::string> id_list_text(const std::vector<std::string>& category_ids) {
    // Serializing throws on text that is not valid UTF-8, so the exception is turned into an error
    // result here.
    try {
        return nlohmann::json(category_ids).dump();
    } catch (const std::exception& error) {
        return fail(ErrorKind::Internal, error.what());
    }
}

// Optional parts order an absent part before a present one, texts by byte order.
using RowKey =
    std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>;

}  // namespace

Result<SpendingSummary> spending_summary(db::Connection& db, std::string_view ledger_id,
                                         int32_t from_year, int32_t from_month, int32_t to_year,
                                         int32_t to_month, SpendingGroupBy group_by,
                                         const std::vector<std::string>& category_ids) {
    const int64_t first = month_index(from_year, from_month);
    const int64_t last = month_index(to_year, to_month);
    if (last < first) {
        return fail(ErrorKind::Validation, "to must be the same month as from or later");
    }
    // Both end months count: 2024-01 to 2026-12 is 36 months and passes, one more is refused. This
    // runs before the labels are built, which bounds that loop.
    if (last - first + 1 > max_months) {
        return fail(ErrorKind::Validation,
                    fmt::format("at most {} months per request", max_months));
    }

    SpendingSummary summary;
    summary.from = month_label(first);
    summary.to = month_label(last);
    for (int64_t index = first; index <= last; ++index)
        summary.months.push_back(month_label(index));
    const std::string start = summary.from + "-01";
    // The end date is the first day after the span, so no month length is needed: a last month of
    // 2024-12 gives 2025-01-01.
    const std::string end = month_label(last + 1) + "-01";
    QM_TRY_ASSIGN(std::string ids, id_list_text(category_ids));

    repo::SpendingGrouping grouping = repo::SpendingGrouping::Category;
    if (group_by == SpendingGroupBy::Group) grouping = repo::SpendingGrouping::Group;
    if (group_by == SpendingGroupBy::Payee) grouping = repo::SpendingGrouping::Payee;
    QM_TRY_ASSIGN(std::vector<repo::SpendingCell> cells,
                  repo::spending_cells(db, ledger_id, grouping, start, end, ids));
    // The ordered map fixes the order of rows by group, category and payee, which later decides
    // between rows with equal totals.
    std::map<RowKey, SpendingRow> folded;
    for (repo::SpendingCell& cell : cells) {
        SpendingRow keys{.category_id = std::move(cell.category_id),
                         .category_name = std::move(cell.category_name),
                         .group_id = std::move(cell.group_id),
                         .group_name = std::move(cell.group_name),
                         .payee = std::move(cell.payee)};
        std::string label = std::move(cell.month);
        const int64_t sum = cell.sum;

        // The key copies its parts before `keys` is moved from. If the key already exists, the
        // insertion leaves the stored row alone, so the names come from the first cell seen.
        RowKey key{keys.group_id, keys.category_id, keys.payee};
        auto [it, created] = folded.try_emplace(std::move(key), std::move(keys));
        SpendingRow& row = it->second;
        // The month amount is set while the total is added to, so this relies on the query giving
        // one cell per key and month.
        row.by_month[label] = sum;
        row.total_minor = saturating_add(row.total_minor, sum);
        // A month is created at zero on first use. Months without cells get no entry here, while
        // the months list still names them.
        int64_t& month_total = summary.activity_by_month[label];
        month_total = saturating_add(month_total, sum);
    }
    for (auto& [key, row] : folded) summary.rows.push_back(std::move(row));
    // Ascending order puts the most negative total first: -9000, then -200, then 500. Stability
    // keeps the map's order for ties.
    std::stable_sort(
        summary.rows.begin(), summary.rows.end(),
        [](const SpendingRow& a, const SpendingRow& b) { return a.total_minor < b.total_minor; });

    // These sums are stored beside the rows and are not added to the activity totals above.
    QM_TRY_ASSIGN(summary.income_by_month,
                  repo::system_category_month_sums(db, ledger_id, "inflow", start, end));
    QM_TRY_ASSIGN(summary.uncategorized_by_month,
                  repo::uncategorized_month_sums(db, ledger_id, start, end));
    return summary;
}

nlohmann::json to_generic(const SpendingSummary& summary) {
    // Only months with an entry are written, so a reader should take the full span from the months
    // array and treat a missing label as no amount.
    const auto amounts = [](const MonthAmounts& values) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [label, amount] : values) object[label] = amount;
        return object;
    };
    const auto text_or_null = [](const std::optional<std::string>& value) {
        return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
    };
    nlohmann::json rows = nlohmann::json::array();
    for (const SpendingRow& row : summary.rows) {
        nlohmann::json object = nlohmann::json::object();
        if (row.category_id) object["category_id"] = *row.category_id;
        if (row.category_name) object["category_name"] = *row.category_name;
        // Group fields are written in every row, as null when absent, whereas category and payee
        // keys are left out when they have no value.
        object["group_id"] = text_or_null(row.group_id);
        object["group_name"] = text_or_null(row.group_name);
        if (row.payee) object["payee"] = *row.payee;
        object["by_month"] = amounts(row.by_month);
        object["total_minor"] = row.total_minor;
        rows.push_back(std::move(object));
    }
    nlohmann::json out = nlohmann::json::object();
    out["from"] = summary.from;
    out["to"] = summary.to;
    out["months"] = summary.months;
    out["rows"] = std::move(rows);
    out["activity_by_month"] = amounts(summary.activity_by_month);
    out["income_by_month"] = amounts(summary.income_by_month);
    out["uncategorized_by_month"] = amounts(summary.uncategorized_by_month);
    return out;
}

}  // namespace qm::domain::reports::spending
