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

__extension__ typedef __int128 Wide;

constexpr std::string_view out_of_range = "Budget available balance is out of range";

using types::months::first_day;
using types::months::Month;
using types::months::next_month;

std::unexpected<AppError> overflow() {
    return fail(ErrorKind::Validation, std::string(out_of_range));
}

// The database's SUM fails with "integer overflow" when a total leaves 64 bits, which for these
// sums is the out-of-range condition of the carried amounts.
AppError as_overflow(AppError error) {
    if (error.kind == ErrorKind::StorageError && error.message == "integer overflow") {
        return AppError::validation(std::string(out_of_range));
    }
    return error;
}

template <class T>
Result<T> or_overflow(Result<T> sums) {
    if (!sums) return fail(as_overflow(std::move(sums).error()));
    return sums;
}

Result<int64_t> add(int64_t a, int64_t b) {
    auto sum = types::money::checked_add(a, b);
    if (!sum) return overflow();
    return *sum;
}

Result<void> check_budget_month(int32_t year, int32_t month) {
    if (month < 1 || month > 12) {
        return fail(ErrorKind::Validation, "Month must be between 1 and 12");
    }
    if (year < 2000) return fail(ErrorKind::Validation, "Year must be 2000 or later");
    return {};
}

}  // namespace

Result<int64_t> calculate_previous_available(db::Connection& db, std::string_view ledger_id,
                                             std::string_view category_id, int32_t year,
                                             int32_t month) {
    QM_TRY_ASSIGN(int64_t budgeted, or_overflow(budget_repo::budgeted_before(
                                        db, ledger_id, category_id, year, month)));
    QM_TRY_ASSIGN(int64_t activity, or_overflow(budget_repo::activity_before(
                                        db, ledger_id, category_id, first_day({year, month}))));
    return add(budgeted, activity);
}

namespace {

Result<void> recalculate_from_rows(db::Connection& db, std::string_view ledger_id,
                                   std::string_view category_id, int32_t year, int32_t month,
                                   std::vector<BudgetDto> rows) {
    QM_TRY_ASSIGN(int64_t carried,
                  calculate_previous_available(db, ledger_id, category_id, year, month));
    const std::string now = types::timestamps::now_iso();

    // The first month whose activity is not yet in `carried`.
    Month pending{year, month};
    for (BudgetDto& row : rows) {
        const Month own{row.year, row.month};
        const std::string own_start = first_day(own);
        const std::string gap_start = std::min(first_day(pending), own_start);
        QM_TRY_ASSIGN(auto sums, or_overflow(budget_repo::gap_and_month_activity(
                                     db, ledger_id, category_id, gap_start, own_start,
                                     first_day(next_month(own)))));
        const auto [gap_activity, activity] = sums;

        QM_TRY_ASSIGN(carried, add(carried, gap_activity));
        QM_TRY_ASSIGN(int64_t with_budget, add(carried, row.budgeted_minor));
        QM_TRY_ASSIGN(int64_t available, add(with_budget, activity));

        row.activity_minor = activity;
        row.available_minor = available;
        row.updated_at = now;
        QM_TRY(budget_repo::update_computed(db, row));
        carried = available;
        pending = next_month(own);
    }
    return {};
}

// The recalculation from the category's month sums: the carried amount and every month's
// activity are read once instead of summed per stored row. None when a running total it needs
// to tell a gap's activity does not fit 64 bits; the rows are summed then.
Result<bool> recalculate_from_sums(db::Connection& db, std::string_view ledger_id,
                                   std::string_view category_id, int32_t year, int32_t month,
                                   std::vector<BudgetDto>& rows) {
    using db::month_sums::MonthRow;
    const Month from{year, month};
    QM_TRY_ASSIGN(std::vector<MonthRow> before,
                  db::month_sums::latest_rows(db, ledger_id, category_id,
                                              Month{from.year, from.month - 1}, 1));
    QM_TRY_ASSIGN(std::vector<MonthRow> sums,
                  db::month_sums::rows_from(db, ledger_id, category_id, from));
    // A running total that does not fit is a sum that the definition's SUM refuses as well.
    std::optional<int64_t> activity_before = 0;
    std::optional<int64_t> budgeted_before = 0;
    if (!before.empty()) {
        activity_before = before[0].activity_through_minor;
        budgeted_before = before[0].budgeted_through_minor;
    }
    if (!activity_before || !budgeted_before) return overflow();
    QM_TRY_ASSIGN(int64_t carried, add(*budgeted_before, *activity_before));

    const std::string now = types::timestamps::now_iso();
    // Activity summed up to the first month whose activity is not yet in `carried`, and up to
    // the latest month with sums before the current row.
    Wide counted = *activity_before;
    Wide through = *activity_before;
    size_t next_sum = 0;
    for (BudgetDto& row : rows) {
        const Month own{row.year, row.month};
        for (; next_sum < sums.size() && sums[next_sum].month < own; ++next_sum) {
            if (!sums[next_sum].activity_through_minor) return false;
            through = *sums[next_sum].activity_through_minor;
        }
        // Every budget row is a source of the sums, so its month has a row.
        if (next_sum == sums.size() || sums[next_sum].month != own) {
            return fail(ErrorKind::Internal, "month sums are missing a budget month");
        }
        const MonthRow& own_sums = sums[next_sum++];
        if (!own_sums.activity_minor) return overflow();
        const Wide gap = through - counted;
        if (gap > std::numeric_limits<int64_t>::max() ||
            gap < std::numeric_limits<int64_t>::min()) {
            return overflow();
        }
        QM_TRY_ASSIGN(carried, add(carried, static_cast<int64_t>(gap)));
        QM_TRY_ASSIGN(int64_t with_budget, add(carried, row.budgeted_minor));
        QM_TRY_ASSIGN(int64_t available, add(with_budget, *own_sums.activity_minor));

        row.activity_minor = *own_sums.activity_minor;
        row.available_minor = available;
        row.updated_at = now;
        QM_TRY(budget_repo::update_computed(db, row));
        carried = available;
        if (!own_sums.activity_through_minor) return false;
        counted = *own_sums.activity_through_minor;
        through = counted;
    }
    return true;
}

}  // namespace

