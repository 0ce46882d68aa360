#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "db/sqlite.h"

namespace qm::testing {

// The ends of the amount range, in minor units.
inline constexpr int64_t max_minor = std::numeric_limits<int64_t>::max();
inline constexpr int64_t min_minor = std::numeric_limits<int64_t>::min();

// A new in-memory database with every real migration applied and the connection settings of
// the program (foreign keys on). Aborts the test on failure.
db::Connection fresh_db();

// Gives each test its own fresh database in `db`.
class DbTest : public ::testing::Test {
  protected:
    db::Connection db = fresh_db();
};

// A temporary folder removed with everything in it at the end of the scope.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable and restores the old value when
// the scope ends.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The single value of a one-row, one-column query, as text (NULL reads as "NULL").
std::string query_text(db::Connection& db, const std::string& sql);
int64_t query_int(db::Connection& db, const std::string& sql);

// Every row of every table of the main database as text, each table's rows sorted: two dumps
// are equal exactly when the stored data is.
std::string dump_tables(db::Connection& db);

}  // namespace qm::testing
