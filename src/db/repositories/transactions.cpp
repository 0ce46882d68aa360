/*
 * Stores and reads transactions rows through a Connection supplied by the caller, with failures
 * returned as Result values. Reads of whole rows add a WHERE tail to one shared joined SELECT, and
 * map_row turns each stepped row into a TransactionDto, which is either gathered in a vector or
 * handed to a RowVisitor. Running balances are kept in two steps: list_running_balance_rows gives
 * the rows oldest first with their row keys, and set_running_balances writes back the balances the
 * caller worked out for those positions. No BEGIN is issued here, so a write of several statements
 * is all-or-nothing only inside a transaction of the caller.
 */
#include "db/repositories/transactions.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <vector>

#include "db/change_log.h"
#include "json/writer.h"
#include "types/money.h"
#include "types/months.h"
#include "types/text.h"

namespace qm::db::repositories::transactions {
namespace {

// The 26 columns that map_row reads by position. The account is an inner join, so a row whose
// account row is gone is invisible to every read through this query.
constexpr std::string_view joined_select_sql = R"sql(SELECT t.id, t.ledger_id, t.account_id,
    t.category_id, t.payee, t.memo, t.amount_minor, t.date, t.transfer_pair_id,
    t.transfer_account_id, t.transfer_type, t.budget_impact, t.running_balance_minor, t.import_id,
    t.recurring_occurrence_id, t.cleared_at, t.reconciled_at,
    a.name AS account_name,
    CASE WHEN c.name IS NOT NULL THEN c.name
         WHEN t.category_id IS NULL THEN 'Uncategorized'
         ELSE 'Unknown category' END AS category_display,
    t.payee AS display_payee,
    CASE WHEN a.closed_at IS NULL THEN 0 ELSE 1 END AS account_is_closed,
    ta.name AS transfer_account_name,
    CASE WHEN ta.id IS NULL THEN NULL WHEN ta.closed_at IS NULL THEN 0 ELSE 1 END
        AS transfer_account_is_closed,
    lip.id AS loan_interest_posting_id,
    t.created_at, t.updated_at
FROM transactions t
JOIN accounts a ON a.id = t.account_id
LEFT JOIN categories c ON c.id = t.category_id
LEFT JOIN accounts ta ON ta.id = t.transfer_account_id
LEFT JOIN loan_interest_postings lip ON lip.transaction_id = t.id)sql";

constexpr std::string_view get_where_sql = " WHERE t.id = ?1";

// The rows of a transfer share one pair id, so the id of the row already in hand has to be
// excluded to reach the other side.
constexpr std::string_view get_by_transfer_pair_where_sql =
    " WHERE t.transfer_pair_id = ?1 AND t.id != ?2";

// The parameters are positional: insert passes its values in exactly this column order, so a new
// column has to be added at the same place in both.
constexpr std::string_view insert_sql = R"sql(INSERT INTO transactions (id, ledger_id, account_id,
    category_id, payee, memo, amount_minor, date, transfer_pair_id, transfer_account_id,
    transfer_type, budget_impact, running_balance_minor, import_id, recurring_occurrence_id,
    cleared_at, reconciled_at, created_at, updated_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19))sql";

// The column list of insert_sql, for the statements of insert_many.
constexpr std::string_view insert_columns_sql = R"sql(INSERT INTO transactions (id, ledger_id,
    account_id, category_id, payee, memo, amount_minor, date, transfer_pair_id,
    transfer_account_id, transfer_type, budget_impact, running_balance_minor, import_id,
    recurring_occurrence_id, cleared_at, reconciled_at, created_at, updated_at) VALUES )sql";
// Both the number of placeholders per row and the step between the first parameters of two rows,
// so it must equal the length of the column list above and the number of values bind_insert binds.
// The largest batch uses 128 * 19 = 2432 parameters, which has to stay under SQLite's limit on
// variables per statement.
constexpr int insert_columns = 19;

// Rows per statement of insert_many, largest first. A statement that fires triggers keeps a
// statement journal of every page it changes; a row at a time journals the same index pages
// again for every row, while one statement of many rows journals each page once.
constexpr std::array<size_t, 3> insert_batch_sizes{128, 16, 1};

// ledger_id and created_at are not written, so an update cannot move a row to another ledger or
// change its creation time, whatever the DTO holds. The id is ?1 although it comes last in the
// text, which lets update pass it first.
constexpr std::string_view update_sql = R"sql(UPDATE transactions SET account_id = ?2,
    category_id = ?3, payee = ?4, memo = ?5, amount_minor = ?6, date = ?7, transfer_pair_id = ?8,
    transfer_account_id = ?9, transfer_type = ?10, budget_impact = ?11,
    running_balance_minor = ?12, import_id = ?13, recurring_occurrence_id = ?14, cleared_at = ?15,
    reconciled_at = ?16, updated_at = ?17 WHERE id = ?1)sql";

constexpr std::string_view delete_sql = "DELETE FROM transactions WHERE id = ?1";

constexpr std::string_view clear_import_tag_sql =
    "UPDATE transactions SET import_id = NULL, updated_at = ?2 WHERE id = ?1";

constexpr std::string_view set_payee_sql =
    "UPDATE transactions SET payee = ?2, updated_at = ?3 WHERE id = ?1";

// A union, so that each side seeks its own index; an OR of the two reads the whole ledger.
constexpr std::string_view transfer_sides_sql =
    "SELECT id, account_id, transfer_account_id, transfer_type FROM transactions"
    " WHERE ledger_id = ?1 AND account_id = ?2 AND transfer_pair_id IS NOT NULL"
    " UNION"
    " SELECT id, account_id, transfer_account_id, transfer_type FROM transactions"
    " WHERE ledger_id = ?1 AND transfer_account_id = ?2 AND transfer_pair_id IS NOT NULL"
    " ORDER BY 1";

// The exact reverse of the running-balance order. created_at and then id break ties within a day,
// so the rows of one date keep a stable order from one read to the next.
constexpr std::string_view list_by_account_where_sql =
    " WHERE t.ledger_id = ?1 AND t.account_id = ?2"
    " ORDER BY t.date DESC, t.created_at DESC, t.id DESC";

// The indexes on transactions lead with ledger_id, so the reads by account alone name the
// account's ledger as well; the results are the same.
constexpr std::string_view running_balance_where_sql =
    " WHERE t.ledger_id = (SELECT ledger_id FROM accounts WHERE id = ?1) AND t.account_id = ?1"
    " ORDER BY t.date ASC, t.created_at ASC, t.id ASC";

