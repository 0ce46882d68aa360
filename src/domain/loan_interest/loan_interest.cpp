/*
 * Turns a loan account's settings, dated rates and balances into monthly interest transactions,
 * and previews such figures without storing them. A posting run walks the ended months from the
 * accrual start, oldest first, so the row written for one month is part of the next month's
 * opening; running balances are recalculated once at the end. The previews write nothing and carry
 * interest differences forward in an adjustment instead. A month whose transaction is reconciled
 * keeps its row. Changes to several rows share one database transaction, which the caller must
 * hold for the _in_transaction form.
 */
#include "domain/loan_interest/loan_interest.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "db/repositories/categories.h"
#include "db/repositories/loan_interest.h"
#include "db/repositories/transactions.h"
#include "domain/transactions/running_balances.h"
#include "types/ids.h"
#include "types/text.h"
#include "types/timestamps.h"

namespace qm::domain::loan_interest {
namespace {

namespace repo = db::repositories::loan_interest;
namespace txn_repo = db::repositories::transactions;
namespace calc = calculation;

using std::chrono::days;
using std::chrono::sys_days;
using types::dto::LoanInterestMaterializationResultDto;
using types::dto::LoanInterestPostingDto;
using types::dto::LoanInterestProjectionDto;
using types::dto::LoanInterestRateDto;
using types::dto::LoanInterestSettingsDto;
using types::dto::TransactionDto;

// Bounds the work done inside one database transaction; 1,200 months are 100 years.
constexpr size_t max_months_per_run = 1200;
constexpr std::string_view reconciled_reason = "Interest transaction is reconciled";

// Shared by the stored-date, accrual-start and statement-date checks, so a bad date is reported in
// the same words.
std::unexpected<AppError> invalid_date(std::string_view text) {
    return fail(ErrorKind::Validation, fmt::format("Invalid date: {}", text));
}

// Also checks effective dates that come from inputs. Once a date has passed, it has the one padded
// form, and comparing it with stored dates as text is valid.
Result<Date> read_stored_date(std::string_view text) {
    std::optional<Date> date = calc::read_date(text);
    if (!date) return invalid_date(text);
    return *date;
}

Date first_of_month(Date date) {
    return Date{date.year(), date.month(), std::chrono::day{1}};
}

Date first_of(YearMonth m) {
    return Date{std::chrono::year{m.year}, std::chrono::month{m.month}, std::chrono::day{1}};
}

// Numbers months from January of year 0, so neighbours differ by one across a year's end: 2023-12
// gives 24287 and 2024-01 gives 24288.
int64_t month_index(Date date) {
    return static_cast<int64_t>(static_cast<int>(date.year())) * 12 +
           static_cast<int64_t>(static_cast<unsigned>(date.month())) - 1;
}

// Reverses month_index: 24290 gives year 2024 and month 24290 - 24288 + 1 = 3, while -1 gives year
// -1 and month 12.
YearMonth from_index(int64_t index) {
    // Indexes come from calendar dates, whose years fit in 16 bits; floor division keeps
    // negative years right.
    int64_t year = index >= 0 ? index / 12 : -((-index + 11) / 12);
    int64_t month = index - year * 12 + 1;
    return {static_cast<int32_t>(year), static_cast<uint32_t>(month)};
}

// Takes a given date as it stands, even one after today; the cap is applied in
// materialization_due_end.
Date today_or(std::optional<Date> as_of) {
    return as_of ? *as_of : types::timestamps::today_local();
}

// The last day a materialisation may post as of `as_of`. A month that has not ended yet is
// never posted, whatever date the caller names: an as-of date after today counts as today.
Date materialization_due_end(std::optional<Date> as_of) {
    const Date today = types::timestamps::today_local();
    // With today at 2024-03-15, an as-of date of 2024-12-31 becomes 2024-03-15 and the due end
    // 2024-02-29; an as-of date of 2024-02-10 gives 2024-01-31.
    const Date until = as_of && sys_days{*as_of} < sys_days{today} ? *as_of : today;
    return due_end_date(until);
}

// A posting run compares this text with the stored memo, so a new wording would make it rewrite
// the unreconciled interest rows it handles.
std::string interest_memo(YearMonth m) {
    return fmt::format("Automatically calculated interest for {:04}-{:02}", m.year, m.month);
}

// Signed overflow is undefined in C++, so the builtin adds and tests in one step. The message
// tells the user which amount overflowed.
Result<int64_t> checked_add(int64_t a, int64_t b, std::string_view message) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return fail(ErrorKind::Validation, std::string(message));
    return sum;
}

Result<int64_t> checked_sub(int64_t a, int64_t b, std::string_view message) {
    int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference)) {
        return fail(ErrorKind::Validation, std::string(message));
    }
    return difference;
}

constexpr std::string_view balance_overflow = "Loan interest balance overflow";

// The database's SUM fails with "integer overflow" when a total leaves 64 bits; that is the
// amount overflow the caller names, not a storage failure.
Result<int64_t> overflow_as(Result<int64_t> sum, std::string_view message) {
    // Both the kind and the exact message must match; other failures and good sums pass through
    // unchanged.
    if (!sum && sum.error().kind == ErrorKind::StorageError &&
        sum.error().message == "integer overflow") {
        return fail(ErrorKind::Validation, std::string(message));
    }
    return sum;
}

Result<std::string> interest_fees_category_id(db::Connection& db, std::string_view ledger_id) {
    QM_TRY_ASSIGN(
        auto category,
        db::repositories::categories::find_system_category(
            db, ledger_id, db::repositories::categories::SystemCategoryKey::LoanInterestFees));
    return category.id;
}

