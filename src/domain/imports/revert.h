#pragma once

// Undoing one committed statement import from its journal: the rows it created are deleted (both
// sides of a transfer), the regular row a linked transfer replaced comes back under its own id
// exactly as it was, and the tag and cleared mark it put on matched rows are taken off while they
// are still its own. Anything done since that makes the undo unsafe blocks the whole revert and
// is listed row by row; nothing is changed then.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "domain/changes.h"
#include "errors.h"
#include "types/dto.h"

namespace qm::domain::imports::revert {

struct Entry {
    std::string kind;
    std::string transaction_id;
    std::optional<std::string> pair_transaction_id;
    bool tagged = false;
    bool cleared_by_import = false;
    std::optional<types::dto::TransactionDto> before;
    std::optional<types::dto::TransactionDto> after;
    std::optional<types::dto::TransactionDto> pair_after;
};

struct RevertRow {
    std::string id;
    std::string account_id;
    std::string date;
    std::string payee;
    int64_t amount_minor = 0;

    static RevertRow from(const types::dto::TransactionDto& txn) {
        return {txn.id, txn.account_id, txn.date, txn.payee, txn.amount_minor};
    }
    friend bool operator==(const RevertRow&, const RevertRow&) = default;
};

struct RevertProblem {
    std::string transaction_id;
    std::string problem;

    friend bool operator==(const RevertProblem&, const RevertProblem&) = default;
};

struct AccountBalanceChange {
    std::string account_id;
    int64_t balance_before_minor = 0;
    int64_t balance_after_minor = 0;

    friend bool operator==(const AccountBalanceChange&, const AccountBalanceChange&) = default;
};

struct RevertResult {
    bool dry_run = false;
    std::string import_id;
    std::string source;
    std::vector<RevertRow> removed;
    std::vector<RevertRow> restored;
    std::vector<std::string> untagged_ids;
    std::vector<std::string> uncleared_ids;
    std::vector<AccountBalanceChange> accounts;
    // Not part of the JSON form: what the caller announces.
    std::vector<std::string> affected_accounts;
    std::vector<std::pair<int32_t, int32_t>> affected_months;

    friend bool operator==(const RevertResult&, const RevertResult&) = default;
};

struct RevertError {
    enum class Kind { blocked, app };
    Kind kind = Kind::app;
    std::vector<RevertProblem> problems;
    AppError app;

    static RevertError from(AppError error) { return {Kind::app, {}, std::move(error)}; }
};

template <class T>
using RevertOutcome = std::expected<T, RevertError>;

// The assistant's forms: generic objects, keys in byte order, the affected lists not written.
nlohmann::json to_json(const RevertResult& result);
nlohmann::json to_json(const RevertProblem& problem);

// The import's journal rows in seq order with their images read. StorageError for the database,
// Internal with the reader's text for an image that is no TransactionDto.
[[nodiscard]] Result<std::vector<Entry>> load_entries(db::Connection& db,
                                                      std::string_view import_id);

// An image of the journal; Internal with the reader's message when it is not a TransactionDto.
[[nodiscard]] Result<std::optional<types::dto::TransactionDto>> parse(
    const std::optional<std::string>& text);

// The other unreverted imports that converted the transaction into a transfer later on.
[[nodiscard]] Result<std::vector<std::string>> later_imports_replacing(
    db::Connection& db, std::string_view import_id, std::string_view transaction_id);

// One run in one database transaction: the checks, then the changes, rolled back for a dry run
// (which therefore shows exactly what the real run does) and committed otherwise.
[[nodiscard]] RevertOutcome<RevertResult> revert(db::Connection& db, std::string_view ledger_id,
                                                 std::string_view import_id, bool dry_run);

using SnapshotDirProvider = std::function<Result<std::filesystem::path>()>;

// Always a dry run first (its failure is returned, and it is the answer to a dry run); then the
// ledger read, the snapshot folder and the safety snapshot, and the real revert. The folder is
// never asked for on a dry run.
[[nodiscard]] RevertOutcome<RevertResult> revert_with_snapshot(
    db::Connection& db, std::string_view ledger_id, std::string_view import_id, bool dry_run,
    const SnapshotDirProvider& snapshot_dir);

// What a committed revert changed: the accounts and months of its rows; nothing for a preview.
[[nodiscard]] ChangeRecord changes_of(std::string_view ledger_id, const RevertResult& result);

}  // namespace qm::domain::imports::revert