// The start date is inclusive and takes in the whole day. sum_before_date uses the strict
// opposite, date < ?2, so its sum is the balance to start from and no row is counted twice or left
// out.
constexpr std::string_view running_balance_from_where_sql =
    " WHERE t.ledger_id = (SELECT ledger_id FROM accounts WHERE id = ?1) AND t.account_id = ?1"
    " AND t.date >= ?2 ORDER BY t.date ASC, t.created_at ASC, t.id ASC";

// The order index carries every column read here (the row key included), so the walk never
// visits the table.
constexpr std::string_view running_balance_rows_sql =
    "SELECT id, amount_minor, rowid FROM transactions"
    " WHERE ledger_id = (SELECT ledger_id FROM accounts WHERE id = ?1) AND account_id = ?1"
    " ORDER BY date ASC, created_at ASC, id ASC";

// The bound and the order must stay the same as in running_balance_from_where_sql, since balances
// are accumulated along this order.
constexpr std::string_view running_balance_rows_from_sql =
    "SELECT id, amount_minor, rowid FROM transactions"
    " WHERE ledger_id = (SELECT ledger_id FROM accounts WHERE id = ?1) AND account_id = ?1"
    " AND date >= ?2 ORDER BY date ASC, created_at ASC, id ASC";

// The comparison happens at the row the update finds anyway, so an unchanged balance costs no
// read of its own and no write.
constexpr std::string_view set_running_balance_sql =
    "UPDATE transactions SET running_balance_minor = ?2"
    " WHERE rowid = ?1 AND running_balance_minor IS NOT ?2";

constexpr std::string_view list_by_occurrence_where_sql =
    " WHERE t.recurring_occurrence_id = ?1 ORDER BY t.id ASC";

// The alias t is needed because visit_filtered appends conditions that are written with it.
constexpr std::string_view count_filtered_sql = "SELECT COUNT(*) FROM transactions t WHERE ";

// A NULL parameter switches its own condition off, so one fixed statement serves each combination
// of filters. ?7 selects the category test: 0 for none, 1 for the category in ?8, 2 for rows
// without a category. Mode 2 also leaves out transfers, which may lack a category without being
// unsorted. The COALESCE matters for a pattern that matches empty text, such as "%%": a NULL memo
// would otherwise fail the LIKE.
constexpr std::string_view search_where_sql = R"sql( WHERE t.ledger_id = ?1
    AND (?2 IS NULL OR t.account_id = ?2)
    AND (?3 IS NULL OR t.date >= ?3) AND (?4 IS NULL OR t.date <= ?4)
    AND (?5 IS NULL OR t.payee LIKE ?5 ESCAPE '\')
    AND (?6 IS NULL OR COALESCE(t.memo, '') LIKE ?6 ESCAPE '\')
    AND (?7 = 0 OR (?7 = 1 AND t.category_id = ?8)
         OR (?7 = 2 AND t.category_id IS NULL AND t.transfer_pair_id IS NULL))
    AND (?9 IS NULL OR t.amount_minor >= ?9) AND (?10 IS NULL OR t.amount_minor <= ?10)
    AND (?11 IS NULL OR (t.cleared_at IS NOT NULL) = ?11)
    AND (?12 IS NULL OR (t.reconciled_at IS NOT NULL) = ?12)
ORDER BY t.date ASC, t.created_at ASC, t.id ASC
LIMIT ?13)sql";

// The row keys of each kind are gathered first, each from its own index (the rows by id; by
// ledger and account, transfer account or category), and only those rows are joined. The ids
// lead their join (CROSS JOIN keeps the order), and every branch names the ledger, so the outer
// query does not: otherwise the planner reads the whole ledger by its index and tests each row
// against the list.
constexpr std::string_view named_where_sql = R"sql( WHERE t.rowid IN (
    SELECT r.rowid FROM json_each(?2) j CROSS JOIN transactions r ON r.id = j.value
    WHERE r.ledger_id = ?1
    UNION SELECT rowid FROM transactions WHERE ledger_id = ?1
        AND account_id IN (SELECT value FROM json_each(?3))
    UNION SELECT rowid FROM transactions WHERE ledger_id = ?1
        AND transfer_account_id IN (SELECT value FROM json_each(?3))
    UNION SELECT rowid FROM transactions WHERE ledger_id = ?1
        AND category_id IN (SELECT value FROM json_each(?4)))
  AND (?5 IS NULL OR t.account_id = ?5)
ORDER BY t.date DESC, t.created_at DESC, t.id DESC)sql";

// Packs a list of any length into one JSON text parameter for json_each, so the statement text
// stays the same whatever the number of ids. An empty span gives "[]", from which json_each yields
// no rows, so that branch of the union adds nothing.
std::string id_array_text(std::span<const std::string> texts) {
    json::Writer w;
    w.begin_array();
    for (const std::string& text : texts) w.string(text);
    w.end_array();
    return w.take();
}

// The row-value comparison goes part by part: a later date qualifies whatever its created_at, and
// only on an equal date do created_at and then id decide. The bound is inclusive, so the row at
// the given position is returned too, as the last one.
constexpr std::string_view stored_balances_from_sql =
    "SELECT id, running_balance_minor FROM transactions"
    " WHERE ledger_id = ?1 AND account_id = ?2 AND (date, created_at, id) >= (?3, ?4, ?5)"
    " ORDER BY date DESC, created_at DESC, id DESC";

// SUM over no rows is NULL, which COALESCE turns into 0. SQLite reports an error when an integer
// SUM overflows instead of wrapping, so an impossible total comes back as a failed step and not as
// a wrong number.
constexpr std::string_view account_balance_sql =
    "SELECT COALESCE(SUM(amount_minor), 0) FROM transactions"
    " WHERE ledger_id = (SELECT ledger_id FROM accounts WHERE id = ?1) AND account_id = ?1";

// Strictly before the date: rows of that day belong to the reads that start from it.
constexpr std::string_view sum_before_date_sql =
    "SELECT COALESCE(SUM(amount_minor), 0) FROM transactions"
    " WHERE ledger_id = (SELECT ledger_id FROM accounts WHERE id = ?1) AND account_id = ?1"
    " AND date < ?2";

