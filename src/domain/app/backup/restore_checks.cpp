#include "domain/app/backup/restore_checks.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/migrations.h"
#include "db/month_sums.h"
#include "domain/budgets/budgets.h"
#include "domain/transactions/running_balances.h"
#include "types/months.h"
#include "types/text.h"

namespace qm::domain::app::backup::restore_checks {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view not_quillmarsh_data = "Backup database does not contain Quillmarsh data";
constexpr std::string_view damaged_database =
    "The backup's database is damaged; restore another backup";
constexpr std::string_view newer_database =
    "The backup was made by a newer version of Quillmarsh; update the program to restore it";
constexpr std::string_view altered_schema =
    "The backup's database was changed outside Quillmarsh: its tables, indexes or triggers are "
    "not the program's; restore another backup";
constexpr std::string_view dangling_references =
    "The backup's database is damaged: some of its rows refer to records it does not hold; "
    "restore another backup";
constexpr std::string_view foreign_values =
    "The backup's database holds values that Quillmarsh never writes; restore another backup";
constexpr std::string_view out_of_range_totals =
    "The backup's database holds amounts too large to add up; restore another backup";

// Virtual machine steps between two looks at the clock: a few microseconds of work.
constexpr int progress_period = 1000;

constexpr std::string_view schema_sql = "SELECT type, name, tbl_name, sql FROM sqlite_schema";
constexpr std::string_view versions_sql = "SELECT version FROM schema_migrations";
constexpr std::string_view encoding_sql = "PRAGMA encoding";
constexpr std::string_view integrity_sql = "PRAGMA integrity_check(1)";
constexpr std::string_view foreign_keys_sql = "PRAGMA foreign_key_check";
constexpr std::string_view columns_sql = "SELECT name, type FROM pragma_table_info(?1)";
constexpr const char* valid_utf8_function = "qm_valid_utf8";

constexpr std::string_view accounts_sql = "SELECT id FROM accounts ORDER BY id";
// The accounts whose stored running balances are not the walk over their rows in the walk's
// order; a walk that leaves the 64-bit range fails the query, and then every account is walked.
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
constexpr const char* rebuild_month_sums_sql =
    "DELETE FROM category_month_sums_pending;"
    "DELETE FROM category_month_sums WHERE year < -1 OR (year = -1 AND month < 12);"
    "INSERT INTO category_month_sums_pending (ledger_id, category_id, from_date)"
    " SELECT ledger_id, category_id, '' FROM ("
    " SELECT ledger_id, category_id FROM transactions"
    " WHERE category_id IS NOT NULL AND budget_impact = 1"
    " UNION SELECT ledger_id, category_id FROM budgets"
    " UNION SELECT ledger_id, category_id FROM category_month_sums)"
    " WHERE ledger_id IN (SELECT id FROM ledgers);";
// A budget row's activity is its month's, and its available amount is everything budgeted and
// spent in the category up to and including its month: the month sums' running totals.
constexpr std::string_view wrong_budget_rows_sql =
    "SELECT b.ledger_id, b.category_id, b.year, b.month FROM budgets b"
    " LEFT JOIN category_month_sums s ON s.ledger_id = b.ledger_id"
    " AND s.category_id = b.category_id AND s.year = b.year AND s.month = b.month"
    " WHERE s.ledger_id IS NULL OR s.activity_minor IS NULL"
    " OR s.activity_through_minor IS NULL OR s.budgeted_through_minor IS NULL"
    " OR b.activity_minor IS NOT s.activity_minor"
    " OR b.available_minor IS NOT s.budgeted_through_minor + s.activity_through_minor"
    " ORDER BY b.ledger_id, b.category_id, b.year, b.month";
// The copy's change log goes on from its own sequence under a new id, without entries past its
// sequence (the next change would collide with them). A log whose sequence could not go on for
// good (a missing row, a sequence near the end of the 64-bit range, a floor above it) starts
// again from 0: a page never compares sequences of two log ids.
constexpr std::string_view sound_change_log_sql =
    "SELECT EXISTS (SELECT 1 FROM transaction_change_log"
    " WHERE id = 1 AND seq BETWEEN 0 AND 4611686018427387904 AND floor BETWEEN 0 AND seq)";
constexpr const char* renew_change_log_sql =
    "DELETE FROM transaction_changes"
    " WHERE seq > (SELECT seq FROM transaction_change_log WHERE id = 1);"
    "UPDATE transaction_change_log SET log_id = lower(hex(randomblob(16))) WHERE id = 1;";
constexpr const char* restart_change_log_sql =
    "DELETE FROM transaction_changes;"
    "DELETE FROM transaction_change_log;"
    "INSERT INTO transaction_change_log (id, log_id, seq, floor)"
    " VALUES (1, lower(hex(randomblob(16))), 0, 0);";

std::unexpected<AppError> refuse(std::string_view sentence) {
    return fail(ErrorKind::StorageError, std::string(sentence));
}

// "file:" URI of `path` opened read-only: every byte outside the unreserved set is
// percent-encoded, so no character of the path reads as a query or a fragment.
std::string read_only_uri(const fs::path& path) {
    std::string uri = "file:";
    for (unsigned char c : path.native()) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            uri += static_cast<char>(c);
        } else {
            uri += fmt::format("%{:02X}", c);
        }
    }
    return uri + "?mode=ro";
}

