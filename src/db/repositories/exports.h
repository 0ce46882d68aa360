#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "errors.h"

// The reads of a ledger's export: one query per exported table, handed out row by row.
namespace qm::db::repositories::exports {

// The tables, each read for one ledger, with their columns in order:
//   Accounts: id, name, account_type, closed_at, the running balance of the account's last row
//     in running-balance order (0 without rows); by name, id.
//   Categories: id, group name, name, sort_order, is_hidden; by group order, sort order, id.
//   Transactions: id, date, account name, payee, category name (null without), amount_minor,
//     memo; by date, created_at, id.
//   LoanSettings: account_id, method, accrual_start_date, payee, enabled, created_at,
//     updated_at; by account.
//   LoanRates: account_id, effective_date, annual_rate_micropct, created_at, updated_at; by
//     account, date.
//   LoanPostings: id, account_id, year, month, period_start, period_end, opening_balance_minor,
//     interest_amount_minor, calculation_version, transaction_id, calculation_json, created_at,
//     updated_at; by account, month.
//   BudgetRows: year, month, category name, budgeted_minor, activity_minor, available_minor; by
//     month, category name, category id.
enum class Table {
    Accounts,
    Categories,
    Transactions,
    LoanSettings,
    LoanRates,
    LoanPostings,
    BudgetRows
};

// Receives one row; a failure ends the read and is its result.
using RowVisitor = std::function<Result<void>(RowReader&)>;

[[nodiscard]] Result<void> each_row(Connection& db, Table table, std::string_view ledger_id,
                                    const RowVisitor& visit);

enum class LedgerColumn { Currency, Name };

// The ledger's stored currency code or name; none when the ledger has no row or the read of it
// fails after the statement was prepared.
[[nodiscard]] Result<std::optional<std::string>> ledger_text(Connection& db, LedgerColumn column,
                                                             std::string_view ledger_id);

// Whether the ledger has a row; false also when the read fails after the statement was
// prepared.
[[nodiscard]] Result<bool> ledger_exists(Connection& db, std::string_view ledger_id);

}  // namespace qm::db::repositories::exports
