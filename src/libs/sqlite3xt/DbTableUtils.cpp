// DbSqliteConnection on whole tables and files: existence and columns of a
// table, drops, removing, copying and naming database files.
#include "DbSqliteConnection.h"
#include "ExecErrorText.h"

#include "util/AgentExceptions.h"
#include "util/FileUtil.h"
#include "util/TextConversion.h"
#include "win/FileApi.h"
#include "win/Win32Error.h"

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace zl::abap::table {

using sqlite3xt::Sqlite3DbConnection;

namespace {

// Counts the rows; the first value of each goes to `first`, the second (when
// the row has one) to `second`.
struct TwoColumnCollector {
    // Equals the size of `first` as long as the rows have a column; `second` stays empty for
    // one-column queries.
    int rows = 0;
    std::vector<_bstr_t> first;
    std::vector<_bstr_t> second;
};

// Row callback for sqlite3_exec. An exception must not unwind through SQLite's C frames, so a
// failed allocation is caught here and turned into a nonzero result, which makes sqlite3_exec
// return SQLITE_ABORT.
int collectTwoColumns(void* context, int count, char** values, char** /*names*/) noexcept
{
    auto& collector = *static_cast<TwoColumnCollector*>(context);
    try {
        ++collector.rows;
        // SQL NULL arrives as a null pointer and is stored as an empty _bstr_t, so the entries
        // stay aligned with the rows.
        if (count > 0)
            collector.first.push_back(values[0] ? _bstr_t(values[0]) : _bstr_t());
        if (count > 1)
            collector.second.push_back(values[1] ? _bstr_t(values[1]) : _bstr_t());
        return 0;
    } catch (...) {
        return 1; // stops the statement, which then fails
    }
}

// Lets OwnedStatement release a prepared statement on both the return and the throw paths.
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using OwnedStatement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// SQLite keeps only the message of the latest call on the connection, so this has to be read
// before the connection is used again.
std::wstring errorText(sqlite3* db) { return util::fromUtf8(sqlite3_errmsg(db)); }


// Prepares `sql` and steps once: true when a row came.
bool tableExists(Sqlite3DbConnection& connection, const _bstr_t& sql, const _bstr_t& table)
{
    sqlite3* db = connection.getSqliteDb();
    const std::string text = util::toUtf8(sql);
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, text.c_str(), -1, &raw, nullptr);
    OwnedStatement statement(raw);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(statement.get());
        if (rc == SQLITE_ROW || rc == SQLITE_DONE)
            return rc == SQLITE_ROW;
    }
    throw util::TableException(errorText(db) + L". Table=" + util::toWStringOrEmpty(table) + L". Database=" +
                               connection.pathname());
}

// The file probe: the path names something that can be opened (a file or a directory).
bool probe(const _bstr_t& path)
{
    // stat follows symbolic links, and any failure, a missing permission included, counts as "not
    // there".
    struct stat st {};
    return ::stat(util::toUtf8(path).c_str(), &st) == 0;
}

// An absent path is success. The file may still vanish between the probe and the removal;
// removeWithRetry covers that by accepting ENOENT.
void removeIfPresent(const _bstr_t& path, const wchar_t* operation, const DbFileRemoval& removal)
{
    if (probe(path))
        removeWithRetry(path, operation, removal);
}

// n in base 9, digits 0 to 8, no leading zeros.
std::wstring base9(int n)
{
    // The lowest digit is computed first and each later one is put in front. For 9: 9 % 9 gives 0,
    // then 1 % 9 gives 1, so the text is "10". Zero gives an empty string.
    std::wstring digits;
    for (; n > 0; n /= 9)
        digits.insert(digits.begin(), static_cast<wchar_t>(L'0' + n % 9));
    return digits;
}

} // namespace

// Compares device and inode instead of names, so a descriptor opened through a hard link or
// another spelling of the path matches too. A path that cannot be examined, or a system without
// /proc/self/fd, gives false.
bool isOpenInThisProcess(const std::string& path)
{
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0)
        return false;
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds)
        return false;
    bool open = false;
    while (const dirent* entry = ::readdir(fds)) {
        char* end = nullptr;
        // The entries are descriptor numbers. "." and ".." yield no digits and are passed over, as
        // is the descriptor that opendir itself holds for this listing.
        const long fd = std::strtol(entry->d_name, &end, 10);
        struct stat held {};
        if (end != entry->d_name && *end == '\0' && fd != ::dirfd(fds) && ::fstat(static_cast<int>(fd), &held) == 0 &&
            held.st_dev == file.st_dev && held.st_ino == file.st_ino) {
            open = true;
            break;
        }
    }
    ::closedir(fds);
    return open;
}

