/*
 * Reads and writes the loan interest settings, dated rates and monthly postings of accounts, and
 * sums an account's transactions into balances. Reads go through a cached statement: bind, step,
 * then hand the current row to a map function that takes the columns by position, so a SELECT list
 * and its mapper must change together. Writes are single statements whose bound values follow the
 * numbered parameters. Nothing here opens a transaction, so a caller whose calls must succeed or
 * fail together has to hold one around them.
 */
#include "db/repositories/loan_interest.h"

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "db/sql_text.h"
#include "types/starting_balance.h"

namespace qm::db::repositories::loan_interest {
namespace {

// Shared head of the two settings queries. Its column order is the order in which map_settings
// reads, and the trailing space keeps the appended WHERE apart from the table name.
constexpr char select_settings_sql[] =
    "SELECT account_id, ledger_id, method, accrual_start_date, payee, enabled, "
    "created_at, updated_at FROM loan_interest_settings ";

constexpr auto get_settings_sql = join_sql(select_settings_sql, "WHERE account_id = ?1");

constexpr auto list_settings_sql =
    join_sql(select_settings_sql, "WHERE ledger_id = ?1 ORDER BY account_id");

constexpr std::string_view insert_settings_sql =
    "INSERT INTO loan_interest_settings (account_id, ledger_id, method, accrual_start_date, "
    "payee, enabled, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

// The account id is ?1 although it comes last in the text, so the record's fields can be bound in
// their usual order. created_at has no parameter, which is why updated_at is ?7 here and ?8 in the
// insert.
constexpr std::string_view update_settings_sql =
    "UPDATE loan_interest_settings SET ledger_id = ?2, method = ?3, accrual_start_date = ?4, "
    "payee = ?5, enabled = ?6, updated_at = ?7 WHERE account_id = ?1";

// effective_date is compared as text, so this is date order as long as dates are written year
// first with padded months and days.
constexpr std::string_view list_rates_sql =
    "SELECT account_id, effective_date, annual_rate_micropct, created_at, updated_at "
    "FROM loan_interest_rates WHERE account_id = ?1 ORDER BY effective_date ASC";

constexpr std::string_view insert_rate_sql =
    "INSERT INTO loan_interest_rates (account_id, effective_date, annual_rate_micropct, "
    "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)";

// Ends in an open WHERE: each query built on it must add a condition on the alias p. The fourteen
// columns stand in the order map_posting reads them.
constexpr char select_posting_sql[] =
    "SELECT p.id, p.account_id, p.ledger_id, p.year, p.month, p.period_start, p.period_end, "
    "p.opening_balance_minor, p.interest_amount_minor, p.calculation_json, "
    "p.calculation_version, p.transaction_id, p.created_at, p.updated_at "
    "FROM loan_interest_postings p WHERE ";

// Year and month are compared as numbers, so month 2 comes before month 10. The leading space
// separates the clause from whatever condition precedes it.
constexpr char posting_order_sql[] = " ORDER BY p.year ASC, p.month ASC, p.id ASC";

constexpr auto get_posting_sql = join_sql(select_posting_sql, "p.id = ?1", posting_order_sql);

constexpr auto get_posting_for_period_sql = join_sql(
    select_posting_sql, "p.account_id = ?1 AND p.year = ?2 AND p.month = ?3", posting_order_sql);

// Served by idx_loan_interest_postings_account_period.
// Both sums walk the covering (ledger, account, date, …, amount) index; only the rows on the
// period's first day are read from the table for their payee and pair.
constexpr std::string_view opening_balance_sql =
    "SELECT COALESCE((SELECT SUM(amount_minor) FROM transactions "
    "WHERE ledger_id = (SELECT ledger_id FROM accounts WHERE id = ?1) AND account_id = ?1 "
    "AND date < ?2), 0) + COALESCE((SELECT SUM(amount_minor) FROM transactions "
    "WHERE ledger_id = (SELECT ledger_id FROM accounts WHERE id = ?1) AND account_id = ?1 "
    "AND date = ?2 AND payee = ?3 AND transfer_pair_id IS NULL), 0)";

// The ledger is looked up from the account so that the index starting with the ledger can serve
// the search. For an unknown account the lookup is NULL, no row matches, and COALESCE turns the
// empty sum into 0. Unlike the opening balance, every row on the last day counts, whatever its
// payee or pair.
constexpr std::string_view balance_through_sql =
    "SELECT COALESCE(SUM(amount_minor), 0) FROM transactions "
    "WHERE ledger_id = (SELECT ledger_id FROM accounts WHERE id = ?1) AND account_id = ?1 "
    "AND date <= ?2";

constexpr std::string_view count_postings_sql =
    "SELECT COUNT(*) FROM loan_interest_postings WHERE account_id = ?1";

constexpr std::string_view delete_settings_sql =
    "DELETE FROM loan_interest_settings WHERE account_id = ?1";

constexpr auto list_postings_sql =
    join_sql(select_posting_sql, "p.account_id = ?1", posting_order_sql);

// The conflict target needs a unique index on account, year and month, or SQLite refuses the
// statement. excluded is the row the INSERT tried to add. A column missing from the SET list keeps
// its stored value on a conflict, so a new posting column has to be added there as well as to the
// insert.
constexpr std::string_view upsert_posting_sql =
    "INSERT INTO loan_interest_postings (id, account_id, ledger_id, year, month, period_start, "
    "period_end, opening_balance_minor, interest_amount_minor, calculation_json, "
    "calculation_version, transaction_id, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) "
    "ON CONFLICT(account_id, year, month) DO UPDATE SET "
    "ledger_id = excluded.ledger_id, "
    "period_start = excluded.period_start, "
    "period_end = excluded.period_end, "
    "opening_balance_minor = excluded.opening_balance_minor, "
    "interest_amount_minor = excluded.interest_amount_minor, "
    "calculation_json = excluded.calculation_json, "
    "calculation_version = excluded.calculation_version, "
    "transaction_id = excluded.transaction_id, "
    "updated_at = excluded.updated_at";

// Expects a statement whose parameters are already bound, and steps it to the end. No rows give an
// empty vector. The first failed step or failed mapping ends the read with that error, and the
// records gathered so far are dropped, so callers never get a partial list.
template <class T>
[[nodiscard]] Result<std::vector<T>> read_all(Statement& stmt, Result<T> (*map)(const Statement&)) {
    std::vector<T> records;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return records;
        QM_TRY_ASSIGN(T record, map(stmt));
        records.push_back(std::move(record));
    }
}

std::string settings_not_found(std::string_view account_id) {
    return fmt::format("Loan interest settings not found: {}", account_id);
}

}  // namespace