// The month is a half-open range, from its first day up to but excluding the first day of the next
// month, so month lengths and leap years need no handling. Rows whose budget_impact is not 1 do
// not count.
constexpr std::string_view activity_for_month_sql =
    "SELECT COALESCE(SUM(amount_minor), 0) FROM transactions"
    " WHERE ledger_id = ?1 AND category_id = ?2 AND budget_impact = 1"
    " AND date >= ?3 AND date < ?4";

constexpr std::string_view is_loan_interest_generated_sql =
    "SELECT EXISTS(SELECT 1 FROM loan_interest_postings WHERE transaction_id = ?1)";

// Rows a bank file's row may attach to: generated by a recurring rule, not yet claimed by an
// import, not cleared; `amount` is the optional amount condition, `dates` the date range's two
// parameters.
#define QM_IMPORT_MATCH_WHERE(amount, dates)                             \
    " WHERE t.ledger_id = ?1\n"                                          \
    "    AND t.account_id = ?2\n" amount "    AND t.date BETWEEN " dates \
    "\n"                                                                 \
    "    AND t.recurring_occurrence_id IS NOT NULL\n"                    \
    "    AND t.import_id IS NULL\n"                                      \
    "    AND t.cleared_at IS NULL\n"                                     \
    "ORDER BY t.date ASC, t.id ASC"

// With the amount condition present the amount takes ?3 and the dates move to ?4 and ?5. Without
// it the dates are ?3 and ?4. The order in which the two callers bind their values follows from
// this.
constexpr std::string_view import_match_where_sql =
    QM_IMPORT_MATCH_WHERE("    AND t.amount_minor = ?3\n", "?4 AND ?5");
constexpr std::string_view import_match_range_where_sql = QM_IMPORT_MATCH_WHERE("", "?3 AND ?4");
#undef QM_IMPORT_MATCH_WHERE

// Wider than the import match: rows that are already imported, cleared or entered by hand qualify
// as well. Only rows generated as loan interest postings are kept out.
constexpr std::string_view statement_match_where_sql = R"sql( WHERE t.ledger_id = ?1
    AND t.account_id = ?2
    AND t.amount_minor = ?3
    AND t.date BETWEEN ?4 AND ?5
    AND NOT EXISTS (SELECT 1 FROM loan_interest_postings p WHERE p.transaction_id = t.id)
ORDER BY t.date ASC, t.id ASC)sql";

// The tail must begin with a space, because the shared SELECT ends in "t.id" and the two texts are
// joined as they are. It may use the aliases t, a, c, ta and lip. Values belong in parameters, so
// that the same tail always gives the same statement text.
Result<Statement> prepare_joined(Connection& db, std::string_view tail) {
    std::string sql;
    sql.reserve(joined_select_sql.size() + tail.size());
    sql.append(joined_select_sql).append(tail);
    return db.prepare_cached(sql);
}

// Expects a statement that is bound but not yet stepped. A failure on a later row returns the
// error alone, and the rows read up to then are dropped.
Result<std::vector<TransactionDto>> collect_rows(Statement& stmt) {
    std::vector<TransactionDto> rows;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return rows;
        QM_TRY_ASSIGN(TransactionDto row, map_row(stmt));
        rows.push_back(std::move(row));
    }
}

// Passes each row on as soon as it is read, so the whole result is never held here. When a step, a
// mapping or the visitor itself fails, the walk stops with that error, but the visitor has already
// received the earlier rows and has to cope with a partial sequence.
Result<void> visit_rows(Statement& stmt, RowVisitor& visit) {
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return {};
        QM_TRY_ASSIGN(TransactionDto row, map_row(stmt));
        QM_TRY(visit.row(std::move(row)));
    }
}

// Lets list_filtered reuse visit_filtered. It holds a reference to the caller's vector, which
// therefore has to outlive the visitor.
class CollectingVisitor final : public RowVisitor {
  public:
    explicit CollectingVisitor(std::vector<TransactionDto>& rows) : rows_(rows) {}
    // reserve takes a total capacity and not an increment, so the rows already held are added. The
    // count affects allocation alone; row appends correctly without it.
    void expect(size_t rows) override { rows_.reserve(rows_.size() + rows); }
    Result<void> row(TransactionDto&& txn) override {
        rows_.push_back(std::move(txn));
        return {};
    }

  private:
    std::vector<TransactionDto>& rows_;
};

// The value of a query that always yields one row (an aggregate or EXISTS).
Result<int64_t> single_i64(Statement& stmt) {
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return fail(ErrorKind::StorageError, "Query returned no rows");
    return stmt.i64(0);
}

// On overflow neither factor can be zero, so the signs settle the direction: equal signs clamp to
// the largest value, different signs to the smallest.
int64_t saturating_mul(int64_t a, int64_t b) {
    if (auto product = types::money::checked_mul(a, b)) return *product;
    return (a < 0) == (b < 0) ? std::numeric_limits<int64_t>::max()
                              : std::numeric_limits<int64_t>::min();
}

// Subtracting a positive b can only overflow downwards, and a negative b only upwards, so the sign
// of b alone picks the limit. The smallest int64 minus 1 stays the smallest int64.
int64_t saturating_sub(int64_t a, int64_t b) {
    if (auto difference = types::money::checked_sub(a, b)) return *difference;
    return b > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

// Absent text stays absent and is bound as NULL, which turns the condition in search_where_sql
// off. Text that is present but blank becomes "%%", which matches every value.
std::optional<std::string> substring_pattern(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return contains_pattern(*text);
}

}  // namespace

