#include "db/repositories/transactions.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "db/sql_text.h"
#include "json/writer.h"
#include "types/starting_balance.h"
#include "types/text.h"

namespace qm::db::repositories::transactions {
namespace {

// Rows of the ledger whose payee, trimmed of blanks (space, tab, line feed, carriage return)
// and ASCII-lowered, is ?2 (the lowered source) and is not exactly ?3 (the target), outside
// transfers and the opening rows (payee ?4).
#define QM_PAYEE_MATCH                                                       \
    " t.ledger_id = ?1 AND t.transfer_pair_id IS NULL"                       \
    " AND t.payee <> ?4"                                                     \
    " AND lower(trim(t.payee, ' ' || char(9) || char(10) || char(13))) = ?2" \
    " AND t.payee <> ?3"

#define QM_PAYEE_ELIGIBLE                                                             \
    " AND a.closed_at IS NULL AND NOT EXISTS (SELECT 1 FROM loan_interest_postings p" \
    " WHERE p.transaction_id = t.id)"

constexpr std::string_view matching_rows_sql =
    "SELECT t.id, t.account_id, t.date, t.amount_minor, t.payee, t.reconciled_at IS NOT NULL"
    " FROM transactions t JOIN accounts a ON a.id = t.account_id WHERE" QM_PAYEE_MATCH
        QM_PAYEE_ELIGIBLE " ORDER BY t.date, t.created_at, t.id";

constexpr std::string_view matching_count_sql =
    "SELECT COUNT(*) FROM transactions t WHERE" QM_PAYEE_MATCH;

constexpr std::string_view merges_sql =
    "SELECT EXISTS (SELECT 1 FROM transactions t JOIN accounts a ON a.id = t.account_id"
    " WHERE t.ledger_id = ?1 AND t.transfer_pair_id IS NULL AND t.payee <> ?3"
    " AND t.payee = ?2" QM_PAYEE_ELIGIBLE ")";

#undef QM_PAYEE_MATCH
#undef QM_PAYEE_ELIGIBLE

// The order index holds id and amount, so the rows are read from it alone, in order.
constexpr std::string_view balance_walk_sql =
    "SELECT id, amount_minor FROM transactions"
    " WHERE ledger_id = (SELECT ledger_id FROM accounts WHERE id = ?1) AND account_id = ?1"
    " ORDER BY date ASC, created_at ASC, id ASC";

constexpr std::string_view stored_magnitude_sql =
    "SELECT (SELECT TOTAL(ABS(CAST(amount_minor AS REAL))) FROM transactions) + "
    "(SELECT TOTAL(ABS(CAST(budgeted_minor AS REAL))) FROM budgets)";

constexpr std::string_view ids_in_date_range_sql =
    "SELECT id FROM transactions\n         WHERE ledger_id = ?1 AND account_id = ?2 AND date >= ?3 "
    "AND date < ?4";

// The last category is taken in the same grouped pass, as the greatest key of date, creation
// time, unit separator and category id among the group's categorised rows: a subquery per payee
// would read the ledger's rows once for every payee listed. The group's rows are exactly the
// rows such a subquery would search (same ledger, same payee text, no transfer).
constexpr std::string_view payee_usage_sql = R"sql(WITH usage AS (
    SELECT t.payee AS payee, COUNT(*) AS n,
           MAX(CASE WHEN t.category_id IS NOT NULL
                    THEN t.date || t.created_at || char(31) || t.category_id END) AS category_key
    FROM transactions t
    WHERE t.ledger_id = ?1 AND t.transfer_pair_id IS NULL AND t.payee <> ?4
      AND (?2 IS NULL OR t.payee LIKE ?2 ESCAPE '\')
    GROUP BY t.payee
)
SELECT payee, n, substr(category_key, instr(category_key, char(31)) + 1)
FROM usage
ORDER BY n DESC, payee ASC
LIMIT ?3)sql";

// Rows are first summed per stored payee text, which the partial payee index serves in its
// own order without visiting the table; the text conditions and the grouping by trimmed,
// lower-cased payee then work on those few sums instead of on every row. The latest row of a
// stored text is found by one seek at its latest date. {} takes the conditions, the order and
// the limit placeholder.
constexpr std::string_view payee_suggestions_sql = R"sql(WITH stored AS MATERIALIZED (
    SELECT t.payee AS payee, COUNT(*) AS n, MAX(t.date) AS last_date,
           MAX(CASE WHEN t.recurring_occurrence_id IS NULL THEN t.created_at END) AS entered
    FROM transactions t
    WHERE t.ledger_id = ?1 AND t.transfer_pair_id IS NULL
    GROUP BY t.payee
), payees AS (
    SELECT MAX(last_date
               || (SELECT MAX(l.created_at) FROM transactions l
                   WHERE l.ledger_id = ?1 AND l.transfer_pair_id IS NULL
                     AND l.payee = stored.payee AND l.date = stored.last_date)
               || char(31) || TRIM(payee)) AS latest_key,
           LOWER(TRIM(payee)) AS normalized_payee,
           SUM(n) AS transaction_count,
           MAX(last_date) AS last_used_on,
           COALESCE(MAX(entered), MAX(last_date)) AS last_entered
    FROM stored
    WHERE {}
    GROUP BY LOWER(TRIM(payee))
)
SELECT substr(latest_key, instr(latest_key, char(31)) + 1) AS payee, last_used_on,
       transaction_count
