/*
 * Examines a database through SQL and resets the data in it that can be derived again. Some
 * functions read its structure and SQLite's own verdicts, others scan for the first value or row
 * that breaks a rule and name it with a readable label, and a last group finds wrong balances and
 * budget rows, queues month sums for recomputing and renews or restarts the change log. The two
 * value scans call SQL functions that must first be registered on the same connection, by
 * add_utf8_test and add_value_test. A finding is returned as a value, while an error result means
 * that a query itself failed.
 */
#include "db/repositories/restore_checks.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "types/text.h"

namespace qm::db::repositories::restore_checks {
namespace {

// Reads every schema entry, SQLite's automatic indexes included; those have a NULL sql column,
// which is why the fields of a row are optional.
constexpr std::string_view schema_sql = "SELECT type, name, tbl_name, sql FROM sqlite_schema";
constexpr std::string_view versions_sql = "SELECT version FROM schema_migrations";
constexpr std::string_view encoding_sql = "PRAGMA encoding";
// The argument 1 makes SQLite stop at the first problem. A sound database gives the single row
// "ok".
constexpr std::string_view integrity_sql = "PRAGMA integrity_check(1)";
constexpr std::string_view foreign_keys_sql = "PRAGMA foreign_key_check";
constexpr std::string_view columns_sql = "SELECT name, type FROM pragma_table_info(?1)";
constexpr const char* valid_utf8_function = "qm_valid_utf8";
// One query per table finds a row with a refused value: {table} and {conditions} joined by OR.
// {label} names the row as row_label_sql does, {cases} is one "WHEN condition THEN index" per
// tested column.
constexpr std::string_view foreign_value_sql =
    "SELECT * FROM (SELECT {label} AS label, CASE {cases} END AS found FROM {table})"
    " WHERE found IS NOT NULL LIMIT 1";
// NULL passes, because this tests only the storage class and not whether the column may be empty.
// A real number, text or blob in the column is refused.
constexpr std::string_view integer_condition_sql = "typeof({}) NOT IN ('integer', 'null')";
// Gives 0 for NULL, 1 for a value that is neither NULL nor text, and for text the opposite of the
// UTF-8 test. {0} is the quoted column and {1} the name of the SQL function.
constexpr std::string_view text_condition_sql =
    "CASE typeof({0}) WHEN 'null' THEN 0 WHEN 'text' THEN NOT {1}({0}) ELSE 1 END";
constexpr std::string_view mmap_size_sql = "PRAGMA mmap_size = {}";

// The value tests: one scan of {table} names the first row with a refused value, {label} being
// how a person names it and {cases} one "WHEN NOT test(rule, column) THEN index" per column.
constexpr const char* value_test_function = "qm_stored_value_ok";
constexpr std::string_view refused_value_sql =
    "SELECT * FROM (SELECT {label} AS label, CASE {cases} END AS refused FROM {table})"
    " WHERE refused IS NOT NULL LIMIT 1";
// For rule 3 on a column called name at index 0 this becomes: WHEN NOT qm_stored_value_ok(3,
// "name") THEN 0. The leading space lets the cases be appended one after another.
constexpr std::string_view refused_case_sql = " WHEN NOT {}({}, {}) THEN {}";

// How a person names a row of each table that holds what they entered or imported. A month is
// written as everywhere else ("2024-01"), or by its numbers when it is no month of a calendar.
struct RowLabel {
    std::string_view table;
    // An SQL expression, not finished text. It is pasted into the SELECT list of a scan and
    // evaluated for the row found.
    std::string_view sql;
};
// The expressions use bare column names or the full table name, as in budgets.category_id, so the
// scan must read the table without an alias. Year 2024 with month 1 gives 2024-01, while month 13
// gives "year 2024, month 13". A table missing from this list gets the general label from
// row_label_sql.
constexpr std::array<RowLabel, 14> row_labels{{
    {"ledgers", "printf('ledger \"%s\"', name)"},
    {"category_groups", "printf('category group \"%s\"', name)"},
    {"categories", "printf('category \"%s\"', name)"},
    {"accounts", "printf('account \"%s\"', name)"},
    {"transactions", "printf('transaction \"%s\" of %s', payee, date)"},
    {"budgets",
     "printf('budget of \"%s\" for %s', (SELECT c.name FROM categories c"
     " WHERE c.id = budgets.category_id), CASE WHEN month BETWEEN 1 AND 12 AND year BETWEEN 0"
     " AND 9999 THEN printf('%04d-%02d', year, month) ELSE printf('year %d, month %d', year,"
     " month) END)"},
    {"imports", "printf('import of \"%s\"', filename)"},
    {"ynab_imports", "printf('YNAB import of %s', created_at)"},
    {"recurring_transactions", "printf('recurring transaction \"%s\"', payee)"},
    {"recurring_occurrences", "printf('recurring occurrence of %s', scheduled_date)"},
    {"loan_interest_settings",
     "printf('loan interest settings of \"%s\"', (SELECT a.name FROM accounts a"
     " WHERE a.id = loan_interest_settings.account_id))"},
    {"loan_interest_rates", "printf('interest rate of %s', effective_date)"},
    {"loan_interest_postings",
     "printf('interest posting for %s', CASE WHEN month BETWEEN 1 AND 12 AND year BETWEEN 0 AND"
     " 9999 THEN printf('%04d-%02d', year, month) ELSE printf('year %d, month %d', year, month)"
     " END)"},
    {"statement_import_journal", "printf('statement import entry %d', seq)"},
}};
constexpr std::string_view other_row_label_sql = "'row of its table {}'";

// Each rule across rows: the label of the first row that breaks it.
constexpr std::string_view transaction_label_sql =
    "printf('transaction \"%s\" of %s', t.payee, t.date)";
// Ledgers are compared with IS NOT instead of <>, so a NULL on one side counts as a difference
// rather than passing unnoticed. References that are NULL drop out in the joins. A transfer pair
// id must be on exactly two rows; their amounts must cancel, as -5000 and 5000 do, and the self
// join meets each pair from both sides, so each row's transfer account is checked against the
// other's account. The texts go through fmt, so a literal brace would have to be doubled. A new
// rule needs an entry here and a larger array size.
constexpr std::array<std::pair<RowRule, std::string_view>, 18> row_rule_sqls{{
    {RowRule::TransactionAccountLedger,
     "SELECT {transaction} FROM transactions t JOIN accounts a ON a.id = t.account_id"
     " WHERE a.ledger_id IS NOT t.ledger_id LIMIT 1"},
    {RowRule::TransactionCategoryLedger,
     "SELECT {transaction} FROM transactions t JOIN categories c ON c.id = t.category_id"
     " WHERE c.ledger_id IS NOT t.ledger_id LIMIT 1"},
    {RowRule::TransactionTransferAccountLedger,
     "SELECT {transaction} FROM transactions t JOIN accounts a ON a.id = t.transfer_account_id"
     " WHERE a.ledger_id IS NOT t.ledger_id LIMIT 1"},
    {RowRule::TransactionOccurrenceLedger,
     "SELECT {transaction} FROM transactions t JOIN recurring_occurrences o"
     " ON o.id = t.recurring_occurrence_id WHERE o.ledger_id IS NOT t.ledger_id LIMIT 1"},
    {RowRule::TransferWithItself,
     "SELECT {transaction} FROM transactions t WHERE t.transfer_account_id = t.account_id"
     " OR t.transfer_pair_id = t.id LIMIT 1"},
    {RowRule::TransferPairCount,
     "SELECT {transaction} FROM transactions t WHERE t.transfer_pair_id IS NOT NULL"
     " AND (SELECT COUNT(*) FROM transactions o WHERE o.transfer_pair_id = t.transfer_pair_id)"
     " <> 2 LIMIT 1"},
    // The sum of two amounts that leaves the 64-bit range is a real number, never 0.
    {RowRule::TransferPairSides,
     "SELECT {transaction} FROM transactions t JOIN transactions o"
     " ON o.transfer_pair_id = t.transfer_pair_id AND o.id <> t.id"
     " WHERE t.transfer_pair_id IS NOT NULL AND (t.amount_minor + o.amount_minor <> 0"
     " OR o.ledger_id IS NOT t.ledger_id OR t.transfer_account_id IS NOT o.account_id)"
     " LIMIT 1"},
    {RowRule::CategoryGroupLedger,
     "SELECT printf('category \"%s\"', c.name) FROM categories c JOIN category_groups g"
     " ON g.id = c.group_id WHERE g.ledger_id IS NOT c.ledger_id LIMIT 1"},
    {RowRule::AccountTransferCategoryLedger,
     "SELECT printf('account \"%s\"', a.name) FROM accounts a JOIN categories c"
     " ON c.id = a.transfer_category_id WHERE c.ledger_id IS NOT a.ledger_id LIMIT 1"},
    {RowRule::BudgetCategoryLedger,
     "SELECT printf('budget of \"%s\" for %s', c.name, CASE WHEN b.month BETWEEN 1 AND 12 AND"
     " b.year BETWEEN 0 AND 9999 THEN printf('%04d-%02d', b.year, b.month) ELSE"
     " printf('year %d, month %d', b.year, b.month) END) FROM budgets b"
     " JOIN categories c ON c.id = b.category_id WHERE c.ledger_id IS NOT b.ledger_id LIMIT 1"},
    {RowRule::RecurringAccountLedger,
     "SELECT printf('recurring transaction \"%s\"', r.payee) FROM recurring_transactions r"
     " JOIN accounts a ON a.id IN (r.source_account_id, r.destination_account_id)"
     " WHERE a.ledger_id IS NOT r.ledger_id LIMIT 1"},
    {RowRule::RecurringCategoryLedger,
     "SELECT printf('recurring transaction \"%s\"', r.payee) FROM recurring_transactions r"
     " JOIN categories c ON c.id = r.category_id WHERE c.ledger_id IS NOT r.ledger_id LIMIT 1"},
    {RowRule::OccurrenceRuleLedger,
     "SELECT printf('recurring occurrence of %s', o.scheduled_date) FROM recurring_occurrences o"
     " JOIN recurring_transactions r ON r.id = o.recurring_transaction_id"
     " WHERE r.ledger_id IS NOT o.ledger_id LIMIT 1"},
    {RowRule::LoanSettingsAccount,
     "SELECT printf('loan interest settings of \"%s\"', a.name) FROM loan_interest_settings s"
     " JOIN accounts a ON a.id = s.account_id"
     " WHERE a.ledger_id IS NOT s.ledger_id OR a.account_type IS NOT 'loan' LIMIT 1"},
    {RowRule::LoanRateBeforeStart,
     "SELECT printf('interest rate of %s', r.effective_date) FROM loan_interest_rates r"
     " JOIN loan_interest_settings s ON s.account_id = r.account_id"
     " WHERE r.effective_date < s.accrual_start_date LIMIT 1"},
    {RowRule::LoanPostingLedger,
     "SELECT printf('interest posting for %d-%02d', p.year, p.month)"
     " FROM loan_interest_postings p JOIN loan_interest_settings s ON s.account_id = p.account_id"
     " WHERE s.ledger_id IS NOT p.ledger_id LIMIT 1"},
    {RowRule::LoanPostingTransaction,
     "SELECT printf('interest posting for %d-%02d', p.year, p.month)"
     " FROM loan_interest_postings p JOIN transactions t ON t.id = p.transaction_id"
     " WHERE t.ledger_id IS NOT p.ledger_id OR t.account_id IS NOT p.account_id LIMIT 1"},
    {RowRule::JournalImportLedger,
     "SELECT printf('statement import entry %d', j.seq) FROM statement_import_journal j"
     " JOIN imports i ON i.id = j.import_id WHERE i.ledger_id IS NOT j.ledger_id LIMIT 1"},
}};

// Ids come in a fixed order, the same as in the off-balance query below. That query walks each
// account by date, created_at and id: amounts 100, -30 and 50 must have stored balances 100, 70
// and 120, and one differing or NULL balance is enough to list the account.
constexpr std::string_view accounts_sql = "SELECT id FROM accounts ORDER BY id";
// A walk that leaves the 64-bit range fails the query.
constexpr std::string_view accounts_off_balance_sql =
    "SELECT a.id FROM accounts a WHERE EXISTS (SELECT 1 FROM ("
    " SELECT running_balance_minor AS stored, SUM(amount_minor) OVER ("
    " ORDER BY date, created_at, id ROWS UNBOUNDED PRECEDING) AS walked"
    " FROM transactions t WHERE t.ledger_id = a.ledger_id AND t.account_id = a.id)"
    " WHERE stored IS NOT walked) ORDER BY a.id";
// Every category with month sums or a source of them is noted from the empty date, which lies
// in the earliest month a date can fall in (December of year -1), so that the refresh computes
// all its sums from its rows, writes those that differ and deletes those without a source. Rows
// before that month are out of every refresh's reach and go here.
constexpr const char* note_every_month_sum_sql =
    "DELETE FROM category_month_sums_pending;"
    "DELETE FROM category_month_sums WHERE year < -1 OR (year = -1 AND month < 12);"
    "INSERT INTO category_month_sums_pending (ledger_id, category_id, from_date)"
    " SELECT ledger_id, category_id, '' FROM ("
    " SELECT ledger_id, category_id FROM transactions"
    " WHERE category_id IS NOT NULL AND budget_impact = 1"
    " UNION SELECT ledger_id, category_id FROM budgets"
    " UNION SELECT ledger_id, category_id FROM category_month_sums)"
    " WHERE ledger_id IN (SELECT id FROM ledgers);";
// A budget row's activity and available amount are those of its month's sums.
constexpr std::string_view wrong_budget_rows_sql =
    "SELECT b.ledger_id, b.category_id, b.year, b.month FROM budgets b"
    " LEFT JOIN category_month_sums s ON s.ledger_id = b.ledger_id"
    " AND s.category_id = b.category_id AND s.year = b.year AND s.month = b.month"
    " WHERE s.ledger_id IS NULL OR s.activity_minor IS NULL OR s.available_minor IS NULL"
    " OR b.activity_minor IS NOT s.activity_minor OR b.available_minor IS NOT s.available_minor"
    " ORDER BY b.ledger_id, b.category_id, b.year, b.month";
// A log whose sequence could not go on for good (a missing row, a sequence near the end of the
// 64-bit range, a floor above it) starts again from 0: a page never compares sequences of two
// log ids.
constexpr std::string_view sound_change_log_sql =
    "SELECT EXISTS (SELECT 1 FROM transaction_change_log"
    " WHERE id = 1 AND seq BETWEEN 0 AND 4611686018427387904 AND floor BETWEEN 0 AND seq)";
// Entries numbered above the log's own sequence are removed first, since the log would hand out
// those numbers again. The new id is 16 random bytes written as 32 hex digits; sequence and floor
// stay. Both statements rely on the row with id 1: without it the subquery is NULL and nothing
// changes.
constexpr const char* renew_change_log_sql =
    "DELETE FROM transaction_changes"
    " WHERE seq > (SELECT seq FROM transaction_change_log WHERE id = 1);"
    "UPDATE transaction_change_log SET log_id = lower(hex(randomblob(16))) WHERE id = 1;";
// Old entries and the log row go together, so no entry is left with a sequence above the new start
// of 0. The DELETE also makes room for the INSERT of id 1, whether or not a row was there.
constexpr const char* restart_change_log_sql =
    "DELETE FROM transaction_changes;"
    "DELETE FROM transaction_change_log;"
    "INSERT INTO transaction_change_log (id, log_id, seq, floor)"
    " VALUES (1, lower(hex(randomblob(16))), 0, 0);";

// The column as bytes, whatever they hold.
std::optional<std::string> stored_bytes(const Statement& stmt, int column) {
    // The NULL test comes before the text conversion, because SQLite does not define a column's
    // type after converting it.
    if (stmt.is_null(column)) return std::nullopt;
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt.handle(), column));
    // The length is asked for after the text, so it counts the bytes of the converted value.
    // Building the string from pointer and length keeps any zero bytes inside it.
    const int size = sqlite3_column_bytes(stmt.handle(), column);
    if (data == nullptr) return std::string();
    return std::string(data, static_cast<size_t>(size));
}