// The statement must have been stepped onto a row of the joined SELECT. Columns are taken by
// position and not by name, so the SELECT list and the initialisers below have to change together.
Result<TransactionDto> map_row(const Statement& stmt) {
    // Keeps three states apart: NULL means there is no transfer account, while 0 and 1 say whether
    // the existing one is open or closed. Mapping NULL to false would report a missing account as
    // open.
    const auto flag = [](std::optional<int32_t> value) -> std::optional<bool> {
        if (!value) return std::nullopt;
        return *value != 0;
    };
    // Braced initialisers run in order, so the reader walks the columns left to right.
    RowReader row(stmt);
    // C++ requires designated initialisers to follow the order in which the members are declared,
    // so the DTO's member order and the SELECT's column order are tied together.
    // category_has_value reads no column; the false is a filler that is replaced below.
    TransactionDto txn{
        .id = row.text(),
        .ledger_id = row.text(),
        .account_id = row.text(),
        .category_id = row.opt_text(),
        .category_has_value = false,
        .payee = row.text(),
        .memo = row.opt_text(),
        .amount_minor = row.i64(),
        .date = row.text(),
        .transfer_pair_id = row.opt_text(),
        .transfer_account_id = row.opt_text(),
        .transfer_type = row.opt_text(),
        .budget_impact = row.i32() != 0,
        .running_balance_minor = row.i64(),
        .import_id = row.opt_text(),
        .recurring_occurrence_id = row.opt_text(),
        .cleared_at = row.opt_text(),
        .reconciled_at = row.opt_text(),
        .account_name = row.opt_text(),
        .category_display = row.opt_text(),
        .display_payee = row.opt_text(),
        .account_is_closed = row.i32() != 0,
        .transfer_account_name = row.opt_text(),
        .transfer_account_is_closed = flag(row.opt_i32()),
        .loan_interest_posting_id = row.opt_text(),
        .created_at = row.text(),
        .updated_at = row.text(),
    };
    // The single check for the whole row: the values above are taken without testing each one, so
    // txn must not be used before this has passed.
    QM_TRY(row.finish());
    // Derived from the stored id and not from the joined name, so a row whose category no longer
    // exists still counts as having one, while its display text is "Unknown category".
    txn.category_has_value = txn.category_id.has_value();
    return txn;
}

// A missing row is an error of kind NotFound, not an empty value, so callers can tell it from a
// storage failure by the kind.
Result<TransactionDto> get(Connection& db, std::string_view id) {
    QM_TRY_ASSIGN(Statement stmt, prepare_joined(db, get_where_sql));
    stmt.bind(1, id);
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return fail(ErrorKind::NotFound, fmt::format("Transaction not found: {}", id));
    return map_row(stmt);
}

// own_id is the row the caller already holds. If the pair id belongs to that row alone, the result
// is NotFound, even though the pair id itself is in use. When several other rows share it, the
// first one stepped is returned.
Result<TransactionDto> get_by_transfer_pair(Connection& db, std::string_view transfer_pair_id,
                                            std::string_view own_id) {
    QM_TRY_ASSIGN(Statement stmt, prepare_joined(db, get_by_transfer_pair_where_sql));
    stmt.bind_all(transfer_pair_id, own_id);
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) {
        return fail(ErrorKind::NotFound,
                    fmt::format("Transfer pair not found: {}", transfer_pair_id));
    }
    return map_row(stmt);
}

// Stores the DTO as given, including running_balance_minor and both timestamps; nothing is
// computed or filled in here. A violated constraint comes back as the error of execute.
Result<void> insert(Connection& db, const TransactionDto& txn) {
    QM_TRY(db.execute(insert_sql, txn.id, txn.ledger_id, txn.account_id, txn.category_id, txn.payee,
                      txn.memo, txn.amount_minor, txn.date, txn.transfer_pair_id,
                      txn.transfer_account_id, txn.transfer_type, txn.budget_impact,
                      txn.running_balance_minor, txn.import_id, txn.recurring_occurrence_id,
                      txn.cleared_at, txn.reconciled_at, txn.created_at, txn.updated_at));
    return {};
}

namespace {

// "INSERT … VALUES (?1, …, ?19), (?20, …)" for `rows` rows.
std::string insert_rows_sql(size_t rows) {
    std::string sql(insert_columns_sql);
    // Runs on across the rows instead of starting again: row 0 takes ?1 to ?19 and row 1 takes ?20
    // to ?38.
    int parameter = 0;
    for (size_t row = 0; row < rows; ++row) {
        sql += row == 0 ? "(" : ", (";
        for (int column = 0; column < insert_columns; ++column) {
            if (column > 0) sql += ", ";
            sql += fmt::format("?{}", ++parameter);
        }
        sql += ')';
    }
    return sql;
}

// Binds one row from parameter `first` on, counting from 1 as SQLite does. The calls to next must
// keep the order of insert_columns_sql. A swapped pair of text columns would raise no error and
// would store the values in each other's place.
void bind_insert(Statement& stmt, int first, const TransactionDto& txn) {
    int index = first;
    auto next = [&](const auto& value) { stmt.bind(index++, value); };
    next(txn.id);
    next(txn.ledger_id);
    next(txn.account_id);
    next(txn.category_id);
    next(txn.payee);
    next(txn.memo);
    next(txn.amount_minor);
    next(txn.date);
    next(txn.transfer_pair_id);
    next(txn.transfer_account_id);
    next(txn.transfer_type);
    next(txn.budget_impact);
    next(txn.running_balance_minor);
    next(txn.import_id);
    next(txn.recurring_occurrence_id);
    next(txn.cleared_at);
    next(txn.reconciled_at);
    next(txn.created_at);
    next(txn.updated_at);
}

}  // namespace

// Takes as many rows as possible with the largest statement, then goes down in size. 150 rows
// become one statement of 128, one of 16 and six of 1. `written` counts the rows of completed
// statements, also when the call fails, so the row at fault lies among the next `size` rows from
// rows[written]. An empty span succeeds with `written` at 0.
Result<void> insert_many(Connection& db, std::span<const TransactionDto> rows, size_t& written) {
    // Built once, on the first call; C++ makes the initialisation of a local static safe against
    // concurrent first calls. The texts line up by index with insert_batch_sizes.
    static const std::array<std::string, insert_batch_sizes.size()> statements = [] {
        std::array<std::string, insert_batch_sizes.size()> texts;
        for (size_t i = 0; i < insert_batch_sizes.size(); ++i) {
            texts[i] = insert_rows_sql(insert_batch_sizes[i]);
        }
        return texts;
    }();
    // Set before anything can fail, so the caller never reads a leftover count after an error.
    written = 0;
    for (size_t size_index = 0; size_index < insert_batch_sizes.size(); ++size_index) {
        const size_t size = insert_batch_sizes[size_index];
        // Avoids preparing a statement that would not run. `written` never exceeds rows.size(), so
        // the unsigned subtraction cannot wrap.
        if (rows.size() - written < size) continue;
        QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(statements[size_index]));
        // When this loop ends fewer than `size` rows are left, which the smaller sizes take up.
        // The last size must be 1, or a remainder would be left unwritten without an error.
        for (; rows.size() - written >= size; written += size) {
            // SQLite refuses to bind to a statement that has been stepped and not reset, so this
            // has to come before the binds of each further batch.
            stmt.reset();
            for (size_t row = 0; row < size; ++row) {
                // Row 2 of a batch starts at parameter 2 * 19 + 1 = 39.
                bind_insert(stmt, static_cast<int>(row) * insert_columns + 1, rows[written + row]);
            }
            QM_TRY(stmt.run());
        }
    }
    return {};
}