// The braces evaluate their initializers from left to right, so each call takes the next column.
// The single reads are not checked one by one; the result of finish() decides whether the record
// is returned.
Result<LoanInterestSettingsDto> map_settings(const Statement& stmt) {
    RowReader row(stmt);
    LoanInterestSettingsDto settings{
        .account_id = row.text(),
        .ledger_id = row.text(),
        .method = row.text(),
        .accrual_start_date = row.text(),
        .payee = row.text(),
        .enabled = row.boolean(),
        .created_at = row.text(),
        .updated_at = row.text(),
    };
    QM_TRY(row.finish());
    return settings;
}

Result<LoanInterestRateDto> map_rate(const Statement& stmt) {
    RowReader row(stmt);
    LoanInterestRateDto rate{
        .account_id = row.text(),
        .effective_date = row.text(),
        .annual_rate_micropct = row.i64(),
        .created_at = row.text(),
        .updated_at = row.text(),
    };
    QM_TRY(row.finish());
    return rate;
}

// Reads positionally like map_settings. transaction_id is the one column read as optional: a
// posting may have no transaction, and reading it with text() would lose that case.
Result<LoanInterestPostingDto> map_posting(const Statement& stmt) {
    RowReader row(stmt);
    LoanInterestPostingDto posting{
        .id = row.text(),
        .account_id = row.text(),
        .ledger_id = row.text(),
        .year = row.i32(),
        .month = row.i32(),
        .period_start = row.text(),
        .period_end = row.text(),
        .opening_balance_minor = row.i64(),
        .interest_amount_minor = row.i64(),
        .calculation_json = row.text(),
        .calculation_version = row.i32(),
        .transaction_id = row.opt_text(),
        .created_at = row.text(),
        .updated_at = row.text(),
    };
    QM_TRY(row.finish());
    return posting;
}

Result<LoanInterestSettingsDto> get_settings(Connection& db, std::string_view account_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(sql_text(get_settings_sql)));
    stmt.bind(1, account_id);
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return fail(ErrorKind::NotFound, settings_not_found(account_id));
    // The row is mapped while the statement still stands on it; another step would move past it.
    return map_settings(stmt);
}

Result<std::vector<LoanInterestSettingsDto>> list_settings(Connection& db,
                                                           std::string_view ledger_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(sql_text(list_settings_sql)));
    stmt.bind(1, ledger_id);
    return read_all(stmt, &map_settings);
}

Result<void> insert_settings(Connection& db, const LoanInterestSettingsDto& settings) {
    QM_TRY(db.execute(insert_settings_sql, settings.account_id, settings.ledger_id, settings.method,
                      settings.accrual_start_date, settings.payee, settings.enabled,
                      settings.created_at, settings.updated_at));
    return {};
}

