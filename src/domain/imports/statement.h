#pragma once

// The assistant's all-or-nothing statement import into one account. Every row is validated
// before anything is written; each row then matches an existing transaction, creates a regular
// row, matches a transfer, creates a transfer, or turns a regular row on the other account into
// the transfer the row describes. A committed run records an `imports` row ('completed') and one
// journal row per statement row, from which the import revert undoes it exactly. A dry run does
// the whole work and rolls it back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "domain/changes.h"
#include "errors.h"
#include "json/record.h"

namespace qm::domain::imports::statement {

inline constexpr size_t max_rows = 500;
inline constexpr std::string_view default_source = "MCP statement import";

struct StatementRow {
    std::string date;
    std::string payee;
    int64_t amount_minor = 0;
    std::optional<std::string> memo;
    std::optional<std::string> category_id;
    std::optional<std::string> transfer_account_id;

    friend bool operator==(const StatementRow&, const StatementRow&) = default;
};
QM_RECORD(StatementRow, date, payee, amount_minor, memo, category_id, transfer_account_id)

struct StatementImportInput {
    std::string account_id;
    std::optional<std::string> source;
    bool dry_run = false;
    bool mark_cleared = false;
    bool acknowledge_warnings = false;
    std::vector<StatementRow> rows;
};

enum class RowOutcome { created, matched, transfer_created, transfer_linked };
std::string_view outcome_text(RowOutcome outcome);

struct RowWarning {
    std::string code;
    std::vector<std::string> transaction_ids;

    friend bool operator==(const RowWarning&, const RowWarning&) = default;
};

struct RowResult {
    uint64_t index = 0;
    RowOutcome outcome = RowOutcome::created;
    std::optional<std::string> transaction_id;
    std::vector<RowWarning> warnings;

    friend bool operator==(const RowResult&, const RowResult&) = default;
};

struct ImportSummary {
    uint64_t created = 0;
    uint64_t matched = 0;
    uint64_t transfer_created = 0;
    uint64_t transfer_linked = 0;

    friend bool operator==(const ImportSummary&, const ImportSummary&) = default;
};

struct StatementImportResult {
    bool dry_run = false;
    std::optional<std::string> import_id;
    ImportSummary summary;
    std::vector<RowResult> rows;
    // Not part of the JSON form: what the caller announces after a commit.
    std::vector<std::string> affected_accounts;
    std::vector<std::pair<int32_t, int32_t>> affected_months;

    friend bool operator==(const StatementImportResult&, const StatementImportResult&) = default;
};

struct RowProblem {
    uint64_t index = 0;
    std::string field;
    std::string problem;

    friend bool operator==(const RowProblem&, const RowProblem&) = default;
};

// The failure of an import: an AppError, every row problem of the validation, or the rows that
// carry warnings a committing run was not allowed to pass. Nothing is written in any case.
struct StatementImportError {
    enum class Kind { app, invalid_rows, warnings_unacknowledged };
    Kind kind = Kind::app;
    AppError app;
    std::vector<RowProblem> problems;
    std::vector<RowResult> warned_rows;

    static StatementImportError from(AppError error) {
        return {Kind::app, std::move(error), {}, {}};
    }
};

template <class T>
using ImportResult = std::expected<T, StatementImportError>;

// The assistant's forms: generic objects (keys in byte order), absent optionals left out, the
// affected lists not written.
nlohmann::json to_json(const StatementImportResult& result);
nlohmann::json to_json(const RowResult& row);
nlohmann::json to_json(const RowProblem& problem);

// One run on the caller's connection in its own database transaction; see the module comment.
// Called only through imports::statement_import_with_snapshot.
[[nodiscard]] ImportResult<StatementImportResult> import_statement(
    db::Connection& db, std::string_view ledger_id, const StatementImportInput& input);

// What a committed import changed: the accounts and months of its rows; nothing for a preview.
[[nodiscard]] ChangeRecord changes_of(std::string_view ledger_id,
                                      const StatementImportResult& result);

}  // namespace qm::domain::imports::statement