// The column as bytes, whatever they hold: names in a foreign schema need not be UTF-8.
std::optional<std::string> raw_text(const db::Statement& stmt, int column) {
    if (stmt.is_null(column)) return std::nullopt;
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt.handle(), column));
    const int size = sqlite3_column_bytes(stmt.handle(), column);
    if (data == nullptr) return std::string();
    return std::string(data, static_cast<size_t>(size));
}

// The statement's text with every run of white space outside quotes made one space, so that a
// schema differing only in layout still compares equal; quoted text and names stay exact.
std::string normalised_sql(std::string_view sql) {
    std::string out;
    out.reserve(sql.size());
    char quote = 0;
    bool space = false;
    for (char c : sql) {
        if (quote != 0) {
            out += c;
            if (c == quote) quote = 0;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
        if (c == '\'' || c == '"' || c == '`') quote = c;
        if (c == '[') quote = ']';
    }
    return out;
}

struct SchemaObject {
    std::optional<std::string> type;
    std::optional<std::string> name;
    std::optional<std::string> table;
    std::optional<std::string> sql;

    friend auto operator<=>(const SchemaObject&, const SchemaObject&) = default;
};

Result<std::vector<SchemaObject>> read_schema(db::Connection& db) {
    QM_TRY_ASSIGN(db::Statement stmt, db.prepare(schema_sql));
    std::vector<SchemaObject> objects;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) break;
        std::optional<std::string> sql = raw_text(stmt, 3);
        if (sql) sql = normalised_sql(*sql);
        objects.push_back(
            {raw_text(stmt, 0), raw_text(stmt, 1), raw_text(stmt, 2), std::move(sql)});
    }
    std::sort(objects.begin(), objects.end());
    return objects;
}

// The recorded versions when they are 1 to N with none missing (what the migrations record),
// N; 0 otherwise. Above the program's own: newer.
struct Versions {
    int highest = 0;
    bool newer = false;
};

Result<Versions> read_versions(db::Connection& db) {
    QM_TRY_ASSIGN(db::Statement stmt, db.prepare(versions_sql));
    std::vector<int64_t> versions;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) break;
        if (stmt.column_type(0) != SQLITE_INTEGER) return Versions{};
        versions.push_back(sqlite3_column_int64(stmt.handle(), 0));
    }
    std::sort(versions.begin(), versions.end());
    if (!versions.empty() && versions.back() > db::migrations::current_version) {
        return Versions{.newer = true};
    }
    for (size_t i = 0; i < versions.size(); ++i) {
        if (versions[i] != static_cast<int64_t>(i) + 1) return Versions{};
    }
    return Versions{.highest = static_cast<int>(versions.size())};
}