FROM payees
ORDER BY {}
LIMIT ?{})sql";

// Also drops non-transfer rows whose payee merely looks like a transfer's ("Payment: …").
constexpr std::string_view payee_suggestions_base_conditions =
    "TRIM(payee) <> '' AND payee <> ?2"
    " AND NOT (instr(payee, ':') > 0 AND LOWER(TRIM(substr(payee, 1, instr(payee, ':') - 1)))"
    " IN ('transfer', 'payment', 'draw', 'deposit', 'withdrawal'))";

constexpr std::string_view payee_suggestions_query_condition =
    " AND (LOWER(TRIM(payee)) LIKE ?3 OR LOWER(TRIM(payee)) LIKE ?4)";

constexpr std::string_view payee_suggestions_query_order =
    "transaction_count DESC, last_entered DESC, last_used_on DESC, normalized_payee ASC";

constexpr std::string_view payee_suggestions_recent_order =
    "last_entered DESC, last_used_on DESC, normalized_payee ASC";

constexpr std::string_view last_category_for_payee_sql = R"sql(SELECT category_id
FROM transactions
WHERE ledger_id = ?1
  AND transfer_pair_id IS NULL
  AND category_id IS NOT NULL
  AND payee <> ?3
  AND LOWER(TRIM(payee)) = LOWER(?2)
ORDER BY created_at DESC, date DESC
LIMIT 1)sql";

constexpr std::string_view set_cleared_at_sql = R"sql(UPDATE transactions
SET cleared_at = ?3, updated_at = ?4
WHERE ledger_id = ?1 AND id = ?2 AND reconciled_at IS NULL
  AND NOT EXISTS (SELECT 1 FROM loan_interest_postings WHERE transaction_id = ?2))sql";

constexpr std::string_view bulk_set_cleared_at_sql = R"sql(UPDATE transactions
SET cleared_at = COALESCE(cleared_at, ?3), updated_at = ?4
WHERE ledger_id = ?1 AND id = ?2 AND reconciled_at IS NULL
  AND NOT EXISTS (SELECT 1 FROM loan_interest_postings WHERE transaction_id = ?2))sql";

// The account join is the register's: a row whose account is gone is in no list.
constexpr std::string_view report_rows_sql = R"sql(SELECT t.date, t.account_id, t.category_id,
    t.amount_minor, t.budget_impact, t.running_balance_minor
FROM transactions t
JOIN accounts a ON a.id = t.account_id
WHERE t.ledger_id = ?1
ORDER BY t.date DESC, t.created_at DESC, t.id DESC)sql";

