/*
 * Creates, edits and deletes transactions while keeping running balances and budget months in step
 * with the rows. Edits and deletions note the earliest affected date per account and the earliest
 * month per category, and recompute_touched works forward from those points once the rows are
 * written. create_transaction, update_transaction and delete_transaction open and commit their own
 * database transaction. The insert, deferred and in_tx variants expect the caller to hold one, and
 * the insert and deferred variants also leave the recomputation to the caller.
 */
#include "domain/transactions/transactions.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <utility>

#include "db/repositories/accounts.h"
#include "db/repositories/categories.h"
#include "db/repositories/transactions.h"
#include "domain/accounts/accounts.h"
#include "domain/budgets/budgets.h"
#include "domain/transactions/running_balances.h"
#include "types/enums.h"
#include "types/ids.h"
#include "types/money.h"
#include "types/starting_balance.h"
#include "types/text.h"
#include "types/timestamps.h"

namespace qm::domain::transactions {
namespace {

using types::dto::TransactionDto;
namespace accounts_repo = db::repositories::accounts;
namespace categories_repo = db::repositories::categories;
namespace repo = db::repositories::transactions;

using YearMonth = std::pair<int32_t, int32_t>;

// Accepts ASCII digits only, independent of locale, and is well defined for negative char values,
// which std::isdigit is not.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A signed 32-bit decimal: an optional "+" or "-", then at least one ASCII digit.
std::optional<int32_t> read_i32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Also catches a lone sign, which is empty once its prefix is removed.
    if (text.empty()) return std::nullopt;
    int64_t magnitude = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        // Checked after each digit, so the magnitude is at most 2147483648 before the next
        // multiplication and cannot overflow 64 bits. The extra 1 lets "-2147483648" through; the
        // positive "2147483648" is refused below.
        if (magnitude > int64_t{std::numeric_limits<int32_t>::max()} + 1) return std::nullopt;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(value);
}

// Decides whether a row counts in the budget. The account type comes first: outside a budget
// account the answer is false and the category is not read. In a budget account, a row counts
// unless its category has the system key "asset_adjustment".
Result<bool> impact_for(db::Connection& db, const accounts_repo::AccountRow& account,
                        const std::optional<std::string>& category_id) {
    QM_TRY_ASSIGN(auto type, types::enums::parse_account_type(account.account_type));
    if (!types::enums::is_budget_account(type)) return false;
    // An uncategorised row counts, yet it starts no month recomputation, since those are kept per
    // category.
    if (!category_id) return true;
    QM_TRY_ASSIGN(auto category, categories_repo::get(db, *category_id));
    return category.system_key != "asset_adjustment";
}

Result<void> check_category_in_ledger(db::Connection& db, std::string_view ledger_id,
                                      std::string_view category_id) {
    // A failed lookup keeps its own error; the Validation message below is only for a category
    // that exists in another ledger.
    QM_TRY_ASSIGN(auto category, categories_repo::get(db, category_id));
    if (category.ledger_id != ledger_id) {
        return fail(ErrorKind::Validation, "Category does not belong to this ledger");
    }
    return {};
}

Result<TransactionDto> get_in_ledger(db::Connection& db, std::string_view ledger_id,
                                     std::string_view id) {
    QM_TRY_ASSIGN(TransactionDto row, repo::get(db, id));
    // A row of another ledger gets NotFound, so the caller learns nothing about its existence.
    if (row.ledger_id != ledger_id) return fail(ErrorKind::NotFound, "Transaction not found");
    return row;
}

// Whether an edit of an opening row touches what identifies it.
bool changes_opening_identity(const TransactionDto& row,
                              const types::dto::UpdateTransactionInput& input,
                              bool clear_category) {
    // Compared after trimming, so sending the same payee with outer spaces is not a change. Fields
    // resent with their current value also pass, and amount, date and memo are not tested, so they
    // stay editable.
    if (input.payee && text::trim(*input.payee) != types::starting_balance::payee) return true;
    if (input.category_id && input.category_id != row.category_id) return true;
    if (clear_category && row.category_id) return true;
    return input.account_id && *input.account_id != row.account_id;
}

}  // namespace