// The first column of the statement's first row as bytes; none without a row.
Result<std::optional<std::string>> first_stored_bytes(Connection& db, std::string_view sql) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare(sql));
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    // No row and a NULL in the first column both come back as none, so a caller cannot tell them
    // apart.
    if (!has_row) return std::optional<std::string>{};
    return stored_bytes(stmt, 0);
}

// Collects the first column of every row. The order is that of the query's ORDER BY; nothing is
// sorted here.
Result<std::vector<std::string>> ids_in_order(Connection& db, std::string_view sql) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare(sql));
    std::vector<std::string> ids;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return ids;
        QM_TRY_ASSIGN(std::string id, stmt.text(0));
        ids.push_back(std::move(id));
    }
}

void sql_valid_utf8(sqlite3_context* context, int, sqlite3_value** values) {
    // Reading the value as a blob hands over the stored bytes without a conversion. SQLite gives a
    // null pointer for an empty blob, which the view below turns into empty text.
    const auto* data = static_cast<const char*>(sqlite3_value_blob(values[0]));
    const int size = sqlite3_value_bytes(values[0]);
    const std::string_view text =
        data == nullptr ? std::string_view{} : std::string_view(data, static_cast<size_t>(size));
    sqlite3_result_int(context, text::is_valid_utf8(text) ? 1 : 0);
}

