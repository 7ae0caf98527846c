#pragma once
// The few SQLite calls the simulator needs. Values always go through bound
// parameters; statement texts are the simulator's own constants.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace zl::platform::sapsim {

class SqliteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class StatementCache;

class SqlStatement {
public:
    // A statement of `cache`, handed back to it (reset) when this one ends.
    SqlStatement(sqlite3* db, std::string_view sql, StatementCache& cache);
    SqlStatement(SqlStatement&& other) noexcept;
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;
    ~SqlStatement();

    // Parameters count from 1.
    SqlStatement& bind(int index, std::string_view text);
    SqlStatement& bind(int index, std::int64_t value);
    SqlStatement& bindBlob(int index, std::string_view bytes);
    SqlStatement& bindNull(int index);
    // True while a row is available.
    bool step();
    // Runs to completion and resets for another use.
    void run();
    void reset();

    std::string text(int column) const;
    // Valid until the next step, reset or destruction.
    std::string_view textView(int column) const;
    std::int64_t integer(int column) const;
    bool isNull(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    StatementCache* cache_;
    std::string sql_;
};

// Prepared statements kept for reuse: the simulator runs the same few texts
// for every row and every call, and parsing them again cost more than running
// them. A text in use twice at once gets a second statement.
class StatementCache {
public:
    explicit StatementCache(sqlite3* db) : db_(db) {}
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    ~StatementCache();

    sqlite3_stmt* take(std::string_view sql);
    void giveBack(std::string sql, sqlite3_stmt* statement) noexcept;

private:
    static constexpr std::size_t kMaxIdle = 256;
    sqlite3* db_;
    std::multimap<std::string, sqlite3_stmt*, std::less<>> idle_;
};

class SqliteDb {
public:
    enum class Mode { ReadOnly, ReadWrite, Create };
    SqliteDb(const std::string& path, Mode mode);
    SqliteDb(SqliteDb&& other) noexcept;
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;
    ~SqliteDb();

    void exec(std::string_view sql);
    SqlStatement prepare(std::string_view sql) { return SqlStatement(db_, sql, *cache_); }
    std::int64_t changes() const;

private:
    sqlite3* db_ = nullptr;
    std::unique_ptr<StatementCache> cache_;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back when not committed.
class SqlTransaction {
public:
    explicit SqlTransaction(SqliteDb& db);
    SqlTransaction(const SqlTransaction&) = delete;
    SqlTransaction& operator=(const SqlTransaction&) = delete;
    ~SqlTransaction();
    void commit();

private:
    SqliteDb& db_;
    bool done_ = false;
};

// A larger page cache while one bulk change runs, the previous size after it:
// with the default cache a large transaction spills pages to the log early
// and reads them back.
class ScopedCacheSize {
public:
    ScopedCacheSize(SqliteDb& db, std::int64_t kibibytes);
    ScopedCacheSize(const ScopedCacheSize&) = delete;
    ScopedCacheSize& operator=(const ScopedCacheSize&) = delete;
    ~ScopedCacheSize();

private:
    SqliteDb& db_;
    std::int64_t previous_;
};

} // namespace zl::platform::sapsim
