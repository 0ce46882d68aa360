/*
 * Reads and writes account rows through SQL held in constants. A read binds an id or a ledger id,
 * steps the statement and builds a record from the columns in SELECT order. The balance is summed
 * from transactions at read time, so no write here has to keep one current. Removing and updating
 * address one row by id and tell a missing account from the count of changed rows. No function
 * opens a transaction, so grouping several calls is up to the caller.
 */
#include "db/repositories/accounts.h"

#include <fmt/format.h>

#include <utility>

namespace qm::db::repositories::accounts {
namespace {

using types::dto::AccountDto;

// The transactions indexes begin with ledger_id, so the sum names the account's ledger as
// well; a transaction always belongs to its account's ledger, so the sum is the same. A
// correlated sum reads each account's amounts from an index alone, where a grouped join would
// sort every transaction of the ledger first. Accounts created in the same millisecond are
// listed by id.
constexpr std::string_view get_sql =
    "SELECT a.id, a.ledger_id, a.name, a.account_type, a.closed_at, a.transfer_category_id, "
    "(SELECT COALESCE(SUM(t.amount_minor), 0) FROM transactions t "
    "WHERE t.ledger_id = a.ledger_id AND t.account_id = a.id) AS current_balance_minor, "
    "a.created_at, a.updated_at FROM accounts a WHERE a.id = ?1";

// The columns and their order match get_sql because map_row reads the rows of both.
constexpr std::string_view list_sql =
    "SELECT a.id, a.ledger_id, a.name, a.account_type, a.closed_at, a.transfer_category_id, "
    "(SELECT COALESCE(SUM(t.amount_minor), 0) FROM transactions t "
    "WHERE t.ledger_id = a.ledger_id AND t.account_id = a.id) AS current_balance_minor, "
    "a.created_at, a.updated_at FROM accounts a "
    "WHERE a.ledger_id = ?1 ORDER BY a.created_at ASC, a.id ASC";

// Without the balance column no transaction is read; the rows fit map_account_row, not map_row.
constexpr std::string_view get_row_sql =
    "SELECT id, ledger_id, name, account_type, closed_at, transfer_category_id, created_at, "
    "updated_at FROM accounts WHERE id = ?1";

constexpr std::string_view delete_sql = "DELETE FROM accounts WHERE id = ?1";

constexpr std::string_view insert_sql =
    "INSERT INTO accounts (id, ledger_id, name, account_type, closed_at, transfer_category_id, "
    "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

// ?1 is the id although it stands last in the text, so update passes the id first.
constexpr std::string_view update_sql =
    "UPDATE accounts SET name = ?2, closed_at = ?3, updated_at = ?4 WHERE id = ?1";

// The reads carry no column index, so the order of the initialisers is what pairs fields with
// columns. Braced initialisers run left to right, which makes that order dependable; a column
// added to the SELECT needs its field at the same place here.
[[nodiscard]] Result<AccountDto> map_row(const Statement& stmt) {
    RowReader row(stmt);
    AccountDto account{.id = row.text(),
                       .ledger_id = row.text(),
                       .name = row.text(),
                       .account_type = row.text(),
                       .closed_at = row.opt_text(),
                       .transfer_category_id = row.opt_text(),
                       .current_balance_minor = row.opt_i64(),
                       .created_at = row.text(),
                       .updated_at = row.text()};
    // The record is handed out only once the reader reports that the row was read without error.
    QM_TRY(row.finish());
    return account;
}

[[nodiscard]] Result<AccountRow> map_account_row(const Statement& stmt) {
    RowReader row(stmt);
    AccountRow account{.id = row.text(),
                       .ledger_id = row.text(),
                       .name = row.text(),
                       .account_type = row.text(),
                       .closed_at = row.opt_text(),
                       .transfer_category_id = row.opt_text(),
                       .created_at = row.text(),
                       .updated_at = row.text()};
    QM_TRY(row.finish());
    return account;
}

std::unexpected<AppError> account_not_found(std::string_view id) {
    return fail(ErrorKind::NotFound, fmt::format("Account not found: {}", id));
}

}  // namespace

Result<AccountDto> get(Connection& db, std::string_view id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(get_sql));
    stmt.bind(1, id);
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    // A database error has already returned from the step, so no row here means that no account
    // has the id.
    if (!has_row) return account_not_found(id);
    return map_row(stmt);
}

Result<AccountRow> get_row(Connection& db, std::string_view id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(get_row_sql));
    stmt.bind(1, id);
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return account_not_found(id);
    return map_account_row(stmt);
}

Result<std::vector<AccountDto>> list(Connection& db, std::string_view ledger_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(list_sql));
    stmt.bind(1, ledger_id);
    // A ledger without accounts, or an id that names no ledger, gives an empty list and not an
    // error.
    std::vector<AccountDto> out;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) break;
        // One row that cannot be read fails the whole call, so a caller never gets a shortened
        // list.
        QM_TRY_ASSIGN(AccountDto account, map_row(stmt));
        out.push_back(std::move(account));
    }
    return out;
}

Result<void> remove(Connection& db, std::string_view id) {
    QM_TRY_ASSIGN(int64_t changed, db.execute(delete_sql, id));
    // A DELETE that matches nothing still succeeds in SQL; the count is the only sign of an
    // unknown id.
    if (changed == 0) return account_not_found(id);
    return {};
}

Result<void> insert(Connection& db, const AccountDto& account) {
    // The arguments follow ?1 to ?8 in order; the record's balance is passed over.
    QM_TRY(db.execute(insert_sql, account.id, account.ledger_id, account.name, account.account_type,
                      account.closed_at, account.transfer_category_id, account.created_at,
                      account.updated_at));
    return {};
}

Result<void> update(Connection& db, const AccountDto& account) {
    // SQLite counts a matched row as changed even when the new values equal the old ones, so 0
    // means the id is absent, not that nothing differed.
    QM_TRY_ASSIGN(int64_t changed, db.execute(update_sql, account.id, account.name,
                                              account.closed_at, account.updated_at));
    if (changed == 0) return account_not_found(account.id);
    return {};
}

}  // namespace qm::db::repositories::accounts
