/*
 * Creates, renames, closes, reopens and deletes ledger accounts, keeping transfer payees, running
 * balances and budget rows in step with each change. Creating, updating, closing and deleting
 * write inside one transaction, where a failed step returns early and the uncommitted transaction
 * rolls back; reopening opens none of its own. Creation checks its input before taking the write
 * lock, then inserts the account and its opening row. Deletion works out what the removed rows
 * affect while they still exist, and recomputes that only after they are gone.
 */
#include "domain/accounts/accounts.h"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/repositories/accounts.h"
#include "db/repositories/categories.h"
#include "db/repositories/category_groups.h"
#include "db/repositories/ledgers.h"
#include "db/repositories/loan_interest.h"
#include "db/repositories/recurring_transactions.h"
#include "db/repositories/transactions.h"
#include "domain/budgets/budgets.h"
#include "domain/loan_interest/loan_interest.h"
#include "domain/transactions/running_balances.h"
#include "domain/transactions/transactions.h"
#include "types/enums.h"
#include "types/ids.h"
#include "types/starting_balance.h"
#include "types/text.h"
#include "types/timestamps.h"

namespace qm::domain::accounts {
namespace {

using types::dto::AccountDto;
using types::enums::AccountType;
using types::enums::is_budget_account;
using SystemKey = db::repositories::categories::SystemCategoryKey;

// Today's local date as zero-padded YYYY-MM-DD, for example 2024-03-05. The padding makes plain
// text comparison of such dates follow calendar order.
std::string today_text() {
    std::chrono::year_month_day today = types::timestamps::today_local();
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(today.year()),
                       static_cast<unsigned>(today.month()), static_cast<unsigned>(today.day()));
}

// Decides by account type whether a transfer category is forbidden or required, then checks the
// category itself. The first failing rule sets the message, so the order of the checks is visible
// to callers. It only reads, which lets create_account call it before opening its transaction.
Result<void> check_transfer_category(db::Connection& db, std::string_view ledger_id,
                                     AccountType type,
                                     const types::dto::CreateAccountInput& input) {
    std::string_view word = types::enums::to_text(type);
    // Budget accounts stop here whatever the outcome: a category is an error and its absence is
    // success, so the lookups below run only for the other types.
    if (is_budget_account(type)) {
        if (input.transfer_category_id) {
            return fail(ErrorKind::Validation,
                        fmt::format("{} accounts must not have a transfer_category_id", word));
        }
        return {};
    }
    if (!input.transfer_category_id) {
        return fail(ErrorKind::Validation,
                    fmt::format("{} accounts require a transfer_category_id", word));
    }
    QM_TRY_ASSIGN(types::dto::CategoryDto category,
                  db::repositories::categories::get(db, *input.transfer_category_id));
    if (category.ledger_id != ledger_id) {
        return fail(ErrorKind::Validation, "Transfer category must belong to the same ledger");
    }
    // The group is loaded because the category's own flags are not enough: a visible user category
    // inside a hidden or system group is refused too.
    QM_TRY_ASSIGN(types::dto::CategoryGroupDto group,
                  db::repositories::category_groups::get(db, category.group_id));
    if (category.is_system_category || group.is_system_category_group) {
        return fail(ErrorKind::Validation, "Transfer category must be a user category");
    }
    if (category.is_hidden || group.is_hidden) {
        return fail(ErrorKind::Validation, "Transfer category must be visible");
    }
    return {};
}

Result<void> write_account(db::Connection& db, const AccountDto& account) {
    return db::repositories::accounts::update(db, account);
}

// A transfer row's payee names the account on its other side, so after a rename the rows in
// other accounts take the new name and the account's own rows are rewritten unchanged.
Result<void> rewrite_transfer_payees(db::Connection& db, const AccountDto& account,
                                     const std::string& now) {
    namespace txns = db::repositories::transactions;
    QM_TRY_ASSIGN(std::vector<txns::TransferSideRow> sides,
                  txns::list_transfer_sides(db, account.ledger_id, account.id));
    // Starts with the renamed account under its new name, so rows that point at it are given that
    // name without a lookup.
    std::map<std::string, std::string, std::less<>> names{{account.id, account.name}};
    // Reads each other account at most once, however many transfers it shares with the renamed
    // one. A failed lookup is returned and leaves the map unchanged.
    auto name_of = [&](const std::string& id) -> Result<std::string> {
        if (auto it = names.find(id); it != names.end()) return it->second;
        QM_TRY_ASSIGN(db::repositories::accounts::AccountRow row,
                      db::repositories::accounts::get_row(db, id));
        names.emplace(id, row.name);
        return row.name;
    };
    for (const txns::TransferSideRow& side : sides) {
        // Without both the type and the opposite account no payee can be built, so such a row
        // keeps the one it has.
        if (!side.transfer_type || !side.transfer_account_id) continue;
        QM_TRY_ASSIGN(types::enums::TransferType type,
                      types::enums::parse_transfer_type(*side.transfer_type));
        // Only a failure matters here: a row whose own account cannot be read stops the whole
        // rename.
        QM_TRY(name_of(side.account_id));
        // The name comes from the opposite account. If A is renamed to Main and has a transfer
        // with Savings, the row in Savings gets Main and the row in A gets Savings. Passing the
        // same name for both arguments below means the first payee of the pair carries the
        // opposite name, whichever argument it is built from.
        QM_TRY_ASSIGN(std::string other_name, name_of(*side.transfer_account_id));
        // Both sides of a pair share the type's prefix; each names the account opposite it. Only
        // the payee and the time change, so no index has to be rewritten.
        QM_TRY(txns::set_payee(
            db, side.id, types::enums::payee_format(type, other_name, other_name).first, now));
    }
    return {};
}

using CategoryKey = std::pair<std::string, std::string>;
using YearMonth = std::pair<int32_t, int32_t>;

// What deleting an account leaves to recompute: per other account its earliest removed date,
// per (ledger, category) its earliest removed budget month.
struct DeletionTouches {
    transactions::EarliestDates accounts;
    std::map<CategoryKey, YearMonth> categories;
};

// Reduces the rows to be deleted to one starting point per account and per category, so each is
// recomputed once from its earliest change. It writes nothing, and a bad date in any row, the
// deleted account's own included, fails the deletion before the first write.
Result<DeletionTouches> deletion_touches(
    std::string_view account_id,
    const std::vector<db::repositories::transactions::AccountDeletionRow>& rows) {
    DeletionTouches touches;
    for (const auto& row : rows) {
        const auto& effect = row.effect;
        if (!transactions::validate_date_format(effect.date)) {
            return fail(ErrorKind::Validation,
                        "Cannot permanently delete this account because a transaction has an "
                        "invalid date");
        }
        // The deleted account's own balances disappear with it, so only accounts on the other side
        // of its transfers are remembered.
        if (effect.account_id != account_id) {
            transactions::remember_earliest_date(touches.accounts, effect.account_id, effect.date);
        }
        // This applies to rows of the deleted account as well, since its budget categories outlive
        // it. Rows without budget impact or without a category change no budget month.
        if (effect.budget_impact && effect.category_id) {
            YearMonth month = transactions::parse_year_month(effect.date);
            auto [it, inserted] =
                touches.categories.try_emplace({effect.ledger_id, *effect.category_id}, month);
            // Pairs compare by year and then by month, so (2023, 12) is earlier than (2024, 1).
            // With rows dated 2024-03-15 and 2024-01-20 in one category, (2024, 3) is inserted
            // first and then replaced by (2024, 1).
            if (!inserted && month < it->second) it->second = month;
        }
    }
    return touches;
}

}  // namespace