// Two texts instead of "(?2 IS NULL OR account_id = ?2)", which would keep the account's index
// out of use; the results are the same.
constexpr char cleared_totals_select_sql[] = R"sql(SELECT
    COALESCE(SUM(amount_minor), 0),
    COALESCE(SUM(CASE WHEN reconciled_at IS NULL AND NOT EXISTS (
        SELECT 1 FROM loan_interest_postings WHERE transaction_id = transactions.id)
        THEN amount_minor ELSE 0 END), 0),
    COALESCE(SUM(CASE WHEN reconciled_at IS NULL AND NOT EXISTS (
        SELECT 1 FROM loan_interest_postings WHERE transaction_id = transactions.id)
        THEN 1 ELSE 0 END), 0)
FROM transactions
WHERE ledger_id = ?1 AND cleared_at IS NOT NULL)sql";

constexpr auto cleared_totals_ledger_sql = join_sql(cleared_totals_select_sql, "");
constexpr auto cleared_totals_account_sql =
    join_sql(cleared_totals_select_sql, " AND account_id = ?2");

constexpr std::string_view reconciliation_candidates_ledger_sql =
    "SELECT id FROM transactions WHERE ledger_id = ?1 AND cleared_at IS NOT NULL"
    " AND reconciled_at IS NULL"
    " AND NOT EXISTS (SELECT 1 FROM loan_interest_postings WHERE transaction_id = transactions.id)"
    " ORDER BY date, created_at, id";

constexpr std::string_view reconciliation_candidates_account_sql =
    "SELECT id FROM transactions WHERE ledger_id = ?1 AND cleared_at IS NOT NULL"
    " AND reconciled_at IS NULL"
    " AND NOT EXISTS (SELECT 1 FROM loan_interest_postings WHERE transaction_id = transactions.id)"
    " AND account_id = ?2 ORDER BY date, created_at, id";

constexpr std::string_view reconcile_row_sql =
    "UPDATE transactions SET reconciled_at = ?2, updated_at = ?2 WHERE id = ?1";

// The indexes on transactions lead with ledger_id, so the reads by account alone name the
// account's ledger as well; the results are the same.
constexpr std::string_view reconciled_summary_sql = R"sql(SELECT MAX(reconciled_at),
    COALESCE(SUM(amount_minor), 0)
FROM transactions
WHERE ledger_id = (SELECT ledger_id FROM accounts WHERE id = ?1) AND account_id = ?1
  AND reconciled_at IS NOT NULL)sql";

constexpr std::string_view latest_reconciled_sql = R"sql(SELECT id, date
FROM transactions
WHERE ledger_id = (SELECT ledger_id FROM accounts WHERE id = ?1) AND account_id = ?1
  AND reconciled_at IS NOT NULL
ORDER BY date DESC, created_at DESC, id DESC
LIMIT 1)sql";

// The deletion set of account ?1: its own rows, the rows that name it as transfer account, and
// every row sharing a transfer pair with either. The seed is a union so that each side seeks its
// own index (an OR of the two reads the whole ledger through one of them). The unary plus keeps
// ledger_id from serving as the index of the pair join, which would read the whole ledger again
// for every pair; the pair index is the one that finds the two rows.
#define QM_DELETION_SET_CTE                                                  \
    "WITH seed_rows AS (\n"                                                  \
    "    SELECT id, ledger_id, transfer_pair_id FROM transactions\n"         \
    "    WHERE ledger_id = (SELECT ledger_id FROM accounts WHERE id = ?1)\n" \
    "      AND account_id = ?1\n"                                            \
    "    UNION\n"                                                            \
    "    SELECT id, ledger_id, transfer_pair_id FROM transactions\n"         \
    "    WHERE ledger_id = (SELECT ledger_id FROM accounts WHERE id = ?1)\n" \
    "      AND transfer_account_id = ?1\n"                                   \
    "),\n"                                                                   \
    "transfer_pair_keys AS (\n"                                              \
    "    SELECT DISTINCT ledger_id, transfer_pair_id FROM seed_rows\n"       \
    "    WHERE transfer_pair_id IS NOT NULL\n"                               \
    "),\n"                                                                   \
    "deletion_set AS (\n"                                                    \
    "    SELECT id FROM seed_rows\n"                                         \
    "    UNION\n"                                                            \
    "    SELECT paired.id FROM transactions paired\n"                        \
    "    INNER JOIN transfer_pair_keys pair_keys\n"                          \
    "        ON pair_keys.ledger_id = +paired.ledger_id\n"                   \
    "       AND pair_keys.transfer_pair_id = paired.transfer_pair_id\n"      \
    ")\n"