// A database of this program's own schema at `version`, built by its migrations.
Result<db::Connection> reference_database(int version) {
    QM_TRY_ASSIGN(db::Connection fresh, db::Connection::open(":memory:"));
    QM_TRY(db::migrations::run_up_to(fresh, version));
    return fresh;
}

void valid_utf8(sqlite3_context* context, int, sqlite3_value** values) {
    const auto* data = static_cast<const char*>(sqlite3_value_blob(values[0]));
    const int size = sqlite3_value_bytes(values[0]);
    const std::string_view text =
        data == nullptr ? std::string_view{} : std::string_view(data, static_cast<size_t>(size));
    sqlite3_result_int(context, text::is_valid_utf8(text) ? 1 : 0);
}

std::string quoted_name(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

// One query per table that finds a row with a value the program's reads refuse: an integer
// column holding text, a real or a blob; a text column holding anything but UTF-8 text. None
// when the table has no such columns.
Result<std::optional<std::string>> foreign_value_query(db::Connection& reference,
                                                       const std::string& table) {
    QM_TRY_ASSIGN(db::Statement columns, reference.prepare(columns_sql));
    columns.bind(1, table);
    std::vector<std::string> conditions;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, columns.step());
        if (!has_row) break;
        QM_TRY_ASSIGN(std::string name, columns.text(0));
        QM_TRY_ASSIGN(std::string type, columns.text(1));
        const std::string column = quoted_name(name);
        if (type == "INTEGER") {
            conditions.push_back(fmt::format("typeof({}) NOT IN ('integer', 'null')", column));
        } else if (type == "TEXT") {
            conditions.push_back(fmt::format(
                "CASE typeof({0}) WHEN 'null' THEN 0 WHEN 'text' THEN NOT {1}({0}) ELSE 1 END",
                column, valid_utf8_function));
        }
    }
    if (conditions.empty()) return std::optional<std::string>{};
    std::string where;
    for (const std::string& condition : conditions) {
        if (!where.empty()) where += " OR ";
        where += condition;
    }
    return std::optional<std::string>(
        fmt::format("SELECT 1 FROM {} WHERE {} LIMIT 1", quoted_name(table), where));
}

// True when the statement returns a row.
Result<bool> finds_a_row(db::Connection& db, std::string_view sql) {
    QM_TRY_ASSIGN(db::Statement stmt, db.prepare(sql));
    return stmt.step();
}

Result<std::vector<std::string>> ids_of(db::Connection& db, std::string_view sql) {
    QM_TRY_ASSIGN(db::Statement stmt, db.prepare(sql));
    std::vector<std::string> ids;
    while (true) {
        QM_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return ids;
        QM_TRY_ASSIGN(std::string id, stmt.text(0));
        ids.push_back(std::move(id));
    }
}

// What a failed check statement means: the deadline, a file that is no database, or damage.
AppError check_failure(db::Connection& db, const TimeLimit& limit) {
    if (limit.expired()) return AppError::storage(std::string(too_slow_message));
    if ((sqlite3_errcode(db.handle()) & 0xff) == SQLITE_NOTADB) {
        return AppError::storage(std::string(not_quillmarsh_data));
    }
    return AppError::storage(std::string(damaged_database));
}