// The returned balance is the opening amount itself, not a value read back: the opening row is the
// account's only row, so the sum equals it. A missing amount counts as zero and still produces an
// opening row.
Result<AccountDto> create_account(db::Connection& db, std::string_view ledger_id,
                                  const types::dto::CreateAccountInput& input) {
    std::string_view name = text::trim(input.name);
    if (name.empty()) return fail(ErrorKind::Validation, "Account name is required");
    QM_TRY_ASSIGN(AccountType type, types::enums::parse_account_type(input.account_type));
    QM_TRY(check_transfer_category(db, ledger_id, type, input));
    int64_t opening_balance = input.opening_balance_minor.value_or(0);

    std::string now = types::timestamps::now_iso();
    AccountDto account{.id = types::ids::new_id(),
                       .ledger_id = std::string(ledger_id),
                       .name = std::string(name),
                       .account_type = input.account_type,
                       .closed_at = std::nullopt,
                       .transfer_category_id = input.transfer_category_id,
                       .current_balance_minor = opening_balance,
                       .created_at = now,
                       .updated_at = now};

    // Begins only after validation, so rejected input never takes the write lock.
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    QM_TRY(db::repositories::ledgers::require(db, ledger_id));
    QM_TRY(db::repositories::accounts::insert(db, account));
    QM_TRY(create_starting_balance_transaction(db, account, opening_balance));
    QM_TRY(tx.commit());
    return account;
}

