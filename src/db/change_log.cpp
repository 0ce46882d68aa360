/*
 * Maintains a one-row table holding the current sequence and floor, and folds the entries logged
 * after a given sequence into one set of changes. A balance rewrite advances the sequence first
 * and then inserts its entry under the new number. Pruning raises the floor before it deletes, so
 * the floor covers every entry removed.
 */
#include "db/change_log.h"

#include <map>
#include <set>
#include <tuple>

namespace qm::db::change_log {
namespace {

constexpr std::string_view read_state_sql =
    "SELECT log_id, seq, floor FROM transaction_change_log WHERE id = 1";

constexpr std::string_view renew_log_id_sql =
    "UPDATE transaction_change_log SET log_id = lower(hex(randomblob(16))) WHERE id = 1";

constexpr std::string_view advance_sql = "UPDATE transaction_change_log SET seq = seq + 1";

// Takes the account, date and creation time from the row itself. When no row has the key, the
// SELECT yields nothing and no entry is written, though the sequence has already moved.
constexpr std::string_view balances_entry_sql =
    "INSERT INTO transaction_changes"
    " (seq, ledger_id, kind, transaction_id, account_id, from_date, from_created_at)"
    " SELECT l.seq, t.ledger_id, 'balances', t.id, t.account_id, t.date, t.created_at"
    " FROM transactions t, transaction_change_log l WHERE t.rowid = ?1";

// The log answers for the last `kept_changes` changes, pruned in steps of at least `prune_step`.
constexpr int64_t kept_changes = 100000;
constexpr int64_t prune_step = 1024;

// From floor 0 nothing happens until seq reaches 101024; then floor becomes 1024, and the next
// raise waits for seq 102048.
constexpr std::string_view raise_floor_sql =
    "UPDATE transaction_change_log SET floor = seq - ?1 WHERE id = 1 AND seq - floor >= ?1 + ?2";

constexpr std::string_view prune_sql =
    "DELETE FROM transaction_changes"
    " WHERE seq <= (SELECT floor FROM transaction_change_log WHERE id = 1)";

// The entries after the sequence are the last ones of the table: a short range of its key.
constexpr std::string_view entries_since_sql =
    "SELECT kind, transaction_id, account_id, old_account_id, category_id, from_date,"
    " from_created_at FROM transaction_changes WHERE seq > ?2 AND ledger_id = ?1 ORDER BY seq";

}  // namespace

Result<LogState> read_state(Connection& db) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(read_state_sql));
    QM_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return fail(ErrorKind::StorageError, "Transaction change log is missing");
    RowReader row(stmt);
    // Braced initializers run left to right, so these reads must follow the column order of the
    // SELECT.
    LogState state{.log_id = row.text(), .sequence = row.i64(), .floor = row.i64()};
    QM_TRY(row.finish());
    return state;
}

Result<void> renew_log_id(Connection& db) {
    QM_TRY_ASSIGN(int64_t changed, db.execute(renew_log_id_sql));
    if (changed == 0) return fail(ErrorKind::StorageError, "Transaction change log is missing");
    return {};
}

Result<void> note_balances_rewritten(Connection& db, int64_t first_row_key) {
    // seq is the primary key of the entries, so without this advance the insert could collide with
    // the latest entry.
    QM_TRY(db.execute(advance_sql));
    QM_TRY(db.execute(balances_entry_sql, first_row_key));
    return {};
}

Result<void> prune(Connection& db) {
    QM_TRY_ASSIGN(int64_t raised, db.execute(raise_floor_sql, kept_changes, prune_step));
    if (raised > 0) QM_TRY(db.execute(prune_sql));
    return {};
}

// The floor is not checked here: entries at or below it may be pruned, so a `since` below the
// floor can give an incomplete set without an error. Compare it with LogState::floor first; a
// `since` equal to the floor is still complete.
Result<ChangeSet> changes_since(Connection& db, std::string_view ledger_id,
                                std::optional<std::string_view> account_id, int64_t since) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(entries_since_sql));
    stmt.bind_all(ledger_id, since);
    ChangeSet changes;
    std::set<std::string, std::less<>> rows;
    std::set<std::string, std::less<>> accounts;
    std::set<std::string, std::less<>> categories;
    std::map<std::string, BalanceStart, std::less<>> earliest;
    // Without an account filter every entry passes, even one that names no account; with a filter,
    // a null account never matches.
    auto in_scope = [&](const std::optional<std::string>& account) {
        return !account_id || (account && *account == *account_id);
    };
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) break;
        RowReader row(stmt);
        const std::string kind = row.text();
        std::optional<std::string> transaction = row.opt_text();
        std::optional<std::string> account = row.opt_text();
        const std::optional<std::string> old_account = row.opt_text();
        std::optional<std::string> category = row.opt_text();
        std::optional<std::string> from_date = row.opt_text();
        std::optional<std::string> from_created_at = row.opt_text();
        QM_TRY(row.finish());
        if (kind == "row" || kind == "gone") {
            // The insert comes last, so an entry outside the scope does not claim the id before a
            // later one inside it.
            if (transaction && (in_scope(account) || in_scope(old_account)) &&
                rows.insert(*transaction).second) {
                changes.transaction_ids.push_back(std::move(*transaction));
            }
        } else if (kind == "account") {
            if (account && accounts.insert(*account).second) {
                changes.account_ids.push_back(std::move(*account));
            }
        } else if (kind == "category") {
            if (category && categories.insert(*category).second) {
                changes.category_ids.push_back(std::move(*category));
            }
        } else if (kind == "balances" && in_scope(account) && account && transaction && from_date &&
                   from_created_at) {
            BalanceStart start{.account_id = *account,
                               .date = std::move(*from_date),
                               .created_at = std::move(*from_created_at),
                               .id = std::move(*transaction)};
            // try_emplace copies `start`, which stays intact for the comparison below. A start
            // dated 2024-03-05 followed by one dated 2024-01-10 leaves the January one.
            auto [it, added] = earliest.try_emplace(*account, start);
            if (!added && std::tie(start.date, start.created_at, start.id) <
                              std::tie(it->second.date, it->second.created_at, it->second.id)) {
                it->second = std::move(start);
            }
        }
    }
    // The map iterates in key order, which sorts the starts by account id.
    for (auto& [account, start] : earliest) changes.balance_starts.push_back(std::move(start));
    return changes;
}

}  // namespace qm::db::change_log
