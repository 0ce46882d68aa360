/*
 * Wraps the SQLite C API in owning types that report failures as Result values. A Connection owns
 * the database handle and a cache of idle compiled statements; a Statement borrowed from that
 * cache returns to it when released, so it must be gone before the connection closes. Values are
 * bound first, then step() reports any bind failure and moves to a row, whose columns are read
 * with strict type checks, singly or in order through RowReader. Transaction rolls back on
 * destruction unless commit() succeeded, and nests by means of savepoints.
 */
#include "db/sqlite.h"

#include <fmt/format.h>

#include <atomic>
#include <limits>

#include "types/text.h"

namespace qm::db {
namespace {

// Upper bound of compiled statements kept for reuse; the fixed statements of the
// repositories fit well within it, while texts built per call do not pile up.
constexpr size_t max_cached_statements = 256;

std::string_view type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}

// Reads type and name from the statement itself, so it must run while the row is still current.
// Text in an integer column 2 called total gives "Invalid column type Text at index: 2, name:
// total".
AppError invalid_column_type(const Statement& stmt, int column) {
    return AppError::storage(fmt::format("Invalid column type {} at index: {}, name: {}",
                                         type_name(stmt.column_type(column)), column,
                                         stmt.column_name(column)));
}

}  // namespace

// Holds idle statements only, keyed by their exact SQL text. Each text maps to a list because the
// same statement can be in use several times at once, and count is the total over all lists.
struct StatementCache {
    std::unordered_map<std::string, std::vector<sqlite3_stmt*>> free;
    size_t count = 0;

    void put(sqlite3_stmt* stmt) {
        // Resetting ends the statement's read and clearing drops its old values, so the next user
        // starts with every parameter NULL.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        // When the cache is full the incoming statement is finalized; those already kept stay.
        if (count >= max_cached_statements) {
            sqlite3_finalize(stmt);
            return;
        }
        free[sqlite3_sql(stmt)].push_back(stmt);
        ++count;
    }

    sqlite3_stmt* take(std::string_view sql) {
        auto it = free.find(std::string(sql));
        // An emptied list keeps its key in the map, so finding the key does not prove a statement
        // is there.
        if (it == free.end() || it->second.empty()) return nullptr;
        sqlite3_stmt* stmt = it->second.back();
        it->second.pop_back();
        --count;
        return stmt;
    }

    void clear() {
        for (auto& [sql, statements] : free) {
            for (sqlite3_stmt* stmt : statements) sqlite3_finalize(stmt);
        }
        free.clear();
        count = 0;
    }

    ~StatementCache() { clear(); }
};

// SQLite keeps only the message of the latest call on a connection, so this has to be called
// before any other call on it. A null handle means SQLite could not allocate one.
AppError storage_error(sqlite3* db) {
    if (db == nullptr) return AppError::storage("out of memory");
    return AppError::storage(sqlite3_errmsg(db));
}

// ---- Statement

Statement::Statement(Statement&& other) noexcept
    : stmt_(other.stmt_), cache_(other.cache_), bind_error_(other.bind_error_) {
    // With a null stmt_ the source's destructor does nothing, so the handle is released once.
    other.stmt_ = nullptr;
    other.cache_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The handle held so far goes back to its cache or is finalized before being overwritten;
        // the self-check above keeps a self-move from losing it.
        release();
        stmt_ = other.stmt_;
        cache_ = other.cache_;
        bind_error_ = other.bind_error_;
        other.stmt_ = nullptr;
        other.cache_ = nullptr;
    }
    return *this;
}

Statement::~Statement() {
    release();
}

void Statement::release() {
    if (stmt_ == nullptr) return;
    if (cache_ != nullptr) {
        cache_->put(stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
    cache_ = nullptr;
}

// bind() returns nothing, so the first failure is remembered here for step() to report. If index 5
// is out of range and a later bind succeeds, the range error still stands.
void Statement::note_bind(int rc) {
    if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
}

void Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may die before step(). A view with
    // a null data pointer binds NULL, not empty text.
    note_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                  SQLITE_UTF8));
}