// Expects the account row to exist already and the caller to hold the transaction, because the row
// and both recomputations must stand or fall with the account. The account type picks the system
// category, and the inserted row, not the input, decides whether budgets are recomputed.
Result<void> create_starting_balance_transaction(db::Connection& db, const AccountDto& account,
                                                 int64_t opening_balance_minor) {
    QM_TRY_ASSIGN(AccountType type, types::enums::parse_account_type(account.account_type));
    SystemKey key = is_budget_account(type) ? SystemKey::Inflow : SystemKey::AssetAdjustment;
    QM_TRY_ASSIGN(types::dto::CategoryDto category,
                  db::repositories::categories::find_system_category(db, account.ledger_id, key));
    types::dto::CreateTransactionInput opening{.account_id = account.id,
                                               .category_id = category.id,
                                               .payee = std::string(types::starting_balance::payee),
                                               .memo = "Initial account balance",
                                               .amount_minor = opening_balance_minor,
                                               .date = today_text()};
    QM_TRY_ASSIGN(
        types::dto::TransactionDto row,
        transactions::insert_regular_transaction(db, account.ledger_id, opening, std::nullopt));
    QM_TRY(domain::transactions::running_balances::recalculate(db, account.id, row.date));
    // An opening row with budget impact lands in "Available to Budget": stored budget rows of
    // that category from this month on would otherwise miss it.
    if (row.budget_impact && row.category_id) {
        auto [year, month] = transactions::parse_year_month(row.date);
        QM_TRY(budgets::recalculate_from(db, account.ledger_id, *row.category_id, year, month));
    }
    return {};
}

// Reads the account after the transaction has taken the write lock, so no other connection can
// change it between the read and the write.
Result<AccountDto> update_account(db::Connection& db, std::string_view id,
                                  const types::dto::UpdateAccountInput& input) {
    // The account row and the payees of its transfers change together or not at all.
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    QM_TRY_ASSIGN(AccountDto account, db::repositories::accounts::get(db, id));
    bool renamed = false;
    if (input.name) {
        std::string_view name = text::trim(*input.name);
        if (name.empty()) return fail(ErrorKind::Validation, "Account name is required");
        // Compares the trimmed name, so " Cash " for an account called Cash is no rename and
        // leaves the transfer rows alone.
        if (name != account.name) {
            account.name = std::string(name);
            renamed = true;
        }
    }
    // One timestamp serves the account and the rewritten transfer rows.
    std::string now = types::timestamps::now_iso();
    account.updated_at = now;
    QM_TRY(write_account(db, account));
    if (renamed) QM_TRY(rewrite_transfer_payees(db, account, now));
    QM_TRY(tx.commit());
    return account;
}

