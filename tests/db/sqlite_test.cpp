/*
 * Exercises the SQLite wrapper against a real in-memory database: typed column reads, the row
 * reader, error texts, transactions, cached statements and closing. The fixture opens a connection
 * and creates table t; the tests then insert rows where they need them, prepare a statement, step
 * it and read its columns. Failures are compared with their full message, so the wording that
 * comes from SQLite and the wording for wrong column types are both pinned here.
 */
#include "db/sqlite.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "support/test_db.h"

namespace qm::db {
namespace {

using qm::testing::IsError;
using qm::testing::IsOk;

class SqliteLayer : public ::testing::Test {
  protected:
    void SetUp() override {
        // A ":memory:" database belongs to its one connection, so each test starts with an empty
        // t.
        auto opened = Connection::open(":memory:");
        ASSERT_TRUE(opened.has_value());
        db = std::move(*opened);
        ASSERT_THAT(
            db.execute_batch("CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER, s TEXT, r REAL)"),
            IsOk());
    }
    Connection db;
};

TEST_F(SqliteLayer, TypedReadsRefuseWrongStoredTypes) {
    ASSERT_THAT(db.execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4)", "a", std::nullopt, "x", 1.5),
                IsOk());
    // The constant 42 takes the name s, so reading index 2 as text meets an Integer although the
    // table's own s holds text.
    auto stmt = db.prepare("SELECT id, n, 42 AS s, r FROM t");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(stmt->step().value());
    EXPECT_EQ(stmt->text(0).value(), "a");
    EXPECT_THAT(stmt->i64(1),
                IsError(ErrorKind::StorageError, "Invalid column type Null at index: 1, name: n"));
    // The opt_ reads turn NULL into nullopt but stay strict about other types: opt_text on the
    // Real at index 3 fails just as i64 does.
    EXPECT_EQ(stmt->opt_i64(1).value(), std::nullopt);
    EXPECT_THAT(stmt->text(2), IsError(ErrorKind::StorageError,
                                       "Invalid column type Integer at index: 2, name: s"));
    EXPECT_THAT(stmt->i64(3),
                IsError(ErrorKind::StorageError, "Invalid column type Real at index: 3, name: r"));
    EXPECT_THAT(stmt->opt_text(3),
                IsError(ErrorKind::StorageError, "Invalid column type Real at index: 3, name: r"));
}

TEST_F(SqliteLayer, TextThatIsNotUtf8IsUnreadable) {
    // The cast keeps the blob's bytes, so the column type is Text and the type check passes. Byte
    // ff cannot occur in UTF-8, which leaves the failure to the conversion.
    auto stmt = db.prepare("SELECT CAST(x'61ff62' AS TEXT)");
    ASSERT_TRUE(stmt->step().value());
    EXPECT_THAT(stmt->text(0),
                IsError(ErrorKind::StorageError,
                        "Conversion error from type Text at index: 0, invalid utf-8 sequence"));
}

TEST_F(SqliteLayer, RowReaderKeepsTheFirstFailure) {
    // 3000000000 fits SQLite's 64-bit integer but exceeds the int32_t limit of 2147483647, so the
    // second read fails; the NULL in s would be a further failure for the third.
    ASSERT_THAT(db.execute("INSERT INTO t VALUES ('a', 3000000000, NULL, NULL)"), IsOk());
    auto stmt = db.prepare("SELECT id, n, s FROM t");
    ASSERT_TRUE(stmt->step().value());
    RowReader row(*stmt);
    std::string id = row.text();
    int32_t n = row.i32();
    std::string s = row.text();
    EXPECT_EQ(id, "a");
    // A failed read yields a plain 0 or empty string, so the values mean something only once
    // finish() has reported success.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(s, "");
    EXPECT_THAT(row.finish(),
                IsError(ErrorKind::StorageError, "Integer 3000000000 out of range at index 1"));
}

TEST_F(SqliteLayer, EngineFailuresCarryTheEngineText) {
    ASSERT_THAT(db.execute("INSERT INTO t (id) VALUES ('a')"), IsOk());
    EXPECT_THAT(db.execute("INSERT INTO t (id) VALUES ('a')"),
                IsError(ErrorKind::StorageError, "UNIQUE constraint failed: t.id"));
    EXPECT_THAT(db.prepare("SELECT nope FROM t"),
                IsError(ErrorKind::StorageError, "no such column: nope"));
    auto stmt = db.prepare("SELECT ?1");
    // The statement has a single parameter, so index 2 is out of range; the failure surfaces from
    // the next step().
    stmt->bind(2, int64_t{1});
    EXPECT_THAT(stmt->step(), IsError(ErrorKind::StorageError, "column index out of range"));
}

TEST_F(SqliteLayer, TransactionRollsBackUnlessCommitted) {
    {
        auto tx = Transaction::begin(db);
        ASSERT_TRUE(tx.has_value());
        ASSERT_THAT(db.execute("INSERT INTO t (id) VALUES ('dropped')"), IsOk());
    }
    // Leaving the block destroyed tx without a commit, which undid the insert and ended the
    // transaction.
    EXPECT_EQ(qm::testing::query_int(db, "SELECT COUNT(*) FROM t"), 0);
    EXPECT_FALSE(db.in_transaction());

    auto tx = Transaction::begin(db);
    ASSERT_THAT(db.execute("INSERT INTO t (id) VALUES ('kept')"), IsOk());
    {
        // A nested transaction is a savepoint: its rollback leaves the outer work alone.
        auto inner = Transaction::begin(db);
        ASSERT_TRUE(inner.has_value());
        ASSERT_THAT(db.execute("INSERT INTO t (id) VALUES ('inner')"), IsOk());
    }
    {
        auto inner = Transaction::begin(db);
        ASSERT_THAT(db.execute("INSERT INTO t (id) VALUES ('inner2')"), IsOk());
        ASSERT_THAT(inner->commit(), IsOk());
    }
    ASSERT_THAT(tx->commit(), IsOk());
    EXPECT_EQ(qm::testing::query_text(
                  db, "SELECT group_concat(id, ',') FROM (SELECT id FROM t ORDER BY id)"),
              "inner2,kept");
}

TEST_F(SqliteLayer, CachedStatementsAreReusedAndSurviveAMove) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_THAT(db.execute("INSERT INTO t (id, n) VALUES (?1, ?2)", std::to_string(i), i),
                    IsOk());
    }
    auto stmt = db.prepare_cached("SELECT COUNT(*) FROM t WHERE n >= ?1");
    ASSERT_TRUE(stmt.has_value());
    Connection moved = std::move(db);
    stmt->bind(1, int64_t{1});
    ASSERT_TRUE(stmt->step().value());
    // n holds 0, 1 and 2, so the bound 1 matches two rows here and the bound 0 below matches
    // three.
    EXPECT_EQ(stmt->i64(0).value(), 2);
    *stmt = Statement{};  // back to the cache of the moved connection
    auto again = moved.prepare_cached("SELECT COUNT(*) FROM t WHERE n >= ?1");
    ASSERT_TRUE(again.has_value());
    again->bind(1, int64_t{0});
    ASSERT_TRUE(again->step().value());
    EXPECT_EQ(again->i64(0).value(), 3);
}

TEST_F(SqliteLayer, CloseRefusesWhileStatementsAreAlive) {
    auto stmt = db.prepare("SELECT 1");
    EXPECT_THAT(db.close(),
                IsError(ErrorKind::StorageError,
                        "unable to close due to unfinalized statements or unfinished backups"));
    *stmt = Statement{};
    // The refused close left the connection open, so a second attempt works once the statement is
    // gone.
    EXPECT_THAT(db.close(), IsOk());
    EXPECT_FALSE(db.is_open());
    EXPECT_THAT(db.prepare("SELECT 1"), IsError(ErrorKind::StorageError, "database is closed"));
}

}  // namespace
}  // namespace qm::db
