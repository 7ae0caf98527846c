/*
 * Opens a database handle when it is first asked for, keeps it for later calls and gives it up at
 * close. getSqliteDb is the one place that opens; localCommand goes through it, so running a
 * command may open the file, while close and setStatement never do. The destructor works in a
 * fixed order: COMMIT for a flagged transaction, then the owned statement, then the handle.
 */
#include "Sqlite3DbConnection.h"

#include "DbUtils.h"
#include "SqlFunctions.h"
#include "util/AgentExceptions.h"
#include "util/TextConversion.h"

#include <fmt/xchar.h>
#include <gsl/assert>
#include <sqlite3.h>

namespace zl::abap::sqlite3xt {

namespace {
constexpr int kBusyTimeoutMs = 1000;
const std::vector<std::byte> kNoKey;
} // namespace

Sqlite3DbConnection::Sqlite3DbConnection(const std::wstring& pathname, util::ILogger* logger, const wchar_t* label,
                                         const std::vector<std::byte>* key)
    : pathname_(pathname), logger_(logger), label_(label ? label : L""), key_(key)
{
    Expects(logger_ != nullptr);
}

Sqlite3DbConnection::~Sqlite3DbConnection()
{
    if (inTransaction_) {
        try {
            localCommand("COMMIT", description());
        } catch (...) {
            // localCommand has logged it; a destructor goes on with the cleanup.
        }
        inTransaction_ = false;
    }
    close();
}

sqlite3* Sqlite3DbConnection::getSqliteDb()
{
    if (connection_)
        return connection_;

    const std::string path = util::toUtf8(pathname_);
    sqlite3* opened = nullptr;
    int rc = SQLITE_OK;
    try {
        rc = table::open_database(path.c_str(), &opened, key_ ? *key_ : kNoKey);
    } catch (...) {
        sqlite3_close(opened);
        throw;
    }
    if (rc != SQLITE_OK) {
        // A failed open can still leave a handle that has to be closed; closing null does nothing
        // and returns SQLITE_OK.
        if (sqlite3_close(opened) != SQLITE_OK)
            throw util::TableException(L"getSqliteDb. Close failed: " + pathname_);
        throw util::TableException(L"Cannot open database: " + pathname_);
    }

    try {
        registerSqlFunctions(opened);
    } catch (...) {
        sqlite3_close(opened);
        throw;
    }
    sqlite3_busy_timeout(opened, kBusyTimeoutMs);
    sqlite3_extended_result_codes(opened, 1);
    sqlite3_limit(opened, SQLITE_LIMIT_ATTACHED, attachedLimit_);
    // Stored last, so a failure above leaves the member null and the next call starts afresh.
    connection_ = opened;
    return connection_;
}

void Sqlite3DbConnection::localCommand(const char* sql, const std::wstring& database)
{
    char* error = nullptr;
    if (sqlite3_exec(getSqliteDb(), sql, nullptr, nullptr, &error) == SQLITE_OK)
        return;
    const std::wstring message = fmt::format(L"localCommand. db={}. pathname={}. err={}. cmd={}", database, pathname_,
                                             util::fromUtf8(error ? error : ""), util::fromUtf8(sql ? sql : ""));
    // The message holds its own copy by now, and text from sqlite3_exec must go back to SQLite's
    // allocator.
    sqlite3_free(error);
    logger_->error(L"{}", message);
    throw util::TableException(message);
}

int Sqlite3DbConnection::close() noexcept
{
    // A statement still open would make sqlite3_close fail with SQLITE_BUSY.
    setStatement(nullptr);
    if (!connection_)
        return SQLITE_OK;
    const int rc = sqlite3_close(connection_);
    if (rc != SQLITE_OK)
        sqlite3_close_v2(connection_);
    connection_ = nullptr;
    return rc;
}

void Sqlite3DbConnection::setStatement(sqlite3_stmt* statement) noexcept
{
    // Passing the current statement again keeps it; finalising it here would leave a dangling
    // pointer in the member.
    if (statement_ && statement_ != statement)
        sqlite3_finalize(statement_);
    statement_ = statement;
}

std::wstring Sqlite3DbConnection::description() const
{
    if (pathname_.empty())
        return label_;
    if (label_.empty())
        return pathname_;
    return label_ + L" " + pathname_;
}

} // namespace zl::abap::sqlite3xt
