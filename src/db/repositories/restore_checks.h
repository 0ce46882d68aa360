#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "errors.h"
#include "types/months.h"

// The reads of a database taken from a backup before it may be restored, and the rewrites of the
// figures it stores once it is migrated. Until it has passed, the file is foreign: its schema's
// names and statements are read as the bytes they are, and nothing here trusts what it holds.
namespace qm::db::repositories::restore_checks {

// One object of sqlite_schema, each column as its stored bytes (none for NULL): the names and
// statements of a foreign schema need not be UTF-8.
struct SchemaRow {
    std::optional<std::string> type;
    std::optional<std::string> name;
    std::optional<std::string> table;
    std::optional<std::string> sql;
};

// Every object of the schema, in the order SQLite lists them.
[[nodiscard]] Result<std::vector<SchemaRow>> schema(Connection& db);

// The versions recorded in schema_migrations, in the order read; none as soon as one is not an
// integer.
[[nodiscard]] Result<std::optional<std::vector<int64_t>>> migration_versions(Connection& db);

// The database's text encoding ("UTF-8", …) as its bytes; none when the pragma gives no row or
// NULL.
[[nodiscard]] Result<std::optional<std::string>> encoding(Connection& db);

// The first line of the integrity check, "ok" for a sound file, as its bytes; none when the
// check gives no row or NULL.
[[nodiscard]] Result<std::optional<std::string>> integrity_verdict(Connection& db);

// Whether some row refers to a record the database does not hold (the foreign key check).
[[nodiscard]] Result<bool> has_dangling_reference(Connection& db);

// A column of a table: its name and its declared type ("INTEGER", "TEXT", …).
struct Column {
    std::string name;
    std::string type;
};

// The columns of `table` in their declared order.
[[nodiscard]] Result<std::vector<Column>> table_columns(Connection& db, const std::string& table);

// Gives `db` the UTF-8 test that first_foreign_value runs. StorageError with the engine's text.
[[nodiscard]] Result<void> add_utf8_test(Connection& db);

// The first row of `table` with a value the program's reads refuse (in an INTEGER column text,
// a real or a blob; in a TEXT column anything but UTF-8 text): how a person names the row, and
// the column. None without running anything when none of `columns` is INTEGER or TEXT.
struct ForeignValue {
    std::string row;
    std::string column;
};
[[nodiscard]] Result<std::optional<ForeignValue>> first_foreign_value(
    Connection& db, std::string_view table, const std::vector<Column>& columns);

// One stored value as the value tests see it: none for NULL, else its integer or its text.
struct StoredValue {
    int type = SQLITE_NULL;
    int64_t integer = 0;
    std::string_view text;
};
// Whether `value` passes the test numbered `rule`.
using ValueTest = bool (*)(int rule, const StoredValue& value);

// Gives `db` the SQL function through which first_refused_value runs `test`.
[[nodiscard]] Result<void> add_value_test(Connection& db, ValueTest test);

// A column of a table and the number of its test.
struct TestedColumn {
    std::string name;
    int rule = 0;
};

// The first row of `table` that has a value its column's test refuses: how a person would name
// the row ("account \"Checking\"") and the index in `columns` of the first refused value; none
// when every row passes.
struct RefusedValue {
    std::string row;
    size_t column = 0;
};
[[nodiscard]] Result<std::optional<RefusedValue>> first_refused_value(
    Connection& db, std::string_view table, const std::vector<TestedColumn>& columns);

// How a person names a row of `table` in a sentence, as an SQL expression over its columns.
std::string row_label_sql(std::string_view table);

// Rules across rows that the program's writes keep, each one query.
enum class RowRule {
    TransactionAccountLedger,
    TransactionCategoryLedger,
    TransactionTransferAccountLedger,
    TransactionOccurrenceLedger,
    TransferWithItself,
    TransferPairCount,
    TransferPairSides,
    CategoryGroupLedger,
    AccountTransferCategoryLedger,
    BudgetCategoryLedger,
    RecurringAccountLedger,
    RecurringCategoryLedger,
    OccurrenceRuleLedger,
    LoanSettingsAccount,
    LoanRateBeforeStart,
    LoanPostingLedger,
    LoanPostingTransaction,
    JournalImportLedger,
};

// How a person names the first row that breaks `rule`; none when no row does.
[[nodiscard]] Result<std::optional<std::string>> first_row_breaking(Connection& db, RowRule rule);

// The connection's most recent failure, as far as the checks tell failures apart: a file that
// is no database, a statement the engine could not compile or run (a schema whose text does not
// parse, an unknown collation or module), or anything else.
enum class LastFailure { NotADatabase, StatementError, Other };
[[nodiscard]] LastFailure last_failure(const Connection& db);

// Lets the connection read the first `bytes` of the file through a memory mapping.
[[nodiscard]] Result<void> set_mmap_size(Connection& db, uintmax_t bytes);

// The accounts whose stored running balances are not the walk over their rows in the walk's
// order, by id. Fails when a walk leaves the 64-bit range.
[[nodiscard]] Result<std::vector<std::string>> accounts_off_balance(Connection& db);

// Every account, by id.
[[nodiscard]] Result<std::vector<std::string>> account_ids(Connection& db);

// Drops every pending note and the month sums before the earliest month a date can fall in, and
// notes every category with month sums or a source of them from the empty date, so that the
// next refresh computes all of them from their rows.
[[nodiscard]] Result<void> note_every_month_sum(Connection& db);

// A budget row by its key.
struct BudgetMonth {
    std::string ledger_id;
    std::string category_id;
    types::months::Month month;
};

// Receives one budget row; a failure ends the read and is its result.
using BudgetMonthVisitor = std::function<Result<void>(BudgetMonth)>;

// The budget rows whose activity or available amount is not their month sums' (or that have
// none), by ledger, category and month.
[[nodiscard]] Result<void> each_wrong_budget_row(Connection& db, const BudgetMonthVisitor& visit);

// Whether the change log's sequence can go on for good: its row is there, the sequence is far
// from the end of the 64-bit range and the floor is not above it.
[[nodiscard]] Result<bool> change_log_can_go_on(Connection& db);

// Gives the change log a new id and drops the entries past its sequence (the next change would
// collide with them).
[[nodiscard]] Result<void> renew_change_log(Connection& db);

// Empties the change log and starts it again from 0 under a new id.
[[nodiscard]] Result<void> restart_change_log(Connection& db);

}  // namespace qm::db::repositories::restore_checks