Result<void> update_settings(Connection& db, const LoanInterestSettingsDto& settings) {
    QM_TRY_ASSIGN(int64_t changed,
                  db.execute(update_settings_sql, settings.account_id, settings.ledger_id,
                             settings.method, settings.accrual_start_date, settings.payee,
                             settings.enabled, settings.updated_at));
    // SQLite counts a matched row as changed even when the new values equal the old ones, so 0
    // means that the account has no settings and not that nothing differed.
    if (changed == 0) return fail(ErrorKind::NotFound, settings_not_found(settings.account_id));
    return {};
}

Result<std::vector<LoanInterestRateDto>> list_rates(Connection& db, std::string_view account_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(list_rates_sql));
    stmt.bind(1, account_id);
    return read_all(stmt, &map_rate);
}

Result<void> insert_rate(Connection& db, const LoanInterestRateDto& rate) {
    QM_TRY(db.execute(insert_rate_sql, rate.account_id, rate.effective_date,
                      rate.annual_rate_micropct, rate.created_at, rate.updated_at));
    return {};
}

Result<LoanInterestPostingDto> get_posting(Connection& db, std::string_view id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(sql_text(get_posting_sql)));
    stmt.bind(1, id);
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) {
        return fail(ErrorKind::NotFound, fmt::format("Loan interest posting not found: {}", id));
    }
    return map_posting(stmt);
}

// A month without a posting is an ordinary answer here, unlike an unknown id in get_posting. One
// step is enough, because the unique key that upsert_posting relies on allows a single row per
// account, year and month.
Result<std::optional<LoanInterestPostingDto>> get_posting_for_period(Connection& db,
                                                                     std::string_view account_id,
                                                                     int32_t year, int32_t month) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(sql_text(get_posting_for_period_sql)));
    stmt.bind_all(account_id, year, month);
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return std::optional<LoanInterestPostingDto>{};
    QM_TRY_ASSIGN(LoanInterestPostingDto posting, map_posting(stmt));
    return std::optional<LoanInterestPostingDto>(std::move(posting));
}

Result<std::vector<LoanInterestPostingDto>> list_postings(Connection& db,
                                                          std::string_view account_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(sql_text(list_postings_sql)));
    stmt.bind(1, account_id);
    return read_all(stmt, &map_posting);
}

// After a conflict the stored row keeps its own id, so posting.id may name no row. A caller that
// needs the id afterwards can read it back with get_posting_for_period.
Result<void> upsert_posting(Connection& db, const LoanInterestPostingDto& posting) {
    QM_TRY(db.execute(upsert_posting_sql, posting.id, posting.account_id, posting.ledger_id,
                      posting.year, posting.month, posting.period_start, posting.period_end,
                      posting.opening_balance_minor, posting.interest_amount_minor,
                      posting.calculation_json, posting.calculation_version, posting.transaction_id,
                      posting.created_at, posting.updated_at));
    return {};
}

namespace {

// The single integer a sum query gives; 0 without a row.
Result<int64_t> read_sum(Statement& stmt) {
    // The result is kept in a variable instead of being returned by the macro on failure, so that
    // the cached statement is reset on the error path too.
    auto row = stmt.step();
    if (!row) {
        stmt.reset();
        return fail(std::move(row).error());
    }
    if (!*row) return int64_t{0};
    // The column must be read before the reset, since SQLite's column values belong to the current
    // row and are gone after it.
    auto value = stmt.i64(0);
    stmt.reset();
    return value;
}

}  // namespace

// For a period starting 2024-03-01, take -1000 dated 2024-02-10, an unpaired -500 dated 2024-03-01
// with the starting balance payee, and 200 dated 2024-03-01 with another payee. The first sum
// gives -1000 and the second -500, so the result is -1500; the 200 belongs to the period itself. A
// transfer dated on the first day stays out even if it carries that payee.
Result<int64_t> opening_balance(Connection& db, std::string_view account_id,
                                std::string_view period_start) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(opening_balance_sql));
    stmt.bind_all(account_id, period_start, types::starting_balance::payee);
    return read_sum(stmt);
}

Result<int64_t> balance_through(Connection& db, std::string_view account_id,
                                std::string_view date) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(balance_through_sql));
    stmt.bind_all(account_id, date);
    return read_sum(stmt);
}

Result<int64_t> count_postings(Connection& db, std::string_view account_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(count_postings_sql));
    stmt.bind_all(account_id);
    // COUNT without GROUP BY yields one row even for an account without postings, so only a failed
    // step is checked and the row flag is not.
    QM_TRY(stmt.step());
    QM_TRY_ASSIGN(const int64_t postings, stmt.i64(0));
    stmt.reset();
    return postings;
}

// Deleting settings that do not exist gives 0 and is no error, in contrast to update_settings. The
// statement names the settings table alone, not the rates or postings.
Result<int64_t> remove_settings(Connection& db, std::string_view account_id) {
    return db.execute(delete_settings_sql, account_id);
}

}  // namespace qm::db::repositories::loan_interest