Result<int> check_open_database(db::Connection& db, const TimeLimit& limit) {
    auto objects = read_schema(db);
    if (!objects) {
        // A schema whose text does not parse, or names a collation or module this program has
        // not got, is not one the program wrote.
        if (!limit.expired() && (sqlite3_errcode(db.handle()) & 0xff) == SQLITE_ERROR) {
            return refuse(altered_schema);
        }
        return fail(check_failure(db, limit));
    }
    const bool has_ledgers =
        std::any_of(objects->begin(), objects->end(), [](const SchemaObject& object) {
            return object.type == "table" && object.name == "ledgers";
        });
    if (!has_ledgers) return refuse(not_quillmarsh_data);

    {
        auto encoding = db.prepare(encoding_sql);
        if (!encoding) return fail(check_failure(db, limit));
        auto row = encoding->step();
        if (!row) return fail(check_failure(db, limit));
        if (!*row || raw_text(*encoding, 0) != "UTF-8") return refuse(altered_schema);
    }

    auto versions = read_versions(db);
    if (!versions) {
        if (limit.expired()) return fail(check_failure(db, limit));
        return refuse(altered_schema);
    }
    if (versions->newer) return refuse(newer_database);
    if (versions->highest == 0) return refuse(altered_schema);

    QM_TRY_ASSIGN(db::Connection reference, reference_database(versions->highest));
    QM_TRY_ASSIGN(std::vector<SchemaObject> expected, read_schema(reference));
    if (*objects != expected) return refuse(altered_schema);

    {
        auto stmt = db.prepare(integrity_sql);
        if (!stmt) return fail(check_failure(db, limit));
        auto row = stmt->step();
        if (!row) return fail(check_failure(db, limit));
        if (!*row || raw_text(*stmt, 0) != "ok") return refuse(damaged_database);
    }

    auto dangling = finds_a_row(db, foreign_keys_sql);
    if (!dangling) return fail(check_failure(db, limit));
    if (*dangling) return refuse(dangling_references);

    if (sqlite3_create_function_v2(db.handle(), valid_utf8_function, 1,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                   &valid_utf8, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail(db.last_error());
    }
    for (const SchemaObject& object : expected) {
        if (object.type != "table" || !object.name || object.name->starts_with("sqlite_")) {
            continue;
        }
        QM_TRY_ASSIGN(std::optional<std::string> query,
                      foreign_value_query(reference, *object.name));
        if (!query) continue;
        auto found = finds_a_row(db, *query);
        if (!found) return fail(check_failure(db, limit));
        if (*found) return refuse(foreign_values);
    }
    return versions->highest;
}

}  // namespace

TimeLimit::TimeLimit(db::Connection& db, Clock::time_point deadline)
    : db_(db.handle()), deadline_(deadline) {
    sqlite3_progress_handler(db_, progress_period, &TimeLimit::on_progress, this);
}

TimeLimit::~TimeLimit() {
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

int TimeLimit::on_progress(void* self) {
    auto* limit = static_cast<TimeLimit*>(self);
    if (Clock::now() < limit->deadline_) return 0;
    limit->expired_ = true;
    return 1;
}

Result<void> distrust(db::Connection& db) {
    int ignored = 0;
    if (sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, &ignored) != SQLITE_OK ||
        sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &ignored) != SQLITE_OK) {
        return fail(db.last_error());
    }
    return {};
}

Result<void> normalise_journal_header(const fs::path& file) {
    // Bytes 18 and 19 of the header: the file format versions for writing and reading, 1 for a
    // rollback journal and 2 for write-ahead logging.
    constexpr off_t versions_offset = 18;
    static constexpr char magic[16] = "SQLite format 3";
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail(AppError::storage("Invalid database in backup", errno_text(errno)));
    unsigned char header[20] = {};
    const ssize_t got = ::pread(fd, header, sizeof header, 0);
    Result<void> outcome;
    if (got == static_cast<ssize_t>(sizeof header) &&
        std::memcmp(header, magic, sizeof magic) == 0) {
        const unsigned char write_version = header[versions_offset];
        const unsigned char read_version = header[versions_offset + 1];
        const auto known = [](unsigned char v) { return v == 1 || v == 2; };
        if (!known(write_version) || !known(read_version)) {
            outcome = refuse(damaged_database);
        } else if (write_version != 1 || read_version != 1) {
            const unsigned char rollback[2] = {1, 1};
            if (::pwrite(fd, rollback, sizeof rollback, versions_offset) !=
                static_cast<ssize_t>(sizeof rollback)) {
                outcome = fail(AppError::storage("Invalid database in backup", errno_text(errno)));
            }
        }
    }
    ::close(fd);
    return outcome;
}