// Reads nothing from the database: the caller supplies the opening, which is the stored balance in
// a posting run and an adjusted one in a preview. Calculation errors become ordinary application
// errors here.
Result<calc::LoanInterestCalculation> calculate(YearMonth m, int64_t opening,
                                                const std::vector<LoanInterestRateDto>& rates) {
    auto calculation = calc::calculate_monthly_interest_from_dtos(m.year, m.month, opening, rates);
    if (!calculation) return fail(calculation_error(calculation.error()));
    return std::move(*calculation);
}

LoanInterestProjectionDto projection_of(std::string_view account_id,
                                        const calc::LoanInterestCalculation& calculation) {
    return {.account_id = std::string(account_id),
            .year = calculation.year,
            .month = static_cast<int32_t>(calculation.month),
            .opening_balance_minor = calculation.opening_balance_minor,
            .interest_amount_minor = calculation.interest_amount_minor,
            .calculation = calculation.to_dto()};
}

// Reads the posting's transaction once, for both the reconciliation lock and the settling step.
std::optional<TransactionDto> posting_transaction(db::Connection& db,
                                                  const std::optional<LoanInterestPostingDto>& p) {
    // No posting, a posting that needed no transaction and a transaction that cannot be read all
    // give the same answer: there is none.
    if (!p || !p->transaction_id) return std::nullopt;
    auto row = txn_repo::get(db, *p->transaction_id);
    if (!row) return std::nullopt;
    return std::move(*row);
}

// Also the complete answer for disabled settings and for an account with no month due.
LoanInterestMaterializationResultDto empty_result(std::string_view account_id) {
    return {.account_id = std::string(account_id)};
}

// The projections of a materialisation's postings, read after the run; the first failure ends.
Result<std::vector<LoanInterestProjectionDto>> project_postings(
    db::Connection& db, std::string_view account_id,
    const std::vector<LoanInterestPostingDto>& postings) {
    std::vector<LoanInterestProjectionDto> projections;
    projections.reserve(postings.size());
    for (const LoanInterestPostingDto& posting : postings) {
        // Calculates the month again from the balances left by the run, including months that the
        // run skipped as reconciled.
        QM_TRY_ASSIGN(LoanInterestProjectionDto projection,
                      project(db, account_id, posting.year, posting.month));
        projections.push_back(std::move(projection));
    }
    return projections;
}

// Lives in memory for a preview. The calculation reads just the date and the rate, so the empty
// timestamps do not matter.
LoanInterestRateDto hypothetical_rate(std::string_view account_id, std::string effective_date,
                                      int64_t rate) {
    return {.account_id = std::string(account_id),
            .effective_date = std::move(effective_date),
            .annual_rate_micropct = rate,
            .created_at = {},
            .updated_at = {}};
}

}  // namespace

// Interest is worked out for whole calendar months, so a start inside a month would fit no period.
Result<Date> check_accrual_start(std::string_view text) {
    std::optional<Date> date = calc::read_date(text);
    if (!date) return invalid_date(text);
    if (date->day() != std::chrono::day{1}) {
        return fail(ErrorKind::Validation, "Accrual start date must be the first day of a month");
    }
    return *date;
}

// Zero is allowed; such months get a posting but no transaction.
Result<void> check_annual_rate(int64_t annual_rate_micropct) {
    if (annual_rate_micropct < 0) {
        return fail(ErrorKind::Validation, "Interest rate cannot be negative");
    }
    return {};
}

// Goes by month and ignores the days, with both ends included: 2024-11-01 to 2025-01-31 gives
// November, December and January. If the end lies in an earlier month than the start, the list is
// empty.
std::vector<YearMonth> month_iter(Date from, Date to) {
    std::vector<YearMonth> months;
    const int64_t first = month_index(from);
    const int64_t last = month_index(to);
    for (int64_t i = first; i <= last; ++i) months.push_back(from_index(i));
    return months;
}

// The calendar supplies the month's length, so any day in February 2024 gives 2024-02-29.
Date last_day(Date date) {
    return Date{date.year() / date.month() / std::chrono::last};
}

// The month that holds the date counts as unfinished even on its last day: 2024-03-31 gives
// 2024-02-29, and 2024-04-01 is the first date to give 2024-03-31.
Date due_end_date(Date date) {
    return Date{sys_days{first_of_month(date)} - days{1}};
}

// Callers pass the first day of a month. A negative result is debt; zero or more bears no
// interest.
Result<int64_t> opening_balance(db::Connection& db, std::string_view account_id,
                                std::string_view period_start) {
    return overflow_as(repo::opening_balance(db, account_id, period_start), balance_overflow);
}

// Hands back the account row, so callers can take the ledger id from it without a second read.
Result<db::repositories::accounts::AccountRow> require_loan(db::Connection& db,
                                                            std::string_view account_id) {
    QM_TRY_ASSIGN(auto account, db::repositories::accounts::get_row(db, account_id));
    if (account.account_type != "loan") {
        return fail(ErrorKind::Validation,
                    "Automated interest is only available for loan accounts");
    }
    return account;
}

// Puts one prefix before the calculation's own text, as in "Loan interest calculation failed:
// interest calculation arithmetic overflow".
AppError calculation_error(const calc::LoanInterestCalculationError& error) {
    return AppError::validation(
        fmt::format("Loan interest calculation failed: {}", error.display()));
}