// Checks in two stages: first the shape, then the calendar. "2024-2-3" fails the first, while
// "2024-02-30" passes it and fails the second.
Result<void> validate_date_format(std::string_view date) {
    // The length test must come first, because the indexing after it relies on exactly ten
    // characters.
    const bool shaped = date.size() == 10 && date[4] == '-' && date[7] == '-' &&
                        std::all_of(date.begin(), date.begin() + 4, is_digit) &&
                        is_digit(date[5]) && is_digit(date[6]) && is_digit(date[8]) &&
                        is_digit(date[9]);
    if (!shaped) return fail(ErrorKind::Validation, "Invalid date format. Expected YYYY-MM-DD");
    // Needs no error path, since the shape check has already proved that these positions hold
    // digits.
    const auto number = [&](size_t from, size_t length) {
        int value = 0;
        for (size_t i = from; i < from + length; ++i) value = value * 10 + (date[i] - '0');
        return value;
    };
    const std::chrono::year_month_day day{std::chrono::year{number(0, 4)},
                                          std::chrono::month{static_cast<unsigned>(number(5, 2))},
                                          std::chrono::day{static_cast<unsigned>(number(8, 2))}};
    // Constructing a year_month_day does not validate it; ok() does, leap years included, so
    // 2024-02-29 passes and 2023-02-29 does not.
    if (!day.ok()) {
        return fail(ErrorKind::Validation,
                    fmt::format("Invalid date format: '{}'. Expected YYYY-MM-DD", date));
    }
    return {};
}

// Gives an empty optional both for a regular row and for a transfer row whose other side is not
// found. Other read errors are passed on, so callers can tell absence from failure.
Result<std::optional<TransactionDto>> counterpart_of(db::Connection& db,
                                                     const TransactionDto& row) {
    if (!row.transfer_pair_id) return std::nullopt;
    auto counterpart = repo::get_by_transfer_pair(db, *row.transfer_pair_id, row.id);
    if (counterpart) return std::optional<TransactionDto>(std::move(*counterpart));
    if (counterpart.error().kind == ErrorKind::NotFound) return std::nullopt;
    return fail(std::move(counterpart).error());
}

// Does not fail: a part that cannot be read becomes 0. "2024-03-15" gives {2024, 3}, "2024" gives
// {2024, 0} and "x-05" gives {0, 5}.
std::pair<int32_t, int32_t> parse_year_month(std::string_view date) {
    const size_t first_dash = date.find('-');
    const std::string_view year_text = date.substr(0, first_dash);
    std::string_view month_text;
    if (first_dash != std::string_view::npos) {
        month_text = date.substr(first_dash + 1);
        // Without a second dash, find returns npos and the whole remainder is the month, so
        // "2024-03" still gives 3.
        month_text = month_text.substr(0, month_text.find('-'));
    }
    return {read_i32(year_text).value_or(0),
            first_dash == std::string_view::npos ? 0 : read_i32(month_text).value_or(0)};
}

// Applies impact_for to bare ids. It does not check which ledger the account or category belongs
// to, so callers that need this must do it themselves.
Result<bool> regular_budget_impact(db::Connection& db, std::string_view account_id,
                                   std::optional<std::string_view> category_id) {
    QM_TRY_ASSIGN(auto account, accounts_repo::get_row(db, account_id));
    std::optional<std::string> category;
    if (category_id) category = std::string(*category_id);
    return impact_for(db, account, category);
}

Result<void> ensure_account_in_ledger(db::Connection& db, std::string_view ledger_id,
                                      std::string_view account_id) {
    QM_TRY_ASSIGN(auto account, accounts_repo::get_row(db, account_id));
    // Tests ownership only; a closed account passes.
    if (account.ledger_id != ledger_id) {
        return fail(ErrorKind::Validation, "Account does not belong to this ledger");
    }
    return {};
}

// Keeps one date per account, the earliest seen. Plain text comparison is chronological for
// zero-padded YYYY-MM-DD dates: "2024-04-30" replaces "2024-05-02".
void remember_earliest_date(EarliestDates& dates, std::string_view account_id,
                            std::string_view date) {
    auto it = dates.find(account_id);
    if (it == dates.end()) {
        dates.emplace(std::string(account_id), std::string(date));
    } else if (date < it->second) {
        it->second = std::string(date);
    }
}

Result<void> recalculate_budget_for_transaction(db::Connection& db, std::string_view ledger_id,
                                                const TransactionDto& row) {
    // A row without a category or without budget impact has no month to recompute.
    if (!row.category_id || !row.budget_impact) return {};
    const auto [year, month] = parse_year_month(row.date);
    return budgets::recalculate_from(db, ledger_id, *row.category_id, year, month);
}