// Writes every updatable column whether or not it changed. SQLite counts a matched row as changed
// even when the values are equal, so a count of 0 means that the id does not exist and not that
// there was nothing to do.
Result<void> update(Connection& db, const TransactionDto& txn) {
    QM_TRY_ASSIGN(
        int64_t changed,
        db.execute(update_sql, txn.id, txn.account_id, txn.category_id, txn.payee, txn.memo,
                   txn.amount_minor, txn.date, txn.transfer_pair_id, txn.transfer_account_id,
                   txn.transfer_type, txn.budget_impact, txn.running_balance_minor, txn.import_id,
                   txn.recurring_occurrence_id, txn.cleared_at, txn.reconciled_at, txn.updated_at));
    if (changed == 0) {
        return fail(ErrorKind::NotFound, fmt::format("Transaction not found: {}", txn.id));
    }
    return {};
}

namespace {

// A column that `update` writes, with how to compare and bind it.
struct UpdatedColumn {
    std::string_view name;
    bool (*differs)(const TransactionDto&, const TransactionDto&);
    void (*bind)(Statement&, int, const TransactionDto&);
};

// The member pointer is a template argument, so the lambdas capture nothing and convert to plain
// function pointers. That lets the table below be constexpr although the members differ in type.
template <auto Member>
constexpr UpdatedColumn updated_column(std::string_view name) {
    return {name,
            [](const TransactionDto& a, const TransactionDto& b) { return a.*Member != b.*Member; },
            [](Statement& stmt, int index, const TransactionDto& txn) {
                stmt.bind(index, txn.*Member);
            }};
}

// The columns of update_sql except updated_at, which update_changed sets by itself. A column
// missing here would be ignored by update_changed without an error. The order is fixed, so the
// same set of changed columns always gives the same statement text.
constexpr std::array updated_columns{
    updated_column<&TransactionDto::account_id>("account_id"),
    updated_column<&TransactionDto::category_id>("category_id"),
    updated_column<&TransactionDto::payee>("payee"),
    updated_column<&TransactionDto::memo>("memo"),
    updated_column<&TransactionDto::amount_minor>("amount_minor"),
    updated_column<&TransactionDto::date>("date"),
    updated_column<&TransactionDto::transfer_pair_id>("transfer_pair_id"),
    updated_column<&TransactionDto::transfer_account_id>("transfer_account_id"),
    updated_column<&TransactionDto::transfer_type>("transfer_type"),
    updated_column<&TransactionDto::budget_impact>("budget_impact"),
    updated_column<&TransactionDto::running_balance_minor>("running_balance_minor"),
    updated_column<&TransactionDto::import_id>("import_id"),
    updated_column<&TransactionDto::recurring_occurrence_id>("recurring_occurrence_id"),
    updated_column<&TransactionDto::cleared_at>("cleared_at"),
    updated_column<&TransactionDto::reconciled_at>("reconciled_at"),
};

}  // namespace

// Writes the columns in which txn differs from `stored`, plus updated_at. `stored` must be the row
// as it is now in the table: where an outdated copy happens to equal txn, the column is skipped
// and the table keeps its other value. A change of payee and date gives "SET payee = ?2, date =
// ?3, updated_at = ?4 WHERE id = ?1".
Result<void> update_changed(Connection& db, const TransactionDto& stored,
                            const TransactionDto& txn) {
    // The statement text is made from the fixed column names alone; values are bound.
    std::string sql = "UPDATE transactions SET ";
    std::vector<const UpdatedColumn*> written;
    for (const UpdatedColumn& column : updated_columns) {
        if (!column.differs(stored, txn)) continue;
        sql += column.name;
        // ?1 is the id, so the first changed column gets ?2. The size is read before the column is
        // added to `written`, which keeps the number and the bind position in step.
        sql += fmt::format(" = ?{}, ", written.size() + 2);
        written.push_back(&column);
    }
    // Follows the ", " left by the last column and makes the statement valid when nothing differs:
    // then only updated_at is written, as ?2.
    sql += fmt::format("updated_at = ?{} WHERE id = ?1", written.size() + 2);
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(sql));
    stmt.bind(1, txn.id);
    int index = 2;
    // Binds in the order in which the placeholders were made. Afterwards index is the number given
    // to updated_at.
    for (const UpdatedColumn* column : written) column->bind(stmt, index++, txn);
    stmt.bind(index, txn.updated_at);
    QM_TRY(stmt.run());
    if (db.changes() == 0) {
        return fail(ErrorKind::NotFound, fmt::format("Transaction not found: {}", txn.id));
    }
    return {};
}

// Gives the transfer rows booked in the account and also the rows of other accounts that name it
// as their transfer account. UNION removes duplicates, so a row that meets both conditions comes
// once. The result is ordered by id and not by date.
Result<std::vector<TransferSideRow>> list_transfer_sides(Connection& db, std::string_view ledger_id,
                                                         std::string_view account_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(transfer_sides_sql));
    stmt.bind_all(ledger_id, account_id);
    std::vector<TransferSideRow> rows;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return rows;
        RowReader row(stmt);
        TransferSideRow side{.id = row.text(),
                             .account_id = row.text(),
                             .transfer_account_id = row.opt_text(),
                             .transfer_type = row.opt_text()};
        QM_TRY(row.finish());
        rows.push_back(std::move(side));
    }
}

// Touches the payee and the update time alone, so the other columns cannot be overwritten from an
// outdated DTO as they could with update.
Result<void> set_payee(Connection& db, std::string_view id, std::string_view payee,
                       std::string_view updated_at) {
    QM_TRY_ASSIGN(int64_t changed, db.execute(set_payee_sql, id, payee, updated_at));
    if (changed == 0)
        return fail(ErrorKind::NotFound, fmt::format("Transaction not found: {}", id));
    return {};
}

