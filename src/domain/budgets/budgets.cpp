/*
 * Stores budgeted amounts and keeps the computed figures of the budget rows in step with the month
 * sums. An amount is first upserted, then recalculate_from brings the sums up to date and rewrites
 * the category's rows from that month on, inside the same transaction. Copying a month repeats
 * this for each category in a transaction of its own, so a failure midway leaves the earlier
 * categories copied. Balances are worked out in a wider type and refused when they do not fit in
 * 64 bits.
 */
#include "domain/budgets/budgets.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "db/month_sums.h"
#include "db/repositories/budgets.h"
#include "db/repositories/categories.h"
#include "types/money.h"
#include "types/months.h"
#include "types/timestamps.h"

namespace qm::domain::budgets {
namespace {

using types::dto::BudgetDto;
namespace budget_repo = db::repositories::budgets;

using db::month_sums::Wide;

constexpr std::string_view out_of_range = "Budget available balance is out of range";

using types::months::Month;

std::unexpected<AppError> overflow() {
    return fail(ErrorKind::Validation, std::string(out_of_range));
}

// Both bounds are tested in the wide type before the cast, which would otherwise silently change
// the value. The two limits themselves are accepted.
Result<int64_t> fitted(Wide value) {
    if (value > std::numeric_limits<int64_t>::max() ||
        value < std::numeric_limits<int64_t>::min()) {
        return overflow();
    }
    return static_cast<int64_t>(value);
}

}  // namespace

Result<int64_t> calculate_previous_available(db::Connection& db, std::string_view ledger_id,
                                             std::string_view category_id, int32_t year,
                                             int32_t month) {
    // Every month before this one, also one that a budget row outside 1 to 12 names.
    const Month before{year, int64_t{month} - 1};
    QM_TRY_ASSIGN(std::vector<db::month_sums::DefinedMonth> months,
                  db::month_sums::defined_months(db, ledger_id, category_id, before));
    // A category with no defined month up to there carries nothing in.
    if (months.empty()) return int64_t{0};
    return fitted(db::month_sums::carried_from(months.back().standing));
}

// Must run inside the caller's transaction and after the changed amount is stored. The sums are
// refreshed first because the check and the update both read them.
Result<void> recalculate_from(db::Connection& db, std::string_view ledger_id,
                              std::string_view category_id, int32_t year, int32_t month) {
    QM_TRY(db::month_sums::refresh(db));
    QM_TRY_ASSIGN(auto unsound,
                  budget_repo::first_row_without_sums(db, ledger_id, category_id, year, month));
    if (unsound == budget_repo::RowSums::Missing) {
        // Every budget row is a source of the sums, so its month has a row.
        return fail(ErrorKind::Internal, "month sums are missing a budget month");
    }
    // Checked before the update, so no budget row receives a balance that does not fit.
    if (unsound == budget_repo::RowSums::OutOfRange) return overflow();
    return budget_repo::update_computed_from_sums(db, ledger_id, category_id, year, month,
                                                  types::timestamps::now_iso());
}

// The month and the category's ledger are checked before the transaction begins, so a refused call
// writes nothing.
Result<BudgetDto> set_budget_amount(db::Connection& db, std::string_view ledger_id,
                                    std::string_view category_id, int32_t year, int32_t month,
                                    int64_t budgeted_minor) {
    QM_TRY(types::months::check_budget_month(year, month));
    QM_TRY_ASSIGN(auto category, db::repositories::categories::get(db, category_id));
    if (category.ledger_id != ledger_id) {
        return fail(ErrorKind::Validation, "Category does not belong to this ledger");
    }
    const std::string now = types::timestamps::now_iso();
    QM_TRY_ASSIGN(BudgetDto row,
                  budget_repo::get_or_default(db, ledger_id, category_id, year, month));
    // Just the amount and the time are set here; the computed fields are left for
    // recalculate_from.
    row.budgeted_minor = budgeted_minor;
    row.updated_at = now;

    QM_TRY_ASSIGN(auto tx, db::Transaction::begin(db));
    QM_TRY(budget_repo::upsert(db, row));
    QM_TRY(recalculate_from(db, ledger_id, category_id, year, month));
    QM_TRY(tx.commit());
    // Read again because row still holds the computed fields from before the recalculation.
    return budget_repo::get_or_default(db, ledger_id, category_id, year, month);
}

// Returns the copied rows and the error side by side, since the rows copied before a failure are
// already committed.
CopyOutcome copy_from_previous_month_partial(db::Connection& db, std::string_view ledger_id,
                                             int32_t year, int32_t month) {
    CopyOutcome outcome;
    constexpr int32_t lowest = std::numeric_limits<int32_t>::min();
    // A previous month that no 32-bit pair can name holds no rows.
    if (month == lowest || (month == 1 && year == lowest)) return outcome;
    // January goes back to December of the year before: (2025, 1) gives (2024, 12), while (2025,
    // 3) gives (2025, 2).
    const int32_t previous_year = month == 1 ? year - 1 : year;
    const int32_t previous_month = month == 1 ? 12 : month - 1;

    auto rows = budget_repo::list_for_month(db, ledger_id, previous_year, previous_month);
    if (!rows) {
        outcome.error = std::move(rows).error();
        return outcome;
    }
    for (const BudgetDto& row : *rows) {
        // A zero is not copied, so an amount already set in the target month stays and is not
        // overwritten with 0.
        if (row.budgeted_minor == 0) continue;
        auto copied =
            set_budget_amount(db, ledger_id, row.category_id, year, month, row.budgeted_minor);
        if (!copied) {
            outcome.error = std::move(copied).error();
            return outcome;
        }
        outcome.copied.push_back(std::move(*copied));
    }
    return outcome;
}

// On failure the caller gets just the error, though categories copied before it stay stored. Use
// the partial form when that matters.
Result<std::vector<BudgetDto>> copy_from_previous_month(db::Connection& db,
                                                        std::string_view ledger_id, int32_t year,
                                                        int32_t month) {
    CopyOutcome outcome = copy_from_previous_month_partial(db, ledger_id, year, month);
    if (outcome.error) return fail(std::move(*outcome.error));
    return std::move(outcome.copied);
}

ChangeRecord month_changed(std::string_view ledger_id, int32_t year, int32_t month) {
    ChangeRecord changes;
    changes.budget_month(ledger_id, year, month);
    return changes;
}

// A failure after some copies still reports the month, because those rows are committed. A success
// that copied nothing reports it too; just an error with no copies gives an empty record.
ChangeRecord changes_of(std::string_view ledger_id, int32_t year, int32_t month,
                        const CopyOutcome& outcome) {
    if (outcome.error && outcome.copied.empty()) return {};
    return month_changed(ledger_id, year, month);
}

}  // namespace qm::domain::budgets