// Checks and inserts one row but neither opens a transaction nor recomputes anything. The caller
// must do both, as create_transaction does, or later balances and months will not include the row.
Result<TransactionDto> insert_regular_transaction(
    db::Connection& db, std::string_view ledger_id, const types::dto::CreateTransactionInput& input,
    std::optional<std::string_view> recurring_occurrence_id) {
    QM_TRY_ASSIGN(auto account, accounts_repo::get_row(db, input.account_id));
    if (account.ledger_id != ledger_id) {
        return fail(ErrorKind::Validation, "Account does not belong to this ledger");
    }
    if (account.closed_at) {
        return fail(ErrorKind::Validation, "Cannot add new transactions to closed account");
    }
    if (input.category_id) QM_TRY(check_category_in_ledger(db, ledger_id, *input.category_id));
    const std::string_view payee = text::trim(input.payee);
    if (payee.empty()) return fail(ErrorKind::Validation, "Payee is required");
    // An empty date gets its own message, ahead of the format check that would also refuse it.
    if (input.date.empty()) return fail(ErrorKind::Validation, "Date is required");
    QM_TRY(validate_date_format(input.date));
    QM_TRY_ASSIGN(bool budget_impact, impact_for(db, account, input.category_id));

    const std::string now = types::timestamps::now_iso();
    // The running balance of 0 is a placeholder until the account is recalculated, and the
    // returned row still carries it.
    TransactionDto row{
        .id = types::ids::new_id(),
        .ledger_id = std::string(ledger_id),
        .account_id = input.account_id,
        .category_id = input.category_id,
        .category_has_value = input.category_id.has_value(),
        .payee = std::string(payee),
        .memo = input.memo,
        .amount_minor = input.amount_minor,
        .date = input.date,
        .budget_impact = budget_impact,
        .running_balance_minor = 0,
        .created_at = now,
        .updated_at = now,
    };
    if (recurring_occurrence_id)
        row.recurring_occurrence_id = std::string(*recurring_occurrence_id);
    QM_TRY(repo::insert(db, row));
    return row;
}

Result<TransactionDto> create_transaction(db::Connection& db, std::string_view ledger_id,
                                          const types::dto::CreateTransactionInput& input) {
    QM_TRY_ASSIGN(auto tx, db::Transaction::begin(db));
    QM_TRY_ASSIGN(TransactionDto row,
                  insert_regular_transaction(db, ledger_id, input, std::nullopt));
    // Starts at the new row's date, because every later balance shifts too: an inserted 500 raises
    // each one after it by 500.
    QM_TRY(domain::transactions::running_balances::recalculate(db, row.account_id, row.date));
    QM_TRY(recalculate_budget_for_transaction(db, ledger_id, row));
    QM_TRY(tx.commit());
    // Read again because `row` still holds the placeholder balance.
    return repo::get(db, row.id);
}

