#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "errors.h"

namespace qm::db {

class Connection;
struct StatementCache;

// A prepared statement with numbered (1-based) parameters and 0-based columns.
// Bind failures are remembered and reported by the next step(), so call sites can bind
// unconditionally. A statement borrowed from the connection's cache goes back to it when
// destroyed; the connection must outlive every statement it prepared.
class Statement {
  public:
    Statement() = default;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    void bind(int index, std::string_view value);
    void bind(int index, const std::string& value) { bind(index, std::string_view(value)); }
    void bind(int index, const char* value) { bind(index, std::string_view(value)); }
    void bind(int index, int64_t value);
    void bind(int index, int32_t value) { bind(index, static_cast<int64_t>(value)); }
    void bind(int index, uint32_t value) { bind(index, static_cast<int64_t>(value)); }
    void bind(int index, bool value) { bind(index, static_cast<int64_t>(value ? 1 : 0)); }
    void bind(int index, double value);
    void bind(int index, std::nullopt_t);
    template <class T>
    void bind(int index, const std::optional<T>& value) {
        if (value) {
            bind(index, *value);
        } else {
            bind(index, std::nullopt);
        }
    }

    // Binds the arguments to parameters 1, 2, …
    template <class... Args>
    void bind_all(const Args&... args) {
        int index = 1;
        (bind(index++, args), ...);
    }

    // Advances to the next row: true when a row is available, false when done.
    [[nodiscard]] Result<bool> step();
    // Steps until done (for statements that return no rows).
    [[nodiscard]] Result<void> run();
    // Makes the statement ready to run again with new bindings.
    void reset();

    int column_count() const;
    int column_type(int column) const;  // SQLITE_INTEGER, SQLITE_TEXT, SQLITE_NULL, …
    bool is_null(int column) const { return column_type(column) == SQLITE_NULL; }
    std::string_view column_name(int column) const;

    // Typed reads that check the stored type: a NULL or REAL where text or an integer is
    // expected is a StorageError, never a crash or a silent conversion.
    [[nodiscard]] Result<std::string> text(int column) const;
    // The same checks without a copy; the view is valid until the next step or reset.
    [[nodiscard]] Result<std::string_view> text_view(int column) const;
    [[nodiscard]] Result<std::optional<std::string>> opt_text(int column) const;
    [[nodiscard]] Result<int64_t> i64(int column) const;
    [[nodiscard]] Result<std::optional<int64_t>> opt_i64(int column) const;
    [[nodiscard]] Result<int32_t> i32(int column) const;
    [[nodiscard]] Result<std::optional<int32_t>> opt_i32(int column) const;
    // Stored as 0 and 1; any non-zero integer reads as true.
    [[nodiscard]] Result<bool> boolean(int column) const;
    [[nodiscard]] Result<std::optional<bool>> opt_boolean(int column) const;
    [[nodiscard]] Result<double> real(int column) const;

    sqlite3_stmt* handle() const { return stmt_; }

  private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt, StatementCache* cache) : stmt_(stmt), cache_(cache) {}
    void release();
    void note_bind(int rc);

    sqlite3_stmt* stmt_ = nullptr;
    StatementCache* cache_ = nullptr;
    int bind_error_ = SQLITE_OK;
};

// Reads the columns of the current row one after another, remembering the first failure, so a
// whole record can be filled in declaration order and checked once:
//     RowReader row(stmt);
//     AccountRow account{.id = row.text(), .name = row.text(), …};
//     QM_TRY(row.finish());
class RowReader {
  public:
    explicit RowReader(const Statement& stmt, int first_column = 0)
        : stmt_(stmt), column_(first_column) {}

    std::string text();
    std::optional<std::string> opt_text();
    int64_t i64();
    std::optional<int64_t> opt_i64();
    int32_t i32();
    std::optional<int32_t> opt_i32();
    bool boolean();
    std::optional<bool> opt_boolean();
    void skip(int columns = 1) { column_ += columns; }
    int column() const { return column_; }

    [[nodiscard]] Result<void> finish() const;

  private:
    template <class T>
    T take(Result<T> value);

    const Statement& stmt_;
    int column_;
    std::optional<AppError> error_;
};

enum class TransactionBehavior { Deferred, Immediate, Exclusive };

// One open SQLite connection. Not thread-safe: the owner guarantees one user at a time.
class Connection {
  public:
    Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Opens `path` read-write, creating it, with URI file names allowed and no per-connection
    // mutex. Configures nothing else; see db::connection::open_connection for the settings.
    [[nodiscard]] static Result<Connection> open(const std::string& path);

    bool is_open() const { return db_ != nullptr; }
    sqlite3* handle() const { return db_; }

    [[nodiscard]] Result<Statement> prepare(std::string_view sql);
    // Like prepare, but reuses a compiled statement of the same text when one is free.
    [[nodiscard]] Result<Statement> prepare_cached(std::string_view sql);

    // Runs one or more statements that return no values.
    [[nodiscard]] Result<void> execute_batch(const std::string& sql);

    // Runs one statement with the arguments bound to ?1, ?2, … and returns the number of
    // rows it changed.
    template <class... Args>
    [[nodiscard]] Result<int64_t> execute(std::string_view sql, const Args&... args) {
        QM_TRY_ASSIGN(Statement stmt, prepare_cached(sql));
        stmt.bind_all(args...);
        QM_TRY(stmt.run());
        return changes();
    }

    int64_t changes() const;
    int64_t last_insert_rowid() const;
    bool in_transaction() const;

    // The engine's text for the most recent failure on this connection.
    std::string last_error_message() const;
    AppError last_error() const { return AppError::storage(last_error_message()); }

    // Finalizes the cached statements and closes. Fails (and stays open) while statements
    // prepared from it are still alive.
    [[nodiscard]] Result<void> close();

  private:
    explicit Connection(sqlite3* db);

    sqlite3* db_ = nullptr;
    // On the heap so that statements keep a valid pointer when the connection is moved.
    std::unique_ptr<StatementCache> cache_;
};

// A transaction that rolls back when destroyed unless committed. Inside a transaction that is
// already open it becomes a savepoint, so operations that need atomicity compose. It begins
// IMMEDIATE unless asked otherwise: it takes the write lock at once, waiting for another
// process's writer through the busy timeout. A DEFERRED one that reads first and writes later
// could not wait then (SQLite refuses the upgrade at once, "database is locked"), so DEFERRED
// is only for transactions that never write.
class Transaction {
  public:
    [[nodiscard]] static Result<Transaction> begin(
        Connection& db, TransactionBehavior behavior = TransactionBehavior::Immediate);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    [[nodiscard]] Result<void> commit();
    [[nodiscard]] Result<void> rollback();

  private:
    Transaction(Connection& db, std::optional<std::string> savepoint)
        : db_(&db), savepoint_(std::move(savepoint)) {}

    Connection* db_ = nullptr;
    std::optional<std::string> savepoint_;
};

// A StorageError for the last failure of `db` (the engine's own message).
AppError storage_error(sqlite3* db);

}  // namespace qm::db
