#include "support/test_db.h"

#include <cstdlib>
#include <random>

#include "db/connection.h"
#include "db/migrations.h"

namespace qm::testing {

db::Connection fresh_db() {
    auto db = db::connection::open_connection(":memory:");
    if (!db) {
        ADD_FAILURE() << "open failed: " << db.error().message;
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
        if (std::filesystem::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
        setenv(name_.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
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
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt->handle(), 0));
    return text == nullptr ? std::string{} : std::string(text);
}

int64_t query_int(db::Connection& db, const std::string& sql) {
    return std::stoll(query_text(db, sql));
}

}  // namespace qm::testing