void sql_value_ok(sqlite3_context* context, int, sqlite3_value** values) {
    // The test function travels as the user data pointer set by add_value_test, so one SQL
    // function can serve whichever test was registered last on the connection.
    auto test = reinterpret_cast<ValueTest>(sqlite3_user_data(context));
    const int rule = sqlite3_value_int(values[0]);
    // The type is read before any accessor is called, since a conversion could change it. Reals,
    // blobs and NULL reach the test with their type alone, so it has to decide on them without a
    // value.
    StoredValue value{.type = sqlite3_value_type(values[1])};
    if (value.type == SQLITE_INTEGER) {
        value.integer = sqlite3_value_int64(values[1]);
    } else if (value.type == SQLITE_TEXT) {
        const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(values[1]));
        // The view points into memory owned by SQLite that is valid only during this call, so a
        // test must not keep it.
        value.text =
            data == nullptr
                ? std::string_view{}
                : std::string_view(data, static_cast<size_t>(sqlite3_value_bytes(values[1])));
    }
    sqlite3_result_int(context, test(rule, value) ? 1 : 0);
}

// Wraps a name in double quotes and doubles those inside it: a"b becomes "a""b". Table and column
// names cannot be bound as parameters, and this keeps an unusual name a single identifier in the
// scans.
std::string quoted_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

}  // namespace

