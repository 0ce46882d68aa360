#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/sqlite.h"
#include "errors.h"
#include "types/months.h"

// The reads of the monthly budget summary: every category with its group, and the sums the
// summary is defined by, straight from the rows.
namespace qm::db::repositories::monthly_summary {

// Sums of 64-bit amounts are kept exact; the summary decides which of them it can report.
__extension__ typedef __int128 Wide;

using types::months::Month;

// One category's exact sums: before the previous month, before the month, in the month and
// through the month.
struct CategorySums {
    Wide activity_before_previous = 0;
    Wide activity_before = 0;
    Wide activity_in_month = 0;
    Wide activity_through = 0;
    Wide budgeted_before_previous = 0;
    Wide budgeted_before = 0;
    Wide budgeted_in_month = 0;
    Wide budgeted_through = 0;
};
using SumsByCategory = std::unordered_map<std::string, CategorySums>;

struct Sums {
    SumsByCategory categories;
    // Every budget row of the ledger before the month, of any category.
    Wide budgeted_before = 0;
};

struct Period {
    Month previous;
    Month current;
    std::string previous_start;
    std::string current_start;
    std::string next_start;
};

// The month, the one before it and the first days of both and of the next month.
Period period_of(Month previous, Month current);

// The sums of every category of the ledger that has rows or budget entries, read from the rows.
// The database's SUM refuses an intermediate total beyond 64 bits, so its verdict depends on
// the order it reads rows in; a refusal sends the sums through an exact reading of the rows.
[[nodiscard]] Result<Sums> defined_sums(Connection& db, std::string_view ledger_id,
                                        const Period& p);

struct CategoryRow {
    std::string group_id;
    std::string group_name;
    bool group_is_system = false;
    bool group_is_hidden = false;
    std::string category_id;
    std::string category_name;
    bool category_is_system = false;
    bool category_is_hidden = false;
    std::optional<std::string> system_key;
};

// Every category of the ledger with its group, in display order (groups sharing a sort order
// are kept apart by name and id, so each group's rows stay together), system ones included.
[[nodiscard]] Result<std::vector<CategoryRow>> category_rows(Connection& db,
                                                             std::string_view ledger_id);

}  // namespace qm::db::repositories::monthly_summary