void Statement::bind(int index, int64_t value) {
    note_bind(sqlite3_bind_int64(stmt_, index, value));
}

void Statement::bind(int index, double value) {
    note_bind(sqlite3_bind_double(stmt_, index, value));
}

void Statement::bind(int index, std::nullopt_t) {
    note_bind(sqlite3_bind_null(stmt_, index));
}

// Returns true when a row is ready and false when the statement is done. A remembered bind error
// is returned instead of running the statement, and is cleared by being reported.
Result<bool> Statement::step() {
    if (bind_error_ != SQLITE_OK) {
        int rc = bind_error_;
        bind_error_ = SQLITE_OK;
        return fail(ErrorKind::StorageError, sqlite3_errstr(rc));
    }
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The message is taken before the reset, which is itself a call on the connection.
    AppError error = storage_error(sqlite3_db_handle(stmt_));
    sqlite3_reset(stmt_);
    return fail(std::move(error));
}

// Rows are discarded, but stepping must go on until done, since a statement that returns rows has
// not finished at its first one.
Result<void> Statement::run() {
    while (true) {
        QM_TRY_ASSIGN(bool row, step());
        if (!row) return {};
    }
}

void Statement::reset() {
    // sqlite3_reset alone keeps the bound values, hence the separate clearing.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    bind_error_ = SQLITE_OK;
}

int Statement::column_count() const {
    return sqlite3_column_count(stmt_);
}

int Statement::column_type(int column) const {
    return sqlite3_column_type(stmt_, column);
}

std::string_view Statement::column_name(int column) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return name == nullptr ? std::string_view{} : std::string_view{name};
}

Result<std::string> Statement::text(int column) const {
    QM_TRY_ASSIGN(std::string_view value, text_view(column));
    return std::string(value);
}

// The view points into memory owned by SQLite and holds until the next step, reset or release;
// text() copies it for longer use. Numbers are rejected rather than converted to text.
Result<std::string_view> Statement::text_view(int column) const {
    if (column_type(column) != SQLITE_TEXT) return fail(invalid_column_type(*this, column));
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // The size is asked for after the text, so that it counts the bytes of the UTF-8 form. Using
    // it also keeps embedded zero bytes.
    int size = sqlite3_column_bytes(stmt_, column);
    if (data == nullptr) return std::string_view{};
    std::string_view value(data, static_cast<size_t>(size));
    if (!text::is_valid_utf8(value)) {
        return fail(
            ErrorKind::StorageError,
            fmt::format("Conversion error from type Text at index: {}, invalid utf-8 sequence",
                        column));
    }
    return value;
}

Result<std::optional<std::string>> Statement::opt_text(int column) const {
    // Only NULL becomes an empty optional; a value of the wrong type still fails in text(). The
    // other opt_ readers work the same way.
    if (is_null(column)) return std::optional<std::string>{};
    QM_TRY_ASSIGN(std::string value, text(column));
    return std::optional<std::string>(std::move(value));
}

Result<int64_t> Statement::i64(int column) const {
    if (column_type(column) != SQLITE_INTEGER) return fail(invalid_column_type(*this, column));
    return static_cast<int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::optional<int64_t>> Statement::opt_i64(int column) const {
    if (is_null(column)) return std::optional<int64_t>{};
    QM_TRY_ASSIGN(int64_t value, i64(column));
    return std::optional<int64_t>(value);
}

Result<int32_t> Statement::i32(int column) const {
    QM_TRY_ASSIGN(int64_t value, i64(column));
    // Rejects instead of truncating: 2147483647 passes, 2147483648 fails.
    if (value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        return fail(ErrorKind::StorageError,
                    fmt::format("Integer {} out of range at index {}", value, column));
    }
    return static_cast<int32_t>(value);
}

Result<std::optional<int32_t>> Statement::opt_i32(int column) const {
    if (is_null(column)) return std::optional<int32_t>{};
    QM_TRY_ASSIGN(int32_t value, i32(column));
    return std::optional<int32_t>(value);
}

Result<bool> Statement::boolean(int column) const {
    QM_TRY_ASSIGN(int64_t value, i64(column));
    return value != 0;
}

Result<std::optional<bool>> Statement::opt_boolean(int column) const {
    if (is_null(column)) return std::optional<bool>{};
    QM_TRY_ASSIGN(bool value, boolean(column));
    return std::optional<bool>(value);
}

Result<double> Statement::real(int column) const {
    int type = column_type(column);
    // Integers are accepted too, because SQLite may hold a whole number as one; a stored 3 reads
    // as 3.0.
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
        return fail(invalid_column_type(*this, column));
    }
    return sqlite3_column_double(stmt_, column);
}