Result<std::vector<SchemaRow>> schema(Connection& db) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare(schema_sql));
    std::vector<SchemaRow> rows;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return rows;
        // The columns are copied as bytes, so a NULL or badly encoded entry reaches the caller
        // instead of failing the read.
        rows.push_back({stored_bytes(stmt, 0), stored_bytes(stmt, 1), stored_bytes(stmt, 2),
                        stored_bytes(stmt, 3)});
    }
}

// Two kinds of failure stay apart: the outer result fails when the query does, for example without
// the table, and the inner value is none when a version is stored as something other than an
// integer. An empty table gives an empty list. The versions come in no particular order.
Result<std::optional<std::vector<int64_t>>> migration_versions(Connection& db) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare(versions_sql));
    std::vector<int64_t> versions;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return std::optional(std::move(versions));
        // Without this test sqlite3_column_int64 would convert silently, turning the text '7' into
        // 7 and 'abc' into 0.
        if (stmt.column_type(0) != SQLITE_INTEGER) return std::optional<std::vector<int64_t>>{};
        versions.push_back(sqlite3_column_int64(stmt.handle(), 0));
    }
}

Result<std::optional<std::string>> encoding(Connection& db) {
    return first_stored_bytes(db, encoding_sql);
}

Result<std::optional<std::string>> integrity_verdict(Connection& db) {
    return first_stored_bytes(db, integrity_sql);
}

