#include "domain/app/backup/restore_checks.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/migrations.h"
#include "db/month_sums.h"
#include "db/repositories/restore_checks.h"
#include "domain/app/backup/stored_values.h"
#include "domain/budgets/budgets.h"
#include "domain/transactions/running_balances.h"
#include "types/months.h"
#include "types/text.h"

namespace qm::domain::app::backup::restore_checks {
namespace {

namespace fs = std::filesystem;
namespace checks_repo = db::repositories::restore_checks;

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

// Virtual machine steps between two looks at the clock: a few microseconds of work.
constexpr int progress_period = 1000;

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
    QM_TRY_ASSIGN(std::vector<checks_repo::SchemaRow> rows, checks_repo::schema(db));
    std::vector<SchemaObject> objects;
    objects.reserve(rows.size());
    for (checks_repo::SchemaRow& row : rows) {
        if (row.sql) row.sql = normalised_sql(*row.sql);
        objects.push_back(
            {std::move(row.type), std::move(row.name), std::move(row.table), std::move(row.sql)});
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
    QM_TRY_ASSIGN(std::optional<std::vector<int64_t>> recorded,
                  checks_repo::migration_versions(db));
    if (!recorded) return Versions{};
    std::vector<int64_t>& versions = *recorded;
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

// What a failed check statement means: the deadline, a file that is no database, or damage.
AppError check_failure(db::Connection& db, const TimeLimit& limit) {
    if (limit.expired()) return AppError::storage(std::string(too_slow_message));
    if (checks_repo::last_failure(db) == checks_repo::LastFailure::NotADatabase) {
        return AppError::storage(std::string(not_quillmarsh_data));
    }
    return AppError::storage(std::string(damaged_database));
}

Result<int> check_open_database(db::Connection& db, const TimeLimit& limit) {
    auto objects = read_schema(db);
    if (!objects) {
        // A schema whose text does not parse, or names a collation or module this program has
        // not got, is not one the program wrote.
        if (!limit.expired() &&
            checks_repo::last_failure(db) == checks_repo::LastFailure::StatementError) {
            return refuse(altered_schema);
        }
        return fail(check_failure(db, limit));
    }
    const bool has_ledgers =
        std::any_of(objects->begin(), objects->end(), [](const SchemaObject& object) {
            return object.type == "table" && object.name == "ledgers";
        });
    if (!has_ledgers) return refuse(not_quillmarsh_data);

    auto encoding = checks_repo::encoding(db);
    if (!encoding) return fail(check_failure(db, limit));
    if (*encoding != "UTF-8") return refuse(altered_schema);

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

    auto verdict = checks_repo::integrity_verdict(db);
    if (!verdict) return fail(check_failure(db, limit));
    if (*verdict != "ok") return refuse(damaged_database);

    auto dangling = checks_repo::has_dangling_reference(db);
    if (!dangling) return fail(check_failure(db, limit));
    if (*dangling) return refuse(dangling_references);

    QM_TRY(checks_repo::add_utf8_test(db));
    for (const SchemaObject& object : expected) {
        if (object.type != "table" || !object.name || object.name->starts_with("sqlite_")) {
            continue;
        }
        QM_TRY_ASSIGN(std::vector<checks_repo::Column> columns,
                      checks_repo::table_columns(reference, *object.name));
        auto found = checks_repo::first_foreign_value(db, *object.name, columns);
        if (!found) return fail(check_failure(db, limit));
        if (*found) {
            return refuse(
                fmt::format("The backup's {} holds a value in its {} that Quillmarsh "
                            "never writes; restore another backup",
                            text::to_valid_utf8((*found)->row), (*found)->column));
        }
    }
    auto refusal = stored_values::check_stored_values(db, reference, versions->highest);
    if (!refusal) {
        if (refusal.error().kind == ErrorKind::Internal) return fail(refusal.error());
        return fail(check_failure(db, limit));
    }
    if (*refusal) return fail(ErrorKind::StorageError, std::move(**refusal));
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
        (void)checks_repo::set_mmap_size(db, bytes);
    }
    // Declared after the connection, so it ends first.
    TimeLimit limit(db, deadline);
    return check_open_database(db, limit);
}

Result<void> recompute_figures(db::Connection& db) {
    // Set when the figures show the backup is not one the program wrote; the transaction then
    // rolls back as the other failures do.
    std::optional<std::string> refusal;
    auto recomputed = [&]() -> Result<void> {
        QM_TRY_ASSIGN(db::Transaction txn,
                      db::Transaction::begin(db, db::TransactionBehavior::Immediate));
        // Finding the accounts to walk reads each row once; walking all of them would write
        // (or compare at its row) every balance. A walk that leaves the 64-bit range fails the
        // search, and then every account is walked.
        auto accounts = checks_repo::accounts_off_balance(db);
        if (!accounts) accounts = checks_repo::account_ids(db);
        if (!accounts) return fail(accounts.error());
        for (const std::string& account : *accounts) {
            QM_TRY(domain::transactions::running_balances::recalculate(db, account, std::nullopt));
        }

        QM_TRY(checks_repo::note_every_month_sum(db));
        QM_TRY(db::month_sums::refresh(db));

        // Per category, the earliest budget row whose figures are wrong: the recalculation
        // rewrites every row from there on.
        std::map<std::pair<std::string, std::string>, types::months::Month> wrong;
        QM_TRY(checks_repo::each_wrong_budget_row(
            db, [&](checks_repo::BudgetMonth row) -> Result<void> {
                const types::months::Month month = row.month;
                // The program takes budget months as 32-bit numbers.
                if (month.year != static_cast<int32_t>(month.year) ||
                    month.month != static_cast<int32_t>(month.month)) {
                    refusal = fmt::format(
                        "The backup's budget for year {}, month {} holds a month that Quillmarsh "
                        "never writes; restore another backup",
                        month.year, month.month);
                    return fail(ErrorKind::StorageError, *refusal);
                }
                wrong.try_emplace({std::move(row.ledger_id), std::move(row.category_id)}, month);
                return {};
            }));
        for (const auto& [key, month] : wrong) {
            QM_TRY(budgets::recalculate_from(db, key.first, key.second,
                                             static_cast<int32_t>(month.year),
                                             static_cast<int32_t>(month.month)));
        }

        // The copy's change log goes on from its own sequence under a new id, without entries past
        // its sequence. A log whose sequence could not go on for good starts again from 0: a page
        // never compares sequences of two log ids.
        QM_TRY_ASSIGN(const bool goes_on, checks_repo::change_log_can_go_on(db));
        QM_TRY(goes_on ? checks_repo::renew_change_log(db) : checks_repo::restart_change_log(db));
        return txn.commit();
    }();
    if (refusal) return refuse(*refusal);
    // A total out of range: "Running balance is out of range", "Budget available balance is
    // out of range", as a live ledger says them.
    if (!recomputed && recomputed.error().kind == ErrorKind::Validation) {
        return refuse(
            fmt::format("The backup's figures cannot be computed: {}; restore another "
                        "backup",
                        recomputed.error().message));
    }
    if (!recomputed) {
        return fail(AppError::storage("Failed to recompute the restored database's figures",
                                      recomputed.error().display()));
    }
    return {};
}

}  // namespace qm::domain::app::backup::restore_checks