constexpr std::string_view account_deletion_counts_sql = QM_DELETION_SET_CTE
    R"sql(SELECT COALESCE(SUM(CASE WHEN t.account_id = ?1 THEN 1 ELSE 0 END), 0),
       COALESCE(SUM(CASE WHEN t.account_id != ?1 THEN 1 ELSE 0 END), 0)
FROM transactions t
INNER JOIN deletion_set ON deletion_set.id = t.id)sql";

// The whole journal of every touched import goes, not only its entries about the account: the
// journals that name a row of `ids` (a query giving the ids of the deletion set) or the account
// (?1) in their snapshots.
#define QM_DELETE_JOURNALS_OF(ids)                                               \
    "DELETE FROM statement_import_journal\n"                                     \
    "WHERE import_id IN (\n"                                                     \
    "    SELECT import_id FROM statement_import_journal\n"                       \
    "    WHERE transaction_id IN (" ids                                          \
    ")\n"                                                                        \
    "       OR pair_transaction_id IN (" ids                                     \
    ")\n"                                                                        \
    "       OR ?1 IN (json_extract(after_json, '$.account_id'),\n"               \
    "                 json_extract(after_json, '$.transfer_account_id'),\n"      \
    "                 json_extract(pair_after_json, '$.account_id'),\n"          \
    "                 json_extract(pair_after_json, '$.transfer_account_id'),\n" \
    "                 json_extract(original_json, '$.account_id'))\n"            \
    ")"

constexpr std::string_view delete_account_journals_sql =
    QM_DELETION_SET_CTE QM_DELETE_JOURNALS_OF("SELECT id FROM deletion_set");

constexpr std::string_view delete_account_transactions_sql =
    QM_DELETION_SET_CTE "DELETE FROM transactions WHERE id IN (SELECT id FROM deletion_set)";

// The deletion set with what the caller recomputes from, in no particular order.
constexpr std::string_view account_deletion_rows_sql = QM_DELETION_SET_CTE
    R"sql(SELECT t.id, t.ledger_id, t.account_id, t.category_id, t.budget_impact, t.date
FROM transactions t
INNER JOIN deletion_set ON deletion_set.id = t.id)sql";

// The statements of delete_account_transaction_set over a deletion set read before (?2, a JSON
// array of its ids), so that the set is not computed again. The rows go in id order, the order
// in which the statement over the computed set deletes them.
constexpr std::string_view delete_listed_journals_sql =
    QM_DELETE_JOURNALS_OF("SELECT value FROM json_each(?2)");

constexpr std::string_view delete_listed_transactions_sql =
    "DELETE FROM transactions WHERE id IN (SELECT value FROM json_each(?1))";

#undef QM_DELETE_JOURNALS_OF
#undef QM_DELETION_SET_CTE

constexpr int64_t max_payee_suggestions = 100;

// Lower-cases the ASCII letters only, as the database's LOWER and LIKE do: lower-casing other
// letters would make a query typed as stored ("Émile") miss the stored payee.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

Result<std::vector<TransactionDto>> reread_all(Connection& db,
                                               const std::vector<std::string>& ids) {
    std::vector<TransactionDto> rows;
    rows.reserve(ids.size());
    for (const std::string& id : ids) {
        QM_TRY_ASSIGN(TransactionDto row, get(db, id));
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

Result<std::vector<PayeeUsage>> payee_usage(Connection& db, std::string_view ledger_id,
                                            std::optional<std::string_view> search, int64_t limit) {
    QM_TRY(check_search_text(search));
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(payee_usage_sql));
    stmt.bind(1, ledger_id);
    if (search) {
        stmt.bind(2, contains_pattern(*search));
    } else {
        stmt.bind(2, std::nullopt);
    }
    stmt.bind(3, limit);
    stmt.bind(4, types::starting_balance::payee);
    std::vector<PayeeUsage> payees;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return payees;
        RowReader row(stmt);
        PayeeUsage usage;
        usage.name = row.text();
        usage.count = row.i64();
        usage.last_category_id = row.opt_text();
        QM_TRY(row.finish());
        payees.push_back(std::move(usage));
    }
}

