#include "db/migrations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/change_log.h"
#include "db/connection.h"
#include "db/month_sums.h"
#include "domain/budgets/monthly_summary.h"
#include "support/matchers.h"
#include "support/seed.h"
#include "support/test_db.h"

namespace qm::db {
namespace {

using ::qm::testing::IsError;
using ::qm::testing::IsOk;
using ::qm::testing::query_int;
using ::qm::testing::query_text;
using ::qm::testing::ScopedEnv;
using ::qm::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

using Row = std::vector<std::string>;

// MatchesRegex has to match the whole string, so a timestamp without milliseconds or with a
// numeric offset instead of Z fails. The brace counts rely on GoogleTest using a full regular
// expression engine, as it does on POSIX systems.
constexpr const char* kTimestampForm =
    "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z";
// Must stay equal to the created_at written in kVersion13Ledgers. The upgrade test tells seeded
// rows from rows a migration inserted by comparing created_at with this value.
constexpr const char* kFixtureTime = "2020-01-01T00:00:00.000Z";

// Every row of a query as text ("NULL" for NULL); `param` is bound to ?1 when given.
std::vector<Row> query_rows(Connection& db, const std::string& sql,
                            std::optional<std::string> param = std::nullopt) {
    // Errors are reported with ADD_FAILURE, which marks the test failed but lets it run on,
    // because a helper that returns a value can't use the fatal ASSERT macros. The caller then
    // gets the rows read so far, which may be none.
    std::vector<Row> rows;
    auto stmt = db.prepare(sql);
    if (!stmt) {
        ADD_FAILURE() << sql << ": " << stmt.error().message;
        return rows;
    }
    // One bind is enough even when the SQL uses ?1 twice, as the foreign key query does, since
    // both places share the same numbered parameter.
    if (param) stmt->bind(1, *param);
    for (;;) {
        auto more = stmt->step();
        if (!more) {
            ADD_FAILURE() << sql << ": " << more.error().message;
            return rows;
        }
        // A step that succeeds without a row marks the end of the result, and this is the normal
        // way out of the loop.
        if (!*more) return rows;
        Row row;
        for (int i = 0; i < stmt->column_count(); ++i) {
            // SQLite owns this buffer and may free it at the next step or conversion, so the text
            // is copied into a std::string before the loop goes on. Integers come back as their
            // decimal text, which is why expected rows spell numbers as strings.
            const auto* text =
                reinterpret_cast<const char*>(sqlite3_column_text(stmt->handle(), i));
            // A NULL column and a column holding the text NULL both end up as "NULL", so a query
            // that must tell them apart has to do so in its SQL.
            row.emplace_back(stmt->is_null(i) ? "NULL" : text == nullptr ? "" : text);
        }
        rows.push_back(std::move(row));
    }
}

// The inner query sorts first because group_concat joins values in the order it receives them.
// Over an empty table group_concat gives NULL, which ifnull turns into an empty string, the same
// text versions_up_to(0) returns.
std::string recorded_versions(Connection& db) {
    return query_text(db,
                      "SELECT ifnull(group_concat(version, ','), '') FROM "
                      "(SELECT version FROM schema_migrations ORDER BY version)");
}

// Builds the text recorded_versions gives when no version is missing: 3 yields "1,2,3". The
// separator must stay a bare comma, since the two strings are compared directly.
std::string versions_up_to(int last) {
    std::string text;
    for (int v = 1; v <= last; ++v) text += (v > 1 ? "," : "") + std::to_string(v);
    return text;
}

// sqlite_master keeps a statement's text with the line breaks and indentation it was written with,
// so it is reduced to single spaces before any search. For example, "CHECK (a\n    > 0)" becomes
// "CHECK (a > 0)". Quoted text inside the SQL is collapsed in the same way.
std::string collapse_spaces(const std::string& text) {
    std::string out;
    for (char c : text) {
        bool space = c == ' ' || c == '\n' || c == '\t';
        // A blank is dropped at the start of the text or right after another blank, so a run of
        // blanks leaves one space, and at most one can remain at the end for the loop below to
        // remove.
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Each in-memory database is private to its connection and vanishes with it. Opening it here
// doesn't bring it to the current version, which lets the caller choose where the upgrade starts
// with run_up_to.
Connection open_memory_db() {
    auto db = connection::open_connection(":memory:");
    EXPECT_TRUE(db.has_value()) << db.error().message;
    return std::move(*db);
}

struct Column {
    std::string name;
    std::string type;
    int not_null;
    std::string default_text;  // as the engine stores it; empty when there is none
    int pk;                    // position in the primary key, 0 when not part of it
    friend bool operator==(const Column&, const Column&) = default;
    // The currency column of ledgers prints as: currency TEXT NOT NULL DEFAULT 'USD'. The quotes
    // belong to the stored default expression and are not added here.
    friend std::ostream& operator<<(std::ostream& os, const Column& c) {
        return os << c.name << " " << c.type << (c.not_null ? " NOT NULL" : "")
                  << (c.default_text.empty() ? "" : " DEFAULT " + c.default_text)
                  << (c.pk ? " PK" + std::to_string(c.pk) : "");
    }
};

struct ForeignKey {
    std::string from;
    std::string table;
    std::string to;
    std::string on_delete;
    friend bool operator==(const ForeignKey&, const ForeignKey&) = default;
    friend std::ostream& operator<<(std::ostream& os, const ForeignKey& f) {
        return os << f.from << " -> " << f.table << "(" << f.to << ") ON DELETE " << f.on_delete;
    }
};

// The expected side of a table. It isn't compared as a whole: the layout test checks columns,
// foreign keys and unique constraints for equality, but looks up each check by substring, so a
// further CHECK in the real table goes unnoticed there.
struct Table {
    std::string name;
    std::vector<Column> columns;
    std::vector<ForeignKey> foreign_keys;                  // in column order of `from`
    std::vector<std::vector<std::string>> unique_columns;  // UNIQUE constraints, sorted
    std::vector<std::string> checks;                       // must appear in the table's SQL
};

// One index made with CREATE INDEX. The columns are in key order, because the order decides which
// queries an index can serve, and a reordering must therefore count as a difference.
struct Index {
    std::string name;
    std::string table;
    std::vector<std::string> columns;
    bool unique;
    std::string where;  // the partial index's condition, empty for a full index
    friend bool operator==(const Index&, const Index&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Index& i) {
        // A partial unique index prints like this: idx_categories_ledger_system_key UNIQUE ON
        // categories(ledger_id, system_key) WHERE system_key IS NOT NULL.
        os << i.name << (i.unique ? " UNIQUE" : "") << " ON " << i.table << "(";
        for (size_t k = 0; k < i.columns.size(); ++k) os << (k ? ", " : "") << i.columns[k];
        return os << ")" << (i.where.empty() ? "" : " WHERE " + i.where);
    }
};

// These strings must be defined above kTables. Objects of static storage in one source file are
// initialised in the order they are defined, and kTables copies them while it is built.
const std::string kCascade = "CASCADE";
const std::string kSetNull = "SET NULL";
// SQLite reports this text both for an explicit NO ACTION and for a reference with no ON DELETE
// clause at all.
const std::string kNoAction = "NO ACTION";

// clang-format off
const std::vector<Table> kTables = {
    {"ledgers",
     {{"id", "TEXT", 0, "", 1},
      {"name", "TEXT", 1, "", 0},
      {"description", "TEXT", 0, "", 0},
      {"currency", "TEXT", 1, "'USD'", 0},
      {"demo", "INTEGER", 1, "0", 0},
      {"date_format", "TEXT", 1, "'MDY'", 0},
      {"number_format", "TEXT", 1, "'comma_dot'", 0},
      {"created_at", "TEXT", 1, "", 0},
      {"updated_at", "TEXT", 1, "", 0},
      {"setup_status", "TEXT", 1, "'ready'", 0}},
     {},
     {},
     {"CHECK (setup_status IN ('ready', 'ynab_import_pending'))"}},
    {"category_groups",
     {{"id", "TEXT", 0, "", 1},
      {"ledger_id", "TEXT", 1, "", 0},
      {"name", "TEXT", 1, "", 0},
      {"sort_order", "INTEGER", 1, "0", 0},
      {"is_hidden", "INTEGER", 1, "0", 0},
      {"is_system_category_group", "INTEGER", 1, "0", 0},
      {"created_at", "TEXT", 1, "", 0},
      {"updated_at", "TEXT", 1, "", 0}},
     {{"ledger_id", "ledgers", "id", kCascade}},
     {},
     {}},
    {"categories",
     {{"id", "TEXT", 0, "", 1},
      {"ledger_id", "TEXT", 1, "", 0},
      {"group_id", "TEXT", 1, "", 0},
      {"name", "TEXT", 1, "", 0},
      {"sort_order", "INTEGER", 1, "0", 0},
      {"is_hidden", "INTEGER", 1, "0", 0},
      {"is_system_category", "INTEGER", 1, "0", 0},
      {"created_at", "TEXT", 1, "", 0},
      {"updated_at", "TEXT", 1, "", 0},
      {"system_key", "TEXT", 0, "", 0}},
     {{"ledger_id", "ledgers", "id", kCascade},
      {"group_id", "category_groups", "id", kCascade}},
     {},
     {}},
    {"accounts",
     {{"id", "TEXT", 0, "", 1},
      {"ledger_id", "TEXT", 1, "", 0},
      {"name", "TEXT", 1, "", 0},
      {"account_type", "TEXT", 1, "", 0},
      {"closed_at", "TEXT", 0, "", 0},
      {"transfer_category_id", "TEXT", 0, "", 0},
      {"created_at", "TEXT", 1, "", 0},
      {"updated_at", "TEXT", 1, "", 0}},
     {{"ledger_id", "ledgers", "id", kCascade},
      {"transfer_category_id", "categories", "id", kNoAction}},
     {},
     {}},
    {"transactions",
     {{"id", "TEXT", 0, "", 1},
      {"ledger_id", "TEXT", 1, "", 0},
      {"account_id", "TEXT", 1, "", 0},
      {"category_id", "TEXT", 0, "", 0},
      {"payee", "TEXT", 1, "''", 0},
      {"memo", "TEXT", 0, "", 0},
      {"amount_minor", "INTEGER", 1, "0", 0},
      {"date", "TEXT", 1, "", 0},
      {"transfer_pair_id", "TEXT", 0, "", 0},
      {"transfer_account_id", "TEXT", 0, "", 0},
      {"transfer_type", "TEXT", 0, "", 0},
      {"budget_impact", "INTEGER", 1, "1", 0},
      {"running_balance_minor", "INTEGER", 1, "0", 0},
      {"import_id", "TEXT", 0, "", 0},
      {"created_at", "TEXT", 1, "", 0},
      {"updated_at", "TEXT", 1, "", 0},
      {"cleared_at", "TEXT", 0, "", 0},
      {"reconciled_at", "TEXT", 0, "", 0},
      {"recurring_occurrence_id", "TEXT", 0, "", 0}},
     {{"ledger_id", "ledgers", "id", kCascade},
      {"account_id", "accounts", "id", kNoAction},
      {"category_id", "categories", "id", kNoAction},
      {"transfer_account_id", "accounts", "id", kNoAction},
      {"recurring_occurrence_id", "recurring_occurrences", "id", kSetNull}},
     {},
     {}},
    {"budgets",
     {{"id", "TEXT", 0, "", 1},
      {"ledger_id", "TEXT", 1, "", 0},
      {"category_id", "TEXT", 1, "", 0},
      {"year", "INTEGER", 1, "", 0},
      {"month", "INTEGER", 1, "", 0},
      {"budgeted_minor", "INTEGER", 1, "0", 0},
      {"activity_minor", "INTEGER", 1, "0", 0},
      {"available_minor", "INTEGER", 1, "0", 0},
      {"created_at", "TEXT", 1, "", 0},
      {"updated_at", "TEXT", 1, "", 0}},
     {{"ledger_id", "ledgers", "id", kCascade},
      {"category_id", "categories", "id", kNoAction}},
     {{"category_id", "ledger_id", "month", "year"}},
     {}},
    {"imports",
     {{"id", "TEXT", 0, "", 1},
      {"ledger_id", "TEXT", 1, "", 0},
      {"filename", "TEXT", 1, "", 0},
      {"status", "TEXT", 1, "", 0},
      {"total_rows", "INTEGER", 1, "0", 0},
      {"imported_count", "INTEGER", 1, "0", 0},
      {"skipped_count", "INTEGER", 1, "0", 0},
      {"corrected_count", "INTEGER", 1, "0", 0},
      {"correction_details", "TEXT", 0, "", 0},
      {"error_message", "TEXT", 0, "", 0},
      {"created_at", "TEXT", 1, "", 0},
      {"updated_at", "TEXT", 1, "", 0}},
     {{"ledger_id", "ledgers", "id", kCascade}},
     {},
     {}},
    {"ynab_imports",
     {{"id", "TEXT", 0, "", 1},
      {"ledger_id", "TEXT", 1, "", 0},
      {"status", "TEXT", 1, "", 0},
      {"stats", "TEXT", 0, "", 0},
      {"error_message", "TEXT", 0, "", 0},
      {"created_at", "TEXT", 1, "", 0},
      {"updated_at", "TEXT", 1, "", 0}},
     {{"ledger_id", "ledgers", "id", kCascade}},
     {},
     {}},
    {"recurring_transactions",
     {{"id", "TEXT", 0, "", 1},
      {"ledger_id", "TEXT", 1, "", 0},
      {"rule_kind", "TEXT", 1, "", 0},
      {"source_account_id", "TEXT", 1, "", 0},
      {"destination_account_id", "TEXT", 0, "", 0},
      {"category_id", "TEXT", 0, "", 0},
      {"payee", "TEXT", 1, "''", 0},
      {"memo", "TEXT", 0, "", 0},
      {"amount_minor", "INTEGER", 1, "", 0},
      {"start_date", "TEXT", 1, "", 0},
      {"next_date", "TEXT", 1, "", 0},
      {"interval_count", "INTEGER", 1, "", 0},
      {"interval_unit", "TEXT", 1, "", 0},
      {"anchor_day", "INTEGER", 1, "", 0},
      {"anchor_is_month_end", "INTEGER", 1, "", 0},
      {"stopped_at", "TEXT", 0, "", 0},
      {"revision", "INTEGER", 1, "1", 0},
      {"created_at", "TEXT", 1, "", 0},
      {"updated_at", "TEXT", 1, "", 0}},
     {{"ledger_id", "ledgers", "id", kCascade},
      {"source_account_id", "accounts", "id", kNoAction},
      {"destination_account_id", "accounts", "id", kNoAction},
      {"category_id", "categories", "id", kNoAction}},
     {},
     {"CHECK (rule_kind IN ('regular', 'transfer'))",
      "CHECK (interval_count > 0)",
      "CHECK (interval_unit IN ('day', 'week', 'month', 'year'))",
      "CHECK (anchor_day BETWEEN 1 AND 31)",
      "CHECK (anchor_is_month_end IN (0, 1))",
      "CHECK (revision > 0)"}},
    {"recurring_occurrences",
     {{"id", "TEXT", 0, "", 1},
      {"ledger_id", "TEXT", 1, "", 0},
      {"recurring_transaction_id", "TEXT", 1, "", 0},
      {"scheduled_date", "TEXT", 1, "", 0},
      {"created_at", "TEXT", 1, "", 0}},
     {{"ledger_id", "ledgers", "id", kCascade},
      {"recurring_transaction_id", "recurring_transactions", "id", kCascade}},
     {{"recurring_transaction_id", "scheduled_date"}},
     {}},
    {"loan_interest_settings",
     {{"account_id", "TEXT", 0, "", 1},
      {"ledger_id", "TEXT", 1, "", 0},
      {"method", "TEXT", 1, "'monthly_opening_actual_365'", 0},
      {"accrual_start_date", "TEXT", 1, "", 0},
      {"payee", "TEXT", 1, "", 0},
      {"enabled", "INTEGER", 1, "1", 0},
      {"created_at", "TEXT", 1, "", 0},
      {"updated_at", "TEXT", 1, "", 0}},
     {{"account_id", "accounts", "id", kCascade},
      {"ledger_id", "ledgers", "id", kCascade}},
     {},
     {"CHECK (method = 'monthly_opening_actual_365')", "CHECK (enabled IN (0, 1))"}},
    {"loan_interest_rates",
     {{"account_id", "TEXT", 1, "", 1},
      {"effective_date", "TEXT", 1, "", 2},
      {"annual_rate_micropct", "INTEGER", 1, "", 0},
      {"created_at", "TEXT", 1, "", 0},
      {"updated_at", "TEXT", 1, "", 0}},
     {{"account_id", "loan_interest_settings", "account_id", kCascade}},
     {},
     {"CHECK (annual_rate_micropct >= 0)"}},
    {"loan_interest_postings",
     {{"id", "TEXT", 0, "", 1},
      {"account_id", "TEXT", 1, "", 0},
      {"ledger_id", "TEXT", 1, "", 0},
      {"year", "INTEGER", 1, "", 0},
      {"month", "INTEGER", 1, "", 0},
      {"period_start", "TEXT", 1, "", 0},
      {"period_end", "TEXT", 1, "", 0},
      {"opening_balance_minor", "INTEGER", 1, "", 0},
      {"interest_amount_minor", "INTEGER", 1, "", 0},
      {"calculation_json", "TEXT", 1, "", 0},
      {"calculation_version", "INTEGER", 1, "", 0},
      {"transaction_id", "TEXT", 0, "", 0},
      {"created_at", "TEXT", 1, "", 0},
      {"updated_at", "TEXT", 1, "", 0}},
     {{"account_id", "loan_interest_settings", "account_id", kCascade},
      {"ledger_id", "ledgers", "id", kCascade},
      {"transaction_id", "transactions", "id", kSetNull}},
     {{"account_id", "month", "year"}, {"transaction_id"}},
     {"CHECK (month BETWEEN 1 AND 12)"}},
    {"statement_import_journal",
     {{"import_id", "TEXT", 1, "", 1},
      {"ledger_id", "TEXT", 1, "", 0},
      {"seq", "INTEGER", 1, "", 2},
      {"kind", "TEXT", 1, "", 0},
      {"transaction_id", "TEXT", 1, "", 0},
      {"pair_transaction_id", "TEXT", 0, "", 0},
      {"tagged", "INTEGER", 1, "0", 0},
      {"cleared_by_import", "INTEGER", 1, "0", 0},
      {"original_json", "TEXT", 0, "", 0},
      {"after_json", "TEXT", 0, "", 0},
      {"pair_after_json", "TEXT", 0, "", 0}},
     {{"import_id", "imports", "id", kCascade},
      {"ledger_id", "ledgers", "id", kCascade}},
     {},
     {"CHECK (kind IN ('created', 'matched', 'linked'))",
      "CHECK (tagged IN (0, 1))",
      "CHECK (cleared_by_import IN (0, 1))"}},
    {"category_month_sums",
     {{"ledger_id", "TEXT", 1, "", 1},
      {"category_id", "TEXT", 1, "", 2},
      {"year", "INTEGER", 1, "", 3},
      {"month", "INTEGER", 1, "", 4},
      {"activity_minor", "INTEGER", 0, "", 0},
      {"budgeted_minor", "INTEGER", 1, "", 0},
      {"activity_through_minor", "INTEGER", 0, "", 0},
      {"budgeted_through_minor", "INTEGER", 0, "", 0},
      {"available_minor", "INTEGER", 0, "", 0},
      {"overspent_through_minor", "INTEGER", 0, "", 0}},
     {{"ledger_id", "ledgers", "id", kCascade}},
     {},
     {"WITHOUT ROWID"}},
    {"category_month_sums_pending",
     {{"ledger_id", "TEXT", 1, "", 0},
      {"category_id", "TEXT", 1, "", 0},
      {"from_date", "TEXT", 0, "", 0},
      {"from_year", "INTEGER", 0, "", 0},
      {"from_month", "INTEGER", 0, "", 0}},
     {{"ledger_id", "ledgers", "id", kCascade}},
     {},
     {}},
    {"transaction_change_log",
     {{"id", "INTEGER", 0, "", 1},
      {"log_id", "TEXT", 1, "", 0},
      {"seq", "INTEGER", 1, "", 0},
      {"floor", "INTEGER", 1, "", 0}},
     {},
     {},
     {"CHECK (id = 1)"}},
    {"transaction_changes",
     {{"seq", "INTEGER", 0, "", 1},
      {"ledger_id", "TEXT", 1, "", 0},
      {"kind", "TEXT", 1, "", 0},
      {"transaction_id", "TEXT", 0, "", 0},
      {"account_id", "TEXT", 0, "", 0},
      {"old_account_id", "TEXT", 0, "", 0},
      {"category_id", "TEXT", 0, "", 0},
      {"from_date", "TEXT", 0, "", 0},
      {"from_created_at", "TEXT", 0, "", 0}},
     {},
     {},
     {"CHECK (kind IN ('row', 'gone', 'balances', 'account', 'category'))"}},
    {"schema_migrations",
     {{"version", "INTEGER", 0, "", 1},
      {"applied_at", "TEXT", 1, "datetime('now')", 0}},
     {},
     {},
     {}},
};

// Must stay sorted by name, because actual_indexes returns its rows ordered by name and the
// comparison goes position by position. Indexes that SQLite creates itself for UNIQUE constraints
// and primary keys don't belong here; the former are covered by unique_columns in kTables.
const std::vector<Index> kIndexes = {
    {"idx_accounts_ledger_closed", "accounts", {"ledger_id", "closed_at"}, false, ""},
    {"idx_accounts_ledger_transfer_cat", "accounts", {"ledger_id", "transfer_category_id"}, false, ""},
    {"idx_budgets_ledger_category_month_budgeted", "budgets", {"ledger_id", "category_id", "year", "month", "budgeted_minor"}, false, ""},
    {"idx_budgets_ledger_year_month", "budgets", {"ledger_id", "year", "month", "budgeted_minor"}, false, ""},
    {"idx_categories_group", "categories", {"group_id"}, false, ""},
    {"idx_categories_ledger_group", "categories", {"ledger_id", "group_id"}, false, ""},
    {"idx_categories_ledger_hidden_sort", "categories", {"ledger_id", "is_hidden", "sort_order"}, false, ""},
    {"idx_categories_ledger_system", "categories", {"ledger_id", "is_system_category"}, false, ""},
    {"idx_categories_ledger_system_key", "categories", {"ledger_id", "system_key"}, true, "system_key IS NOT NULL"},
    {"idx_category_groups_ledger_hidden_sort", "category_groups", {"ledger_id", "is_hidden", "sort_order"}, false, ""},
    {"idx_category_groups_ledger_sort", "category_groups", {"ledger_id", "sort_order"}, false, ""},
    {"idx_imports_ledger_created", "imports", {"ledger_id", "created_at"}, false, ""},
    {"idx_loan_interest_postings_account_period", "loan_interest_postings", {"account_id", "year", "month"}, false, ""},
    {"idx_loan_interest_postings_ledger_period", "loan_interest_postings", {"ledger_id", "year", "month"}, false, ""},
    {"idx_loan_interest_postings_transaction", "loan_interest_postings", {"transaction_id"}, false, ""},
    {"idx_loan_interest_rates_account_date", "loan_interest_rates", {"account_id", "effective_date"}, false, ""},
    {"idx_loan_interest_settings_ledger_enabled", "loan_interest_settings", {"ledger_id", "enabled", "account_id"}, false, ""},
    {"idx_recurring_occurrences_ledger_date", "recurring_occurrences", {"ledger_id", "scheduled_date"}, false, ""},
    {"idx_recurring_transactions_category", "recurring_transactions", {"category_id"}, false, ""},
    {"idx_recurring_transactions_destination_account", "recurring_transactions", {"destination_account_id"}, false, ""},
    {"idx_recurring_transactions_due", "recurring_transactions", {"ledger_id", "next_date", "id"}, false, "stopped_at IS NULL"},
    {"idx_recurring_transactions_source_account", "recurring_transactions", {"source_account_id"}, false, ""},
    {"idx_statement_import_journal_pair", "statement_import_journal", {"pair_transaction_id"}, false, ""},
    {"idx_statement_import_journal_txn", "statement_import_journal", {"transaction_id"}, false, ""},
    {"idx_transactions_recurring_occurrence", "transactions", {"recurring_occurrence_id"}, false, ""},
    {"idx_txn_ledger_account_cleared_reconciled", "transactions", {"ledger_id", "account_id", "cleared_at", "reconciled_at"}, false, ""},
    {"idx_txn_ledger_account_date", "transactions", {"ledger_id", "account_id", "date"}, false, ""},
    {"idx_txn_ledger_account_date_order", "transactions", {"ledger_id", "account_id", "date", "created_at", "id", "amount_minor"}, false, ""},
    {"idx_txn_ledger_category_budget_date_amount", "transactions", {"ledger_id", "category_id", "budget_impact", "date", "amount_minor"}, false, ""},
    {"idx_txn_ledger_import", "transactions", {"ledger_id", "import_id"}, false, ""},
    {"idx_txn_ledger_payee", "transactions", {"ledger_id", "payee", "date", "created_at", "recurring_occurrence_id", "transfer_pair_id"}, false, "transfer_pair_id IS NULL"},
    {"idx_txn_ledger_transfer_account", "transactions", {"ledger_id", "transfer_account_id"}, false, ""},
    {"idx_txn_transfer_pair", "transactions", {"transfer_pair_id"}, false, ""},
    {"idx_ynab_imports_ledger_status", "ynab_imports", {"ledger_id", "status"}, false, ""},
};
// clang-format on

std::vector<std::string> index_columns(Connection& db, const std::string& index) {
    std::vector<std::string> columns;
    for (const Row& r :
         query_rows(db, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno", index))
        columns.push_back(r[0]);
    return columns;
}

std::vector<Column> actual_columns(Connection& db, const std::string& table) {
    std::vector<Column> columns;
    for (const Row& r : query_rows(db,
                                   "SELECT name, type, \"notnull\", ifnull(dflt_value, ''), pk "
                                   "FROM pragma_table_xinfo(?1) ORDER BY cid",
                                   table)) {
        columns.push_back({r[0], r[1], std::stoi(r[2]), r[3], std::stoi(r[4])});
    }
    return columns;
}

std::vector<ForeignKey> actual_foreign_keys(Connection& db, const std::string& table) {
    std::vector<ForeignKey> keys;
    for (const Row& r :
         query_rows(db,
                    "SELECT f.\"from\", f.\"table\", f.\"to\", f.on_delete "
                    "FROM pragma_foreign_key_list(?1) f "
                    "JOIN pragma_table_info(?1) c ON c.name = f.\"from\" ORDER BY c.cid",
                    table)) {
        keys.push_back({r[0], r[1], r[2], r[3]});
    }
    return keys;
}

std::vector<std::vector<std::string>> actual_unique_columns(Connection& db,
                                                            const std::string& table) {
    std::vector<std::vector<std::string>> uniques;
    // Origin 'u' picks the indexes behind UNIQUE constraints; those from CREATE INDEX have origin
    // 'c' and primary keys have 'pk'.
    for (const Row& r :
         query_rows(db, "SELECT name FROM pragma_index_list(?1) WHERE origin = 'u'", table)) {
        auto columns = index_columns(db, r[0]);
        // Sorting the names makes the comparison ignore the order inside the constraint. The one
        // on budgets runs ledger_id, category_id, year, month and is expected as category_id,
        // ledger_id, month, year.
        std::sort(columns.begin(), columns.end());
        uniques.push_back(columns);
    }
    // A table may have several constraints, as loan_interest_postings does, so the outer list
    // needs a fixed order too. Vectors compare element by element, which puts the list starting
    // with account_id before the one with transaction_id.
    std::sort(uniques.begin(), uniques.end());
    return uniques;
}

std::vector<Index> actual_indexes(Connection& db) {
    std::vector<Index> indexes;
    for (const Row& r : query_rows(db,
                                   "SELECT m.name, m.tbl_name, l.\"unique\", m.sql "
                                   "FROM sqlite_master m JOIN pragma_index_list(m.tbl_name) l "
                                   "ON l.name = m.name WHERE m.type = 'index' "
                                   "AND m.name NOT LIKE 'sqlite_autoindex_%' ORDER BY m.name")) {
        std::string sql = collapse_spaces(r[3]);
        auto where = sql.find(" WHERE ");
        indexes.push_back({r[0], r[1], index_columns(db, r[0]), r[2] == "1",
                           where == std::string::npos ? "" : sql.substr(where + 7)});
    }
    return indexes;
}

TEST(SchemaTest, TablesMatchTheCurrentLayout) {
    Connection db = testing::fresh_db();
    // Visits only the tables named in kTables. A table missing from that list is caught by
    // NoOtherTablesViewsOrTriggers, so the two tests belong together.
    for (const Table& table : kTables) {
        SCOPED_TRACE(table.name);
        EXPECT_THAT(actual_columns(db, table.name), ::testing::ElementsAreArray(table.columns));
        EXPECT_THAT(actual_foreign_keys(db, table.name),
                    ::testing::ElementsAreArray(table.foreign_keys));
        EXPECT_EQ(actual_unique_columns(db, table.name), table.unique_columns);
        std::string sql = collapse_spaces(query_text(
            db,
            "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = '" + table.name + "'"));
        for (const std::string& check : table.checks) EXPECT_THAT(sql, HasSubstr(check));
    }
}

TEST(SchemaTest, IndexesMatchTheCurrentLayout) {
    Connection db = testing::fresh_db();
    // ElementsAreArray also compares the lengths, so an added index fails here just like a missing
    // or changed one.
    EXPECT_THAT(actual_indexes(db), ::testing::ElementsAreArray(kIndexes));
}

TEST(SchemaTest, NoOtherTablesViewsOrTriggers) {
    Connection db = testing::fresh_db();
    // Sets are used because only membership matters. SQLite's own bookkeeping tables count as
    // well: an AUTOINCREMENT column would bring sqlite_sequence into sqlite_master and fail this
    // comparison.
    std::set<std::string> expected;
    for (const Table& table : kTables) expected.insert(table.name);
    std::set<std::string> actual;
    for (const Row& r : query_rows(db, "SELECT name FROM sqlite_master WHERE type = 'table'"))
        actual.insert(r[0]);
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'view'"), 0);
    // Only the month sums' notes (each write of a row they count, on either table) and the
    // register's change log (each write of what the register shows).
    EXPECT_EQ(
        query_rows(db,
                   "SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger' "
                   "ORDER BY name"),
        (std::vector<Row>{{"trg_accounts_change_delete", "accounts"},
                          {"trg_accounts_change_display", "accounts"},
                          {"trg_budgets_month_sums_delete", "budgets"},
                          {"trg_budgets_month_sums_insert", "budgets"},
                          {"trg_budgets_month_sums_update", "budgets"},
                          {"trg_categories_change_delete", "categories"},
                          {"trg_categories_change_display", "categories"},
                          {"trg_ledgers_change_delete", "ledgers"},
                          {"trg_loan_interest_postings_change_delete", "loan_interest_postings"},
                          {"trg_loan_interest_postings_change_insert", "loan_interest_postings"},
                          {"trg_loan_interest_postings_change_update", "loan_interest_postings"},
                          {"trg_transactions_change_delete", "transactions"},
                          {"trg_transactions_change_insert", "transactions"},
                          {"trg_transactions_change_update", "transactions"},
                          {"trg_transactions_month_sums_delete", "transactions"},
                          {"trg_transactions_month_sums_insert", "transactions"},
                          {"trg_transactions_month_sums_update", "transactions"}}));
}

TEST(MigrationsTest, DefaultConnectionInTestModeCreatesAndMigratesOnce) {
    TempDir tmp;
    std::filesystem::path data = tmp.path() / "data";
    ScopedEnv mode("QUILLMARSH_SERVICE_MODE", "codex-test");
    // The value is padded with blanks on purpose. The file is then expected under the unpadded
    // path, so the setting has to be trimmed before use. The folder doesn't exist yet either, so
    // opening the connection must create it.
    ScopedEnv dir("QUILLMARSH_TEST_DATA_DIR", "  " + data.string() + "  ");
    {
        // The inner block closes this connection before the second open, so the second one has to
        // find everything in the file on disk rather than in state shared with an open handle.
        QM_ASSERT_OK_AND_ASSIGN(Connection db, connection::open_default_connection());
        EXPECT_TRUE(std::filesystem::is_regular_file(data / "quillmarsh.db"));
        EXPECT_EQ(recorded_versions(db), versions_up_to(migrations::current_version));
        EXPECT_EQ(query_int(db, "PRAGMA foreign_keys"), 1);
        EXPECT_EQ(query_text(db, "PRAGMA journal_mode"), "wal");
        // The recorded time has the form of SQLite's datetime('now'), the default of applied_at: a
        // space between date and time and no fraction. GLOB must match the whole value, so the
        // count equals current_version only if each version's row has that form.
        EXPECT_EQ(query_int(db,
                            "SELECT COUNT(*) FROM schema_migrations WHERE applied_at GLOB "
                            "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] "
                            "[0-9][0-9]:[0-9][0-9]:[0-9][0-9]'"),
                  migrations::current_version);
        // A marker the runner would never write shows whether a reopen rewrites any row.
        ASSERT_THAT(db.execute_batch("UPDATE schema_migrations SET applied_at = 'marker'"), IsOk());
    }
    // The same environment leads to the same file. If this open applied a version again and
    // rewrote its row, the marker would be replaced by a time and the count below would fall short
    // of current_version.
    QM_ASSERT_OK_AND_ASSIGN(Connection db, connection::open_default_connection());
    EXPECT_EQ(recorded_versions(db), versions_up_to(migrations::current_version));
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM schema_migrations WHERE applied_at = 'marker'"),
              migrations::current_version);
}

// Switches the working directory for one scope and then switches it back. The directory belongs to
// the whole process, so tests using this must not run on parallel threads. It can't be copied,
// since a second object would restore the directory a second time, at the wrong moment.
class ScopedCurrentDir {
  public:
    // The old directory is saved in the initialiser list, before the body changes it. If the
    // change throws, no object exists and the process is still where it was.
    explicit ScopedCurrentDir(const std::filesystem::path& dir)
        : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedCurrentDir() {
        std::error_code ignored;
        // The overload with an error code is used because an exception leaving a destructor would
        // end the program.
        std::filesystem::current_path(saved_, ignored);
    }
    ScopedCurrentDir(const ScopedCurrentDir&) = delete;
    ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

  private:
    std::filesystem::path saved_;
};

// Keeps a missing variable apart from an empty one. The difference shows in the cases below:
// without HOME the folder is ./Quillmarsh, while an empty HOME gives the relative path
// Library/Application Support/Quillmarsh.
std::optional<std::string> env_value(const char* value) {
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

TEST(DataDirTest, FolderFollowsHomeAndEnvironment) {
    constexpr const char* kTempHome = "<home>";
    struct Case {
        const char* name;
        const char* home;  // kTempHome for a temporary folder
        const char* environment;
        const char* service_mode;
        const char* expected;  // "<home>" stands for that folder
    };
    // The environment name must match exactly: "dev" selects a folder of its own, while
    // "development" falls back to the ordinary one. Test mode wins over "dev" when both are set. A
    // HOME that isn't valid UTF-8 is handled like a missing one.
    const Case cases[] = {
        {"home unset", nullptr, nullptr, nullptr, "./Quillmarsh"},
        {"home not utf-8", "/tmp/\xff\xfe", nullptr, nullptr, "./Quillmarsh"},
        {"home empty", "", nullptr, nullptr, "Library/Application Support/Quillmarsh"},
        {"home set", kTempHome, nullptr, nullptr, "<home>/Library/Application Support/Quillmarsh"},
        {"dev environment", kTempHome, "dev", nullptr,
         "<home>/Library/Application Support/Quillmarsh Dev"},
        {"other environment", kTempHome, "development", nullptr,
         "<home>/Library/Application Support/Quillmarsh"},
        {"test mode without override", kTempHome, "dev", "codex-test",
         "<home>/Library/Application Support/Quillmarsh Codex Test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case, so that a folder created by an earlier case can't make a later
        // is_directory check pass.
        TempDir root;
        std::filesystem::path home = root.path() / "home";
        std::filesystem::create_directory(home);
        // Some expected paths are relative, so the working directory moves into the temporary root
        // to keep the created folders there. It is declared after root and is therefore undone
        // first, before the temporary folder goes away.
        ScopedCurrentDir cwd(root.path());
        // Compares the characters, not the pointers, since equal string literals need not share an
        // address.
        bool temp_home = c.home != nullptr && std::string(c.home) == kTempHome;
        ScopedEnv home_env("HOME", temp_home ? std::optional(home.string()) : env_value(c.home));
        ScopedEnv environment("QUILLMARSH_ENV", env_value(c.environment));
        ScopedEnv mode("QUILLMARSH_SERVICE_MODE", env_value(c.service_mode));
        // Cleared so that a value set in the shell that runs the tests can't redirect the folder.
        ScopedEnv override_dir("QUILLMARSH_TEST_DATA_DIR", std::nullopt);

        std::string expected = c.expected;
        // The home path is known only at run time, so the placeholder at the start is swapped for
        // it: "<home>/Library" becomes the temporary home followed by "/Library". Expected values
        // without the placeholder stay as they are.
        if (expected.starts_with(kTempHome))
            expected.replace(0, std::string(kTempHome).size(), home.string());

        QM_ASSERT_OK_AND_ASSIGN(std::filesystem::path dir, connection::get_data_dir());
        EXPECT_EQ(dir.string(), expected);
        // One expression serves both kinds of path: joining with an absolute path yields that path
        // alone, while a relative one such as ./Quillmarsh is resolved under the temporary root.
        EXPECT_TRUE(std::filesystem::is_directory(root.path() / expected));
        // A second call finds the folder already there.
        EXPECT_THAT(connection::get_data_dir(), IsOk());
    }
}

TEST(DataDirTest, FileInTheWayIsAStorageErrorWithoutThePath) {
    TempDir root;
    // The line after this puts a regular file where the Library folder belongs. No folder can be
    // created beneath a file, which forces the failure without depending on permissions, and those
    // wouldn't stop a test run as root.
    std::filesystem::create_directory(root.path() / "home");
    { std::ofstream(root.path() / "home" / "Library") << "not a folder"; }
    ScopedEnv home("HOME", (root.path() / "home").string());
    ScopedEnv environment("QUILLMARSH_ENV", std::nullopt);
    ScopedEnv mode("QUILLMARSH_SERVICE_MODE", std::nullopt);

    auto dir = connection::get_data_dir();
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error().kind, ErrorKind::StorageError);
    EXPECT_THAT(dir.error().message, StartsWith("Failed to create data directory: "));
    // The text of a std::filesystem exception commonly contains the paths involved, so passing it
    // on unchanged would fail here.
    EXPECT_THAT(dir.error().message, Not(HasSubstr(root.path().string())));
}

// Three ledgers as an old version left them: l1 already has a user category named like the
// new system category, l2 has a duplicate system "Transfer" (the larger id inserted first) and
// a user "Inflow" whose id sorts before the system one, l3 was already renamed.
constexpr const char* kVersion13Ledgers = R"sql(
INSERT INTO ledgers (id, name, created_at, updated_at) VALUES
    ('l1', 'One', '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z'),
    ('l2', 'Two', '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z'),
    ('l3', 'Three', '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z');
INSERT INTO category_groups (id, ledger_id, name, is_system_category_group, created_at, updated_at)
VALUES
    ('g1-sys', 'l1', 'System', 1, '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z'),
    ('g1-user', 'l1', 'Bills', 0, '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z'),
    ('g2-sys', 'l2', 'System', 1, '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z'),
    ('g2-user', 'l2', 'Bills', 0, '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z'),
    ('g3-sys', 'l3', 'System', 1, '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z');
INSERT INTO categories (id, ledger_id, group_id, name, sort_order, is_system_category,
                        created_at, updated_at)
VALUES
    ('c1-inflow', 'l1', 'g1-sys', 'Inflow', 0, 1, '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z'),
    ('c1-transfer', 'l1', 'g1-sys', 'Transfer', 1, 1, '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z'),
    ('c1-asset', 'l1', 'g1-sys', 'Asset Adjustment', 2, 1, '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z'),
    ('c1-loan', 'l1', 'g1-user', 'Loan Interest & Fees', 0, 0, '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z'),
    ('c2-inflow', 'l2', 'g2-sys', 'Inflow', 0, 1, '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z'),
    ('c2-transfer-b', 'l2', 'g2-sys', 'Transfer', 1, 1, '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z'),
    ('c2-transfer-a', 'l2', 'g2-sys', 'Transfer', 1, 1, '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z'),
    ('c2-asset', 'l2', 'g2-sys', 'Asset Adjustment', 2, 1, '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z'),
    ('c2-a-user-inflow', 'l2', 'g2-user', 'Inflow', 0, 0, '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z'),
    ('c3-inflow', 'l3', 'g3-sys', 'Available to Budget', 0, 1, '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z');
)sql";

TEST(MigrationsTest, UpgradeFromVersion13AddsLoanCategoryAndSystemKeys) {
    Connection db = open_memory_db();
    // Stopping at 13 gives the tables the shape the seed rows were written for. The version check
    // that follows makes sure the later run_all really has the newer steps left to do.
    ASSERT_THAT(migrations::run_up_to(db, 13), IsOk());
    ASSERT_EQ(recorded_versions(db), versions_up_to(13));
    ASSERT_THAT(db.execute_batch(kVersion13Ledgers), IsOk());

    ASSERT_THAT(migrations::run_all(db), IsOk());
    EXPECT_EQ(recorded_versions(db), versions_up_to(migrations::current_version));

    // {id, name, system_key, updated_at kept}
    const std::vector<Row> expected_existing = {
        {"c1-asset", "Asset Adjustment", "asset_adjustment", "kept"},
        {"c1-inflow", "Available to Budget", "inflow", "renewed"},
        {"c1-loan", "Loan Interest & Fees", "NULL", "kept"},
        {"c1-transfer", "Transfer", "transfer", "kept"},
        {"c2-a-user-inflow", "Inflow", "NULL", "kept"},
        {"c2-asset", "Asset Adjustment", "asset_adjustment", "kept"},
        {"c2-inflow", "Available to Budget", "inflow", "renewed"},
        {"c2-transfer-a", "Transfer", "transfer", "kept"},
        {"c2-transfer-b", "Transfer", "NULL", "kept"},
        {"c3-inflow", "Available to Budget", "inflow", "kept"},
    };
    // Seeded rows have equal created_at and updated_at, so a row reads as "renewed" only when the
    // upgrade touched updated_at. That happens to the two renamed inflow categories. Setting just
    // the key leaves the time alone, as c3-inflow shows, and of the two Transfer rows in l2 the
    // smaller id gets the key although it was inserted second.
    EXPECT_EQ(query_rows(db,
                         "SELECT id, name, ifnull(system_key, 'NULL'), "
                         "CASE updated_at WHEN created_at THEN 'kept' ELSE 'renewed' END "
                         "FROM categories WHERE created_at = ?1 ORDER BY id",
                         kFixtureTime),
              expected_existing);
    for (const Row& r : query_rows(db, "SELECT updated_at FROM categories WHERE id LIKE '%inflow'"))
        EXPECT_THAT(r[0], MatchesRegex(kTimestampForm));

    // Ledger l1 gets no new row, because its user category c1-loan already has that name; that row
    // keeps a NULL key instead of being taken over.
    const std::vector<Row> expected_added = {
        {"l2", "g2-sys", "Loan Interest & Fees", "4", "0", "1", "loan_interest_fees"},
        {"l3", "g3-sys", "Loan Interest & Fees", "4", "0", "1", "loan_interest_fees"},
    };
    // A row the migration inserted has the time of the upgrade as created_at, so anything that
    // differs from the fixture time is new.
    const char* added_sql =
        "SELECT ledger_id, group_id, name, sort_order, is_hidden, is_system_category, "
        "ifnull(system_key, 'NULL') FROM categories WHERE created_at <> ?1 ORDER BY ledger_id";
    EXPECT_EQ(query_rows(db, added_sql, kFixtureTime), expected_added);
    for (const Row& r : query_rows(db,
                                   "SELECT id, created_at, updated_at FROM categories "
                                   "WHERE created_at <> ?1",
                                   kFixtureTime)) {
        // The generated id is 32 lowercase hexadecimal digits. Both times of a new row must be the
        // same value, not two readings of the clock.
        EXPECT_THAT(r[0], MatchesRegex("[0-9a-f]{32}"));
        EXPECT_THAT(r[1], MatchesRegex(kTimestampForm));
        EXPECT_EQ(r[2], r[1]);
    }

    // The unique index covers only rows whose key is not NULL, so the leftover duplicate may stay
    // without a key. Giving it 'transfer' collides with c2-transfer-a in the same ledger.
    EXPECT_THAT(
        db.execute("UPDATE categories SET system_key = 'transfer' WHERE id = ?1", "c2-transfer-b"),
        IsError(ErrorKind::StorageError,
                "UNIQUE constraint failed: categories.ledger_id, categories.system_key"));
}

// A ledger as version 18 left it: its month sums are filled from its rows by the upgrade, with
// the carry-over rule's figures, its budget rows recomputed, and nothing left noted.
TEST(MigrationsTest, UpgradeFromVersion18FillsTheMonthSums) {
    // The seed has one row for each rule: t3 has budget_impact 0 and must not count, February has
    // a budget but no transaction, and t4 with t5 add up to less than the smallest 64-bit integer.
    Connection db = open_memory_db();
    ASSERT_THAT(migrations::run_up_to(db, 18), IsOk());
    ASSERT_THAT(db.execute_batch(R"sql(
INSERT INTO ledgers (id, name, created_at, updated_at) VALUES ('l1', 'L', 'T', 'T');
INSERT INTO category_groups (id, ledger_id, name, created_at, updated_at)
    VALUES ('g1', 'l1', 'G', 'T', 'T');
INSERT INTO categories (id, ledger_id, group_id, name, created_at, updated_at)
    VALUES ('c1', 'l1', 'g1', 'Rent', 'T', 'T'), ('c2', 'l1', 'g1', 'Food', 'T', 'T');
INSERT INTO accounts (id, ledger_id, name, account_type, created_at, updated_at)
    VALUES ('a1', 'l1', 'Checking', 'cash', 'T', 'T');
INSERT INTO transactions (id, ledger_id, account_id, category_id, amount_minor, date,
        budget_impact, created_at, updated_at)
    VALUES ('t1', 'l1', 'a1', 'c1', -500, '2024-01-31', 1, 'T', 'T'),
           ('t2', 'l1', 'a1', 'c1', -20, '2024-03-01', 1, 'T', 'T'),
           ('t3', 'l1', 'a1', 'c1', -7, '2024-03-02', 0, 'T', 'T'),
           ('t4', 'l1', 'a1', 'c2', -9223372036854775807, '2024-02-10', 1, 'T', 'T'),
           ('t5', 'l1', 'a1', 'c2', -9, '2024-02-11', 1, 'T', 'T');
INSERT INTO budgets (id, ledger_id, category_id, year, month, budgeted_minor, created_at,
        updated_at)
    VALUES ('b1', 'l1', 'c1', 2024, 2, 600, 'T', 'T');
)sql"),
                IsOk());

    ASSERT_THAT(migrations::run_all(db), IsOk());
    // Available is the running activity plus the running budget plus the overspending so far, so a
    // month's deficit isn't carried on. For c1 January ends at -500 with 500 overspent; February
    // gives -500 + 600 + 500 = 600, and March gives -520 + 600 + 500 = 580. March's own activity
    // is -20 and not -27, because t3 is left out. For c2 the sum overflows, so its activity and
    // the figures derived from it are NULL, while the budget columns stay 0.
    EXPECT_EQ(query_rows(db,
                         "SELECT category_id, year, month, ifnull(activity_minor, 'NULL'), "
                         "budgeted_minor, ifnull(activity_through_minor, 'NULL'), "
                         "ifnull(budgeted_through_minor, 'NULL'), ifnull(available_minor, "
                         "'NULL'), ifnull(overspent_through_minor, 'NULL') FROM "
                         "category_month_sums ORDER BY category_id, year, month"),
              (std::vector<Row>{{"c1", "2024", "1", "-500", "0", "-500", "0", "-500", "500"},
                                {"c1", "2024", "2", "0", "600", "-500", "600", "600", "500"},
                                {"c1", "2024", "3", "-20", "0", "-520", "600", "580", "500"},
                                {"c2", "2024", "2", "NULL", "0", "NULL", "0", "NULL", "NULL"}}));
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM category_month_sums_pending"), 0);
    // The seed left both columns at their default of 0, so the 600 can only come from the upgrade
    // recomputing the budget row.
    EXPECT_EQ(query_rows(db, "SELECT activity_minor, available_minor FROM budgets"),
              (std::vector<Row>{{"0", "600"}}));
}

// A larger ledger of version 18, with rows of every kind the sums tell apart: after the upgrade
// the summaries read from the filled sums equal those summed from the rows, month by month and
// in either ledger, before any write has touched the sums.
TEST(MigrationsTest, UpgradeFromVersion18GivesEveryMonthItsDefinedFigures) {
    Connection db = open_memory_db();
    ASSERT_THAT(migrations::run_up_to(db, 18), IsOk());
    // The fixed seed makes a failure repeatable with the same build. Standard libraries may turn
    // the generator's output into ranges differently, so the checks compare two results with each
    // other and never name a generated figure.
    std::mt19937_64 rng(18);
    // Gives a number from 0 to n - 1, so n must be at least 1. A test such as pick(5) == 0 is true
    // about one time in five.
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    for (const std::string ledger : {"L", "M"}) {
        testing::seed_ledger(db, ledger);
        testing::seed_account(db, ledger, ledger + "-cash", "Cash");
        testing::seed_group(db, ledger, ledger + "-g", "Group");
        // The ids follow a pattern, L-c0 to L-c3 and the same for M, that the inserts below build
        // again from a ledger and a number. The two places have to change together.
        for (int c = 0; c < 4; ++c) {
            testing::seed_category(db, ledger, ledger + "-g", fmt::format("{}-c{}", ledger, c),
                                   fmt::format("Cat {}", c), c);
        }
    }
    for (int i = 0; i < 600; ++i) {
        const std::string ledger = pick(5) == 0 ? "M" : "L";
        const int c = pick(6);
        // Four user categories, the inflow category and now and then no category at all.
        const std::string category = c < 4    ? fmt::format("'{}-c{}'", ledger, c)
                                     : c == 4 ? fmt::format("'{}-inflow'", ledger)
                                              : "NULL";
        // Ordinary dates fall in 2022 to 2024, with days up to 28 so that they exist in each
        // month. About one in thirty lands in December 9999, the last month a four-digit year can
        // hold, where all 31 days are valid.
        const std::string date = pick(30) == 0 ? fmt::format("9999-12-{:02}", 1 + pick(31))
                                               : fmt::format("{}-{:02}-{:02}", 2022 + pick(3),
                                                             1 + pick(12), 1 + pick(28));
        ASSERT_THAT(
            db.execute_batch(fmt::format(
                "INSERT INTO transactions (id, ledger_id, account_id, category_id, amount_minor, "
                "date, budget_impact, created_at, updated_at) VALUES ('t{}', '{}', '{}-cash', {}, "
                "{}, '{}', {}, 'T', 'T')",
                i, ledger, ledger, category, pick(20000) - 15000, date, pick(8) == 0 ? 0 : 1)),
            IsOk());
    }
    // Two draws can hit the same category and month, which the unique constraint on budgets
    // refuses. OR IGNORE skips the later one, so there may be fewer than 80 rows. Only the four
    // user categories get budgets.
    for (int i = 0; i < 80; ++i) {
        const std::string ledger = pick(5) == 0 ? "M" : "L";
        ASSERT_THAT(db.execute_batch(fmt::format(
                        "INSERT OR IGNORE INTO budgets (id, ledger_id, category_id, year, month, "
                        "budgeted_minor, created_at, updated_at) VALUES ('b{}', '{}', '{}-c{}', "
                        "{}, {}, {}, 'T', 'T')",
                        i, ledger, ledger, pick(4), 2022 + pick(3), 1 + pick(12), pick(30000))),
                    IsOk());
    }

    // The count check after this expects one sums row for each category and month that has a
    // budget row or whose counted transactions add up to something other than 0. UNION merges a
    // month that has both. A month whose amounts cancel out and that has no budget row is expected
    // to have no sums row.
    ASSERT_THAT(migrations::run_all(db), IsOk());
    // Filled whole, every sum exact: a sum left out or stored as NULL would send the summary to
    // its fallback over the rows and prove nothing.
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM category_month_sums"),
              query_int(db,
                        "SELECT COUNT(*) FROM (SELECT ledger_id, category_id,"
                        " CAST(substr(date, 1, 4) AS INTEGER), CAST(substr(date, 6, 2) AS"
                        " INTEGER) FROM transactions WHERE category_id IS NOT NULL AND"
                        " budget_impact = 1 GROUP BY 1, 2, 3, 4 HAVING SUM(amount_minor) <> 0"
                        " UNION SELECT ledger_id, category_id, year, month FROM budgets)"));
    // NULL stands for an overflow, as the smaller test shows. Here 600 amounts of at most 15000 in
    // size stay within 9 million, so no figure has a reason to be NULL.
    EXPECT_EQ(query_int(db,
                        "SELECT COUNT(*) FROM category_month_sums WHERE activity_minor IS NULL"
                        " OR activity_through_minor IS NULL OR budgeted_through_minor IS NULL"
                        " OR available_minor IS NULL OR overspent_through_minor IS NULL"),
              0);
    // Turns a result into text either way, so a month that one function refuses must be refused by
    // the other with the same message. A difference then shows up as two readable strings.
    auto text_of = [](const Result<domain::budgets::monthly_summary::MonthSummary>& summary) {
        return summary ? json::to_json_text(*summary) : summary.error().display();
    };
    for (const std::string ledger : {"L", "M"}) {
        std::vector<std::pair<int32_t, int32_t>> months = {{9999, 11}, {9999, 12}, {10000, 1}};
        // Counts months as year times 12 plus a month from 0 to 11, so the loop crosses year ends
        // without special handling. It starts at 2021 * 12 + 11, which is December 2021, and ends
        // at 2025 * 12, which is January 2025: one month beyond the ordinary data on each side.
        // The three months added by hand surround the rows of December 9999 and the step to a
        // five-digit year.
        for (int32_t m = 2021 * 12 + 11; m <= 2025 * 12; ++m)
            months.emplace_back(m / 12, m % 12 + 1);
        for (const auto& [year, month] : months) {
            SCOPED_TRACE(fmt::format("{} {}-{}", ledger, year, month));
            // Nothing writes between the upgrade and these reads, so the left side relies on what
            // the migration filled in and the right side on the rows themselves.
            EXPECT_EQ(text_of(domain::budgets::monthly_summary::get_month_summary(db, ledger, year,
                                                                                  month)),
                      text_of(domain::budgets::monthly_summary::get_month_summary_from_rows(
                          db, ledger, year, month)));
        }
    }
}

TEST(MigrationsTest, FailedMigrationRollsBackAndIsRetried) {
    Connection db = open_memory_db();
    // The step after 15 creates statement_import_journal and its indexes. Index names are shared
    // by the whole database, so an index of the same name on any other table is enough to make
    // that step fail.
    ASSERT_THAT(migrations::run_up_to(db, 15), IsOk());
    // The obstacle is the batch's last statement, so the table created before it must go too.
    ASSERT_THAT(
        db.execute_batch(
            "CREATE INDEX idx_statement_import_journal_pair ON schema_migrations(applied_at)"),
        IsOk());

    EXPECT_THAT(
        migrations::run_all(db),
        IsError(ErrorKind::StorageError, "index idx_statement_import_journal_pair already exists"));
    // The failed step must not be recorded, or a later run would skip it. Nor may the runner go on
    // to later versions after a failure.
    EXPECT_EQ(recorded_versions(db), versions_up_to(15));
    // A transaction left open would hold back later writes on this connection and make the retry's
    // own BEGIN fail.
    EXPECT_FALSE(db.in_transaction());
    // In SQLite CREATE TABLE is part of the transaction like any other write, so a rollback
    // removes the table again. If it stayed, the retry would stop at a table that already exists.
    EXPECT_EQ(query_int(db,
                        "SELECT COUNT(*) FROM sqlite_master "
                        "WHERE name = 'statement_import_journal'"),
              0);

    ASSERT_THAT(db.execute_batch("DROP INDEX idx_statement_import_journal_pair"), IsOk());
    ASSERT_THAT(migrations::run_all(db), IsOk());
    EXPECT_EQ(recorded_versions(db), versions_up_to(migrations::current_version));
    // The name alone proves nothing, since the obstacle had the same one. The table it belongs to
    // shows that the migration created this index.
    EXPECT_EQ(query_text(db,
                         "SELECT tbl_name FROM sqlite_master "
                         "WHERE name = 'idx_statement_import_journal_pair'"),
              "statement_import_journal");
}

TEST(MigrationsTest, MissingVersionIsAppliedAndUnknownVersionIgnored) {
    // The tables are already current, and only the record of version 13 is removed. Applying that
    // version again must therefore succeed on a database that already has its results.
    Connection db = testing::fresh_db();
    ASSERT_THAT(db.execute_batch("DELETE FROM schema_migrations WHERE version = 13;"
                                 "INSERT INTO schema_migrations (version) VALUES (99);"),
                IsOk());
    // With 99 recorded, a runner that looked only at the highest version would find nothing to do.
    // Getting 13 back shows that each version is looked up on its own.
    ASSERT_THAT(migrations::run_all(db), IsOk());
    EXPECT_EQ(recorded_versions(db), versions_up_to(migrations::current_version) + ",99");
}

// One row in every table, all in ledger l1; t1 came from occurrence o1 of rule r1, and the
// loan posting p1 is booked as t2.
constexpr const char* kOneOfEverything = R"sql(
INSERT INTO ledgers (id, name, created_at, updated_at) VALUES ('l1', 'L', 'T', 'T');
INSERT INTO category_groups (id, ledger_id, name, created_at, updated_at)
    VALUES ('g1', 'l1', 'G', 'T', 'T');
INSERT INTO categories (id, ledger_id, group_id, name, created_at, updated_at)
    VALUES ('c1', 'l1', 'g1', 'Rent', 'T', 'T');
INSERT INTO accounts (id, ledger_id, name, account_type, transfer_category_id, created_at, updated_at)
    VALUES ('a1', 'l1', 'Checking', 'checking', 'c1', 'T', 'T'),
           ('a2', 'l1', 'Mortgage', 'mortgage', NULL, 'T', 'T');
INSERT INTO recurring_transactions (id, ledger_id, rule_kind, source_account_id, category_id,
        amount_minor, start_date, next_date, interval_count, interval_unit, anchor_day,
        anchor_is_month_end, created_at, updated_at)
    VALUES ('r1', 'l1', 'regular', 'a1', 'c1', -500, '2024-01-01', '2024-02-01', 1, 'month', 1,
            0, 'T', 'T');
INSERT INTO recurring_occurrences (id, ledger_id, recurring_transaction_id, scheduled_date,
        created_at)
    VALUES ('o1', 'l1', 'r1', '2024-01-01', 'T');
INSERT INTO transactions (id, ledger_id, account_id, category_id, amount_minor, date,
        recurring_occurrence_id, created_at, updated_at)
    VALUES ('t1', 'l1', 'a1', 'c1', -500, '2024-01-01', 'o1', 'T', 'T'),
           ('t2', 'l1', 'a2', NULL, -1200, '2024-01-31', NULL, 'T', 'T');
INSERT INTO budgets (id, ledger_id, category_id, year, month, created_at, updated_at)
    VALUES ('b1', 'l1', 'c1', 2024, 1, 'T', 'T');
INSERT INTO imports (id, ledger_id, filename, status, created_at, updated_at)
    VALUES ('i1', 'l1', 'bank.csv', 'completed', 'T', 'T');
INSERT INTO ynab_imports (id, ledger_id, status, created_at, updated_at)
    VALUES ('y1', 'l1', 'completed', 'T', 'T');
INSERT INTO statement_import_journal (import_id, ledger_id, seq, kind, transaction_id)
    VALUES ('i1', 'l1', 0, 'created', 't1');
INSERT INTO loan_interest_settings (account_id, ledger_id, accrual_start_date, payee,
        created_at, updated_at)
    VALUES ('a2', 'l1', '2024-01-01', 'Bank', 'T', 'T');
INSERT INTO loan_interest_rates (account_id, effective_date, annual_rate_micropct, created_at,
        updated_at)
    VALUES ('a2', '2024-01-01', 5000000, 'T', 'T');
INSERT INTO loan_interest_postings (id, account_id, ledger_id, year, month, period_start,
        period_end, opening_balance_minor, interest_amount_minor, calculation_json,
        calculation_version, transaction_id, created_at, updated_at)
    VALUES ('p1', 'a2', 'l1', 2024, 1, '2024-01-01', '2024-01-31', -100000, -1200, '{}', 1, 't2',
            'T', 'T');
)sql";

// Each test gets its own database with the seed loaded, so a delete in one test can't affect
// another. ASSERT in SetUp keeps the test body from running on a half-filled database.
class SchemaConstraintsTest : public testing::DbTest {
  protected:
    void SetUp() override { ASSERT_THAT(db.execute_batch(kOneOfEverything), IsOk()); }

    // The table name is joined into the SQL because SQLite can bind values but not identifiers.
    // Callers pass names from literals or from sqlite_master.
    int64_t count(const std::string& table) {
        return query_int(db, "SELECT COUNT(*) FROM " + table);
    }
};

TEST_F(SchemaConstraintsTest, DeletingALedgerEmptiesEveryTable) {
    // The month sums filled, and one later change still noted.
    ASSERT_THAT(month_sums::refresh(db), IsOk());
    // This has to come after the refresh. The update makes a trigger note the change, and
    // refreshing afterwards would work the note off and leave the pending table without a row to
    // check.
    ASSERT_THAT(db.execute("UPDATE budgets SET budgeted_minor = 5"), IsOk());
    // The change log's marks of a rewritten balance and of a renamed account.
    ASSERT_THAT(change_log::note_balances_rewritten(
                    db, query_int(db, "SELECT rowid FROM transactions WHERE id = 't1'")),
                IsOk());
    ASSERT_THAT(db.execute("UPDATE accounts SET name = 'Renamed' WHERE id = 'a1'"), IsOk());
    // The names are read from the database rather than from a list, so a new table is covered at
    // once.
    std::vector<std::string> tables;
    // The log's own row (its id and sequence) belongs to the database, not to a ledger.
    for (const Row& r : query_rows(db,
                                   "SELECT name FROM sqlite_master WHERE type = 'table' "
                                   "AND name NOT IN ('schema_migrations', "
                                   "'transaction_change_log') ORDER BY name"))
        tables.push_back(r[0]);
    // An empty table would pass the check after the delete without proving anything. When a
    // migration adds a table, this line fails until kOneOfEverything has a row for it.
    for (const std::string& table : tables) ASSERT_GT(count(table), 0) << table << " has no row";

    // Accounts and categories are referenced with NO ACTION, yet the delete succeeds: SQLite
    // checks such references at the end of the statement, when the cascade has removed the
    // referring rows as well. RESTRICT would refuse at once. The table transaction_changes has no
    // foreign key, so the cascade can't reach it and its rows must be removed in another way.
    ASSERT_THAT(db.execute("DELETE FROM ledgers WHERE id = ?1", "l1"), IsOk());
    for (const std::string& table : tables) EXPECT_EQ(count(table), 0) << table;
}

TEST_F(SchemaConstraintsTest, DeletingARuleRemovesOccurrencesAndUnlinksTransactions) {
    // Two actions follow each other: deleting r1 cascades to its occurrence o1, and losing o1 sets
    // the link in t1 to NULL. The transaction itself survives, because money that was booked must
    // not vanish with the rule.
    ASSERT_THAT(db.execute("DELETE FROM recurring_transactions WHERE id = ?1", "r1"), IsOk());
    EXPECT_EQ(count("recurring_occurrences"), 0);
    EXPECT_EQ(query_text(db, "SELECT recurring_occurrence_id FROM transactions WHERE id = 't1'"),
              "NULL");
}

TEST_F(SchemaConstraintsTest, DeletingATransactionUnlinksItsLoanPosting) {
    // Only the link is cleared. The posting p1 stays with its figures, and the query would not
    // find NULL in that row if the delete had cascaded.
    ASSERT_THAT(db.execute("DELETE FROM transactions WHERE id = ?1", "t2"), IsOk());
    EXPECT_EQ(query_text(db, "SELECT transaction_id FROM loan_interest_postings WHERE id = 'p1'"),
              "NULL");
}

// Both rows are still in use: a1 by t1 and r1, and c1 by a1, t1, b1 and r1. A refused statement
// changes nothing, so the second delete meets the same data as the first.
TEST_F(SchemaConstraintsTest, ReferencesWithoutActionRefuseTheDelete) {
    for (const char* sql :
         {"DELETE FROM accounts WHERE id = 'a1'", "DELETE FROM categories WHERE id = 'c1'"}) {
        SCOPED_TRACE(sql);
        EXPECT_THAT(db.execute(sql),
                    IsError(ErrorKind::StorageError, "FOREIGN KEY constraint failed"));
    }
}

TEST_F(SchemaConstraintsTest, SecondBudgetForTheSameMonthIsRefused) {
    const char* insert =
        "INSERT INTO budgets (id, ledger_id, category_id, year, month, created_at, updated_at) "
        "VALUES (?1, 'l1', 'c1', 2024, ?2, 'T', 'T')";
    // The id b2 is new, so the primary key isn't what refuses the row; b1 already holds January
    // 2024 for c1. The insert for February then shows that the month alone made the difference.
    EXPECT_THAT(db.execute(insert, "b2", 1),
                IsError(ErrorKind::StorageError,
                        "UNIQUE constraint failed: budgets.ledger_id, budgets.category_id, "
                        "budgets.year, budgets.month"));
    EXPECT_THAT(db.execute(insert, "b3", 2), IsOk());
}

TEST_F(SchemaConstraintsTest, RuleShapeIsChecked) {
    // One rule to insert, with a missing value where the column is to be NULL. The source account
    // is a1 in each case, which makes a destination of a1 a transfer to itself.
    struct Case {
        const char* name;
        const char* kind;
        std::optional<std::string> destination;
        std::optional<std::string> category;
        int64_t amount;
        bool accepted;
    };
    // Each refused transfer differs from the accepted one in a single value, so the refusal can be
    // put down to that value. The accounts and the category all exist, which rules out a foreign
    // key error. A CHECK that evaluates to NULL passes in SQLite, so the missing destination is
    // refused only if the constraint tests for NULL explicitly.
    const Case cases[] = {
        {"transfer between two accounts", "transfer", "a2", std::nullopt, 500, true},
        {"regular with a category", "regular", std::nullopt, "c1", -500, true},
        {"transfer to its own source", "transfer", "a1", std::nullopt, 500, false},
        {"transfer with a category", "transfer", "a2", "c1", 500, false},
        {"transfer of zero", "transfer", "a2", std::nullopt, 0, false},
        {"transfer of a negative amount", "transfer", "a2", std::nullopt, -500, false},
        {"transfer without destination", "transfer", std::nullopt, std::nullopt, 500, false},
        {"regular with a destination", "regular", "a2", std::nullopt, -500, false},
    };
    const char* insert =
        "INSERT INTO recurring_transactions (id, ledger_id, rule_kind, source_account_id, "
        "destination_account_id, category_id, amount_minor, start_date, next_date, "
        "interval_count, interval_unit, anchor_day, anchor_is_month_end, created_at, updated_at) "
        "VALUES (?1, 'l1', ?2, 'a1', ?3, ?4, ?5, '2024-01-01', '2024-01-01', 1, 'month', 1, 0, "
        "'T', 'T')";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name doubles as the row's id. The names differ, so a row accepted earlier can't
        // cause a primary key conflict later in the loop.
        auto inserted =
            db.execute(insert, std::string(c.name), c.kind, c.destination, c.category, c.amount);
        if (c.accepted) {
            EXPECT_THAT(inserted, IsOk());
        } else {
            ASSERT_FALSE(inserted.has_value());
            EXPECT_EQ(inserted.error().kind, ErrorKind::StorageError);
            // Only the start is compared, because SQLite puts the constraint's name or text after
            // the prefix. The prefix still separates this refusal from UNIQUE, NOT NULL and
            // foreign key errors, which have the same kind.
            EXPECT_THAT(inserted.error().message, StartsWith("CHECK constraint failed: "));
        }
    }
}

}  // namespace
}  // namespace qm::db