// Removing the same id a second time fails with NotFound instead of passing silently.
Result<void> remove(Connection& db, std::string_view id) {
    QM_TRY_ASSIGN(int64_t changed, db.execute(delete_sql, id));
    if (changed == 0)
        return fail(ErrorKind::NotFound, fmt::format("Transaction not found: {}", id));
    return {};
}

Result<std::vector<TransactionDto>> list_by_account(Connection& db, std::string_view ledger_id,
                                                    std::string_view account_id) {
    QM_TRY_ASSIGN(Statement stmt, prepare_joined(db, list_by_account_where_sql));
    stmt.bind_all(ledger_id, account_id);
    return collect_rows(stmt);
}

// Two statements instead of one with an optional condition: the dated one has a plain range on the
// date that an index can serve.
Result<std::vector<TransactionDto>> list_for_running_balance(
    Connection& db, std::string_view account_id, std::optional<std::string_view> from_date) {
    QM_TRY_ASSIGN(Statement stmt, prepare_joined(db, from_date ? running_balance_from_where_sql
                                                               : running_balance_where_sql));
    stmt.bind(1, account_id);
    // ?2 exists only in the dated statement; SQLite rejects a bind to a parameter that the text
    // does not have.
    if (from_date) stmt.bind(2, *from_date);
    return collect_rows(stmt);
}

// The light counterpart of list_for_running_balance: no joins, and just what summing needs.
// row_key is the rowid that set_running_balances updates by, so the result has to be used before
// any of these rows is deleted or inserted anew.
Result<std::vector<RunningBalanceRow>> list_running_balance_rows(
    Connection& db, std::string_view account_id, std::optional<std::string_view> from_date) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(from_date ? running_balance_rows_from_sql
                                                              : running_balance_rows_sql));
    stmt.bind(1, account_id);
    if (from_date) stmt.bind(2, *from_date);
    std::vector<RunningBalanceRow> rows;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return rows;
        RowReader row(stmt);
        RunningBalanceRow entry{.id = row.text(), .amount_minor = row.i64(), .row_key = row.i64()};
        QM_TRY(row.finish());
        rows.push_back(std::move(entry));
    }
}

// balances[i] belongs to rows[i], and surplus entries of the longer vector are ignored. Returns
// the positions that really changed, in ascending order. With stored balances 100, 250, 300 and
// new ones 100, 240, 290 it returns {1, 2}, and the change log is told the key of rows[1]. If a
// statement fails midway, the balances before it have been written but not noted in the log.
Result<std::vector<size_t>> set_running_balances(Connection& db,
                                                 const std::vector<RunningBalanceRow>& rows,
                                                 const std::vector<int64_t>& balances) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(set_running_balance_sql));
    std::vector<size_t> written;
    for (size_t i = 0; i < rows.size() && i < balances.size(); ++i) {
        stmt.reset();
        stmt.bind_all(rows[i].row_key, balances[i]);
        QM_TRY(stmt.run());
        // The count has to be read right after the run, before another statement replaces it. It
        // is 0 for an equal balance, because the IS NOT test in the statement then matches no row.
        if (db.changes() > 0) written.push_back(i);
    }
    // The rows are in running-balance order, so the first one written starts the rewrite.
    if (!written.empty()) {
        QM_TRY(change_log::note_balances_rewritten(db, rows[written.front()].row_key));
    }
    // Runs on each successful pass, also when no balance changed.
    QM_TRY(change_log::prune(db));
    return written;
}

Result<std::vector<TransactionDto>> list_by_recurring_occurrence(Connection& db,
                                                                 std::string_view occurrence_id) {
    QM_TRY_ASSIGN(Statement stmt, prepare_joined(db, list_by_occurrence_where_sql));
    stmt.bind(1, occurrence_id);
    return collect_rows(stmt);
}

