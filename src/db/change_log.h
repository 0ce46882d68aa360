#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "errors.h"

// The register's change log (migration 21): one sequence per database, advanced by every change
// to what the register shows, and one entry per change tagged with it. Triggers on
// transactions, accounts, categories and loan-interest postings write the entries; the
// running-balance walk notes its rewrites itself (note_balances_rewritten). A reader that saw
// the rows at sequence S learns from here what changed after S. The reads run inside the
// caller's transaction, which should also hold the rows read with them, so that the sequence
// and the rows agree.
namespace qm::db::change_log {

struct LogState {
    // Random per database; a restore gives the database a new one.
    std::string log_id;
    // The sequence of the latest change.
    int64_t sequence = 0;
    // Every change after this sequence is still logged; older entries may have been pruned.
    int64_t floor = 0;
};

// StorageError when the log's row is missing (a database that was not migrated).
[[nodiscard]] Result<LogState> read_state(Connection& db);

// Gives the database a new random log id, so that a page that read another history (the one a
// backup was taken from) reads everything afresh.
[[nodiscard]] Result<void> renew_log_id(Connection& db);

// Notes that the stored balances of one account were rewritten alone, from the row with the key
// `first_row_key` (the earliest written, in running-balance order) on: one entry for the whole
// rewrite. The running-balance walk, the only writer of a balance alone, calls it in the
// transaction of the rewrite; no trigger does (see migration 21). Nothing when the row is gone.
[[nodiscard]] Result<void> note_balances_rewritten(Connection& db, int64_t first_row_key);

// Drops the entries older than the last 100,000 changes once at least 1,024 more have gathered,
// and raises the floor to match. The running-balance walk calls it after every rewrite, so that
// the log stays bounded without a trigger on the sequence (see migration 22).
[[nodiscard]] Result<void> prune(Connection& db);

// The earliest row, in running-balance order (date, created_at, id), of an account whose stored
// balances alone were rewritten: every later row of the account may have been rewritten too.
struct BalanceStart {
    std::string account_id;
    std::string date;
    std::string created_at;
    std::string id;

    friend bool operator==(const BalanceStart&, const BalanceStart&) = default;
};

// What changed in a ledger after a sequence, for one scope: the ledger, or one account of it.
struct ChangeSet {
    // Rows created, edited or deleted, each once in order of first change. In an account's scope,
    // those that were in the account at one of these changes or before it (a row that left it is
    // among them).
    std::vector<std::string> transaction_ids;
    // Accounts renamed, closed, reopened or deleted, and categories renamed or deleted: every row
    // that shows one of them changed with it, whatever its own scope.
    std::vector<std::string> account_ids;
    std::vector<std::string> category_ids;
    // Per account of the scope whose balances alone were rewritten, the earliest row rewritten;
    // by account id.
    std::vector<BalanceStart> balance_starts;

    friend bool operator==(const ChangeSet&, const ChangeSet&) = default;
};

[[nodiscard]] Result<ChangeSet> changes_since(Connection& db, std::string_view ledger_id,
                                              std::optional<std::string_view> account_id,
                                              int64_t since);

}  // namespace qm::db::change_log