Result<void> recalculate_from(db::Connection& db, std::string_view ledger_id,
                              std::string_view category_id, int32_t year, int32_t month) {
    QM_TRY(db::month_sums::refresh(db));
    QM_TRY_ASSIGN(auto rows, budget_repo::list_for_category_from_month(db, ledger_id, category_id,
                                                                       year, month));
    QM_TRY_ASSIGN(bool done, recalculate_from_sums(db, ledger_id, category_id, year, month, rows));
    if (done) return {};
    return recalculate_from_rows(db, ledger_id, category_id, year, month, std::move(rows));
}

Result<BudgetDto> set_budget_amount(db::Connection& db, std::string_view ledger_id,
                                    std::string_view category_id, int32_t year, int32_t month,
                                    int64_t budgeted_minor) {
    QM_TRY(check_budget_month(year, month));
    QM_TRY_ASSIGN(auto category, db::repositories::categories::get(db, category_id));
    if (category.ledger_id != ledger_id) {
        return fail(ErrorKind::Validation, "Category does not belong to this ledger");
    }
    const std::string now = types::timestamps::now_iso();
    QM_TRY_ASSIGN(BudgetDto row,
                  budget_repo::get_or_default(db, ledger_id, category_id, year, month));
    row.budgeted_minor = budgeted_minor;
    row.updated_at = now;

    QM_TRY_ASSIGN(auto tx, db::Transaction::begin(db));
    QM_TRY(budget_repo::upsert(db, row));
    QM_TRY(recalculate_from(db, ledger_id, category_id, year, month));
    QM_TRY(tx.commit());
    return budget_repo::get_or_default(db, ledger_id, category_id, year, month);
}

CopyOutcome copy_from_previous_month_partial(db::Connection& db, std::string_view ledger_id,
                                             int32_t year, int32_t month) {
    CopyOutcome outcome;
    constexpr int32_t lowest = std::numeric_limits<int32_t>::min();
    // A previous month that no 32-bit pair can name holds no rows.
    if (month == lowest || (month == 1 && year == lowest)) return outcome;
    const int32_t previous_year = month == 1 ? year - 1 : year;
    const int32_t previous_month = month == 1 ? 12 : month - 1;

    auto rows = budget_repo::list_for_month(db, ledger_id, previous_year, previous_month);
    if (!rows) {
        outcome.error = std::move(rows).error();
        return outcome;
    }
    for (const BudgetDto& row : *rows) {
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

ChangeRecord changes_of(std::string_view ledger_id, int32_t year, int32_t month,
                        const CopyOutcome& outcome) {
    if (outcome.error && outcome.copied.empty()) return {};
    return month_changed(ledger_id, year, month);
}

}  // namespace qm::domain::budgets
