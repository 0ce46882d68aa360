#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/sqlite.h"
#include "errors.h"
#include "types/months.h"

// The reads of the monthly budget summary: every category with its group, and the budgeted sum
// that Available to Budget is defined with, straight from the rows.
namespace qm::db::repositories::monthly_summary {

// Sums of 64-bit amounts are kept exact; the summary decides which of them it can report.
__extension__ typedef __int128 Wide;

using types::months::Month;

// Every budget row of the ledger before the month, of any category, summed exactly.
[[nodiscard]] Result<Wide> budgeted_before(Connection& db, std::string_view ledger_id, Month m);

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