// Writes one edit, and its counterpart's, but only notes in `dates` and `months` what must be
// recomputed, so several edits can share one recompute_touched. A failure can come after the first
// row is written, so the caller must roll back.
Result<void> update_transaction_deferred(db::Connection& db, std::string_view ledger_id,
                                         std::string_view id,
                                         const types::dto::UpdateTransactionInput& input,
                                         bool clear_category, EarliestDates& dates,
                                         EarliestMonths& months) {
    QM_TRY_ASSIGN(const TransactionDto old, get_in_ledger(db, ledger_id, id));
    if (old.loan_interest_posting_id) {
        return fail(ErrorKind::Validation,
                    "Automatically generated loan transactions cannot be edited");
    }
    const bool transfer_side = old.transfer_pair_id.has_value();
    if (types::starting_balance::is_opening_row(old) &&
        changes_opening_identity(old, input, clear_category)) {
        return fail(ErrorKind::Validation,
                    "Starting Balance payee, category, and account cannot be changed");
    }
    // These refusals come before any write. An account or category given for a transfer side is
    // refused even if it equals the current one.
    if (transfer_side && input.account_id) {
        return fail(ErrorKind::Validation,
                    "Cannot change account on transfer transactions. Delete and recreate the "
                    "transfer instead.");
    }
    if (transfer_side && (input.category_id || clear_category)) {
        return fail(ErrorKind::Validation,
                    "Cannot change category on transfer transactions. Delete and recreate the "
                    "transfer instead.");
    }

    // `old` stays untouched, as the checks and comparisons below need both states.
    TransactionDto row = old;
    QM_TRY_ASSIGN(auto account, accounts_repo::get_row(db, old.account_id));
    if (!input.account_id) {
        // A transfer side stays editable in a closed account so its other side can follow.
        if (account.closed_at && !transfer_side) {
            return fail(ErrorKind::Validation, "Cannot edit transactions on closed account");
        }
    } else {
        if (account.closed_at) {
            return fail(ErrorKind::Validation, "Cannot edit transactions on closed account");
        }
        // Replaces the source account with the destination, so that the budget impact further down
        // is judged by the account the row moves to. The source's closed state therefore has to be
        // tested before this line.
        QM_TRY_ASSIGN(account, accounts_repo::get_row(db, *input.account_id));
        if (account.ledger_id != ledger_id) {
            return fail(ErrorKind::Validation, "Account does not belong to this ledger");
        }
        if (account.closed_at) {
            return fail(ErrorKind::Validation, "Cannot move transactions to closed account");
        }
        row.account_id = account.id;
    }
    if (input.category_id) {
        QM_TRY(check_category_in_ledger(db, ledger_id, *input.category_id));
        row.category_id = input.category_id;
    }
    // Runs after the category is assigned, so clearing wins if both are requested.
    if (clear_category) row.category_id.reset();
    // Kept in step with category_id, whichever branch changed it.
    row.category_has_value = row.category_id.has_value();
    if (input.payee) {
        const std::string_view payee = text::trim(*input.payee);
        if (payee.empty()) return fail(ErrorKind::Validation, "Payee is required");
        row.payee = std::string(payee);
    }
    if (input.memo) row.memo = input.memo;
    if (input.amount_minor) row.amount_minor = *input.amount_minor;
    if (input.date) {
        QM_TRY(validate_date_format(*input.date));
        row.date = *input.date;
    }
    // A transfer side keeps its stored impact instead of having it derived from its category.
    if (!transfer_side) {
        QM_TRY_ASSIGN(row.budget_impact, impact_for(db, account, row.category_id));
    }
    row.updated_at = types::timestamps::now_iso();
    QM_TRY(repo::update_changed(db, old, row));

    if (transfer_side) {
        // A missing other side is an error here, unlike in counterpart_of, because an edit must
        // not leave the pair half updated.
        QM_TRY_ASSIGN(TransactionDto counterpart,
                      repo::get_by_transfer_pair(db, *old.transfer_pair_id, old.id));
        const TransactionDto before = counterpart;
        if (input.amount_minor) {
            // The sides carry opposite amounts: an edit to -2500 sets the other to 2500. The
            // smallest 64-bit value has no positive counterpart and is refused.
            auto negated = types::money::checked_neg(row.amount_minor);
            if (!negated) return fail(ErrorKind::Validation, "Transfer amount is out of range");
            counterpart.amount_minor = *negated;
        }
        if (input.date) counterpart.date = row.date;
        if (input.memo) counterpart.memo = row.memo;
        // A payee edit alone is not copied to the other side.
        if (input.amount_minor || input.date || input.memo) {
            counterpart.updated_at = row.updated_at;
            QM_TRY(repo::update_changed(db, before, counterpart));
        }
        // The earlier of the two dates is needed: a move from the 5th to the 20th changes balances
        // from the 5th on, where the amount disappears.
        remember_earliest_date(dates, counterpart.account_id,
                               std::min(before.date, counterpart.date));
        remember_budget_month(months, before);
        remember_budget_month(months, counterpart);
    }

    // Running balances depend on these three fields alone, so a memo or payee edit does not
    // restart them for the edited row.
    const bool balances_changed = row.amount_minor != old.amount_minor || row.date != old.date ||
                                  row.account_id != old.account_id;
    if (balances_changed) {
        remember_earliest_date(dates, row.account_id, std::min(old.date, row.date));
        if (row.account_id != old.account_id) {
            // The account left behind loses the amount at the old date, so it is recomputed from
            // there.
            remember_earliest_date(dates, old.account_id, old.date);
        }
    }
    if (balances_changed || row.category_id != old.category_id ||
        row.budget_impact != old.budget_impact) {
        // Both states are noted: after a category change, the old category loses the amount and
        // the new one gains it.
        remember_budget_month(months, old);
        remember_budget_month(months, row);
    }
    return {};
}

