#include "domain/reports/spending.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <tuple>
#include <utility>

#include "db/sql_text.h"
#include "types/money.h"

namespace qm::domain::reports::spending {
namespace {

constexpr int64_t max_months = 36;

constexpr char grouped_from_sql[] =
    ", substr(t.date, 1, 7) AS month_key, SUM(t.amount_minor)"
    " FROM transactions t"
    " JOIN categories c ON c.id = t.category_id"
    " JOIN category_groups cg ON cg.id = c.group_id"
    " WHERE t.ledger_id = ?1 AND t.budget_impact = 1 AND t.date >= ?2 AND t.date < ?3"
    " AND c.is_system_category = 0 AND cg.is_system_category_group = 0"
    // The id list travels as one JSON array text; "[]" means every category.
    " AND (?4 = '[]' OR c.id IN (SELECT value FROM json_each(?4)))"
    " GROUP BY ";

constexpr auto by_category_sql =
    db::join_sql("SELECT c.id, c.name, cg.id, cg.name, NULL", grouped_from_sql, "c.id, month_key");
constexpr auto by_group_sql =
    db::join_sql("SELECT NULL, NULL, cg.id, cg.name, NULL", grouped_from_sql, "cg.id, month_key");
constexpr auto by_payee_sql =
    db::join_sql("SELECT NULL, NULL, NULL, NULL, t.payee", grouped_from_sql, "t.payee, month_key");

constexpr std::string_view income_sql =
    "SELECT substr(t.date, 1, 7) AS month_key, SUM(t.amount_minor)"
    " FROM transactions t JOIN categories c ON c.id = t.category_id"
    " WHERE t.ledger_id = ?1 AND t.budget_impact = 1 AND t.date >= ?2 AND t.date < ?3"
    " AND c.system_key = ?4"
    " GROUP BY month_key";

constexpr std::string_view uncategorized_sql =
    "SELECT substr(t.date, 1, 7) AS month_key, SUM(t.amount_minor)"
    " FROM transactions t"
    " WHERE t.ledger_id = ?1 AND t.category_id IS NULL AND t.budget_impact = 1"
    " AND t.date >= ?2 AND t.date < ?3"
    " GROUP BY month_key";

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
    if (remainder < 0) {
        remainder += 12;
        year -= 1;
    }
    return fmt::format("{:04}-{:02}", year, remainder + 1);
}

Result<std::string> id_list_text(const std::vector<std::string>& category_ids) {
    try {
        return nlohmann::json(category_ids).dump();
    } catch (const std::exception& error) {
        return fail(ErrorKind::Internal, error.what());
    }
}

Result<MonthAmounts> month_sums(db::Connection& db, std::string_view sql,
                                std::string_view ledger_id, const std::string& start,
                                const std::string& end, std::optional<std::string_view> key) {
    QM_TRY_ASSIGN(db::Statement stmt, db.prepare_cached(sql));
    stmt.bind_all(ledger_id, start, end);
    if (key) stmt.bind(4, *key);
    MonthAmounts sums;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return sums;
        db::RowReader row(stmt);
        std::string label = row.text();
        const int64_t sum = row.i64();
        QM_TRY(row.finish());
        sums[std::move(label)] = sum;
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
    const std::string end = month_label(last + 1) + "-01";
    QM_TRY_ASSIGN(std::string ids, id_list_text(category_ids));

    std::string_view sql = db::sql_text(by_category_sql);
    if (group_by == SpendingGroupBy::Group) sql = db::sql_text(by_group_sql);
    if (group_by == SpendingGroupBy::Payee) sql = db::sql_text(by_payee_sql);
    QM_TRY_ASSIGN(db::Statement stmt, db.prepare_cached(sql));
    stmt.bind_all(ledger_id, start, end, ids);
    std::map<RowKey, SpendingRow> folded;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) break;
        db::RowReader reader(stmt);
        SpendingRow keys{.category_id = reader.opt_text(),
                         .category_name = reader.opt_text(),
                         .group_id = reader.opt_text(),
                         .group_name = reader.opt_text(),
                         .payee = reader.opt_text()};
        std::string label = reader.text();
        const int64_t sum = reader.i64();
        QM_TRY(reader.finish());

        RowKey key{keys.group_id, keys.category_id, keys.payee};
        auto [it, created] = folded.try_emplace(std::move(key), std::move(keys));
        SpendingRow& row = it->second;
        row.by_month[label] = sum;
        row.total_minor = saturating_add(row.total_minor, sum);
        int64_t& month_total = summary.activity_by_month[label];
        month_total = saturating_add(month_total, sum);
    }
    for (auto& [key, row] : folded) summary.rows.push_back(std::move(row));
    std::stable_sort(
        summary.rows.begin(), summary.rows.end(),
        [](const SpendingRow& a, const SpendingRow& b) { return a.total_minor < b.total_minor; });

    QM_TRY_ASSIGN(summary.income_by_month,
                  month_sums(db, income_sql, ledger_id, start, end, "inflow"));
    QM_TRY_ASSIGN(summary.uncategorized_by_month,
                  month_sums(db, uncategorized_sql, ledger_id, start, end, std::nullopt));
    return summary;
}

nlohmann::json to_generic(const SpendingSummary& summary) {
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
