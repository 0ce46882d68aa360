#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "errors.h"
#include "types/months.h"

// The per-category month sums that month summaries and budget recalculations read instead of a
// category's whole history (table category_month_sums). One row per ledger, category and month
// whose budget-affecting transactions (each filed under the month whose first-day bounds enclose
// its date) do not sum to 0 or that has a budget row: the month's activity and budgeted amount,
// and both summed over every month up to and including it. A sum whose exact value does not fit 64
// bits is stored as NULL; readers then fall back to the rows themselves.
//
// Triggers note the month of every change in category_month_sums_pending; `refresh` rewrites
// each noted category from its earliest noted month on. Writers call it before they commit (the
// budget recalculation does), readers before they read, so the sums equal their definition
// whenever they are read.
namespace qm::db::month_sums {

using types::months::Month;

struct MonthRow {
    Month month;
    std::optional<int64_t> activity_minor;
    int64_t budgeted_minor = 0;
    std::optional<int64_t> activity_through_minor;
    std::optional<int64_t> budgeted_through_minor;

    friend bool operator==(const MonthRow&, const MonthRow&) = default;
};

// Rewrites the sums of every noted category from its noted month on, and clears the notes. Runs
// inside the caller's transaction; writes nothing when nothing is noted.
[[nodiscard]] Result<void> refresh(Connection& db);

// `refresh` in a transaction of its own (a savepoint inside the caller's), for readers.
[[nodiscard]] Result<void> refresh_for_read(Connection& db);

// Per category with sums in the ledger, its rows at or before `at`, latest first, at most
// `limit` of them; a category whose rows all come later is left out. One statement.
struct CategoryRows {
    std::string category_id;
    std::vector<MonthRow> rows;
};
[[nodiscard]] Result<std::vector<CategoryRows>> latest_rows_by_category(Connection& db,
                                                                        std::string_view ledger_id,
                                                                        Month at, int64_t limit);

// The category's rows at or before `at`, latest first, at most `limit` of them.
[[nodiscard]] Result<std::vector<MonthRow>> latest_rows(Connection& db, std::string_view ledger_id,
                                                        std::string_view category_id, Month at,
                                                        int64_t limit);

// The category's rows from `from` on, earliest first.
[[nodiscard]] Result<std::vector<MonthRow>> rows_from(Connection& db, std::string_view ledger_id,
                                                      std::string_view category_id, Month from);

}  // namespace qm::db::month_sums