Result<calc::LoanInterestCalculation> calculation_for(db::Connection& db,
                                                      std::string_view account_id, int32_t year,
                                                      uint32_t month,
                                                      std::optional<int64_t> opening) {
    // The value is dropped; the read is there to fail for an account without settings.
    QM_TRY(repo::get_settings(db, account_id));
    const Date start = first_of({year, month});
    if (month < 1 || month > 12 || year < -32767 || year > 32767 || !start.ok()) {
        return fail(ErrorKind::Validation, fmt::format("Invalid month: {}-{}", year, month));
    }
    // A given opening replaces the stored balance, which allows a month to be calculated for an
    // assumed debt.
    if (!opening) {
        QM_TRY_ASSIGN(opening, opening_balance(db, account_id, calc::format_date(start)));
    }
    QM_TRY_ASSIGN(std::vector<LoanInterestRateDto> rates, repo::list_rates(db, account_id));
    return calculate({year, month}, *opening, rates);
}

// Gives the reason to show the user, or nothing when the month may be rewritten. Only a reconciled
// transaction locks a month, so a posting without a transaction stays open to change.
std::optional<std::string> is_immutable(db::Connection& db,
                                        const std::optional<LoanInterestPostingDto>& posting) {
    std::optional<TransactionDto> row = posting_transaction(db, posting);
    if (row && row->reconciled_at) return std::string(reconciled_reason);
    return std::nullopt;
}

// Settles the due months one by one: the month's transaction is inserted, rewritten, deleted or
// left alone to match the calculated interest, and its posting is stored. A calculation failure
// comes back as a value in result.failed while the writes for earlier months are still pending, so
// the caller must then roll back. Other failures return as errors.
Result<LoanInterestMaterializationResultDto> materialize_account_in_transaction(
    db::Connection& db, std::string_view account_id, std::optional<Date> as_of) {
    QM_TRY_ASSIGN(const LoanInterestSettingsDto settings, repo::get_settings(db, account_id));
    LoanInterestMaterializationResultDto result = empty_result(account_id);
    // Disabling stops further runs but leaves earlier postings and transactions in place.
    if (!settings.enabled) return result;
    QM_TRY_ASSIGN(const Date accrual_start, read_stored_date(settings.accrual_start_date));
    const Date due_end = materialization_due_end(as_of);
    // With a start of 2024-03-01 and a due end of 2024-02-29 no month has ended yet. Going on
    // would give a due count of zero or less.
    if (sys_days{due_end} < sys_days{accrual_start}) return result;

    const int64_t first = month_index(accrual_start);
    // Both end months count: a start of 2024-01-01 and a due end of 2024-03-31 give 3. If 1,250
    // months were due, 1,200 would be handled and the flag set.
    const int64_t due_count = month_index(due_end) - first + 1;
    result.has_more_due = due_count > static_cast<int64_t>(max_months_per_run);
    const int64_t handled = std::min<int64_t>(due_count, max_months_per_run);

    // Rates cannot change during the run; the balances can, and are read month by month.
    QM_TRY_ASSIGN(const std::vector<LoanInterestRateDto> rates, repo::list_rates(db, account_id));
    std::optional<std::string> category_id;
    // Looks the category up at the first need and keeps the id, so a run that needs no category
    // makes no lookup and cannot fail on one.
    auto category = [&]() -> Result<std::string> {
        if (!category_id) {
            QM_TRY_ASSIGN(category_id, interest_fees_category_id(db, settings.ledger_id));
        }
        return *category_id;
    };
    // Opening balances are sums of amounts, not stored running balances, so the balance walk
    // can wait until every month is settled and then run once from the earliest change.
    std::optional<std::string> recompute_from;

    for (int64_t i = 0; i < handled; ++i) {
        const YearMonth m = from_index(first + i);
        const Date period_start = first_of(m);
        const std::string start_text = calc::format_date(period_start);
        const std::string end_text = calc::format_date(last_day(period_start));

        QM_TRY_ASSIGN(
            const std::optional<LoanInterestPostingDto> existing,
            repo::get_posting_for_period(db, account_id, m.year, static_cast<int32_t>(m.month)));
        std::optional<TransactionDto> stored = posting_transaction(db, existing);
        // The row stays even if its interest would now come out differently. Its amount remains in
        // the balances, so later months build on it, and its posting is still reported.
        if (stored && stored->reconciled_at) {
            ++result.skipped_count;
            if (existing) result.postings.push_back(*existing);
            continue;
        }

        // Must follow the writes for the earlier months: 4,247 of interest posted for January
        // makes February's opening 4,247 lower, which is how interest compounds.
        QM_TRY_ASSIGN(const int64_t opening, opening_balance(db, account_id, start_text));
        auto calculation = calculate(m, opening, rates);
        // Ends the run, since the openings of later months would lack this month's interest.
        if (!calculation) {
            result.failed = calculation.error().display();
            return result;
        }
        const int64_t interest = calculation->interest_amount_minor;
        const std::string memo = interest_memo(m);

        std::optional<std::string> settled_id;
        bool balances_changed = false;
        if (stored) {
            // Nothing is owed for the month any more, for instance after an earlier payment was
            // entered late. The row goes, and the posting is stored without a transaction id.
            if (interest == 0) {
                QM_TRY(txn_repo::remove(db, stored->id));
                ++result.updated_count;
                balances_changed = true;
            } else if (stored->amount_minor == -interest && stored->date == end_text &&
                       stored->payee == settings.payee && stored->memo == memo &&
                       !stored->budget_impact) {
                // Everything the run controls already matches, so the row is not written or
                // counted, and an unchanged month causes no balance walk.
                settled_id = stored->id;
            } else {
                // Working on a copy keeps the id, the creation time and a category chosen by the
                // user. As the payee comes from the settings, a changed payee also reaches older
                // unreconciled rows.
                TransactionDto rewritten = *stored;
                // Debt is a negative balance, so interest of 4,247 is stored as -4,247 and
                // increases it.
                rewritten.amount_minor = -interest;
                rewritten.date = end_text;
                rewritten.payee = settings.payee;
                rewritten.memo = memo;
                rewritten.budget_impact = false;
                rewritten.updated_at = types::timestamps::now_iso();
                // The fees category is a fallback for a row without one; an existing choice is not
                // replaced.
                if (!rewritten.category_id) {
                    QM_TRY_ASSIGN(rewritten.category_id, category());
                    rewritten.category_has_value = true;
                }
                QM_TRY(txn_repo::update_changed(db, *stored, rewritten));
                settled_id = stored->id;
                ++result.updated_count;
                balances_changed = true;
            }
        } else if (interest != 0) {
            // Reached on the first run for a month, but also when its earlier posting had no
            // interest or its transaction is gone.
            const std::string now = types::timestamps::now_iso();
            QM_TRY_ASSIGN(std::string fees_id, category());
            TransactionDto row{};
            row.id = types::ids::new_id();
            row.ledger_id = settings.ledger_id;
            row.account_id = settings.account_id;
            row.category_id = std::move(fees_id);
            row.category_has_value = true;
            row.payee = settings.payee;
            row.memo = memo;
            row.amount_minor = -interest;
            row.date = end_text;
            row.budget_impact = false;
            row.created_at = now;
            row.updated_at = now;
            QM_TRY(txn_repo::insert(db, row));
            settled_id = row.id;
            ++result.created_count;
            balances_changed = true;
        }
        if (balances_changed) {
            // A row that was moved or deleted changed the balances from its old date.
            std::string from = stored ? std::min(stored->date, end_text) : end_text;
            // The padded form makes the smaller text the earlier day. If a January row had been
            // moved to 2024-01-10, the walk starts there and not on 2024-01-31.
            if (!recompute_from || from < *recompute_from) recompute_from = std::move(from);
        }

        const std::string now = types::timestamps::now_iso();
        // Stored for zero interest too, which records the month as settled. An existing posting
        // keeps its id and creation time, while its figures are replaced.
        LoanInterestPostingDto posting{
            .id = existing ? existing->id : types::ids::new_id(),
            .account_id = settings.account_id,
            .ledger_id = settings.ledger_id,
            .year = m.year,
            .month = static_cast<int32_t>(m.month),
            .period_start = start_text,
            .period_end = end_text,
            .opening_balance_minor = calculation->opening_balance_minor,
            .interest_amount_minor = interest,
            .calculation_json = calc::calculation_json(calculation->to_dto()),
            .calculation_version = 1,
            .transaction_id = settled_id,
            .created_at = existing ? existing->created_at : now,
            .updated_at = now,
        };
        QM_TRY(repo::upsert_posting(db, posting));
        // Counts postings, whereas created_count counts transactions: the first run over a month
        // without debt raises this one alone.
        if (!existing) ++result.created_posting_count;
        result.postings.push_back(std::move(posting));
    }

    // Belongs to the same transaction as the rows above, so the caller cannot commit new amounts
    // with old running balances.
    if (recompute_from) {
        QM_TRY(
            domain::transactions::running_balances::recalculate(db, account_id, *recompute_from));
    }
    return result;
}