Result<std::vector<PayeeSuggestionDto>> payee_suggestions(Connection& db,
                                                          std::string_view ledger_id,
                                                          std::optional<std::string_view> query,
                                                          int64_t limit) {
    QM_TRY(check_search_text(query));
    std::string q;
    if (query) q = ascii_lower(qm::text::trim(*query));
    const bool filtered = !q.empty();

    std::string conditions(payee_suggestions_base_conditions);
    if (filtered) conditions += payee_suggestions_query_condition;
    const int limit_index = filtered ? 5 : 3;
    const std::string sql = fmt::format(
        payee_suggestions_sql, conditions,
        filtered ? payee_suggestions_query_order : payee_suggestions_recent_order, limit_index);

    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(sql));
    stmt.bind(1, ledger_id);
    stmt.bind(2, types::starting_balance::payee);
    // Not escaped: "%" and "_" typed into the suggestion box act as wildcards.
    if (filtered) {
        stmt.bind(3, q + "%");
        stmt.bind(4, "% " + q + "%");
    }
    stmt.bind(limit_index, std::clamp<int64_t>(limit, 1, max_payee_suggestions));

    std::vector<PayeeSuggestionDto> suggestions;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return suggestions;
        RowReader row(stmt);
        PayeeSuggestionDto suggestion{
            .payee = row.text(), .last_used_on = row.text(), .transaction_count = row.i64()};
        QM_TRY(row.finish());
        suggestions.push_back(std::move(suggestion));
    }
}

Result<std::optional<std::string>> last_category_for_payee(Connection& db,
                                                           std::string_view ledger_id,
                                                           std::string_view payee) {
    const std::string_view trimmed = qm::text::trim(payee);
    if (trimmed.empty()) return std::optional<std::string>{};
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(last_category_for_payee_sql));
    stmt.bind_all(ledger_id, trimmed, types::starting_balance::payee);
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return std::optional<std::string>{};
    QM_TRY_ASSIGN(std::string category_id, stmt.text(0));
    return std::optional<std::string>(std::move(category_id));
}

Result<TransactionDto> set_cleared_at(Connection& db, std::string_view ledger_id,
                                      std::string_view id,
                                      std::optional<std::string_view> cleared_at,
                                      std::string_view updated_at) {
    QM_TRY_ASSIGN(int64_t changed,
                  db.execute(set_cleared_at_sql, ledger_id, id, cleared_at, updated_at));
    // The clearing operation reports each refused case in its own words first; this is the
    // last guard, with one text for both directions.
    if (changed == 0) {
        return fail(ErrorKind::Validation,
                    "Transaction is reconciled and cannot be marked uncleared");
    }
    return get(db, id);
}

