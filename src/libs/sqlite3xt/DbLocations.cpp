// Where the files of a DbSqliteConnection lie, its key, and CreateDb.
#include "DbSqliteConnection.h"

#include "DbUtils.h"
#include "config/G_Config.h"
#include "config/UserDataPaths.h"
#include "DatabaseKey.h"
#include "util/AgentExceptions.h"
#include "util/FileLock.h"
#include "util/TextConversion.h"

#include <filesystem>
#include <gsl/assert>
#include <sqlite3.h>
#include <string_view>

namespace zl::abap::table {

namespace {

const wchar_t* areaName(int usageType)
{
    switch (usageType) {
    case DB_USAGE_PERF_HIST:
        return L"PerfHist";
    case DB_USAGE_TABLES_TO_IGNORE:
        return L"TablesToIgnore";
    case DB_USAGE_FOOTPRINTS:
        return L"Footprints";
    default:
        throw util::TableException(L"Unknown db usage type.");
    }
}

// Names become one path component below the area directory: a separator, a
// NUL (which would cut the path short) or a dot folder would lead elsewhere.
void requireOwnComponent(const wchar_t* what, const _bstr_t& name)
{
    const std::wstring_view text = name.view();
    if (text.find_first_of(std::wstring_view(L"/\0", 2)) != std::wstring_view::npos || text == L"." ||
        text == L"..")
        throw util::TableException(std::wstring(what) + L" leaves its database directory: '" + std::wstring(text) +
                                   L"'");
}

// The area directory of a usage type; creates nothing.
std::wstring areaDirOf(int usageType)
{
    const wchar_t* area = areaName(usageType);
    return util::getPrivateDir(util::getUserDataDir()).wstring() + L"/" + area;
}

_bstr_t namedDbFile(const _bstr_t& area, const _bstr_t& dbName)
{
    requireOwnComponent(L"Database name", dbName);
    return area + L"/" + dbName + L".db";
}

} // namespace

std::filesystem::path namedDbFilePath(int usageType, const _bstr_t& dbName)
{
    if (usageType != DB_USAGE_PERF_HIST && usageType != DB_USAGE_TABLES_TO_IGNORE)
        throw util::TableException(L"Unknown db usage type.");
    return std::filesystem::path(namedDbFile(util::toBstr(areaDirOf(usageType)), dbName).view());
}

DbSqliteConnection::DbSqliteConnection(int usageType, const _bstr_t& folderName, const _bstr_t& dbName,
                                       util::ILogger* logger)
    : usageType_(usageType), kind_(L"Sqlite"), folderName_(folderName), dbName_(dbName), logger_(logger),
      key_(configuredDatabaseKey())
{
    Expects(logger_ != nullptr);
}

_bstr_t DbSqliteConnection::getUsageDir()
{
    if (areaDir_.length() != 0)
        return areaDir_;
    areaDir_ = util::toBstr(areaDirOf(usageType_));
    // Shared by the administration program and the scheduled programs' account.
    util::createLockFolders(util::toUtf8(areaDir_));
    return areaDir_;
}

_bstr_t DbSqliteConnection::getDbDirOrFilePath()
{
    const _bstr_t area = getUsageDir();
    requireOwnComponent(L"Database name", dbName_);
    switch (usageType_) {
    case DB_USAGE_PERF_HIST:
    case DB_USAGE_TABLES_TO_IGNORE:
        if (fileName_.length() != 0) {
            requireOwnComponent(L"File name", fileName_);
            return area + L"/" + fileName_;
        }
        return namedDbFile(area, dbName_);
    case DB_USAGE_FOOTPRINTS: {
        requireOwnComponent(L"Folder name", folderName_);
        const _bstr_t folder = area + L"/" + folderName_;
        // Group-shared like its area, so the service account can create journals
        // in it. A folder that cannot be made shows when the file is opened.
        try {
            util::createLockFolders(util::toUtf8(folder));
        } catch (const std::filesystem::filesystem_error&) {
        }
        return folder + L"/" + dbName_ + L".db";
    }
    default:
        throw util::TableException(L"Unknown db usage type.");
    }
}

_bstr_t DbSqliteConnection::getDbPath()
{
    cachedDbPath_ = getDbDirOrFilePath();
    return cachedDbPath_;
}

void DbSqliteConnection::CreateDb()
{
    const std::string path = util::toUtf8(getDbPath());
    sqlite3* db = nullptr;
    int rc = SQLITE_OK;
    try {
        rc = open_database(path.c_str(), &db, key_);
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw util::TableException(L"Cannot open database " + util::toWStringOrEmpty(dbName_));
}

} // namespace zl::abap::table
