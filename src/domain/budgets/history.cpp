/*
 * Turns a category's past months into a suggested budget amount, for one category or written
 * across a whole ledger. A calculation key is checked, dispatched to a window read or a
 * single-month read, reduced to one number and returned with the months it came from. Window reads
 * gather activity and budgeted amounts month by month, and the averages and picks work on that
 * list in the same order. The single-category path only reads. The bulk path feeds each suggestion
 * to set_budget_amount and records the outcome per category, so one category's failure does not
 * undo another's write.
 */
#include "domain/budgets/history.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "db/repositories/budgets.h"
#include "db/repositories/categories.h"
#include "db/repositories/category_groups.h"
#include "db/repositories/transactions.h"
#include "domain/budgets/budgets.h"
#include "types/money.h"
#include "types/months.h"

namespace qm::domain::budgets {
namespace {

namespace budget_repo = db::repositories::budgets;
namespace transaction_repo = db::repositories::transactions;

// A year and month narrowed to 32 bits. previous_month_entries steps in 64 bits first and builds
// one of these only once both parts are known to fit.
struct BudgetMonth {
    int32_t year = 0;
    int32_t month = 0;
};

// Only for validated months (year 2000 or later), so the year cannot leave 32 bits.
BudgetMonth month_before(BudgetMonth m) {
    // January wraps to December of the year before: 2024-01 gives 2023-12, while 2024-03 gives
    // 2024-02.
    return m.month == 1 ? BudgetMonth{m.year - 1, 12} : BudgetMonth{m.year, m.month - 1};
}

// The calculation type as the error echoes it: at most 64 characters, then "…", so that no
// caller's text, however long, is copied into a reply whole.
std::string echoed_type(std::string_view calculation_type) {
    constexpr size_t max_echoed_chars = 64;
    size_t chars = 0;
    for (size_t i = 0; i < calculation_type.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character. Skipping them counts characters
        // rather than bytes and makes sure the cut below falls where a character starts, never
        // inside one.
        if ((static_cast<unsigned char>(calculation_type[i]) & 0xC0) == 0x80) continue;
        // The count is compared before it is raised, so the branch is taken at the start of the
        // 65th character and the 64 before it are kept. A text of exactly 64 characters comes back
        // unchanged, without the ellipsis.
        if (chars++ == max_echoed_chars) {
            return std::string(calculation_type.substr(0, i)) + "…";
        }
    }
    return std::string(calculation_type);
}

// This list and the branches of calculate_historical must name the same keys. A key present only
// in the list would pass the bulk check and then fail for each category; one present only in the
// branches would work for a single category but be refused in bulk.
bool is_calculation_type(std::string_view calculation_type) {
    return std::find(calculation_types.begin(), calculation_types.end(), calculation_type) !=
           calculation_types.end();
}

std::string invalid_type_message(std::string_view calculation_type) {
    std::string keys;
    for (std::string_view key : calculation_types) {
        if (!keys.empty()) keys += ", ";
        keys += fmt::format("\"{}\"", key);
    }
    return fmt::format("Invalid calculation type: '{}'. Valid: [{}]", echoed_type(calculation_type),
                       keys);
}

Result<void> validate_month(int32_t year, int32_t month) {
    // The month is tested first, so month 13 of 1999 is reported as an invalid month, not an
    // invalid year.
    if (month < 1 || month > 12) {
        return fail(ErrorKind::Validation, fmt::format("Invalid month: {}", month));
    }
    if (year < 2000) return fail(ErrorKind::Validation, fmt::format("Invalid year: {}", year));
    return {};
}

Result<int64_t> budgeted_in(db::Connection& db, std::string_view ledger_id,
                            std::string_view category_id, BudgetMonth m) {
    QM_TRY_ASSIGN(types::dto::BudgetDto row,
                  budget_repo::get_or_default(db, ledger_id, category_id, m.year, m.month));
    return row.budgeted_minor;
}

int64_t saturating_neg(int64_t value) {
    // The lowest 64-bit value has no positive counterpart, so its negation becomes the maximum
    // instead of overflowing.
    return types::money::checked_neg(value).value_or(std::numeric_limits<int64_t>::max());
}

int64_t saturating_from_double(double value) {
    // NaN compares false against both limits and would otherwise reach the cast, which is
    // undefined for a value outside the integer range.
    if (std::isnan(value)) return 0;
    // 2^63 is the first double above the 64-bit range; -2^63 itself still fits.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit) return std::numeric_limits<int64_t>::max();
    if (value < -limit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// The mean rounded half away from zero. The 64-bit sum is the rule; only a sum that would not fit
// is taken in extended precision instead of overflowing.
int64_t rounded_mean(const std::vector<int64_t>& values) {
    // Without this an empty list would divide zero by zero. It happens when an average is asked
    // for with a count below 1.
    if (values.empty()) return 0;
    const auto count = static_cast<double>(values.size());
    std::optional<int64_t> sum = 0;
    for (int64_t value : values) {
        // Once an addition overflows, the sum stays empty and the remaining values are skipped;
        // the fallback below adds them all again from the start.
        if (sum) sum = types::money::checked_add(*sum, value);
    }
    double mean = 0;
    if (sum) {
        // Six values 1, 1, 1, 2, 2, 2 sum to 9, give 1.5 and round to 2; with the signs flipped
        // the result is -2.
        mean = static_cast<double>(*sum) / count;
    } else {
        long double wide = 0;
        for (int64_t value : values) wide += static_cast<long double>(value);
        mean = static_cast<double>(wide / static_cast<long double>(values.size()));
    }
    // The clamp matters even for a mean of valid amounts: three times the 64-bit maximum averages
    // to 2^63 as a double, one past the range, and comes back as the maximum.
    return saturating_from_double(std::round(mean));
}

// Pairs entries and values by index, so values needs at least one element per entry, in the same
// order. The breakdown therefore shows the numbers the result was computed from, which may be
// magnitudes rather than the raw activity.
HistoricalCalculationDto from_values(std::string calculation_type, int64_t result,
                                     const std::vector<PreviousMonthEntry>& entries,
                                     const std::vector<int64_t>& values) {
    HistoricalCalculationDto out{.calculation_type = std::move(calculation_type),
                                 .result_value = result};
    for (size_t i = 0; i < entries.size(); ++i) {
        out.month_breakdown.push_back({entries[i].year, entries[i].month, values[i]});
    }
    return out;
}

// Gives one magnitude per entry, in entry order. The sign is dropped for inflows too: activities
// of -5000 and +2000 become 5000 and 2000.
std::vector<int64_t> spent_values(const std::vector<PreviousMonthEntry>& entries) {
    std::vector<int64_t> values;
    for (const PreviousMonthEntry& entry : entries) {
        values.push_back(types::money::saturating_abs(entry.activity_minor));
    }
    return values;
}

enum class Pick { Median, Highest, Lowest };

// Picks one month's spending from the three months before m. The window read either fails or
// returns three entries, so the list is never empty when the front, back and middle are taken; a
// changed window size must keep it that way.
Result<HistoricalCalculationDto> pick_spent(db::Connection& db, std::string_view ledger_id,
                                            std::string_view category_id, BudgetMonth m,
                                            std::string_view calculation_type, Pick pick) {
    QM_TRY_ASSIGN(auto entries,
                  previous_month_entries(db, ledger_id, category_id, m.year, m.month, 3));
    const std::vector<int64_t> values = spent_values(entries);
    // A copy is sorted because the breakdown still needs the values in month order, matching the
    // entries.
    std::vector<int64_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    int64_t result = 0;
    switch (pick) {
        case Pick::Median:
            // Spending of 500, 200 and 900 sorts to 200, 500, 900, and index 3 / 2 = 1 gives 500.
            // An even window would give the upper of the two middle values, not their mean.
            result = sorted[sorted.size() / 2];
            break;
        case Pick::Highest:
            result = sorted.back();
            break;
        case Pick::Lowest:
            result = sorted.front();
            break;
    }
    return from_values(std::string(calculation_type), result, entries, values);
}

// The window of an "avg_…_{n}m" key, or none.
std::optional<int32_t> average_window(std::string_view calculation_type, std::string_view prefix) {
    // The whole key is compared, so a window outside these three, such as "avg_spent_4m", gives
    // none and ends in the invalid type error.
    for (int32_t count : {3, 6, 12}) {
        if (calculation_type == fmt::format("{}{}m", prefix, count)) return count;
    }
    return std::nullopt;
}

}  // namespace

// Walks back from the given month to build the window, reads the activity of all its months in one
// call, then lays the stored budget rows over the result. The month and year are not validated
// here beyond staying within 32 bits.
Result<std::vector<PreviousMonthEntry>> previous_month_entries(db::Connection& db,
                                                               std::string_view ledger_id,
                                                               std::string_view category_id,
                                                               int32_t year, int32_t month,
                                                               int32_t count) {
    std::vector<BudgetMonth> window;
    // Stepping in 64 bits lets a value fall below the 32-bit minimum and be noticed before it is
    // narrowed.
    int64_t y = year;
    int64_t m = month;
    for (int32_t i = 0; i < count; ++i) {
        // Only month 1 wraps into the year before; any other value just goes down by one, so an
        // unvalidated month of 0 steps to -1.
        if (m == 1) {
            y -= 1;
            m = 12;
        } else {
            m -= 1;
        }
        if (m < std::numeric_limits<int32_t>::min()) {
            // The message carries the month the caller passed, not the stepped value that went out
            // of range.
            return fail(ErrorKind::Validation, fmt::format("Invalid month: {}", month));
        }
        if (y < std::numeric_limits<int32_t>::min()) {
            return fail(ErrorKind::Validation, fmt::format("Invalid year: {}", year));
        }
        window.push_back({static_cast<int32_t>(y), static_cast<int32_t>(m)});
    }
    // The walk yields the newest month first. For 2024-03 and a count of 3 it finds February,
    // January and December 2023, and reversing puts December first.
    std::reverse(window.begin(), window.end());
    // Must come before front() and back() below, which need at least one month.
    if (window.empty()) return std::vector<PreviousMonthEntry>{};

    std::vector<std::string> bounds;
    for (const BudgetMonth& at : window)
        bounds.push_back(types::months::first_day({at.year, at.month}));
    // A window of n months needs n + 1 bounds, the last being the first day after it. December to
    // February gives the first days of December, January, February and March, and the activity at
    // index i belongs to window month i.
    bounds.push_back(types::months::first_day(
        types::months::next_month({window.back().year, window.back().month})));
    QM_TRY_ASSIGN(const std::vector<int64_t> activity,
                  budget_repo::activity_by_ranges(db, ledger_id, category_id, bounds));

    std::vector<PreviousMonthEntry> entries;
    for (size_t i = 0; i < window.size(); ++i) {
        entries.push_back({activity[i], window[i].year, window[i].month, 0});
    }

    QM_TRY_ASSIGN(auto budgeted,
                  budget_repo::list_for_category_between(db, ledger_id, category_id,
                                                         window.front().year, window.front().month,
                                                         window.back().year, window.back().month));
    // Rows are matched by year and month rather than by position, since a month may have no stored
    // row; such a month keeps the budgeted amount of 0 it was created with.
    for (const types::dto::BudgetDto& row : budgeted) {
        for (PreviousMonthEntry& entry : entries) {
            if (entry.year == row.year && entry.month == row.month) {
                entry.budgeted_minor = row.budgeted_minor;
            }
        }
    }
    return entries;
}

Result<HistoricalCalculationDto> average_spent(db::Connection& db, std::string_view ledger_id,
                                               std::string_view category_id, int32_t year,
                                               int32_t month, int32_t count) {
    QM_TRY_ASSIGN(auto entries,
                  previous_month_entries(db, ledger_id, category_id, year, month, count));
    const std::vector<int64_t> values = spent_values(entries);
    // The key is built from count, so a count other than 3, 6 or 12 is labelled with a key that
    // calculate_historical itself would not accept.
    return from_values(fmt::format("avg_spent_{}m", count), rounded_mean(values), entries, values);
}

Result<HistoricalCalculationDto> average_budgeted(db::Connection& db, std::string_view ledger_id,
                                                  std::string_view category_id, int32_t year,
                                                  int32_t month, int32_t count) {
    QM_TRY_ASSIGN(auto entries,
                  previous_month_entries(db, ledger_id, category_id, year, month, count));
    std::vector<int64_t> values;
    // Signs are kept, so negative budgets pull the mean down: 300, -300 and 150 average to 50.
    for (const PreviousMonthEntry& entry : entries) values.push_back(entry.budgeted_minor);
    return from_values(fmt::format("avg_budgeted_{}m", count), rounded_mean(values), entries,
                       values);
}

Result<HistoricalCalculationDto> calculate_historical(db::Connection& db,
                                                      std::string_view ledger_id,
                                                      std::string_view category_id,
                                                      std::string_view calculation_type,
                                                      int32_t year, int32_t month) {
    // Has to come first: month_before relies on a month from 1 to 12 and a year that can be
    // lowered by one.
    QM_TRY(validate_month(year, month));
    const BudgetMonth given{year, month};
    const std::string type(calculation_type);

    // Answers 0 with an empty breakdown and without touching the database, so the category id
    // plays no part.
    if (type == "reset_to_zero") return HistoricalCalculationDto{.calculation_type = type};
    // The one key that reads the given month itself instead of earlier ones. Activity of -4500
    // suggests 4500, while a net inflow of 2000 suggests -2000; the breakdown keeps the activity's
    // own sign.
    if (type == "cover_spending") {
        QM_TRY_ASSIGN(int64_t activity, transaction_repo::activity_for_month(
                                            db, ledger_id, category_id, year, month));
        return HistoricalCalculationDto{.calculation_type = type,
                                        .result_value = saturating_neg(activity),
                                        .month_breakdown = {{year, month, activity}}};
    }
    // Both spellings give the same figures, and the reply carries the one that was asked for.
    if (type == "budgeted_last_month" || type == "last_month_budgeted") {
        const BudgetMonth previous = month_before(given);
        QM_TRY_ASSIGN(int64_t budgeted, budgeted_in(db, ledger_id, category_id, previous));
        return HistoricalCalculationDto{
            .calculation_type = type,
            .result_value = budgeted,
            .month_breakdown = {{previous.year, previous.month, budgeted}}};
    }
    if (type == "spent_last_month" || type == "last_month_spent") {
        const BudgetMonth previous = month_before(given);
        QM_TRY_ASSIGN(int64_t activity,
                      transaction_repo::activity_for_month(db, ledger_id, category_id,
                                                           previous.year, previous.month));
        // Unlike cover_spending, the breakdown here holds the magnitude, the same number as the
        // result.
        const int64_t spent = types::money::saturating_abs(activity);
        return HistoricalCalculationDto{
            .calculation_type = type,
            .result_value = spent,
            .month_breakdown = {{previous.year, previous.month, spent}}};
    }
    if (auto count = average_window(type, "avg_budgeted_")) {
        return average_budgeted(db, ledger_id, category_id, year, month, *count);
    }
    if (auto count = average_window(type, "avg_spent_")) {
        return average_spent(db, ledger_id, category_id, year, month, *count);
    }
    // Answers under the key of the three-month average, not its own.
    if (type == "average_spent") return average_spent(db, ledger_id, category_id, year, month, 3);
    if (type == "median_spent") {
        return pick_spent(db, ledger_id, category_id, given, type, Pick::Median);
    }
    if (type == "highest_spent") {
        return pick_spent(db, ledger_id, category_id, given, type, Pick::Highest);
    }
    if (type == "lowest_spent") {
        return pick_spent(db, ledger_id, category_id, given, type, Pick::Lowest);
    }
    return fail(ErrorKind::Validation, invalid_type_message(calculation_type));
}

BulkOutcome bulk_calculate_historical_partial(db::Connection& db, std::string_view ledger_id,
                                              std::string_view calculation_type, int32_t year,
                                              int32_t month) {
    BulkOutcome out;
    if (auto valid = validate_month(year, month); !valid) {
        out.error = valid.error();
        return out;
    }
    // Checked once for the run: an unknown type fails every category alike, and one error says
    // so in place of a copy of the same text per category.
    if (!is_calculation_type(calculation_type)) {
        out.error = AppError::validation(invalid_type_message(calculation_type));
        return out;
    }
    auto categories = db::repositories::categories::list(db, ledger_id);
    if (!categories) {
        out.error = categories.error();
        return out;
    }
    // Refers into out, so each early return below still hands back the counts and entries of the
    // categories already handled.
    BulkBudgetResultDto& result = out.result;
    for (const types::dto::CategoryDto& category : *categories) {
        // The group is read before the category's own flags are looked at, so a failed group read
        // ends the run even for a category that would have been skipped.
        auto group = db::repositories::category_groups::get(db, category.group_id);
        if (!group) {
            out.error = group.error();
            return out;
        }
        if (category.is_system_category || category.is_hidden || group->is_hidden ||
            group->is_system_category_group) {
            // Skipped categories get no entry and are not counted, which keeps updated_count plus
            // failed_count equal to the number of results.
            continue;
        }
        BulkBudgetResultEntry entry{.category_id = category.id, .category_name = category.name};
        auto suggestion =
            calculate_historical(db, ledger_id, category.id, calculation_type, year, month);
        if (suggestion) {
            auto written = set_budget_amount(db, ledger_id, category.id, year, month,
                                             suggestion->result_value);
            if (written) {
                // Set only after the write succeeds, so a failed entry does not show an amount
                // that was never stored.
                entry.budgeted_minor = suggestion->result_value;
                entry.success = true;
            } else {
                entry.error = written.error().display();
            }
        } else {
            entry.error = suggestion.error().display();
        }
        if (entry.success) {
            ++result.updated_count;
        } else {
            ++result.failed_count;
        }
        result.results.push_back(std::move(entry));
    }
    return out;
}

Result<BulkBudgetResultDto> bulk_calculate_historical(db::Connection& db,
                                                      std::string_view ledger_id,
                                                      std::string_view calculation_type,
                                                      int32_t year, int32_t month) {
    BulkOutcome outcome =
        bulk_calculate_historical_partial(db, ledger_id, calculation_type, year, month);
    // An early error replaces the counts and entries, though amounts written before it stay
    // committed. A caller that must know about them needs the partial form.
    if (outcome.error) return fail(std::move(*outcome.error));
    return std::move(outcome.result);
}

ChangeRecord changes_of(std::string_view ledger_id, int32_t year, int32_t month,
                        const BulkOutcome& outcome) {
    // Only a run that ended early with no update yields an empty record. A run that reached its
    // end reports the month even if every category failed or was skipped, and an early end after
    // one update reports it too.
    if (outcome.error && outcome.result.updated_count == 0) return {};
    return month_changed(ledger_id, year, month);
}

}  // namespace qm::domain::budgets