Result<std::vector<TransactionDto>> bulk_set_cleared_at(Connection& db, std::string_view ledger_id,
                                                        std::span<const std::string> ids,
                                                        std::string_view cleared_at,
                                                        std::string_view updated_at) {
    std::vector<TransactionDto> rows;
    for (const std::string& id : ids) {
        QM_TRY_ASSIGN(int64_t changed,
                      db.execute(bulk_set_cleared_at_sql, ledger_id, id, cleared_at, updated_at));
        if (changed == 0) continue;
        QM_TRY_ASSIGN(TransactionDto row, get(db, id));
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<ClearedTotals> cleared_totals(Connection& db, std::string_view ledger_id,
                                     std::optional<std::string_view> account_id) {
    QM_TRY_ASSIGN(Statement stmt,
                  db.prepare_cached(account_id ? sql_text(cleared_totals_account_sql)
                                               : sql_text(cleared_totals_ledger_sql)));
    stmt.bind(1, ledger_id);
    if (account_id) stmt.bind(2, *account_id);
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return fail(ErrorKind::StorageError, "Query returned no rows");
    RowReader row(stmt);
    ClearedTotals totals{.cleared_balance_minor = row.i64(),
                         .ready_to_lock_minor = row.i64(),
                         .ready_to_lock_count = row.i64()};
    QM_TRY(row.finish());
    return totals;
}

Result<std::vector<std::string>> reconciliation_candidates(
    Connection& db, std::string_view ledger_id, std::optional<std::string_view> account_id) {
    QM_TRY_ASSIGN(Statement stmt,
                  db.prepare_cached(account_id ? reconciliation_candidates_account_sql
                                               : reconciliation_candidates_ledger_sql));
    stmt.bind(1, ledger_id);
    if (account_id) stmt.bind(2, *account_id);
    std::vector<std::string> ids;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return ids;
        QM_TRY_ASSIGN(std::string id, stmt.text(0));
        ids.push_back(std::move(id));
    }
}

Result<std::vector<TransactionDto>> reconcile_cleared(Connection& db, std::string_view ledger_id,
                                                      std::optional<std::string_view> account_id,
                                                      std::string_view reconciled_at) {
    QM_TRY_ASSIGN(std::vector<std::string> ids,
                  reconciliation_candidates(db, ledger_id, account_id));
    for (const std::string& id : ids) {
        QM_TRY(db.execute(reconcile_row_sql, id, reconciled_at));
    }
    return reread_all(db, ids);
}

Result<ReconciliationStatus> reconciliation_status(Connection& db, std::string_view account_id) {
    ReconciliationStatus status;
    {
        QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(reconciled_summary_sql));
        stmt.bind(1, account_id);
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return fail(ErrorKind::StorageError, "Query returned no rows");
        RowReader row(stmt);
        status.last_reconciled_at = row.opt_text();
        status.reconciled_balance_minor = row.i64();
        QM_TRY(row.finish());
    }
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(latest_reconciled_sql));
    stmt.bind(1, account_id);
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (has_row) {
        RowReader row(stmt);
        ReconciledRow latest{.id = row.text(), .date = row.text()};
        QM_TRY(row.finish());
        status.latest_reconciled = std::move(latest);
    }
    return status;
}

Result<AccountDeletionCounts> account_deletion_counts(Connection& db, std::string_view account_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(account_deletion_counts_sql));
    stmt.bind(1, account_id);
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return fail(ErrorKind::StorageError, "Query returned no rows");
    RowReader row(stmt);
    AccountDeletionCounts counts{.transaction_count = row.i64(),
                                 .paired_transaction_count = row.i64()};
    QM_TRY(row.finish());
    return counts;
}

Result<std::vector<AccountDeletionRow>> account_deletion_rows(Connection& db,
                                                              std::string_view account_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(account_deletion_rows_sql));
    stmt.bind(1, account_id);
    std::vector<AccountDeletionRow> rows;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return rows;
        RowReader row(stmt);
        AccountDeletionRow entry{.id = row.text(),
                                 .effect = {.ledger_id = row.text(),
                                            .account_id = row.text(),
                                            .category_id = row.opt_text(),
                                            .budget_impact = row.i32() != 0,
                                            .date = row.text()}};
        QM_TRY(row.finish());
        rows.push_back(std::move(entry));
    }
}

Result<uint64_t> delete_account_rows(Connection& db, std::string_view account_id,
                                     const std::vector<AccountDeletionRow>& rows) {
    json::Writer ids;
    ids.begin_array();
    for (const AccountDeletionRow& row : rows) ids.string(row.id);
    ids.end_array();
    const std::string ids_text = ids.take();
    QM_TRY(db.execute(delete_listed_journals_sql, account_id, ids_text));
    QM_TRY_ASSIGN(int64_t deleted, db.execute(delete_listed_transactions_sql, ids_text));
    return static_cast<uint64_t>(deleted);
}

