/*
 * Gives tests isolated surroundings and simple ways to look at results: a migrated in-memory
 * database, a temporary folder and environment changes undone by destructors, and helpers that
 * read query values, whole tables or files as text. The query helpers report a failure to the
 * running test and return an empty or partial result, whereas a database that cannot be set up
 * ends the process.
 */
#include "support/test_db.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <fmt/format.h>
#include <random>

#include "db/connection.h"
#include "db/migrations.h"

namespace qm::testing {

db::Connection fresh_db() {
    auto db = db::connection::open_connection(":memory:");
    if (!db) {
        ADD_FAILURE() << "open failed: " << db.error().message;
        // There is no connection to return, so the process stops here.
        std::abort();
    }
    auto migrated = db::migrations::run_all(*db);
    if (!migrated) {
        ADD_FAILURE() << "migrations failed: " << migrated.error().message;
        std::abort();
    }
    return std::move(*db);
}

TempDir::TempDir() {
    std::random_device device;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        path_ = base / ("qm-test-" + std::to_string(device()) + std::to_string(device()));
        // False means the name already exists, so another is drawn; the folder is thus always
        // newly created by this object. Other errors throw.
        if (std::filesystem::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken permissions away from the folder, which would block the removal below.
    // Both calls use an error code so that the destructor does not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied before the change, because setenv may invalidate the pointer from getenv.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
        setenv(name_.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    // An empty old value is still a value: it is set again, not unset.
    if (old_) {
        setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

std::string query_text(db::Connection& db, const std::string& sql) {
    auto stmt = db.prepare(sql);
    if (!stmt) {
        ADD_FAILURE() << sql << ": " << stmt.error().message;
        return {};
    }
    auto row = stmt->step();
    if (!row || !*row) {
        ADD_FAILURE() << sql << ": no row";
        return {};
    }
    if (stmt->is_null(0)) return "NULL";
    // SQLite converts numbers to text here, which `query_int` relies on.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt->handle(), 0));
    return text == nullptr ? std::string{} : std::string(text);
}

int64_t query_int(db::Connection& db, const std::string& sql) {
    // Throws when the text does not start with a number, as with "NULL".
    return std::stoll(query_text(db, sql));
}

}  // namespace qm::testing

namespace qm::testing {

std::string dump_tables(db::Connection& db) {
    std::vector<std::string> tables;
    {
        auto stmt =
            db.prepare("SELECT name FROM main.sqlite_master WHERE type = 'table' ORDER BY name");
        if (!stmt) {
            ADD_FAILURE() << stmt.error().message;
            return {};
        }
        while (stmt->step().value_or(false)) tables.push_back(stmt->text(0).value_or(""));
    }
    std::string out;
    for (const auto& table : tables) {
        auto rows = db.prepare(fmt::format("SELECT * FROM \"{}\"", table));
        if (!rows) {
            ADD_FAILURE() << table << ": " << rows.error().message;
            continue;
        }
        std::vector<std::string> lines;
        while (rows->step().value_or(false)) {
            std::string line;
            for (int c = 0; c < rows->column_count(); ++c) {
                if (c > 0) line += '|';
                if (rows->is_null(c)) {
                    line += "NULL";
                } else {
                    const auto* text =
                        reinterpret_cast<const char*>(sqlite3_column_text(rows->handle(), c));
                    line += text == nullptr ? "" : text;
                }
            }
            lines.push_back(std::move(line));
        }
        // SELECT without ORDER BY promises no order, so sorting keeps insertion history out of the
        // comparison.
        std::sort(lines.begin(), lines.end());
        out += "== " + table + "\n";
        for (const auto& line : lines) out += line + "\n";
    }
    return out;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream that failed to open yields an iterator already at the end, hence the empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace qm::testing