// Sends one page of matches to the visitor, newest first, and returns the number of all matches,
// not of the rows sent. Pages count from 1. visit.expect is called once before the first row with
// the expected number of rows. A payee filter takes a path of its own, because its test cannot be
// answered by an index seek.
Result<int64_t> visit_filtered(Connection& db, std::string_view ledger_id,
                               std::optional<std::string_view> account_id,
                               std::optional<std::string_view> category_id,
                               std::optional<std::string_view> payee, int64_t page,
                               int64_t per_page, RowVisitor& visit) {
    QM_TRY(check_search_text(payee));
    // The text holds conditions with numbered placeholders, and values[i] is the value of ?(i +
    // 1). Both grow together through `add`, so what the user enters never becomes part of the SQL.
    std::string conditions = "t.ledger_id = ?1";
    std::vector<std::string> values{std::string(ledger_id)};
    // The value is pushed first, so the new size is already its parameter number. With a category
    // but no account, the category becomes ?2; with both, it becomes ?3.
    auto add = [&](std::string_view column_test, std::string value) {
        values.push_back(std::move(value));
        conditions += fmt::format(" AND {}?{}", column_test, values.size());
    };
    if (account_id) add("t.account_id = ", std::string(*account_id));
    if (category_id) add("t.category_id = ", std::string(*category_id));
    // Unescaped on purpose: the register's filter lets "%" and "_" act as wildcards.
    if (payee && !payee->empty()) add("t.payee LIKE ", fmt::format("%{}%", *payee));

    // The first number after the filter values: with a ledger and an account the limit is ?3 and
    // the offset ?4.
    const int limit_index = static_cast<int>(values.size()) + 1;
    // The statements below contain the same conditions with the same numbers, so one binder serves
    // them all.
    auto bind_filter = [&](Statement& stmt) {
        for (size_t i = 0; i < values.size(); ++i) stmt.bind(static_cast<int>(i) + 1, values[i]);
    };

    // Page 3 with 50 rows per page skips (3 - 1) * 50 = 100 rows. Page 0 gives a negative offset,
    // which counts as none. A huge page number saturates instead of overflowing, and so lands past
    // the end and gives an empty page.
    const int64_t offset = saturating_mul(saturating_sub(page, 1), per_page);
    // An empty payee counts as no filter, in line with the condition above.
    if (payee && !payee->empty()) {
        // A payee filter reads every row of the ledger whole, so one pass finds the matches in
        // page order, which give the count and the page's rows at once.
        QM_TRY_ASSIGN(Statement matches,
                      db.prepare_cached(fmt::format("SELECT t.rowid FROM transactions t WHERE {} "
                                                    "ORDER BY t.date DESC, t.created_at DESC, "
                                                    "t.id DESC",
                                                    conditions)));
        bind_filter(matches);
        std::vector<int64_t> keys;
        while (true) {
            QM_TRY_ASSIGN(bool has_row, matches.step());
            if (!has_row) break;
            QM_TRY_ASSIGN(int64_t key, matches.i64(0));
            keys.push_back(key);
        }
        const auto total_count = static_cast<int64_t>(keys.size());
        // As the database's LIMIT and OFFSET: a negative limit takes every row, a negative
        // offset skips none.
        const size_t first = static_cast<size_t>(std::clamp<int64_t>(offset, 0, total_count));
        // With 120 matches, 50 per page and an offset of 100, first is 100 and last is 100 +
        // min(50, 20) = 120. Taking the minimum against the remaining rows, before adding, keeps
        // the sum from overflowing for a very large per_page. An offset past the end makes first
        // and last equal, and no row is visited.
        const size_t last = per_page < 0
                                ? keys.size()
                                : first + static_cast<size_t>(std::min<int64_t>(
                                              per_page, total_count - static_cast<int64_t>(first)));
        visit.expect(last - first);
        QM_TRY_ASSIGN(Statement row, prepare_joined(db, " WHERE t.rowid = ?1"));
        // The rows are fetched one key at a time, which keeps the order in which the keys were
        // found without a second sort.
        for (size_t i = first; i < last; ++i) {
            row.bind(1, keys[i]);
            QM_TRY(visit_rows(row, visit));
            // Needed before the next key can be bound to the same statement.
            row.reset();
        }
        return total_count;
    }
    int64_t total_count = 0;
    {
        QM_TRY_ASSIGN(Statement count,
                      db.prepare_cached(std::string(count_filtered_sql) + conditions));
        bind_filter(count);
        QM_TRY_ASSIGN(total_count, single_i64(count));
    }

    // The page's rows are picked first, from an index alone where the filter allows it, and
    // only those rows are joined: the rows skipped by the offset are never read whole.
    QM_TRY_ASSIGN(Statement stmt,
                  prepare_joined(db, fmt::format(" WHERE t.rowid IN (SELECT t.rowid FROM "
                                                 "transactions t WHERE {} ORDER BY t.date DESC, "
                                                 "t.created_at DESC, t.id DESC LIMIT ?{} OFFSET "
                                                 "?{}) ORDER BY t.date DESC, t.created_at DESC, "
                                                 "t.id DESC",
                                                 conditions, limit_index, limit_index + 1)));
    bind_filter(stmt);
    stmt.bind(limit_index, per_page);
    stmt.bind(limit_index + 1, offset);
    // The matches left after the offset: 120 matches with an offset of 100 leave 20, so a page of
    // 50 announces 20. An offset past the end would give a negative number, which is raised to 0
    // before the conversion to size_t.
    const int64_t left =
        std::max<int64_t>(0, saturating_sub(total_count, std::max<int64_t>(offset, 0)));
    // A negative per_page means no limit. It must not reach min, where it would win and turn into
    // an enormous size_t.
    visit.expect(static_cast<size_t>(per_page < 0 ? left : std::min(per_page, left)));
    QM_TRY(visit_rows(stmt, visit));
    return total_count;
}

Result<TransactionPage> list_filtered(Connection& db, std::string_view ledger_id,
                                      std::optional<std::string_view> account_id,
                                      std::optional<std::string_view> category_id,
                                      std::optional<std::string_view> payee, int64_t page,
                                      int64_t per_page) {
    TransactionPage result;
    // The collector writes straight into the result's vector, so the result has to be declared
    // first and both stay in scope during the visit.
    CollectingVisitor collect(result.transactions);
    QM_TRY_ASSIGN(result.total_count, visit_filtered(db, ledger_id, account_id, category_id, payee,
                                                     page, per_page, collect));
    return result;
}

// Visits the rows that are named by id, that belong to or transfer with one of shown_accounts, or
// that carry one of shown_categories. The lists add to each other, and a row found by several of
// them comes once. account_id then narrows the whole to one account.
Result<void> visit_named(Connection& db, std::string_view ledger_id,
                         std::optional<std::string_view> account_id,
                         std::span<const std::string> ids,
                         std::span<const std::string> shown_accounts,
                         std::span<const std::string> shown_categories, RowVisitor& visit) {
    // Three empty lists can match nothing, so the query is spared and the visitor is not called at
    // all.
    if (ids.empty() && shown_accounts.empty() && shown_categories.empty()) return {};
    QM_TRY_ASSIGN(Statement stmt, prepare_joined(db, named_where_sql));
    stmt.bind_all(ledger_id, id_array_text(ids), id_array_text(shown_accounts),
                  id_array_text(shown_categories));
    // An absent account is bound as NULL, which turns the last condition off.
    stmt.bind(5, account_id);
    return visit_rows(stmt, visit);
}

// Returns the balances as stored, without computing them, from the newest row back to the given
// position. All three parts of the position are needed, because several rows can share a date.
Result<std::vector<StoredBalance>> stored_balances_from(Connection& db, std::string_view ledger_id,
                                                        std::string_view account_id,
                                                        std::string_view date,
                                                        std::string_view created_at,
                                                        std::string_view id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(stored_balances_from_sql));
    stmt.bind_all(ledger_id, account_id, date, created_at, id);
    std::vector<StoredBalance> balances;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return balances;
        RowReader row(stmt);
        StoredBalance balance{.id = row.text(), .running_balance_minor = row.i64()};
        QM_TRY(row.finish());
        balances.push_back(std::move(balance));
    }
}