// Opens its own transaction, so the run is stored as a whole or not at all. Code that already
// holds one, such as add_rate_and_refresh, calls materialize_account_in_transaction directly.
Result<LoanInterestMaterializationResultDto> materialize_account(db::Connection& db,
                                                                 std::string_view account_id,
                                                                 std::optional<Date> as_of) {
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    QM_TRY_ASSIGN(LoanInterestMaterializationResultDto result,
                  materialize_account_in_transaction(db, account_id, as_of));
    if (result.failed) {
        // A failed calculation arrives as a normal value, so the rollback is asked for here; on an
        // error return the guard does it.
        QM_TRY(tx.rollback());
        // Nothing of the run is stored, so nothing of it is reported either.
        LoanInterestMaterializationResultDto rolled_back = empty_result(account_id);
        rolled_back.failed = std::move(result.failed);
        return rolled_back;
    }
    QM_TRY(tx.commit());
    return result;
}

// Accounts commit or roll back separately, and an account's error becomes the text in its own
// result, so one bad account does not stop the rest. There is one result per settings row, in the
// listed order; just a failure to list the settings fails the whole call.
Result<std::vector<LoanInterestMaterializationResultDto>> materialize_all(
    db::Connection& db, std::string_view ledger_id, std::optional<Date> as_of) {
    QM_TRY_ASSIGN(const std::vector<LoanInterestSettingsDto> settings,
                  repo::list_settings(db, ledger_id));
    std::vector<LoanInterestMaterializationResultDto> results;
    results.reserve(settings.size());
    for (const LoanInterestSettingsDto& row : settings) {
        auto result = materialize_account(db, row.account_id, as_of);
        if (result) {
            results.push_back(std::move(*result));
        } else {
            LoanInterestMaterializationResultDto failed = empty_result(row.account_id);
            failed.failed = result.error().display();
            results.push_back(std::move(failed));
        }
    }
    return results;
}

