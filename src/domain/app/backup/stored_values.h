#pragma once

// What every stored column of the database may hold, by the rules the program's own writes
// apply, and the rules across rows that those writes keep. A restore refuses a backup whose
// database breaks one of them, with a sentence that names the row: a value the program never
// writes would otherwise be taken in silently and fail later, in some read or write far from
// the backup (a ledger list that fails for an unknown currency, a budget month out of range).
//
// A restore refuses only what no version of the program could write. A rule here is never
// stricter than the loosest write of any release: a backup is a person's only copy of their
// data, and the version that wrote it may have accepted more than today's (a loan at any rate of
// 0 or more, amounts whose sum is beyond 64 bits while each total is not). A figure that cannot
// be computed fails where it is computed, with the message a live ledger gives.
//
// Every column of every schema version has exactly one rule here; a column added by a new
// migration needs one, or the test of this list fails.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "errors.h"

namespace qm::domain::app::backup::stored_values {

enum class Rule {
    // Any value of the column's storage type: names, payees, memos, notes, ids and references
    // (the foreign key check covers those), timestamps, texts of the imports shown as stored.
    Free,
    // An amount: any 64-bit integer. A total of them that leaves the 64-bit range fails where it
    // is computed (the restore's recomputation, or a read), as in a live ledger.
    Amount,
    // Rebuilt by every restore from the rows (running balances, budget figures, month sums, the
    // change log), so whatever the backup holds there is replaced.
    Rebuilt,
    // Held by a CHECK of the column's own table, which the integrity check verifies.
    Checked,
    // The recorded schema versions, compared with the migrations before anything else.
    Versions,
    // A table that a later migration drops: its rows never reach the live database.
    Dropped,
    // A 0 or 1 flag.
    Flag,
    // A number the program reads in 32 bits (sort orders, years of postings, versions).
    Int32,
    // A transaction's date: "YYYY-MM-DD" naming a real day.
    TransactionDate,
    // A recurring rule's or occurrence's date, as the rules read it.
    RecurringDate,
    // A loan's dates, as the interest calculation reads them.
    LoanDate,
    // A loan's accrual start: a date on the first of a month.
    AccrualStart,
    // An annual interest rate: any of 0 or more.
    Rate,
    // A budget row's year and month.
    BudgetYear,
    BudgetMonth,
    // Enumerations of the catalogue and of the program.
    Currency,
    DateFormat,
    NumberFormat,
    AccountType,
    TransferType,
};

struct ColumnRule {
    std::string_view table;
    std::string_view column;
    Rule rule;
    // How a sentence names the value ("an account type"); empty for rules that never refuse
    // a single value.
    std::string_view noun;
};

// Every column of every table of every schema version, with its rule.
std::span<const ColumnRule> column_rules();

// The rule of a column; none when the list has none (a test keeps that from happening).
std::optional<Rule> rule_of(std::string_view table, std::string_view column);

// The sentence that refuses a database (opened read-only, of this program's schema at
// `version` as `reference` holds it, its storage types already checked) that holds a value or a
// set of rows that the program's writes would never store: "The backup's {row} has {what};
// restore another backup" and the like; none when it holds none. The database's own failures
// as they come; Internal for a column without a rule.
[[nodiscard]] Result<std::optional<std::string>> check_stored_values(db::Connection& db,
                                                                     db::Connection& reference,
                                                                     int version);

}  // namespace qm::domain::app::backup::stored_values