// Returns matches oldest first, at most `limit` of them, and sets `truncated` when more exist. A
// limit of 0 gives no rows but still reports whether anything matches.
Result<TxnSearchResult> search(Connection& db, std::string_view ledger_id, const TxnSearch& filter,
                               size_t limit) {
    for (const std::optional<std::string>* text : {&filter.payee, &filter.memo}) {
        if (*text) QM_TRY(check_search_text(**text));
    }
    QM_TRY_ASSIGN(Statement stmt, prepare_joined(db, search_where_sql));
    stmt.bind(1, ledger_id);
    stmt.bind(2, filter.account_id);
    stmt.bind(3, filter.from);
    stmt.bind(4, filter.to);
    stmt.bind(5, substring_pattern(filter.payee));
    stmt.bind(6, substring_pattern(filter.memo));
    // Translates the mode into the number that the SQL tests. ?8 is compared in mode 1 alone and
    // is bound as NULL in the other two.
    switch (filter.category.mode) {
        case TxnCategoryFilter::Mode::Any:
            stmt.bind(7, int32_t{0});
            stmt.bind(8, std::nullopt);
            break;
        case TxnCategoryFilter::Mode::Category:
            stmt.bind(7, int32_t{1});
            stmt.bind(8, filter.category.category_id);
            break;
        case TxnCategoryFilter::Mode::Uncategorized:
            stmt.bind(7, int32_t{2});
            stmt.bind(8, std::nullopt);
            break;
    }
    stmt.bind(9, filter.min_amount_minor);
    stmt.bind(10, filter.max_amount_minor);
    stmt.bind(11, filter.cleared);
    stmt.bind(12, filter.reconciled);
    // One row beyond the limit tells whether more match, without a second count query.
    constexpr auto max_limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // A limit of 50 asks for 51 rows. At the top of the int64 range the added row would overflow,
    // so the limit is clamped there and goes without it.
    stmt.bind(13, limit >= max_limit ? std::numeric_limits<int64_t>::max()
                                     : static_cast<int64_t>(limit) + 1);

    TxnSearchResult result;
    QM_TRY_ASSIGN(result.transactions, collect_rows(stmt));
    // The extra row only proves that there is more and is cut off again. With a limit of 50, a
    // result of exactly 50 rows is complete.
    if (result.transactions.size() > limit) {
        result.transactions.resize(limit);
        result.truncated = true;
    }
    return result;
}

// Sums the amounts and does not use the stored running balances. An unknown account gives 0 and
// not NotFound, because the ledger lookup is then NULL and no row matches.
Result<int64_t> account_balance(Connection& db, std::string_view account_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(account_balance_sql));
    stmt.bind(1, account_id);
    return single_i64(stmt);
}

// The balance at the start of the given day, which a running-balance pass from that date continues
// from.
Result<int64_t> sum_before_date(Connection& db, std::string_view account_id,
                                std::string_view date) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(sum_before_date_sql));
    stmt.bind_all(account_id, date);
    return single_i64(stmt);
}

// For December the upper bound is the first day of January of the following year, which is why it
// comes from next_month and not from adding 1 to the month.
Result<int64_t> activity_for_month(Connection& db, std::string_view ledger_id,
                                   std::string_view category_id, int32_t year, int32_t month) {
    const types::months::Month own{year, month};
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(activity_for_month_sql));
    stmt.bind_all(ledger_id, category_id, types::months::first_day(own),
                  types::months::first_day(types::months::next_month(own)));
    return single_i64(stmt);
}

Result<bool> is_loan_interest_generated(Connection& db, std::string_view id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(is_loan_interest_generated_sql));
    stmt.bind(1, id);
    QM_TRY_ASSIGN(int64_t exists, single_i64(stmt));
    return exists != 0;
}

// Absent text passes, and so does text of exactly max_search_text_chars characters. The count is
// taken before any trimming, so surrounding spaces count too.
Result<void> check_search_text(std::optional<std::string_view> text) {
    if (!text) return {};
    // Characters, not bytes: every byte but a UTF-8 continuation byte starts one.
    size_t chars = 0;
    for (char c : *text) {
        // Continuation bytes have the form 10xxxxxx. "é" is C3 A9: C3 & C0 is C0 and is counted,
        // A9 & C0 is 80 and is not, which makes one character.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
    }
    if (chars > max_search_text_chars) {
        return fail(ErrorKind::Validation, "Search text is too long");
    }
    return {};
}

// Makes "%" and "_" match themselves: "50%" becomes "50\%". The result works only in a LIKE that
// has ESCAPE '\', since SQLite has no escape character by default. Without that clause the
// backslash would be matched literally.
std::string escape_like(std::string_view text) {
    // One pass gives the same result as replacing backslashes first, then "%", then "_".
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Trims first and escapes afterwards, so that only the two outer "%" act as wildcards: " a_b "
// becomes "%a\_b%". Blank text gives "%%", which matches any text that is not NULL.
std::string contains_pattern(std::string_view text) {
    std::string out = "%";
    out += escape_like(qm::text::trim(text));
    out += '%';
    return out;
}

// The amount must be equal to the last minor unit and in sign, while the date may vary between the
// two days, both included. The candidates come oldest first, and the choice among several is left
// to the caller.
Result<std::vector<TransactionDto>> find_import_match_candidates(
    Connection& db, std::string_view ledger_id, std::string_view account_id, int64_t amount_minor,
    std::string_view first_date, std::string_view last_date) {
    QM_TRY_ASSIGN(Statement stmt, prepare_joined(db, import_match_where_sql));
    stmt.bind_all(ledger_id, account_id, amount_minor, first_date, last_date);
    return collect_rows(stmt);
}

// The same conditions as find_import_match_candidates but for the amount, so one read can serve
// many bank rows of a date range and the caller compares the amounts.
Result<std::vector<TransactionDto>> list_import_match_candidates(Connection& db,
                                                                 std::string_view ledger_id,
                                                                 std::string_view account_id,
                                                                 std::string_view first_date,
                                                                 std::string_view last_date) {
    QM_TRY_ASSIGN(Statement stmt, prepare_joined(db, import_match_range_where_sql));
    stmt.bind_all(ledger_id, account_id, first_date, last_date);
    return collect_rows(stmt);
}

// Rows that an import has already claimed can be returned here, so a caller that wants unclaimed
// ones has to look at import_id itself.
Result<std::vector<TransactionDto>> find_statement_match_candidates(
    Connection& db, std::string_view ledger_id, std::string_view account_id, int64_t amount_minor,
    std::string_view first_date, std::string_view last_date) {
    QM_TRY_ASSIGN(Statement stmt, prepare_joined(db, statement_match_where_sql));
    stmt.bind_all(ledger_id, account_id, amount_minor, first_date, last_date);
    return collect_rows(stmt);
}

// An unknown id is no error here, unlike in set_payee and remove: the number of changed rows is
// not looked at.
Result<void> clear_import_tag(Connection& db, std::string_view id, std::string_view now) {
    QM_TRY(db.execute(clear_import_tag_sql, id, now));
    return {};
}

}  // namespace qm::db::repositories::transactions
