#pragma once
// The few SQLite calls the simulator needs. Values always go through bound
// parameters; statement texts are the simulator's own constants.
#include <cstdint>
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

class SqlStatement {
public:
    SqlStatement(sqlite3* db, std::string_view sql);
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
    SqlStatement prepare(std::string_view sql) { return SqlStatement(db_, sql); }
    std::int64_t changes() const;

private:
    sqlite3* db_ = nullptr;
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

} // namespace zl::platform::sapsim