// ---- RowReader

template <class T>
T RowReader::take(Result<T> value) {
    // The column advances even after a failure, so later reads stay aligned with the query. Only
    // the first error is kept: if columns 1 and 3 fail, finish() reports column 1. A failed read
    // yields a default value, so callers must check finish() before using what they read.
    ++column_;
    if (value) return std::move(*value);
    if (!error_) error_ = std::move(value).error();
    return T{};
}

std::string RowReader::text() {
    return take(stmt_.text(column_));
}
std::optional<std::string> RowReader::opt_text() {
    return take(stmt_.opt_text(column_));
}
int64_t RowReader::i64() {
    return take(stmt_.i64(column_));
}
std::optional<int64_t> RowReader::opt_i64() {
    return take(stmt_.opt_i64(column_));
}
int32_t RowReader::i32() {
    return take(stmt_.i32(column_));
}
std::optional<int32_t> RowReader::opt_i32() {
    return take(stmt_.opt_i32(column_));
}
bool RowReader::boolean() {
    return take(stmt_.boolean(column_));
}
std::optional<bool> RowReader::opt_boolean() {
    return take(stmt_.opt_boolean(column_));
}

Result<void> RowReader::finish() const {
    if (error_) return fail(*error_);
    return {};
}

// ---- Connection

Connection::Connection() = default;

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<StatementCache>()) {}

// The cache object keeps its address when its unique_ptr moves, so statements already handed out
// still point to it.
Connection::Connection(Connection&& other) noexcept
    : db_(other.db_), cache_(std::move(other.cache_)) {
    other.db_ = nullptr;
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (db_ != nullptr) {
            cache_.reset();
            sqlite3_close(db_);
        }
        db_ = other.db_;
        cache_ = std::move(other.cache_);
        other.db_ = nullptr;
    }
    return *this;
}

Connection::~Connection() {
    if (db_ == nullptr) return;
    // The cache must go first: sqlite3_close refuses while statements are unfinalized, and members
    // are destroyed only after this body has run.
    cache_.reset();
    sqlite3_close(db_);
}

// SQLITE_OPEN_NOMUTEX leaves out SQLite's own locking, so a connection must not be used by two
// threads at once. The URI flag lets the path be a "file:" name with parameters.
Result<Connection> Connection::open(const std::string& path) {
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which carries the message and has to be
        // closed after it is read.
        AppError error = db != nullptr ? storage_error(db) : AppError::storage(sqlite3_errstr(rc));
        sqlite3_close(db);
        return fail(std::move(error));
    }
    sqlite3_extended_result_codes(db, 1);
    return Connection(db);
}

Result<Statement> Connection::prepare(std::string_view sql) {
    if (db_ == nullptr) return fail(ErrorKind::StorageError, "database is closed");
    sqlite3_stmt* stmt = nullptr;
    // Passing the length means the view needs no terminating zero. Only the first statement in the
    // text is compiled.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) return fail(storage_error(db_));
    // Empty text or a lone comment compiles without error but gives no statement.
    if (stmt == nullptr) return fail(ErrorKind::StorageError, "not a statement");
    return Statement(stmt, nullptr);
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
    if (db_ == nullptr) return fail(ErrorKind::StorageError, "database is closed");
    if (sqlite3_stmt* stmt = cache_->take(sql)) return Statement(stmt, cache_.get());
    QM_TRY_ASSIGN(Statement stmt, prepare(sql));
    // Marks the fresh statement so that its release puts it into the cache; this is how the cache
    // fills.
    stmt.cache_ = cache_.get();
    return stmt;
}

