/*
 * Wraps one SQLite connection so that failed prepares, binds and steps surface as SqliteError and
 * destructors do the cleaning up. A statement borrows its compiled form from the connection's
 * cache under its SQL text and hands it back when it ends, so it must end before the SqliteDb
 * does. SqlTransaction and ScopedCacheSize work through the same connection and undo their effect
 * in the destructor.
 */
#include "sapsim/SqliteDb.h"

#include <sqlite3.h>

namespace zl::platform::sapsim {

namespace {
[[noreturn]] void fail(sqlite3* db, std::string_view what)
{
    throw SqliteError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}
} // namespace

SqlStatement::SqlStatement(sqlite3* db, std::string_view sql, StatementCache& cache)
    : db_(db), stmt_(cache.take(sql)), cache_(&cache), sql_(sql)
{
}

SqlStatement::SqlStatement(SqlStatement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), cache_(other.cache_), sql_(std::move(other.sql_))
{
    // A null handle marks the moved-from statement; otherwise both destructors would hand back the
    // same one.
    other.stmt_ = nullptr;
}

SqlStatement::~SqlStatement()
{
    if (stmt_)
        cache_->giveBack(std::move(sql_), stmt_);
}

StatementCache::~StatementCache()
{
    for (const auto& [sql, statement] : idle_)
        sqlite3_finalize(statement);
}

sqlite3_stmt* StatementCache::take(std::string_view sql)
{
    // The entry leaves the map while in use, so a second take of the same text finds nothing and
    // prepares its own.
    if (const auto found = idle_.find(sql); found != idle_.end()) {
        sqlite3_stmt* statement = found->second;
        idle_.erase(found);
        return statement;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                           nullptr) != SQLITE_OK)
        fail(db_, "prepare");
    return statement;
}

void StatementCache::giveBack(std::string sql, sqlite3_stmt* statement) noexcept
{
    // Reset ends a read the holder left unfinished, so no transaction stays open.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (idle_.size() >= kMaxIdle) {
        sqlite3_finalize(statement);
        return;
    }
    // The insert can run out of memory, and this noexcept function is reached from a destructor,
    // so the statement is finalized instead of kept.
    try {
        idle_.emplace(std::move(sql), statement);
    } catch (...) {
        sqlite3_finalize(statement);
    }
}

SqlStatement& SqlStatement::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so callers may pass temporaries.
    if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        fail(db_, "bind");
    return *this;
}

SqlStatement& SqlStatement::bind(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK)
        fail(db_, "bind");
    return *this;
}

SqlStatement& SqlStatement::bindBlob(int index, std::string_view bytes)
{
    if (sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        fail(db_, "bind");
    return *this;
}

SqlStatement& SqlStatement::bindNull(int index)
{
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK)
        fail(db_, "bind");
    return *this;
}

bool SqlStatement::step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(db_, "step");
}

void SqlStatement::run()
{
    while (step()) {
    }
    reset();
}

void SqlStatement::reset()
{
    // A stepped statement must be reset before it takes new values. Clearing turns each parameter
    // to NULL, so the next use binds them all again.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::string SqlStatement::text(int column) const { return std::string(textView(column)); }

std::string_view SqlStatement::textView(int column) const
{
    // The text is fetched before its length because the fetch may convert the value and change its
    // size. NULL reads as empty; isNull tells them apart.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return data ? std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                : std::string_view();
}

std::int64_t SqlStatement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

bool SqlStatement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

SqliteDb::SqliteDb(const std::string& path, Mode mode)
{
    // NOMUTEX drops SQLite's own locking, so only one thread at a time may use the connection.
    int flags = SQLITE_OPEN_NOMUTEX;
    flags |= mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (mode == Mode::Create)
        flags |= SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // A failed open can still leave a handle, which owns the message: copy first, then close.
        const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw SqliteError("cannot open system image " + path + ": " + message);
    }
    sqlite3_busy_timeout(db_, 10000);
    cache_ = std::make_unique<StatementCache>(db_);
}

// Statements already handed out stay valid, since the cache itself keeps its address and only the
// pointer moves.
SqliteDb::SqliteDb(SqliteDb&& other) noexcept : db_(other.db_), cache_(std::move(other.cache_)) { other.db_ = nullptr; }

SqliteDb::~SqliteDb()
{
    // Cached statements go first: sqlite3_close refuses while one is still unfinalized.
    cache_.reset();
    sqlite3_close(db_);
}

void SqliteDb::exec(std::string_view sql)
{
    const std::string text(sql);
    char* error = nullptr;
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw SqliteError(message);
    }
}

std::int64_t SqliteDb::changes() const { return sqlite3_changes64(db_); }

// Both kept prepared: some callers run a transaction per remote call.
SqlTransaction::SqlTransaction(SqliteDb& db) : db_(db) { db_.prepare("BEGIN IMMEDIATE").run(); }

SqlTransaction::~SqlTransaction()
{
    if (!done_)
        try {
            db_.exec("ROLLBACK");
        } catch (const SqliteError&) {
        }
}

void SqlTransaction::commit()
{
    // If COMMIT throws, done_ stays false and the destructor rolls back.
    db_.prepare("COMMIT").run();
    done_ = true;
}

ScopedCacheSize::ScopedCacheSize(SqliteDb& db, std::int64_t kibibytes) : db_(db)
{
    auto query = db_.prepare("PRAGMA cache_size");
    query.step();
    previous_ = query.integer(0);
    query.reset();
    // A negative size means KiB, a positive one pages; 65536 is sent as -65536. previous_ keeps
    // its sign, so it restores in its own unit.
    db_.exec("PRAGMA cache_size = " + std::to_string(-kibibytes));
}

ScopedCacheSize::~ScopedCacheSize()
{
    try {
        db_.exec("PRAGMA cache_size = " + std::to_string(previous_));
    } catch (const SqliteError&) {
    }
}

} // namespace zl::platform::sapsim