// Calculates from the present balances and rates and does not consult the stored posting, so the
// figures of a reconciled month may differ from what was posted. The current month and later ones
// are allowed too.
Result<LoanInterestProjectionDto> project(db::Connection& db, std::string_view account_id,
                                          int32_t year, int64_t wide_month) {
    QM_TRY_ASSIGN(const LoanInterestSettingsDto settings, repo::get_settings(db, account_id));
    QM_TRY_ASSIGN(const Date accrual_start, read_stored_date(settings.accrual_start_date));
    // Tested at 64 bits, before the narrowing below: 4294967297 would otherwise turn into month 1.
    // The year limits are those of std::chrono::year.
    if (wide_month < 1 || wide_month > 12 || year < -32767 || year > 32767) {
        return fail(ErrorKind::Validation, fmt::format("Invalid month: {}-{}", year, wide_month));
    }
    const auto month = static_cast<uint32_t>(wide_month);
    const Date start = first_of({year, month});
    if (sys_days{start} < sys_days{accrual_start}) {
        return fail(ErrorKind::Validation, "Requested month precedes loan interest start");
    }
    QM_TRY_ASSIGN(const calc::LoanInterestCalculation calculation,
                  calculation_for(db, account_id, year, month, std::nullopt));
    return projection_of(account_id, calculation);
}

Result<types::dto::LoanInterestDetailsDto> details(db::Connection& db,
                                                   std::string_view account_id) {
    QM_TRY(require_loan(db, account_id));
    types::dto::LoanInterestDetailsDto result;
    // A failed read is not an error here: a loan on which interest was not set up still gets its
    // details, with the settings left unset.
    if (auto settings = repo::get_settings(db, account_id)) result.settings = std::move(*settings);
    QM_TRY_ASSIGN(result.rates, repo::list_rates(db, account_id));
    QM_TRY_ASSIGN(result.postings, repo::list_postings(db, account_id));
    return result;
}

// Replays the due months with the present rates and compares them with their postings. Since
// nothing is rewritten, the adjustment stands for what a real run would have changed in earlier
// months. If January was posted as 4,000 and now comes to 4,247, February is calculated on an
// opening 247 lower than the stored one.
Result<types::dto::LoanInterestRecalculationPreviewDto> recalculation_preview(
    db::Connection& db, std::string_view account_id, std::optional<Date> as_of) {
    QM_TRY_ASSIGN(const LoanInterestSettingsDto settings, repo::get_settings(db, account_id));
    QM_TRY_ASSIGN(const Date accrual_start, read_stored_date(settings.accrual_start_date));
    types::dto::LoanInterestRecalculationPreviewDto preview{.account_id = std::string(account_id)};
    // The months a materialisation with the same as-of date would handle, no more.
    const Date due_end = materialization_due_end(as_of);
    if (sys_days{due_end} < sys_days{accrual_start}) return preview;

    QM_TRY_ASSIGN(const std::vector<LoanInterestRateDto> rates, repo::list_rates(db, account_id));
    int64_t adjustment = 0;
    for (const YearMonth m : month_iter(accrual_start, due_end)) {
        QM_TRY_ASSIGN(const int64_t stored_opening,
                      opening_balance(db, account_id, calc::format_date(first_of(m))));
        QM_TRY_ASSIGN(const int64_t opening,
                      checked_add(stored_opening, adjustment, balance_overflow));
        QM_TRY_ASSIGN(const calc::LoanInterestCalculation calculation,
                      calculate(m, opening, rates));
        QM_TRY_ASSIGN(
            const std::optional<LoanInterestPostingDto> posting,
            repo::get_posting_for_period(db, account_id, m.year, static_cast<int32_t>(m.month)));
        std::optional<std::string> reason = is_immutable(db, posting);
        const int64_t interest = calculation.interest_amount_minor;
        types::dto::LoanInterestRecalculationItemDto item{
            .year = m.year,
            .month = static_cast<int32_t>(m.month),
            .old_interest_amount_minor =
                posting ? std::optional<int64_t>(posting->interest_amount_minor) : std::nullopt,
            .new_interest_amount_minor = interest,
            .old_opening_balance_minor =
                posting ? std::optional<int64_t>(posting->opening_balance_minor) : std::nullopt,
            .new_opening_balance_minor = opening,
            .is_mutable = !reason,
            .blocked_reason = reason,
        };
        // A reconciled month is listed with its reason but moves nothing: its row stays, and the
        // stored openings already contain it.
        if (item.is_mutable) {
            // A month without a posting counts as a change even when its interest is 0, because a
            // run would create the posting.
            if (!item.old_interest_amount_minor || !item.old_opening_balance_minor ||
                *item.old_interest_amount_minor != interest ||
                *item.old_opening_balance_minor != opening) {
                preview.has_changes = true;
            }
            // Old minus new, because transactions hold negated interest: replacing -4,000 with
            // -4,247 moves later balances by 4,000 - 4,247 = -247. Without a posting the old part
            // is 0.
            QM_TRY_ASSIGN(const int64_t change,
                          checked_sub(posting ? posting->interest_amount_minor : 0, interest,
                                      balance_overflow));
            QM_TRY_ASSIGN(adjustment, checked_add(adjustment, change, balance_overflow));
        }
        preview.items.push_back(std::move(item));
    }
    return preview;
}

// Writes once, after all checks have passed. Posted months are not touched here; a new payee
// reaches the unreconciled ones at the next posting run.
Result<LoanInterestSettingsDto> update_settings(
    db::Connection& db, std::string_view account_id,
    const types::dto::UpdateLoanInterestSettingsInput& changes) {
    QM_TRY_ASSIGN(LoanInterestSettingsDto settings, repo::get_settings(db, account_id));
    if (changes.accrual_start_date) {
        const std::string& start = *changes.accrual_start_date;
        QM_TRY(check_accrual_start(start));
        // The first rate is stored for this very date, and months are counted from it. Comparing
        // as text is enough, as both dates have the same padded form.
        if (start != settings.accrual_start_date) {
            return fail(ErrorKind::Validation, "Accrual start date cannot be changed after setup");
        }
    }
    if (changes.payee) {
        std::string_view payee = text::trim(*changes.payee);
        if (payee.empty()) return fail(ErrorKind::Validation, "Interest payee is required");
        settings.payee = std::string(payee);
    }
    if (changes.enabled) settings.enabled = *changes.enabled;
    settings.updated_at = types::timestamps::now_iso();
    QM_TRY(repo::update_settings(db, settings));
    return settings;
}