// Runs the statements in order and stops at the first failure. Earlier ones keep their effect
// unless a surrounding transaction is rolled back.
Result<void> Connection::execute_batch(const std::string& sql) {
    if (db_ == nullptr) return fail(ErrorKind::StorageError, "database is closed");
    char* message = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string text = message != nullptr ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        return fail(ErrorKind::StorageError, std::move(text));
    }
    return {};
}

int64_t Connection::changes() const {
    return sqlite3_changes64(db_);
}

int64_t Connection::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_);
}

bool Connection::in_transaction() const {
    // SQLite turns autocommit off for as long as a transaction is open.
    return sqlite3_get_autocommit(db_) == 0;
}

std::string Connection::last_error_message() const {
    return db_ == nullptr ? std::string("database is closed") : std::string(sqlite3_errmsg(db_));
}

Result<void> Connection::close() {
    if (db_ == nullptr) return {};
    cache_->clear();
    // Fails if a Statement is still held somewhere. db_ is then kept, so the connection remains
    // usable and close() can be called again.
    int rc = sqlite3_close(db_);
    if (rc != SQLITE_OK) return fail(storage_error(db_));
    db_ = nullptr;
    return {};
}

// ---- Transaction

Result<Transaction> Transaction::begin(Connection& db, TransactionBehavior behavior) {
    // SQLite does not allow BEGIN inside a transaction, so a nested one becomes a savepoint and
    // ignores behavior. The counter is shared by all connections, giving names such as qm_sp_0,
    // then qm_sp_1.
    if (db.in_transaction()) {
        static std::atomic<uint64_t> counter{0};
        std::string name = fmt::format("qm_sp_{}", counter.fetch_add(1));
        QM_TRY(db.execute_batch("SAVEPOINT " + name));
        return Transaction(db, std::move(name));
    }
    const char* sql = behavior == TransactionBehavior::Immediate   ? "BEGIN IMMEDIATE"
                      : behavior == TransactionBehavior::Exclusive ? "BEGIN EXCLUSIVE"
                                                                   : "BEGIN DEFERRED";
    QM_TRY(db.execute_batch(sql));
    return Transaction(db, std::nullopt);
}

Transaction::Transaction(Transaction&& other) noexcept
    : db_(other.db_), savepoint_(std::move(other.savepoint_)) {
    other.db_ = nullptr;
}

Transaction::~Transaction() {
    if (db_ != nullptr) (void)rollback();
}

// db_ is cleared only after success, so a failed commit leaves the object active. Releasing a
// savepoint merely merges its changes into the enclosing transaction, which can still undo them.
Result<void> Transaction::commit() {
    if (db_ == nullptr) return fail(ErrorKind::Internal, "transaction already finished");
    Connection* db = db_;
    if (savepoint_) {
        QM_TRY(db->execute_batch("RELEASE " + *savepoint_));
    } else {
        auto committed = db->execute_batch("COMMIT");
        if (!committed) return committed;  // still open: the destructor rolls back
    }
    db_ = nullptr;
    return {};
}

Result<void> Transaction::rollback() {
    if (db_ == nullptr) return {};
    Connection* db = db_;
    // Cleared before the SQL runs, so rollback is tried once and a later call or the destructor
    // does nothing.
    db_ = nullptr;
    if (savepoint_) {
        // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE then removes it.
        QM_TRY(db->execute_batch("ROLLBACK TO " + *savepoint_ + "; RELEASE " + *savepoint_));
        return {};
    }
    // A failed statement may already have ended the transaction; nothing is left to undo then.
    if (!db->in_transaction()) return {};
    return db->execute_batch("ROLLBACK");
}

}  // namespace qm::db