Result<uint64_t> delete_account_transaction_set(Connection& db, std::string_view account_id) {
    // The journal goes first: the deletion set is computed from the rows deleted next.
    QM_TRY(db.execute(delete_account_journals_sql, account_id));
    QM_TRY_ASSIGN(int64_t deleted, db.execute(delete_account_transactions_sql, account_id));
    return static_cast<uint64_t>(deleted);
}

Result<void> visit_report_rows(Connection& db, std::string_view ledger_id,
                               ReportRowVisitor& visit) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(report_rows_sql));
    stmt.bind(1, ledger_id);
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return {};
        ReportRowView row;
        QM_TRY_ASSIGN(row.date, stmt.text_view(0));
        QM_TRY_ASSIGN(row.account_id, stmt.text_view(1));
        if (!stmt.is_null(2)) {
            QM_TRY_ASSIGN(row.category_id, stmt.text_view(2));
        }
        QM_TRY_ASSIGN(row.amount_minor, stmt.i64(3));
        QM_TRY_ASSIGN(row.budget_impact, stmt.boolean(4));
        QM_TRY_ASSIGN(row.running_balance_minor, stmt.i64(5));
        visit.row(row);
    }
}

Result<std::vector<std::string>> ids_in_date_range(Connection& db, std::string_view ledger_id,
                                                   std::string_view account_id,
                                                   std::string_view from, std::string_view to) {
    QM_TRY_ASSIGN(auto stmt, db.prepare(ids_in_date_range_sql));
    stmt.bind(1, ledger_id);
    stmt.bind(2, account_id);
    stmt.bind(3, from);
    stmt.bind(4, to);
    std::vector<std::string> ids;
    while (true) {
        QM_TRY_ASSIGN(bool row, stmt.step());
        if (!row) break;
        QM_TRY_ASSIGN(std::string id, stmt.text(0));
        ids.push_back(std::move(id));
    }
    return ids;
}

Result<double> stored_magnitude(Connection& db) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(stored_magnitude_sql));
    QM_TRY_ASSIGN(const bool row, stmt.step());
    if (!row) return fail(ErrorKind::StorageError, "Query returned no rows");
    QM_TRY_ASSIGN(const double stored, stmt.real(0));
    stmt.reset();
    return stored;
}

Result<bool> payee_rename_merges(Connection& db, std::string_view ledger_id, std::string_view to) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(merges_sql));
    stmt.bind_all(ledger_id, to, types::starting_balance::payee);
    QM_TRY(stmt.step());
    QM_TRY_ASSIGN(const int64_t merges, stmt.i64(0));
    return merges != 0;
}

Result<std::vector<PayeeRenameRow>> payee_rename_rows(Connection& db, std::string_view ledger_id,
                                                      std::string_view lowered_source,
                                                      std::string_view to) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(matching_rows_sql));
    stmt.bind_all(ledger_id, lowered_source, to, types::starting_balance::payee);
    std::vector<PayeeRenameRow> rows;
    while (true) {
        QM_TRY_ASSIGN(const bool more, stmt.step());
        if (!more) break;
        PayeeRenameRow row;
        QM_TRY_ASSIGN(row.id, stmt.text(0));
        QM_TRY_ASSIGN(row.account_id, stmt.text(1));
        QM_TRY_ASSIGN(row.date, stmt.text(2));
        QM_TRY_ASSIGN(row.amount_minor, stmt.i64(3));
        QM_TRY_ASSIGN(row.payee, stmt.text(4));
        QM_TRY_ASSIGN(row.reconciled, stmt.boolean(5));
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<int64_t> payee_rename_count(Connection& db, std::string_view ledger_id,
                                   std::string_view lowered_source, std::string_view to) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(matching_count_sql));
    stmt.bind_all(ledger_id, lowered_source, to, types::starting_balance::payee);
    QM_TRY(stmt.step());
    return stmt.i64(0);
}

Result<Statement> balance_walk(Connection& db, std::string_view account_id) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(balance_walk_sql));
    stmt.bind(1, account_id);
    return stmt;
}

}  // namespace qm::db::repositories::transactions