Result<bool> has_dangling_reference(Connection& db) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare(foreign_keys_sql));
    return stmt.step();
}

// A table that does not exist gives an empty list, not an error. The type is the text of the
// column's declaration, which first_foreign_value compares with INTEGER and TEXT.
Result<std::vector<Column>> table_columns(Connection& db, const std::string& table) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare(columns_sql));
    stmt.bind(1, table);
    std::vector<Column> columns;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return columns;
        QM_TRY_ASSIGN(std::string name, stmt.text(0));
        QM_TRY_ASSIGN(std::string type, stmt.text(1));
        columns.push_back({std::move(name), std::move(type)});
    }
}

// Registers the UTF-8 test on this connection only. It has to run before first_foreign_value,
// whose statement otherwise fails to prepare as soon as a TEXT column is tested. SQLITE_DIRECTONLY
// stops views, triggers and other expressions in the database's schema from calling the function.
Result<void> add_utf8_test(Connection& db) {
    if (sqlite3_create_function_v2(db.handle(), valid_utf8_function, 1,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                   &sql_valid_utf8, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail(db.last_error());
    }
    return {};
}

// Looks for a value whose storage class does not fit its column's declared type, or for text that
// is not valid UTF-8. All columns are tested in one scan, and when a row has several such values
// the first tested column is the one reported.
Result<std::optional<ForeignValue>> first_foreign_value(Connection& db, std::string_view table,
                                                        const std::vector<Column>& columns) {
    std::string cases;
    std::vector<const Column*> tested;
    for (const Column& column : columns) {
        const std::string name = quoted_identifier(column.name);
        std::string condition;
        if (column.type == "INTEGER") {
            condition = fmt::format(integer_condition_sql, name);
        } else if (column.type == "TEXT") {
            condition = fmt::format(text_condition_sql, name, valid_utf8_function);
        } else {
            // Columns declared with another type get no case and no index. An index therefore
            // counts tested columns only: with TEXT, BLOB and INTEGER columns, index 1 is the
            // third column.
            continue;
        }
        // The index is the size before the push below, so it matches the position this column is
        // about to take in the list.
        cases += fmt::format(" WHEN {} THEN {}", condition, tested.size());
        tested.push_back(&column);
    }
    // A CASE without any WHEN is not valid SQL, so a table with nothing to test ends here.
    if (tested.empty()) return std::optional<ForeignValue>{};
    QM_TRY_ASSIGN(Statement stmt,
                  db.prepare(fmt::format(foreign_value_sql, fmt::arg("label", row_label_sql(table)),
                                         fmt::arg("cases", cases),
                                         fmt::arg("table", quoted_identifier(table)))));
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return std::optional<ForeignValue>{};
    QM_TRY_ASSIGN(int64_t found, stmt.i64(1));
    // The label can be NULL, in which case the row's name is left empty while the column is still
    // reported.
    return std::optional(ForeignValue{.row = stored_bytes(stmt, 0).value_or(""),
                                      .column = tested.at(static_cast<size_t>(found))->name});
}

// Registers the test that first_refused_value calls with a rule number and a column's value, on
// this connection only. A second call replaces the earlier test. The function is declared
// deterministic, so the test must give the same answer for the same rule and value.
Result<void> add_value_test(Connection& db, ValueTest test) {
    if (sqlite3_create_function_v2(db.handle(), value_test_function, 2,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                   reinterpret_cast<void*>(test), &sql_value_ok, nullptr, nullptr,
                                   nullptr) != SQLITE_OK) {
        return fail(db.last_error());
    }
    return {};
}

// Returns an SQL expression to paste into a query, not a finished label.
std::string row_label_sql(std::string_view table) {
    for (const RowLabel& label : row_labels) {
        if (label.table == table) return std::string(label.sql);
    }
    std::string escaped;
    for (char c : table) {
        escaped += c;
        // Doubling the single quote keeps the name inside the SQL string literal: o'k becomes 'row
        // of its table o''k'.
        if (c == '\'') escaped += '\'';
    }
    return fmt::format(other_row_label_sql, escaped);
}

// Works like first_foreign_value, but with the registered test in place of the type conditions.
// Every column passed in gets a case, so the reported index is a position in the caller's own
// list, and earlier columns win within a row.
Result<std::optional<RefusedValue>> first_refused_value(Connection& db, std::string_view table,
                                                        const std::vector<TestedColumn>& columns) {
    if (columns.empty()) return std::optional<RefusedValue>{};
    std::string cases;
    for (size_t i = 0; i < columns.size(); ++i) {
        // The rule is written into the statement as a literal, and the SQL function reads it back
        // as its first argument.
        cases += fmt::format(refused_case_sql, value_test_function, columns[i].rule,
                             quoted_identifier(columns[i].name), i);
    }
    QM_TRY_ASSIGN(Statement stmt,
                  db.prepare(fmt::format(refused_value_sql, fmt::arg("label", row_label_sql(table)),
                                         fmt::arg("cases", cases),
                                         fmt::arg("table", quoted_identifier(table)))));
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return std::optional<RefusedValue>{};
    QM_TRY_ASSIGN(int64_t refused, stmt.i64(1));
    return std::optional(RefusedValue{.row = stored_bytes(stmt, 0).value_or(""),
                                      .column = static_cast<size_t>(refused)});
}

// Returns the label of a row that breaks the rule, or none when no row does. The queries stop at
// one row and have no ORDER BY, so which of several offending rows is named is not fixed.
Result<std::optional<std::string>> first_row_breaking(Connection& db, RowRule rule) {
    for (const auto& [known, sql] : row_rule_sqls) {
        if (known != rule) continue;
        // The text is picked while the program runs, so fmt cannot check it during compilation and
        // needs fmt::runtime. Queries without the {transaction} placeholder simply leave the
        // argument unused.
        QM_TRY_ASSIGN(Statement stmt,
                      db.prepare(fmt::format(fmt::runtime(sql),
                                             fmt::arg("transaction", transaction_label_sql))));
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return std::optional<std::string>{};
        return std::optional(stored_bytes(stmt, 0).value_or(""));
    }
    // Reached when a rule has no entry in row_rule_sqls. Failing here keeps a forgotten query from
    // looking like a rule that no row breaks.
    return fail(ErrorKind::Internal, "no query for a rule across rows");
}

// SQLite keeps only the state of the latest call on the connection, so this must be asked right
// after the failure and before anything else uses it.
LastFailure last_failure(const Connection& db) {
    // The low byte of an extended code is its primary code: SQLITE_IOERR_READ is 266, and 266 &
    // 0xff is 10, SQLITE_IOERR. The cases thus match whether or not extended codes are switched
    // on.
    switch (sqlite3_errcode(db.handle()) & 0xff) {
        case SQLITE_NOTADB:
            return LastFailure::NotADatabase;
        case SQLITE_ERROR:
            return LastFailure::StatementError;
        default:
            return LastFailure::Other;
    }
}

Result<void> set_mmap_size(Connection& db, uintmax_t bytes) {
    return db.execute_batch(fmt::format(mmap_size_sql, bytes));
}

Result<std::vector<std::string>> accounts_off_balance(Connection& db) {
    return ids_in_order(db, accounts_off_balance_sql);
}

Result<std::vector<std::string>> account_ids(Connection& db) {
    return ids_in_order(db, accounts_sql);
}

// Only queues the work and removes the unreachable rows; the sums are right again once the refresh
// has run over the pending entries. The queue is emptied first, so each category ends up with one
// entry from the empty date. UNION drops duplicates, and entries of ledgers that do not exist are
// left out.
Result<void> note_every_month_sum(Connection& db) {
    return db.execute_batch(note_every_month_sum_sql);
}

// Compares budget rows with the month sums, so those must have been refreshed before; a budget row
// without a sums row counts as wrong. The visitor runs once per row while the SELECT is still
// open, and its first error ends the walk and is returned.
Result<void> each_wrong_budget_row(Connection& db, const BudgetMonthVisitor& visit) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare(wrong_budget_rows_sql));
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return {};
        RowReader row(stmt);
        // The two numbers are read as year, then month, following the SELECT list.
        BudgetMonth budget{
            .ledger_id = row.text(), .category_id = row.text(), .month = {row.i64(), row.i64()}};
        // A failed column read is reported before the visitor sees the row.
        QM_TRY(row.finish());
        QM_TRY(visit(std::move(budget)));
    }
}

Result<bool> change_log_can_go_on(Connection& db) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare(sound_change_log_sql));
    // SELECT EXISTS returns exactly one row, so only an error matters here and not whether there
    // is a row.
    QM_TRY(stmt.step());
    return stmt.boolean(0);
}

// Meant for a log that change_log_can_go_on accepts, since it builds on the stored sequence.
// Readers holding the old log id can tell that the log has changed.
Result<void> renew_change_log(Connection& db) {
    return db.execute_batch(renew_change_log_sql);
}

// The counterpart for a log that cannot go on: it needs nothing from the old log row and works
// when that row is missing.
Result<void> restart_change_log(Connection& db) {
    return db.execute_batch(restart_change_log_sql);
}

}  // namespace qm::db::repositories::restore_checks
