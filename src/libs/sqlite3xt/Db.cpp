/*
 * Opens a keyed SQLite connection, runs SQL text on it and copies an in-memory database to a file.
 * The constructor opens, configures and keys the connection before anything else uses it, and
 * throws on failure. exec and saveToFile return SQLite errors as values instead. The key stays
 * with the object because saveToFile applies it to the target as well.
 */
#include "DbKey.h"
#include "EncryptionException.h"
#include "SqlFunctions.h"
#include "SqliteCpp.h"
#include "SqliteHandles.h"

#include <algorithm>
#include <climits>
#include <fmt/format.h>
#include <gsl/assert>
#include <sqlite3.h>

namespace zl::abap::sqlite3xt {

namespace {
void createParentDirectories(const std::filesystem::path& path)
{
    // A bare file name has an empty parent path and needs no folder.
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
}

struct ExecCollector {
    ExecResult result;
    bool failed = false;
};

// Must not let an exception pass through SQLite's C frames, hence the catch-all and the flag that
// exec reads afterwards.
int collectRow(void* context, int columns, char** values, char** names) noexcept
{
    auto& collector = *static_cast<ExecCollector*>(context);
    try {
        // Names come from the first row, so a query without rows leaves them empty, and rows of
        // later statements join under the same names.
        if (collector.result.columnNames.empty())
            collector.result.columnNames.assign(names, names + columns);
        auto& row = collector.result.rows.emplace_back();
        row.reserve(static_cast<std::size_t>(columns));
        // NULL becomes an empty string; callers can't tell the two apart.
        for (int i = 0; i < columns; ++i)
            row.emplace_back(values[i] ? values[i] : "");
        return 0;
    } catch (...) {
        collector.failed = true;
        return 1; // stops sqlite3_exec
    }
}
} // namespace

Db::Db(std::filesystem::path path, std::shared_ptr<ILogger> logger, crypto::UnprotectedBlob key, Mode mode,
       std::chrono::milliseconds busyTimeout)
    : logger_(std::move(logger)), key_(std::move(key)), path_(std::move(path))
{
    Expects(logger_ != nullptr);
    createParentDirectories(path_);

    sqlite3* raw = nullptr;
    const int rc = openConnection(path_.string(), static_cast<int>(mode), key_.bytes(), &raw);
    // Takes the handle even when opening failed, since SQLite usually returns one that must be
    // closed.
    OwnedConnection connection(raw);
    if (rc != SQLITE_OK)
        throw SqliteException(fmt::format("sqlite3_open_v2 error: {}", raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));

    sqlite3_extended_result_codes(raw, 1);
    // Clamped to what SQLite's int holds: -5 becomes 0, which turns waiting off.
    sqlite3_busy_timeout(raw, static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(busyTimeout.count(), 0, INT_MAX)));
    connection_ = raw;
    setKey(nullptr);
    registerSqlFunctions(raw);
    // Until here the local owner closes the handle on a throw, because ~Db doesn't run for a
    // constructor that failed.
    connection.release();
}

Db::~Db()
{
    if (const int rc = sqlite3_close(connection_); rc != SQLITE_OK)
        logger_->error("sqlite3_close error: {}", sqlite3_errmsg(connection_));
}

void Db::setKey(const char* name)
{
    if (auto applied = applyKey(connection_, key_.bytes(), name); !applied)
        throw table::EncryptionException(
            fmt::format("setKey error: '{}: {}'", applied.error().code, applied.error().message));
}

std::expected<ExecResult, SqliteExecError> Db::exec(const std::string& sql)
{
    ExecCollector collector;
    char* errorText = nullptr;
    const int rc = sqlite3_exec(connection_, sql.c_str(), collectRow, &collector, &errorText);
    if (rc == SQLITE_OK)
        return std::move(collector.result);

    // A stopped callback makes sqlite3_exec report SQLITE_ABORT; the flag turns that into out of
    // memory.
    SqliteExecError error = collector.failed ? SqliteExecError{SQLITE_NOMEM, sqlite3_errstr(SQLITE_NOMEM)}
                                             : SqliteExecError{rc, errorText ? errorText : sqlite3_errstr(rc)};
    sqlite3_free(errorText);
    logger_->error("'{}' db error: {}.\nSql stmt: {}", path_.string(), error.message, sql);
    return std::unexpected(std::move(error));
}

std::expected<void, SqliteExecError> Db::saveToFile(const std::filesystem::path& target)
{
    // The file name is empty for an in-memory database.
    if (const char* file = sqlite3_db_filename(connection_, "main"); file && *file)
        throw SqliteException("Db was not opened in memory");
    createParentDirectories(target);

    // Both owners release their handle on every early return; the backup ends first.
    sqlite3* raw = nullptr;
    const int opened = openConnection(target.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, key_.bytes(), &raw);
    OwnedConnection connection(raw);
    if (opened != SQLITE_OK)
        return std::unexpected(SqliteExecError{opened, raw ? sqlite3_errmsg(raw) : "out of memory"});
    if (auto applied = applyKey(raw, key_.bytes()); !applied)
        return std::unexpected(std::move(applied.error()));

    OwnedBackup backup(sqlite3_backup_init(raw, "main", connection_, "main"));
    if (!backup) {
        // The fallback keeps a failure from carrying SQLITE_OK as its code.
        const int code = sqlite3_errcode(raw);
        return std::unexpected(SqliteExecError{code != SQLITE_OK ? code : SQLITE_NOMEM, sqlite3_errmsg(raw)});
    }
    // -1 copies all pages in one call, so only SQLITE_DONE means success.
    if (const int rc = sqlite3_backup_step(backup.get(), -1); rc != SQLITE_DONE)
        return std::unexpected(SqliteExecError{rc, sqlite3_errstr(rc)});
    // Finishing frees the backup even on error, so its owner lets go first. It must precede the
    // close, which an unfinished backup would make fail.
    if (const int rc = sqlite3_backup_finish(backup.release()); rc != SQLITE_OK)
        return std::unexpected(SqliteExecError{rc, sqlite3_errstr(rc)});
    if (const int rc = sqlite3_close(raw); rc != SQLITE_OK)
        return std::unexpected(SqliteExecError{rc, sqlite3_errmsg(raw)}); // the owner still closes it
    connection.release();
    return {};
}

} // namespace zl::abap::sqlite3xt