// Returns 0 or an errno value, the form removeWithRetry expects from its remove function.
// std::remove also takes an empty directory; a non-empty one gives ENOTEMPTY.
int removeUnlessOpenHere(const std::string& path)
{
    if (isOpenInThisProcess(path))
        return EBUSY;
    return std::remove(path.c_str()) == 0 ? 0 : errno;
}

// Returns on success or when the file is already gone. Other errors are retried up to kMaxTries
// times, with a pause after each failed try, the last one included. The remove and wait steps come
// from `removal`, so a caller can replace both.
void removeWithRetry(const _bstr_t& path, const wchar_t* operation, const DbFileRemoval& removal)
{
    const std::string file = util::toUtf8(path);
    int lastError = 0;
    for (int attempt = 0; attempt < DbFileRemoval::kMaxTries; ++attempt) {
        lastError = removal.remove(file);
        if (lastError == 0 || lastError == ENOENT)
            return;
        removal.wait.sleep(DbFileRemoval::kPause);
    }
    // The sleep may have changed errno since the last try, so it is set again right before the
    // throw.
    errno = lastError; // the message reports the failure of the last try
    util::throwf_Exception(_bstr_t(L"Remove failed: ") + operation + L" " + path);
}

bool DbSqliteConnection::TableExists(const _bstr_t& table, int* rowCount)
{
    // Inside a transaction the query must use that transaction's connection to see its uncommitted
    // changes. Otherwise a connection is opened for this call and closed when `temporary` goes.
    std::unique_ptr<Sqlite3DbConnection> temporary;
    Sqlite3DbConnection& connection = transaction_ ? *transaction_ : *(temporary = newConnection(L"TblExists"));
    if (!rowCount)
        return tableExists(connection, L"pragma table_info(" + table + L");", table);

    const _bstr_t sql = L"SELECT name FROM sqlite_master WHERE type='table' AND name='" + table + L"';";
    TwoColumnCollector collector;
    sqlite3* db = connection.getSqliteDb();
    char* error = nullptr;
    if (sqlite3_exec(db, util::toUtf8(sql).c_str(), collectTwoColumns, &collector, &error) != SQLITE_OK)
        throw util::TableException(L"TableExists. db=" + util::toWStringOrEmpty(dbName_) + L" err=" +
                                   takeError(error, db) + L" in " + util::toWStringOrEmpty(sql) + L" " +
                                   util::toWStringOrEmpty(table));
    sqlite3_free(error);
    // Closes the connection opened for this call before ExecuteScalar runs. In a transaction
    // `temporary` is null and this does nothing.
    temporary.reset();
    if (collector.rows == 0)
        return false;
    const _bstr_t count = ExecuteScalar(L"SELECT COUNT(1) FROM '" + table + L"';");
    // An empty answer leaves the caller's value as it was, although the table is reported as
    // existing.
    if (count.length() != 0)
        *rowCount = static_cast<int>(std::wcstol(count, nullptr, 10));
    return true;
}

int DbSqliteConnection::getColCount(IRecSet* /*recordSet*/)
{
    throw util::TableException(L"DbSqliteConnection::getColCount not impl. db=" + util::toWStringOrEmpty(dbName_));
}

// Appends to `columns` without clearing it. The SELECT is only prepared, never stepped: compiling
// it is enough for SQLite to know the column names, so no row is read. A failed prepare throws
// before anything is appended.
void DbSqliteConnection::getTableColumns(const _bstr_t& table, std::vector<_bstr_t>& columns)
{
    std::unique_ptr<Sqlite3DbConnection> temporary;
    Sqlite3DbConnection& connection = transaction_ ? *transaction_ : *(temporary = newConnection(L"TblExists"));
    sqlite3* db = connection.getSqliteDb();
    const std::string sql = util::toUtf8(L"SELECT * FROM " + table);
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr);
    OwnedStatement statement(raw);
    if (rc != SQLITE_OK)
        throw util::TableException(errorText(db) + L" " + util::toWStringOrEmpty(table));
    const int count = sqlite3_column_count(statement.get());
    for (int i = 0; i < count; ++i)
        columns.push_back(_bstr_t(sqlite3_column_name(statement.get(), i)));
}

// Compares names exactly, unlike SQL itself: a column created as beta is not found as BETA.
bool DbSqliteConnection::hasColumn(const _bstr_t& table, const _bstr_t& column)
{
    std::vector<_bstr_t> columns;
    getTableColumns(table, columns);
    for (const _bstr_t& name : columns)
        if (name == column)
            return true;
    return false;
}