// Stores the settings together with a first rate effective on the accrual start, so every month
// from then on has a rate on its first day.
Result<LoanInterestSettingsDto> configure(
    db::Connection& db, const types::dto::CreateLoanInterestSettingsInput& input) {
    QM_TRY_ASSIGN(const auto account, require_loan(db, input.account_id));
    // The settings copy this id, and posting runs use it to find the fees category and to fill in
    // transactions and postings.
    if (account.ledger_id.empty()) return fail(ErrorKind::Validation, "Loan account has no ledger");
    QM_TRY(check_accrual_start(input.accrual_start_date));
    std::string_view payee = text::trim(input.payee);
    if (payee.empty()) return fail(ErrorKind::Validation, "Interest payee is required");
    QM_TRY(check_annual_rate(input.initial_rate_micropct));
    // Here a successful read is the failure case: a row already exists. The test comes before the
    // transaction, so nothing has been written yet.
    if (repo::get_settings(db, input.account_id)) {
        return fail(ErrorKind::Conflict, "Loan interest is already configured for this account");
    }
    const std::string now = types::timestamps::now_iso();
    const LoanInterestSettingsDto settings{.account_id = input.account_id,
                                           .ledger_id = account.ledger_id,
                                           .method = std::string(calc::method_name),
                                           .accrual_start_date = input.accrual_start_date,
                                           .payee = std::string(payee),
                                           .enabled = input.enabled.value_or(true),
                                           .created_at = now,
                                           .updated_at = now};
    const LoanInterestRateDto rate{.account_id = input.account_id,
                                   .effective_date = input.accrual_start_date,
                                   .annual_rate_micropct = input.initial_rate_micropct,
                                   .created_at = now,
                                   .updated_at = now};
    // Settings without a rate would make every month with debt fail for missing coverage, so both
    // rows are stored or neither.
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    QM_TRY(repo::insert_settings(db, settings));
    QM_TRY(repo::insert_rate(db, rate));
    QM_TRY(tx.commit());
    return repo::get_settings(db, input.account_id);
}

// Refuses once any posting exists, even one with zero interest. Otherwise the number of removed
// rows shows whether there were settings at all, which saves a read beforehand.
Result<void> delete_settings(db::Connection& db, std::string_view account_id) {
    QM_TRY_ASSIGN(const int64_t postings, repo::count_postings(db, account_id));
    if (postings > 0) {
        return fail(ErrorKind::Validation,
                    "Loan interest with generated history cannot be deleted");
    }
    QM_TRY_ASSIGN(const int64_t deleted, repo::remove_settings(db, account_id));
    if (deleted == 0) {
        return fail(ErrorKind::NotFound,
                    fmt::format("Loan interest settings not found: {}", account_id));
    }
    return {};
}

// Opens no transaction of its own, which lets add_rate_and_refresh undo the new rate together with
// the postings. Months already posted are not recalculated here.
Result<LoanInterestRateDto> add_rate(db::Connection& db,
                                     const types::dto::AddLoanInterestRateInput& input) {
    QM_TRY_ASSIGN(const LoanInterestSettingsDto settings, repo::get_settings(db, input.account_id));
    QM_TRY_ASSIGN(const Date effective, read_stored_date(input.effective_date));
    QM_TRY_ASSIGN(const Date accrual_start, read_stored_date(settings.accrual_start_date));
    // The start date itself passes this test, but the rate that configure stored for that day then
    // makes it a conflict below.
    if (sys_days{effective} < sys_days{accrual_start}) {
        return fail(ErrorKind::Validation, "Rate effective date cannot precede accrual start");
    }
    QM_TRY(check_annual_rate(input.annual_rate_micropct));
    QM_TRY_ASSIGN(const std::vector<LoanInterestRateDto> rates,
                  repo::list_rates(db, input.account_id));
    // The calculation refuses two rates on one day, wherever that day lies, so a duplicate would
    // block every month with debt.
    for (const LoanInterestRateDto& rate : rates) {
        if (rate.effective_date == input.effective_date) {
            return fail(ErrorKind::Conflict, fmt::format("An interest rate already exists for {}",
                                                         input.effective_date));
        }
    }
    const std::string now = types::timestamps::now_iso();
    const LoanInterestRateDto rate{.account_id = input.account_id,
                                   .effective_date = input.effective_date,
                                   .annual_rate_micropct = input.annual_rate_micropct,
                                   .created_at = now,
                                   .updated_at = now};
    QM_TRY(repo::insert_rate(db, rate));
    return rate;
}

// Counts postings that exist and would change; new months and reconciled ones have their own
// counters. A moved opening is enough: at a rate of 0 the interest stays 0, yet the posting's
// opening changes.
int64_t count_updated_postings(const types::dto::LoanInterestRecalculationPreviewDto& preview) {
    int64_t count = 0;
    for (const auto& item : preview.items) {
        if (!item.is_mutable || !item.old_interest_amount_minor) continue;
        if (*item.old_interest_amount_minor != item.new_interest_amount_minor ||
            !item.old_opening_balance_minor ||
            *item.old_opening_balance_minor != item.new_opening_balance_minor) {
            ++count;
        }
    }
    return count;
}