// The check for an already closed account runs under the write lock, so of two competing closes
// the second gets the Conflict. Any transaction begun by the interest update becomes a savepoint
// inside this one and is undone with it.
Result<AccountDto> close_account(db::Connection& db, std::string_view id) {
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    QM_TRY_ASSIGN(AccountDto account, db::repositories::accounts::get(db, id));
    if (account.closed_at) return fail(ErrorKind::Conflict, "Account is already closed");
    std::string now = types::timestamps::now_iso();
    account.closed_at = now;
    account.updated_at = now;
    QM_TRY(write_account(db, account));
    if (account.account_type == types::enums::to_text(AccountType::Loan)) {
        // An account without settings (or with unreadable ones) has no interest to switch off.
        if (db::repositories::loan_interest::get_settings(db, account.id)) {
            // Only the enabled flag is given a value; the start date and payee are passed as
            // absent.
            types::dto::UpdateLoanInterestSettingsInput off{
                .accrual_start_date = std::nullopt, .payee = std::nullopt, .enabled = false};
            QM_TRY(loan_interest::update_settings(db, account.id, off));
        }
    }
    QM_TRY(tx.commit());
    return account;
}

// Clears the closing time and touches nothing else, so a loan account whose interest was switched
// off on closing does not get it back here.
Result<AccountDto> reopen_account(db::Connection& db, std::string_view id) {
    QM_TRY_ASSIGN(AccountDto account, db::repositories::accounts::get(db, id));
    if (!account.closed_at) return fail(ErrorKind::Conflict, "Account is not closed");
    account.closed_at = std::nullopt;
    account.updated_at = types::timestamps::now_iso();
    QM_TRY(write_account(db, account));
    return account;
}

Result<types::dto::AccountDeletionInfo> account_deletion_info(db::Connection& db,
                                                              std::string_view id) {
    // Looked up only for its error: an unknown id fails instead of being reported as an account
    // with nothing to delete.
    QM_TRY(db::repositories::accounts::get_row(db, id));
    QM_TRY_ASSIGN(db::repositories::transactions::AccountDeletionCounts counts,
                  db::repositories::transactions::account_deletion_counts(db, id));
    QM_TRY_ASSIGN(int64_t rules,
                  db::repositories::recurring_transactions::count_for_account(db, id));
    return types::dto::AccountDeletionInfo{
        .transaction_count = counts.transaction_count,
        .paired_transaction_count = counts.paired_transaction_count,
        .recurring_rule_count = rules,
    };
}

// The order of steps matters. The affected dates and months are collected before any row is
// removed, the recomputations run after the removal so that they see only the remaining rows, and
// the account row goes last, once its rules and transactions are gone.
Result<void> delete_account(db::Connection& db, std::string_view id) {
    namespace txns = db::repositories::transactions;
    QM_TRY_ASSIGN(db::Transaction tx, db::Transaction::begin(db));
    QM_TRY(db::repositories::accounts::get_row(db, id));
    // The deletion set is read once and deleted by its ids: computing it again for the delete
    // costs as much as the first read.
    QM_TRY_ASSIGN(std::vector<txns::AccountDeletionRow> rows, txns::account_deletion_rows(db, id));
    QM_TRY_ASSIGN(DeletionTouches touches, deletion_touches(id, rows));
    // Rules go first: their occurrences cascade with them, and the account row cannot go while
    // a rule still names it.
    QM_TRY(db::repositories::recurring_transactions::remove_for_account(db, id));
    QM_TRY(txns::delete_account_rows(db, id, rows));
    // Both maps are ordered, so accounts recompute by id and categories by ledger, then id.
    for (const auto& [account_id, date] : touches.accounts) {
        QM_TRY(domain::transactions::running_balances::recalculate(db, account_id, date));
    }
    for (const auto& [key, month] : touches.categories) {
        QM_TRY(budgets::recalculate_from(db, key.first, key.second, month.first, month.second));
    }
    QM_TRY(db::repositories::accounts::remove(db, id));
    QM_TRY(tx.commit());
    return {};
}

ChangeRecord changes_of_created(const types::dto::AccountDto& account,
                                const types::dto::CreateAccountInput& input) {
    ChangeRecord changes;
    // A zero or missing opening amount leaves the balance at zero, so nothing is recorded although
    // an opening row was written. A negative amount counts as a change.
    if (input.opening_balance_minor.value_or(0) != 0) changes.account(account.id);
    return changes;
}

}  // namespace qm::domain::accounts
