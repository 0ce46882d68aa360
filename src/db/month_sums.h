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
// both summed over every month up to and including it, the category's available at the end of
// the month and the overspending that arose in the category up to and including the month, both
// by the carry-over rule below. A figure whose exact value does not fit 64 bits is stored as
// NULL; readers then fall back to the rows themselves.
//
// Triggers note the month of every change in category_month_sums_pending; `refresh` rewrites
// each noted category from its earliest noted month on. Writers call it before they commit (the
// budget recalculation does), readers before they read, so the sums equal their definition
// whenever they are read.
namespace qm::db::month_sums {

using types::months::Month;

// Sums of 64-bit amounts are kept exact; what does not fit is stored as NULL.
__extension__ typedef __int128 Wide;

// Where a category stands at the end of a month. Only money carries into the next month: an
// available below 0 there is overspending, which the next month's Available to Budget covers,
// and the category starts that month at 0. So every unit of overspending is taken once, and
// Available to Budget plus the categories' available is the money the budget holds.
struct Standing {
    Wide available = 0;
    // The overspending that arose in the category in this month and every earlier one.
    Wide overspent_through = 0;

    friend bool operator==(const Standing&, const Standing&) = default;
};

// What the category carries into the month after one that ended at `standing`.
inline Wide carried_from(const Standing& standing) {
    return standing.available > 0 ? standing.available : Wide{0};
}

// The standing at the end of a month that began after `before` (the latest earlier month with
// activity or a budget row; a zero standing when there is none) with this budgeted amount and
// activity. A month without either leaves a standing of carried_from(before) and no overspending.
inline Standing standing_after(const Standing& before, Wide budgeted, Wide activity) {
    Standing out;
    out.available = carried_from(before) + budgeted + activity;
    out.overspent_through = before.overspent_through + (out.available < 0 ? -out.available : 0);
    return out;
}

struct MonthRow {
    Month month;
    std::optional<int64_t> activity_minor;
    int64_t budgeted_minor = 0;
    std::optional<int64_t> activity_through_minor;
    std::optional<int64_t> budgeted_through_minor;
    std::optional<int64_t> available_minor;
    std::optional<int64_t> overspent_through_minor;

    friend bool operator==(const MonthRow&, const MonthRow&) = default;
};

// Rewrites the sums of every noted category from its noted month on, and clears the notes. Runs
// inside the caller's transaction; writes nothing when nothing is noted.
[[nodiscard]] Result<void> refresh(Connection& db);

// `refresh` in a transaction of its own (a savepoint inside the caller's), for readers.
[[nodiscard]] Result<void> refresh_for_read(Connection& db);

// Computes every category's sums afresh from its rows and then gives every budget row whose
// activity or available differs from its month's sums those of the sums (a budget row whose
// sums do not fit 64 bits is left as it is). Inside the caller's transaction; for a database
// whose stored figures follow another rule or none.
[[nodiscard]] Result<void> rebuild(Connection& db);

// `refresh`, then gives every budget row whose activity or available differs from its month's
// sums those of the sums, as `rebuild` does: for a rewrite of stored rows that leaves the budget
// rows of the noted categories behind. Inside the caller's transaction.
[[nodiscard]] Result<void> refresh_with_budget_rows(Connection& db);

// One month of a category with activity or a budget row, summed from the category's
// transactions and budget rows themselves (never from the stored sums).
struct DefinedMonth {
    Month month;
    Wide activity = 0;
    Wide budgeted = 0;
    Wide activity_through = 0;
    Wide budgeted_through = 0;
    Standing standing;
};

// The category's months with activity or a budget row up to and including `through`, earliest
// first, as the definitions give them. Reads every row of the category; reads only.
[[nodiscard]] Result<std::vector<DefinedMonth>> defined_months(Connection& db,
                                                               std::string_view ledger_id,
                                                               std::string_view category_id,
                                                               Month through);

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