// The new rate, the postings and the running balances are stored together or not at all.
Result<types::dto::LoanInterestRefreshResultDto> add_rate_and_refresh(
    db::Connection& db, const types::dto::AddLoanInterestRateInput& input) {
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    QM_TRY(add_rate(db, input));
    // Has to run after the insert, to include the new rate, and before the posting run, which
    // overwrites the figures it compares with. Its failure is not fatal: the count then falls back
    // to the number of transactions changed.
    auto preview = recalculation_preview(db, input.account_id, std::nullopt);
    QM_TRY_ASSIGN(LoanInterestMaterializationResultDto result,
                  materialize_account_in_transaction(db, input.account_id, std::nullopt));
    // The guard rolls back on every early return, the new rate with the rest.
    if (result.failed) return fail(ErrorKind::Validation, *result.failed);
    // Done before the commit, so a failure here undoes the new rate and the postings as well.
    QM_TRY_ASSIGN(std::vector<LoanInterestProjectionDto> projections,
                  project_postings(db, input.account_id, result.postings));
    types::dto::LoanInterestRefreshResultDto refresh{
        .account_id = input.account_id,
        .affected_periods = std::move(projections),
        .created_posting_count = result.created_posting_count,
        .updated_posting_count = preview ? count_updated_postings(*preview) : result.updated_count,
        .skipped_reconciled_count = result.skipped_count,
    };
    QM_TRY(tx.commit());
    return refresh;
}

// Books the gap between statement and ledger as one transaction. A target of -1,000,000 against a
// balance of -998,500 gives -1,500, which is more debt; a positive gap reduces the debt.
Result<types::dto::LoanStatementAdjustmentResultDto> match_statement(
    db::Connection& db, const types::dto::CreateLoanStatementAdjustmentInput& input) {
    QM_TRY_ASSIGN(const auto account, require_loan(db, input.account_id));
    // Just the check matters; the date goes on as text into the balance query, the row and the
    // balance walk.
    if (!calc::read_date(input.statement_date)) return invalid_date(input.statement_date);
    constexpr std::string_view adjustment_overflow = "Loan balance adjustment overflow";
    QM_TRY_ASSIGN(const int64_t balance,
                  overflow_as(repo::balance_through(db, input.account_id, input.statement_date),
                              adjustment_overflow));
    QM_TRY_ASSIGN(const int64_t adjustment,
                  checked_sub(input.target_balance_minor, balance, adjustment_overflow));
    types::dto::LoanStatementAdjustmentResultDto result;
    // The balance already matches, so no row of zero is written and the result names no
    // transaction.
    if (adjustment == 0) return result;

    QM_TRY_ASSIGN(std::string fees_id, interest_fees_category_id(db, account.ledger_id));
    const std::string now = types::timestamps::now_iso();
    TransactionDto row{};
    row.id = types::ids::new_id();
    row.ledger_id = account.ledger_id;
    row.account_id = input.account_id;
    row.category_id = std::move(fees_id);
    row.category_has_value = true;
    row.payee = "Statement balance adjustment";
    row.memo = fmt::format("Balance matched to statement on {}", input.statement_date);
    row.amount_minor = adjustment;
    row.date = input.statement_date;
    row.budget_impact = false;
    row.created_at = now;
    row.updated_at = now;

    // Insert and balance walk commit together, so the running balances from the statement date on
    // include the new row.
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    QM_TRY(txn_repo::insert(db, row));
    QM_TRY(domain::transactions::running_balances::recalculate(db, input.account_id,
                                                               input.statement_date));
    QM_TRY(tx.commit());
    result.transaction = std::move(row);
    result.adjustment_amount_minor = adjustment;
    return result;
}

