/*
 * Builds, checks and stores a transfer between two accounts as a pair of mirrored rows, one
 * negative and one positive, that share a pair id, date and timestamp. The account types choose a
 * rule, and the rule decides for each side where its category comes from and whether it counts in
 * the budget. Creation runs in layers: building only reads, inserting adds the two writes inside a
 * transaction the caller owns, and the outermost call opens that transaction, recomputes balances
 * and budgets after both writes, commits and reads the rows back. A category source must pass
 * validation before it is resolved to an id, because resolving reports no error.
 */
#include "domain/transactions/transfers.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "db/repositories/categories.h"
#include "db/repositories/transactions.h"
#include "domain/budgets/budgets.h"
#include "domain/transactions/running_balances.h"
#include "domain/transactions/transactions.h"
#include "types/enums.h"
#include "types/ids.h"
#include "types/timestamps.h"

namespace qm::domain::transactions::transfers {
namespace {

using db::repositories::accounts::AccountRow;
using types::dto::CreateTransferInput;
using types::dto::TransactionDto;
using types::enums::AccountType;
using types::enums::TransferType;

// A plain range test does not depend on the locale, and a negative char simply fails it.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Four-digit year, two-digit month and day, and a day that exists in that month.
bool is_calendar_date(std::string_view date) {
    // The length test comes first so that the reads at 4 and 7, and the fixed offsets used further
    // down, stay inside the text.
    if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
    for (size_t i = 0; i < date.size(); ++i) {
        if (i != 4 && i != 7 && !is_digit(date[i])) return false;
    }
    // Relies on the loop above having left only digits in the ranges it reads. For "2024-03-15",
    // number(5, 2) goes 0, then 3, and returns 3.
    auto number = [&](size_t from, size_t count) {
        unsigned value = 0;
        for (size_t i = from; i < from + count; ++i) {
            value = value * 10 + static_cast<unsigned>(date[i] - '0');
        }
        return value;
    };
    const std::chrono::year_month_day ymd{std::chrono::year{static_cast<int>(number(0, 4))},
                                          std::chrono::month{number(5, 2)},
                                          std::chrono::day{number(8, 2)}};
    // The shape alone would let through month 13 or day 00. This also applies leap years:
    // "2024-02-29" passes and "2023-02-29" does not.
    return ymd.ok();
}

// `account` is the side the row belongs to and `other` the far side, so the caller swaps them for
// the second row. `amount` arrives already signed, while the date and memo come unchanged from the
// input and are therefore equal on both rows.
TransactionDto build_row(std::string_view ledger_id, const AccountRow& account,
                         const AccountRow& other, int64_t amount, std::string category_id,
                         bool budget_impact, std::string payee, const CreateTransferInput& input,
                         const std::string& pair_id, TransferType type, const std::string& now) {
    TransactionDto row;
    row.id = types::ids::new_id();
    row.ledger_id = std::string(ledger_id);
    row.account_id = account.id;
    row.category_id = std::move(category_id);
    row.category_has_value = true;
    row.payee = std::move(payee);
    row.memo = input.memo;
    row.amount_minor = amount;
    row.date = input.date;
    row.transfer_pair_id = pair_id;
    row.transfer_account_id = other.id;
    row.transfer_type = std::string(types::enums::to_text(type));
    row.budget_impact = budget_impact;
    row.created_at = now;
    row.updated_at = now;
    return row;
}

}  // namespace

Result<void> validate_category_source(db::Connection& db, std::string_view ledger_id,
                                      const AccountRow& from, const AccountRow& to,
                                      TransferCategorySource source) {
    if (source == TransferCategorySource::SystemTransfer) return {};
    const AccountRow& account = source == TransferCategorySource::FromAccount ? from : to;
    if (!account.transfer_category_id) {
        return fail(ErrorKind::Validation,
                    fmt::format("{} account '{}' must have a transfer category",
                                account.account_type, account.name));
    }
    QM_TRY_ASSIGN(auto category,
                  db::repositories::categories::get(db, *account.transfer_category_id));
    // The category was fetched by id alone, so its ledger has to be compared here, or a row could
    // be booked to another ledger's category.
    if (category.ledger_id != ledger_id) {
        return fail(ErrorKind::Validation, "Transfer category does not belong to this ledger");
    }
    return {};
}

std::string resolve_category(const AccountRow& from, const AccountRow& to,
                             TransferCategorySource source,
                             std::string_view system_transfer_category_id) {
    switch (source) {
        case TransferCategorySource::FromAccount:
            // The empty fallback is not reached once validate_category_source has accepted the
            // same source, since that check refuses an account without a transfer category.
            return from.transfer_category_id.value_or(std::string());
        case TransferCategorySource::ToAccount:
            return to.transfer_category_id.value_or(std::string());
        case TransferCategorySource::SystemTransfer:
            break;
    }
    return std::string(system_transfer_category_id);
}

Result<TransferResult> build_transfer_transactions(db::Connection& db, std::string_view ledger_id,
                                                   const CreateTransferInput& input) {
    QM_TRY_ASSIGN(AccountRow from, db::repositories::accounts::get_row(db, input.from_account_id));
    QM_TRY_ASSIGN(AccountRow to, db::repositories::accounts::get_row(db, input.to_account_id));
    if (from.ledger_id != ledger_id || to.ledger_id != ledger_id) {
        return fail(ErrorKind::Validation, "Accounts must belong to this ledger");
    }
    // A minimum of 1 also fixes the signs: the outflow row is always below zero and the inflow row
    // above it.
    if (input.amount_minor < 1) return fail(ErrorKind::Validation, "Amount must be positive");
    if (from.id == to.id) {
        return fail(ErrorKind::Validation, "Cannot transfer to the same account");
    }
    if (from.closed_at) return fail(ErrorKind::Validation, "Cannot transfer from closed account");
    if (to.closed_at) return fail(ErrorKind::Validation, "Cannot transfer to closed account");
    if (input.date.empty()) return fail(ErrorKind::Validation, "Date is required");
    if (!is_calendar_date(input.date)) {
        return fail(ErrorKind::Validation,
                    fmt::format("Invalid date format: '{}'. Expected YYYY-MM-DD", input.date));
    }
    QM_TRY_ASSIGN(AccountType from_type, types::enums::parse_account_type(from.account_type));
    QM_TRY_ASSIGN(AccountType to_type, types::enums::parse_account_type(to.account_type));
    // The order of the types matters, as the rule is asked for from-type to to-type. It gives each
    // side its own source, so one side may use an account's category while the other uses the
    // system one.
    const types::enums::TransferRule sources = types::enums::transfer_rule(from_type, to_type);
    const TransferType type = sources.type;
    QM_TRY(validate_category_source(db, ledger_id, from, to, sources.outflow));
    QM_TRY(validate_category_source(db, ledger_id, from, to, sources.inflow));

    // Generated once and given to both rows; the shared id is what ties them together as a pair.
    const std::string pair_id = types::ids::new_id();
    const std::string now = types::timestamps::now_iso();
    // Looked up even when neither side ends up using it, so a ledger without this category cannot
    // record a transfer of any type.
    QM_TRY_ASSIGN(auto system_transfer,
                  db::repositories::categories::find_system_category(
                      db, ledger_id, db::repositories::categories::SystemCategoryKey::Transfer));

    auto [outflow_payee, inflow_payee] = types::enums::payee_format(type, from.name, to.name);
    TransferResult result;
    // amount_minor >= 1, so its negation cannot overflow.
    result.outflow_transaction =
        build_row(ledger_id, from, to, -input.amount_minor,
                  resolve_category(from, to, sources.outflow, system_transfer.id),
                  types::enums::has_budget_impact(sources.outflow), std::move(outflow_payee), input,
                  pair_id, type, now);
    // The account arguments are swapped for this row, but resolve_category still takes from and to
    // in transfer order, because a source names a side of the transfer and not of the row. Moving
    // 5000 from A to B gives A a row of -5000 pointing at B, and B a row of 5000 pointing at A.
    result.inflow_transaction =
        build_row(ledger_id, to, from, input.amount_minor,
                  resolve_category(from, to, sources.inflow, system_transfer.id),
                  types::enums::has_budget_impact(sources.inflow), std::move(inflow_payee), input,
                  pair_id, type, now);
    result.transfer_pair_id = pair_id;
    result.transfer_type = std::string(types::enums::to_text(type));
    return result;
}

Result<TransferResult> insert_transfer(db::Connection& db, std::string_view ledger_id,
                                       const CreateTransferInput& input,
                                       std::optional<std::string_view> recurring_occurrence_id) {
    QM_TRY_ASSIGN(TransferResult result, build_transfer_transactions(db, ledger_id, input));
    // Both sides must carry the occurrence id before the inserts, which store the rows as they
    // stand.
    if (recurring_occurrence_id) {
        result.outflow_transaction.recurring_occurrence_id = std::string(*recurring_occurrence_id);
        result.inflow_transaction.recurring_occurrence_id = std::string(*recurring_occurrence_id);
    }
    // If the second insert fails, the first row is already written, so the caller must roll back
    // rather than commit.
    QM_TRY(db::repositories::transactions::insert(db, result.outflow_transaction));
    QM_TRY(db::repositories::transactions::insert(db, result.inflow_transaction));
    return result;
}

Result<TransferResult> create_transfer(db::Connection& db, std::string_view ledger_id,
                                       const CreateTransferInput& input) {
    QM_TRY_ASSIGN(auto tx, db::Transaction::begin(db));
    QM_TRY_ASSIGN(TransferResult inserted, insert_transfer(db, ledger_id, input, std::nullopt));
    const TransactionDto& outflow = inserted.outflow_transaction;
    const TransactionDto& inflow = inserted.inflow_transaction;
    // Runs after both inserts so that the new rows are counted. The two accounts are known to
    // differ, so each needs its own pass from the transfer date.
    QM_TRY(
        domain::transactions::running_balances::recalculate(db, outflow.account_id, outflow.date));
    QM_TRY(domain::transactions::running_balances::recalculate(db, inflow.account_id, inflow.date));

    // Both rows copy the same input date, so the outflow's month serves for either category.
    const auto [year, month] = transactions::parse_year_month(outflow.date);
    // Views text inside `inserted`, which outlives the loop. While it is empty it equals no
    // category id, so the first row with budget impact is not skipped.
    std::optional<std::string_view> recalculated;
    for (const TransactionDto* row : {&outflow, &inflow}) {
        if (!row->budget_impact || !row->category_id) continue;
        // Two loans may book to one category; its rows need recomputing once.
        if (recalculated == *row->category_id) continue;
        QM_TRY(budgets::recalculate_from(db, ledger_id, *row->category_id, year, month));
        recalculated = *row->category_id;
    }
    QM_TRY(tx.commit());

    TransferResult result;
    // `outflow` and `inflow` still refer into `inserted`, whose rows were built before the
    // recomputation; reading by id returns what was stored.
    QM_TRY_ASSIGN(result.outflow_transaction, db::repositories::transactions::get(db, outflow.id));
    QM_TRY_ASSIGN(result.inflow_transaction, db::repositories::transactions::get(db, inflow.id));
    result.transfer_pair_id = std::move(inserted.transfer_pair_id);
    result.transfer_type = std::move(inserted.transfer_type);
    return result;
}

}  // namespace qm::domain::transactions::transfers
