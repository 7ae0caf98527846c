#pragma once
// The thin SQLite wrapper: Db owns a connection, Statement a prepared
// statement on it, Transaction a scope that rolls back unless committed.
#include "SqlText.h"
#include "SqliteTypes.h"
#include "crypto/UnprotectedBlob.h"
#include "util/ILogger.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zl::abap::sqlite3xt {

using util::ILogger;

class Db {
public:
    // Opens (creating parent directories) and keys the database, then registers
    // the SQL functions. `busyTimeout` 0 installs no busy handler, so a locked
    // database surfaces as SQLITE_BUSY at once. Throws SqliteException, or
    // table::EncryptionException when the key cannot be applied.
    Db(std::filesystem::path path, std::shared_ptr<ILogger> logger, crypto::UnprotectedBlob key, Mode mode,
       std::chrono::milliseconds busyTimeout = std::chrono::milliseconds{0});
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // Runs one or more statements, collecting every result row as text (NULL as "").
    std::expected<ExecResult, SqliteExecError> exec(const std::string& sql);

    // Copies this in-memory database into a file keyed like this one, replacing
    // its content. Throws SqliteException when this Db is not in memory.
    std::expected<void, SqliteExecError> saveToFile(const std::filesystem::path& target);

    // Applies the key to the named database of the connection (null: main).
    // Throws table::EncryptionException on failure.
    void setKey(const char* name);

    const std::filesystem::path& path() const noexcept { return path_; }
    // The logger the database was opened with, for statements made on it.
    const std::shared_ptr<ILogger>& logger() const noexcept { return logger_; }
    sqlite3* handle() const noexcept { return connection_; }
    const std::vector<std::byte>& key() const noexcept { return key_.bytes(); }
    // A copy of the key, for further databases of the same run.
    crypto::UnprotectedBlob copyKey() const { return crypto::UnprotectedBlob(key_.bytes()); }

private:
    std::shared_ptr<ILogger> logger_;
    crypto::UnprotectedBlob key_; // wiped when the Db ends, also when its constructor throws
    std::filesystem::path path_;
    sqlite3* connection_ = nullptr;
};

class Statement {
public:
    // No text yet; the last result code is SQLITE_DONE.
    Statement(Db& db, std::shared_ptr<ILogger> logger);
    // Prepares at once; throws SqliteException "Failed to prepare statement: {}".
    Statement(Db& db, const SqlStatement& sql, std::shared_ptr<ILogger> logger);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Keeps an earlier prepared text and ignores `sql` then.
    std::expected<void, SqliteExecError> prepare(const SqlStatement& sql);

    // Indexes are 1-based. A text view without data binds NULL.
    std::expected<void, SqliteExecError> bind(int index, std::string_view text);
    std::expected<void, SqliteExecError> bind(int index, int64_t value);
    std::expected<void, SqliteExecError> bind(int index, double value);
    std::expected<void, SqliteExecError> bind(int index, std::nullptr_t);
    std::expected<void, SqliteExecError> bind(int index, std::span<const std::byte> blob);
    std::expected<void, SqliteExecError> bindVariant(int index, const SqliteVariant& value);
    // The value of `source`'s current row at `column` (0-based), of its own type,
    // without a copy through SqliteVariant: for copying rows between statements.
    std::expected<void, SqliteExecError> bindColumnOf(int index, const Statement& source, int column);

    // One step; a row (100) or done (101) is success. SQLITE_BUSY is retried
    // in autocommit mode and rolls the open transaction back otherwise.
    std::expected<void, SqliteExecError> executeStep();
    // executeStep with the error thrown as std::bad_expected_access; returns 100 or 101.
    int step();
    // Steps to the end discarding rows, then resets.
    std::expected<void, SqliteExecError> execute();
    // Bindings stay in place.
    std::expected<void, SqliteExecError> reset();

    // Column indexes are 0-based.
    SqliteVariant getColumn(int index) const;
    std::optional<int64_t> getColumnInt64(int index) const;
    std::optional<std::string> getColumnString(int index) const;
    std::string getColumnName(int index) const;
    int getColumnCount() const;

    int lastResultCode() const noexcept { return lastResult_; }

private:
    std::expected<void, SqliteExecError> bindResult(int rc, std::string_view kind, int index);
    std::expected<void, SqliteExecError> rollbackAfterBusy();
    std::expected<void, SqliteExecError> stepOutcome();
    void checkColumnIndex(int index) const;
    // False for NULL; throws when the value is of another type than `wanted`.
    bool hasValueOfType(int index, int wanted) const;

    std::shared_ptr<ILogger> logger_;
    Db& db_;
    sqlite3_stmt* statement_ = nullptr;
    int lastResult_;
};

class Transaction {
public:
    // Runs "BEGIN;"; throws SqliteException "Failed to begin transaction".
    // `action` names what the transaction is for in trace messages.
    Transaction(Db& db, std::shared_ptr<ILogger> logger, std::string_view action = {});
    // Rolls back unless committed; never throws.
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // A failed commit leaves the transaction pending.
    std::expected<void, SqliteExecError> commit();

private:
    std::shared_ptr<ILogger> logger_;
    Db& db_;
    std::string action_;
    bool pending_ = true;
};

} // namespace zl::abap::sqlite3xt