Result<int> check_database(const fs::path& file, Clock::time_point deadline) {
    auto opened = db::Connection::open(read_only_uri(file));
    if (!opened) {
        return fail(AppError::storage("Invalid database in backup", opened.error().message));
    }
    db::Connection db = std::move(*opened);
    if (auto distrusted = distrust(db); !distrusted) {
        return fail(AppError::storage("Invalid database in backup", distrusted.error().message));
    }
    // The integrity check looks every row up in each of its indexes: served from a mapping of
    // the whole file it takes half the time it takes through the page cache. The file is the
    // restore's own private copy, so nothing can truncate it under the mapping.
    std::error_code size_error;
    const uintmax_t bytes = fs::file_size(file, size_error);
    if (!size_error) {
        (void)db.execute_batch(fmt::format("PRAGMA mmap_size = {}", bytes));
    }
    // Declared after the connection, so it ends first.
    TimeLimit limit(db, deadline);
    return check_open_database(db, limit);
}

Result<void> recompute_figures(db::Connection& db) {
    // Set when the figures show the backup is not one the program wrote; the transaction then
    // rolls back as the other failures do.
    std::optional<std::string_view> refusal;
    auto recomputed = [&]() -> Result<void> {
        QM_TRY_ASSIGN(db::Transaction txn,
                      db::Transaction::begin(db, db::TransactionBehavior::Immediate));
        // Finding the accounts to walk reads each row once; walking all of them would write
        // (or compare at its row) every balance.
        auto accounts = ids_of(db, accounts_off_balance_sql);
        if (!accounts) accounts = ids_of(db, accounts_sql);
        if (!accounts) return fail(accounts.error());
        for (const std::string& account : *accounts) {
            QM_TRY(domain::transactions::running_balances::recalculate(db, account, std::nullopt));
        }

        QM_TRY(db.execute_batch(rebuild_month_sums_sql));
        QM_TRY(db::month_sums::refresh(db));

        // Per category, the earliest budget row whose figures are wrong: the recalculation
        // rewrites every row from there on.
        std::map<std::pair<std::string, std::string>, types::months::Month> wrong;
        {
            QM_TRY_ASSIGN(db::Statement stmt, db.prepare(wrong_budget_rows_sql));
            while (true) {
                QM_TRY_ASSIGN(bool has_row, stmt.step());
                if (!has_row) break;
                db::RowReader row(stmt);
                std::string ledger_id = row.text();
                std::string category_id = row.text();
                const types::months::Month month{row.i64(), row.i64()};
                QM_TRY(row.finish());
                // The program takes budget months as 32-bit numbers.
                if (month.year != static_cast<int32_t>(month.year) ||
                    month.month != static_cast<int32_t>(month.month)) {
                    refusal = foreign_values;
                    return fail(ErrorKind::StorageError, std::string(foreign_values));
                }
                wrong.try_emplace({std::move(ledger_id), std::move(category_id)}, month);
            }
        }
        for (const auto& [key, month] : wrong) {
            QM_TRY(budgets::recalculate_from(db, key.first, key.second,
                                             static_cast<int32_t>(month.year),
                                             static_cast<int32_t>(month.month)));
        }

        bool goes_on = false;
        {
            QM_TRY_ASSIGN(db::Statement sound, db.prepare(sound_change_log_sql));
            QM_TRY(sound.step());
            QM_TRY_ASSIGN(goes_on, sound.boolean(0));
        }
        QM_TRY(db.execute_batch(goes_on ? renew_change_log_sql : restart_change_log_sql));
        return txn.commit();
    }();
    if (refusal) return refuse(*refusal);
    if (!recomputed && recomputed.error().kind == ErrorKind::Validation) {
        return refuse(out_of_range_totals);
    }
    if (!recomputed) {
        return fail(AppError::storage("Failed to recompute the restored database's figures",
                                      recomputed.error().display()));
    }
    return {};
}

}  // namespace qm::domain::app::backup::restore_checks
