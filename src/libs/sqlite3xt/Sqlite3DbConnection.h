#pragma once
// The lazily opened connection under the table layer's DbSqliteConnection: one
// per kind of work (its own transaction, a read, a batch of inserts). Opens on
// first use with the owner's key, waits up to a second on a locked file, refuses
// ATTACH, and commits in its destructor only when its owner began a transaction.
#include "util/ILogger.h"

#include <cstddef>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zl::abap::sqlite3xt {

class Sqlite3DbConnection {
public:
    // Opens nothing. `logger` and `key` belong to the owner, who outlives the
    // connection; a null logger ends the process. `label` names the use in messages.
    Sqlite3DbConnection(const std::wstring& pathname, util::ILogger* logger, const wchar_t* label,
                        const std::vector<std::byte>* key);
    // Commits when flagged in a transaction (a failure is logged, never thrown),
    // then finalises the statement and closes the connection.
    ~Sqlite3DbConnection();
    Sqlite3DbConnection(const Sqlite3DbConnection&) = delete;
    Sqlite3DbConnection& operator=(const Sqlite3DbConnection&) = delete;

    // The open connection, opened on first use. Throws util::TableException when
    // the file cannot be opened (the connection stays closed, a later call tries
    // again), or table::EncryptionException when the key cannot be applied.
    sqlite3* getSqliteDb();

    // Runs `sql` without a row callback. Failure: logs at error level and throws
    // util::TableException "localCommand. db={}. pathname={}. err={}. cmd={}",
    // `database` being the caller's description of the database.
    void localCommand(const char* sql, const std::wstring& database);

    // Finalises the statement and closes the connection; returns sqlite3_close's
    // result. When statements prepared elsewhere on it keep it busy, the handle is
    // handed to sqlite3_close_v2, which frees it once the last one is finalised.
    int close() noexcept;

    // The handle when open, else null; never opens.
    sqlite3* handle() const noexcept { return connection_; }
    const std::wstring& pathname() const noexcept { return pathname_; }

    // Set by the owner after it has run "BEGIN" through localCommand.
    bool inTransaction() const noexcept { return inTransaction_; }
    void setInTransaction(bool value) noexcept { inTransaction_ = value; }

    // A statement whose life ends with the connection; replacing one finalises the old.
    sqlite3_stmt* statement() const noexcept { return statement_; }
    void setStatement(sqlite3_stmt* statement) noexcept;

private:
    std::wstring description() const;

    sqlite3_stmt* statement_ = nullptr;
    bool inTransaction_ = false;
    std::wstring pathname_;
    util::ILogger* logger_;
    std::wstring label_;
    sqlite3* connection_ = nullptr;
    const std::vector<std::byte>* key_;
    int attachedLimit_ = 0; // ATTACH is refused on these connections
};

} // namespace zl::abap::sqlite3xt
