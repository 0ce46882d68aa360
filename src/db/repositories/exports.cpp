/*
 * Reads a ledger's data for export with one fixed query per table, and looks up the ledger's own
 * name, currency and existence. each_row picks the query for the requested table, binds the ledger
 * id as its only parameter and hands each row to the visitor as the statement reaches it, without
 * collecting rows first. Columns are known by position alone, so a change to a select list has to
 * be matched in the visitor that reads that table.
 */
#include "db/repositories/exports.h"

namespace qm::db::repositories::exports {
namespace {

constexpr std::string_view ledger_currency_sql = "SELECT currency FROM ledgers WHERE id = ?1";
constexpr std::string_view ledger_name_sql = "SELECT name FROM ledgers WHERE id = ?1";
constexpr std::string_view ledger_exists_sql = "SELECT 1 FROM ledgers WHERE id = ?1";

// The balance is the one stored on the account's last row in running-balance order.
constexpr std::string_view accounts_sql = R"sql(
SELECT a.id, a.name, a.account_type, a.closed_at,
       COALESCE((SELECT t.running_balance_minor FROM transactions t
                 WHERE t.ledger_id = a.ledger_id AND t.account_id = a.id
                 ORDER BY t.date DESC, t.created_at DESC, t.id DESC LIMIT 1), 0)
FROM accounts a WHERE a.ledger_id = ?1 ORDER BY a.name, a.id)sql";

constexpr std::string_view categories_sql = R"sql(
SELECT c.id, g.name, c.name, c.sort_order, c.is_hidden
FROM categories c JOIN category_groups g ON g.id = c.group_id
WHERE c.ledger_id = ?1 ORDER BY g.sort_order, c.sort_order, c.id)sql";

// The left join keeps transactions without a category, giving them a null category name; an inner
// join would drop them from the export. Transactions of one date are ordered by created_at and
// then id, so repeated reads agree.
constexpr std::string_view transactions_sql = R"sql(
SELECT t.id, t.date, a.name, t.payee, c.name, t.amount_minor, t.memo
FROM transactions t JOIN accounts a ON a.id = t.account_id
LEFT JOIN categories c ON c.id = t.category_id
WHERE t.ledger_id = ?1 ORDER BY t.date, t.created_at, t.id)sql";

constexpr std::string_view settings_sql = R"sql(
SELECT account_id, method, accrual_start_date, payee, enabled, created_at, updated_at
FROM loan_interest_settings WHERE ledger_id = ?1 ORDER BY account_id)sql";

// A rate is tied to the ledger here only through its account's settings row, so rates of an
// account without settings are not returned.
constexpr std::string_view rates_sql = R"sql(
SELECT r.account_id, r.effective_date, r.annual_rate_micropct, r.created_at, r.updated_at
FROM loan_interest_rates r JOIN loan_interest_settings s ON s.account_id = r.account_id
WHERE s.ledger_id = ?1 ORDER BY r.account_id, r.effective_date)sql";

constexpr std::string_view postings_sql = R"sql(
SELECT id, account_id, year, month, period_start, period_end, opening_balance_minor,
       interest_amount_minor, calculation_version, transaction_id, calculation_json, created_at,
       updated_at
FROM loan_interest_postings WHERE ledger_id = ?1 ORDER BY account_id, year, month)sql";

constexpr std::string_view budget_rows_sql = R"sql(
SELECT b.year, b.month, c.name, b.budgeted_minor, b.activity_minor, b.available_minor
FROM budgets b JOIN categories c ON c.id = b.category_id
WHERE b.ledger_id = ?1 ORDER BY b.year, b.month, c.name, c.id)sql";

std::string_view table_sql(Table table) {
    switch (table) {
        case Table::Accounts:
            return accounts_sql;
        case Table::Categories:
            return categories_sql;
        case Table::Transactions:
            return transactions_sql;
        case Table::LoanSettings:
            return settings_sql;
        case Table::LoanRates:
            return rates_sql;
        case Table::LoanPostings:
            return postings_sql;
        case Table::BudgetRows:
            return budget_rows_sql;
    }
    // Reached only for a value that is none of the enumerators, since each case returns.
    return {};
}

}  // namespace

Result<void> each_row(Connection& db, Table table, std::string_view ledger_id,
                      const RowVisitor& visit) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare(table_sql(table)));
    stmt.bind(1, ledger_id);
    while (true) {
        QM_TRY_ASSIGN(bool row, stmt.step());
        if (!row) return {};
        // A new reader for each row starts again at the first column. The visitor runs while the
        // statement stands on this row, so it has to take what it needs before it returns.
        RowReader reader(stmt);
        QM_TRY(visit(reader));
    }
}

Result<std::optional<std::string>> ledger_text(Connection& db, LedgerColumn column,
                                               std::string_view ledger_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare(column == LedgerColumn::Currency ? ledger_currency_sql
                                                                              : ledger_name_sql));
    stmt.bind(1, ledger_id);
    auto row = stmt.step();
    // A failed step and a missing ledger both give none. A failure to prepare the statement, or to
    // read the text below, is still returned as an error.
    if (!row || !*row) return std::optional<std::string>();
    QM_TRY_ASSIGN(std::string text, stmt.text(0));
    return std::optional<std::string>(std::move(text));
}

Result<bool> ledger_exists(Connection& db, std::string_view ledger_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare(ledger_exists_sql));
    stmt.bind(1, ledger_id);
    auto row = stmt.step();
    return row && *row;
}

}  // namespace qm::db::repositories::exports