// Needs an open transaction from the caller. The final read picks up the running balance that the
// recomputation may have rewritten.
Result<TransactionDto> update_transaction_in_tx(db::Connection& db, std::string_view ledger_id,
                                                std::string_view id,
                                                const types::dto::UpdateTransactionInput& input,
                                                bool clear_category) {
    EarliestDates dates;
    EarliestMonths months;
    QM_TRY(update_transaction_deferred(db, ledger_id, id, input, clear_category, dates, months));
    QM_TRY(recompute_touched(db, ledger_id, dates, months));
    return repo::get(db, id);
}

Result<TransactionDto> update_transaction(db::Connection& db, std::string_view ledger_id,
                                          std::string_view id,
                                          const types::dto::UpdateTransactionInput& input) {
    QM_TRY_ASSIGN(auto tx, db::Transaction::begin(db));
    // With clear_category false, an absent category_id leaves the category as it is.
    QM_TRY(update_transaction_in_tx(db, ledger_id, id, input, false));
    QM_TRY(tx.commit());
    return repo::get(db, id);
}

Result<void> delete_transaction(db::Connection& db, std::string_view ledger_id,
                                std::string_view id) {
    QM_TRY_ASSIGN(const TransactionDto row, get_in_ledger(db, ledger_id, id));
    if (row.loan_interest_posting_id) {
        return fail(ErrorKind::Validation,
                    "Automatically generated loan transactions cannot be deleted");
    }
    QM_TRY_ASSIGN(auto tx, db::Transaction::begin(db));
    EarliestDates dates;
    EarliestMonths months;
    // Found before either removal, while both sides still exist.
    QM_TRY_ASSIGN(const auto counterpart, counterpart_of(db, row));
    if (counterpart) {
        QM_TRY(repo::remove(db, counterpart->id));
        // Uses the copy read earlier, so it works although the row is already deleted.
        remember_earliest_date(dates, counterpart->account_id, counterpart->date);
        remember_budget_month(months, *counterpart);
    }
    QM_TRY(repo::remove(db, row.id));
    remember_earliest_date(dates, row.account_id, row.date);
    remember_budget_month(months, row);
    // Must follow both removals, or the recomputed totals would still include the deleted rows.
    QM_TRY(recompute_touched(db, ledger_id, dates, months));
    return tx.commit();
}

void remember_budget_month(EarliestMonths& months, const std::optional<std::string>& category_id,
                           bool budget_impact, std::string_view date) {
    if (!category_id || !budget_impact) return;
    // Pairs compare by year first and then month, so {2023, 12} is earlier than {2024, 1}.
    const YearMonth month = parse_year_month(date);
    auto it = months.find(*category_id);
    if (it == months.end()) {
        months.emplace(*category_id, month);
    } else if (month < it->second) {
        it->second = month;
    }
}

void remember_budget_month(EarliestMonths& months, const TransactionDto& row) {
    remember_budget_month(months, row.category_id, row.budget_impact, row.date);
}

// Adds in floating point, where a large sum loses precision instead of overflowing. The comparison
// is strict, so a total of exactly 2^62 does not fit.
Result<bool> totals_fit_with(db::Connection& db, double added_magnitude) {
    // 2^62: far enough from 2^63 that the rounding of the floating sum cannot matter.
    constexpr double bound = 4611686018427387904.0;
    QM_TRY_ASSIGN(const double stored, db::repositories::transactions::stored_magnitude(db));
    return stored + added_magnitude < bound;
}

// Runs one pass per account and per category, however many rows were touched: edits on 5, 1 and 9
// March in one account cause a single walk from the 1st. It must follow the last row write. The
// first failure stops it with earlier passes already written, so the caller must roll back.
Result<void> recompute_touched(db::Connection& db, std::string_view ledger_id,
                               const EarliestDates& dates, const EarliestMonths& months) {
    for (const auto& [account_id, date] : dates) {
        QM_TRY(domain::transactions::running_balances::recalculate(db, account_id, date));
    }
    for (const auto& [category_id, month] : months) {
        QM_TRY(budgets::recalculate_from(db, ledger_id, category_id, month.first, month.second));
    }
    return {};
}

}  // namespace qm::domain::transactions