// Adds the new rate in memory and replays the ended months it touches. The adjustment works as in
// recalculation_preview: each month's change in interest shifts the openings after it.
Result<types::dto::LoanInterestRateChangePreviewDto> rate_change_preview(
    db::Connection& db, const types::dto::AddLoanInterestRateInput& input,
    std::optional<Date> as_of) {
    QM_TRY_ASSIGN(const LoanInterestSettingsDto settings, repo::get_settings(db, input.account_id));
    QM_TRY_ASSIGN(const Date effective, read_stored_date(input.effective_date));
    QM_TRY_ASSIGN(const Date accrual_start, read_stored_date(settings.accrual_start_date));
    if (sys_days{effective} < sys_days{accrual_start} ||
        !check_annual_rate(input.annual_rate_micropct)) {
        return fail(ErrorKind::Validation, "Invalid loan interest rate change");
    }
    QM_TRY_ASSIGN(std::vector<LoanInterestRateDto> rates, repo::list_rates(db, input.account_id));
    for (const LoanInterestRateDto& rate : rates) {
        if (rate.effective_date == input.effective_date) {
            return fail(ErrorKind::Conflict, fmt::format("An interest rate already exists for {}",
                                                         input.effective_date));
        }
    }
    // Its place in the list does not matter, since the calculation sorts the rates by date.
    rates.push_back(
        hypothetical_rate(input.account_id, input.effective_date, input.annual_rate_micropct));

    types::dto::LoanInterestRateChangePreviewDto preview{
        .account_id = input.account_id,
        .effective_date = input.effective_date,
        .annual_rate_micropct = input.annual_rate_micropct,
        .affected_periods = {},
        .current_projection = std::nullopt,
        .recalculates_through = std::nullopt,
        .reconciled_period_count = 0,
    };
    const Date today = today_or(as_of);
    const Date due_end = due_end_date(today);
    int64_t adjustment = 0;
    if (sys_days{due_end} >= sys_days{accrual_start}) {
        for (const YearMonth m : month_iter(accrual_start, due_end)) {
            const Date period_start = first_of(m);
            // A month that ends before the rate takes effect cannot change. For 2024-03-15,
            // February is left out and March stays in with 17 days at the new rate.
            if (sys_days{last_day(period_start)} < sys_days{effective}) continue;
            QM_TRY_ASSIGN(const int64_t stored_opening,
                          opening_balance(db, input.account_id, calc::format_date(period_start)));
            QM_TRY_ASSIGN(const int64_t opening,
                          checked_add(stored_opening, adjustment, balance_overflow));
            QM_TRY_ASSIGN(const calc::LoanInterestCalculation calculation,
                          calculate(m, opening, rates));
            QM_TRY_ASSIGN(const std::optional<LoanInterestPostingDto> posting,
                          repo::get_posting_for_period(db, input.account_id, m.year,
                                                       static_cast<int32_t>(m.month)));
            const bool locked = is_immutable(db, posting).has_value();
            // The month is still listed with its recalculated interest, but its row would stay, so
            // it is counted here and kept out of the adjustment.
            if (locked) ++preview.reconciled_period_count;
            preview.affected_periods.push_back(projection_of(input.account_id, calculation));
            if (!locked) {
                // A month that has no posting yet passes on its whole interest, as its old amount
                // is 0.
                QM_TRY_ASSIGN(const int64_t change,
                              checked_sub(posting ? posting->interest_amount_minor : 0,
                                          calculation.interest_amount_minor, balance_overflow));
                QM_TRY_ASSIGN(adjustment, checked_add(adjustment, change, balance_overflow));
            }
        }
    }
    // The current month comes separately because it is not posted before it ends. It stays unset
    // when accrual starts in a later month.
    const Date current_start = first_of_month(today);
    if (sys_days{current_start} >= sys_days{accrual_start}) {
        const YearMonth m{static_cast<int32_t>(static_cast<int>(current_start.year())),
                          static_cast<unsigned>(current_start.month())};
        QM_TRY_ASSIGN(const int64_t opening,
                      opening_balance(db, input.account_id, calc::format_date(current_start)));
        QM_TRY_ASSIGN(const calc::LoanInterestCalculation calculation,
                      calculate(m, opening, rates));
        preview.current_projection = projection_of(input.account_id, calculation);
    }
    // Months were added in order, so the last one ends latest. A rate that starts after the last
    // ended month affects none, and the field stays unset.
    if (!preview.affected_periods.empty()) {
        preview.recalculates_through = preview.affected_periods.back().calculation.period_end;
    }
    return preview;
}

// Simulates interest from a planned start through the current month without storing anything. No
// postings are consulted, so the full interest of each ended month goes into the adjustment.
Result<types::dto::LoanInterestConfigurationPreviewDto> configuration_preview(
    db::Connection& db, std::string_view ledger_id,
    const types::dto::CreateLoanInterestSettingsInput& input) {
    QM_TRY_ASSIGN(const auto account, require_loan(db, input.account_id));
    if (account.ledger_id != ledger_id) {
        return fail(ErrorKind::Validation, "Loan account does not belong to this ledger");
    }
    QM_TRY_ASSIGN(const Date start, check_accrual_start(input.accrual_start_date));
    if (text::trim(input.payee).empty()) {
        return fail(ErrorKind::Validation, "Interest payee is required");
    }
    QM_TRY(check_annual_rate(input.initial_rate_micropct));
    const Date current_start = first_of_month(types::timestamps::today_local());
    // The current month itself is a valid start and gives one projection with no completed month.
    // This check also makes sure that the walk below has at least one month.
    if (sys_days{start} > sys_days{current_start}) {
        return fail(ErrorKind::Validation, "Accrual start date cannot be after the current month");
    }
    // Takes effect on the first simulated day, so one rate covers all the months.
    const std::vector<LoanInterestRateDto> rates{
        hypothetical_rate(input.account_id, calc::format_date(start), input.initial_rate_micropct)};

    types::dto::LoanInterestConfigurationPreviewDto preview{
        .account_id = input.account_id,
        .ledger_id = std::string(ledger_id),
        .method = std::string(calc::method_name),
        .accrual_start_date = input.accrual_start_date,
        .annual_rate_micropct = input.initial_rate_micropct,
    };
    int64_t adjustment = 0;
    int64_t total = 0;
    for (const YearMonth m : month_iter(start, current_start)) {
        const Date period_start = first_of(m);
        QM_TRY_ASSIGN(const int64_t stored_opening,
                      opening_balance(db, input.account_id, calc::format_date(period_start)));
        QM_TRY_ASSIGN(const int64_t opening,
                      checked_add(stored_opening, adjustment, balance_overflow));
        QM_TRY_ASSIGN(const calc::LoanInterestCalculation calculation,
                      calculate(m, opening, rates));
        // The current month is projected on top of the ended ones but is left out of the total. If
        // the first month yields 4,247, the adjustment becomes -4,247 and the second month opens
        // that much lower.
        if (sys_days{period_start} < sys_days{current_start}) {
            QM_TRY_ASSIGN(total, checked_add(total, calculation.interest_amount_minor,
                                             "Loan interest total overflow"));
            QM_TRY_ASSIGN(adjustment, checked_sub(adjustment, calculation.interest_amount_minor,
                                                  balance_overflow));
        }
        preview.projections.push_back(projection_of(input.account_id, calculation));
    }
    if (preview.projections.empty()) {
        return fail(ErrorKind::Validation, "No loan-interest projection is available");
    }
    // The last projection is the current month, so 13 projections mean 12 completed months.
    preview.completed_month_count = static_cast<int64_t>(preview.projections.size()) - 1;
    preview.total_completed_interest_minor = total;
    preview.first_opening_balance_minor = preview.projections.front().opening_balance_minor;
    preview.current_projection = preview.projections.back();
    return preview;
}

}  // namespace qm::domain::loan_interest