void DbSqliteConnection::DropTable(const _bstr_t& table)
{
    if (TableExists(table, nullptr))
        ExecuteCommand(L"DROP TABLE " + table);
}

// Drops the tables whose names start with `prefix`, compared case-sensitively; an empty prefix
// matches all names. The names are gathered in full and the temporary connection is closed before
// the first drop, so no listing is running while the schema changes.
void DbSqliteConnection::DropTables(const _bstr_t& prefix)
{
    static constexpr const char* kListSql = "SELECT name FROM sqlite_master";
    TwoColumnCollector collector;
    {
        std::unique_ptr<Sqlite3DbConnection> temporary;
        Sqlite3DbConnection& connection = transaction_ ? *transaction_ : *(temporary = newConnection(L"DropTbls"));
        char* error = nullptr;
        const int rc = sqlite3_exec(connection.getSqliteDb(), kListSql, collectTwoColumns, &collector, &error);
        sqlite3_free(error);
        if (rc != SQLITE_OK)
            throw util::TableException(L"DropTables. db=" + util::toWStringOrEmpty(dbName_) + L" Bad SQL: " +
                                       util::fromUtf8(kListSql));
    }
    const std::wstring_view wanted = prefix.view();
    // The list holds indexes too. DropTable passes over them because table_info returns no row for
    // an index, and likewise over one that went away with its table earlier in this loop.
    for (const _bstr_t& name : collector.first)
        if (name.view().starts_with(wanted))
            DropTable(name);
}

_bstr_t DbSqliteConnection::getFirstRowSelect(const _bstr_t& table) { return L"SELECT * FROM " + table + L" limit 1;"; }

bool DbSqliteConnection::dbFileExists()
{
    const _bstr_t path = getDbPath();
    return path.length() != 0 && probe(path);
}

// A directory is deleted with its contents first, after which the probe normally finds nothing
// left to remove. A plain file goes straight to the removal with retries.
void DbSqliteConnection::DropDb()
{
    const _bstr_t path = getDbDirOrFilePath();
    std::error_code ec;
    if (std::filesystem::is_directory(util::toUtf8(path), ec))
        util::deleteDirectoryTree(path);
    removeIfPresent(path, L"DropDb", fileRemoval_);
}

void DbSqliteConnection::DropDbFile()
{
    // Has to come first: a running transaction's connection holds the file open, and
    // removeUnlessOpenHere answers EBUSY for such a file until the tries run out.
    endTransaction();
    removeIfPresent(getDbPath(), L"DropDbFile", fileRemoval_);
}

void DbSqliteConnection::copyDbFileFrom(const DbSqliteConnection& source)
{
    // The source's path is computed (and cached) by the source itself.
    const _bstr_t from = const_cast<DbSqliteConnection&>(source).getDbPath();
    const _bstr_t to = getDbPath();
    std::error_code ec;
    std::filesystem::copy_file(util::toUtf8(from), util::toUtf8(to), std::filesystem::copy_options::overwrite_existing,
                               ec);
    if (ec) {
        // copy_file reports through `ec` only, so its code is stored as the last error before
        // throwCopyError, which receives just the two paths.
        platform::setLastErrorFromErrno(ec.value());
        util::throwCopyError(from, to);
    }
    // The copy takes over the permissions of the source, so a read-only source gives a read-only
    // copy. The flag is cleared on the copy alone; the source keeps it.
    const std::wstring copy = util::toWStringOrEmpty(to);
    const DWORD attributes = GetFileAttributesW(copy.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        ((attributes & FILE_ATTRIBUTE_READONLY) &&
         !SetFileAttributesW(copy.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)))
        util::throwCopyError(from, to);
}

// Tries the bare name, then the name with 2, 3 and so on in base 9: run, run2, up to run8, then
// run10. The last candidate is n = 9999, written 14640. Nothing is created here, so the name is
// not reserved for the caller.
_bstr_t DbSqliteConnection::getUniqueDbName(const _bstr_t& baseName)
{
    static constexpr int kLimit = 10000;
    const std::wstring area = util::toWStringOrEmpty(getUsageDir());
    const std::wstring base = util::toWStringOrEmpty(baseName);
    for (int n = 1; n < kLimit; ++n) {
        const std::wstring candidate = n == 1 ? base : base + base9(n);
        std::error_code ec;
        // Only a directory takes a name. A plain file of that name, or a path that cannot be
        // examined, leaves it free.
        if (!std::filesystem::is_directory(util::toUtf8(util::toBstr(area + L"/" + candidate)), ec))
            return util::toBstr(candidate);
    }
    throw util::TableException(L"DbSqliteConnection::getUniqueDbName. over limit!");
}

} // namespace zl::abap::table
