#include "SUtil.h"

#include "config/UserDataPaths.h"
#include "sqlite3xt/DbSqliteConnection.h"
#include "util/FileUtil.h"
#include "util/TextConversion.h"

#include <string_view>
#include <vector>

namespace zl::abap::srvutil {

namespace {

constexpr std::wstring_view dbExtension = L".db";

_bstr_t tablesToIgnoreDir()
{
    return util::toBstr((util::getPrivateDir(util::getUserDataDir()) / "TablesToIgnore").wstring());
}

// The first value of NAME in DATA for rows naming `table`.
_bstr_t firstListedName(const _bstr_t& table, const _bstr_t& dbName, const _bstr_t& fileName,
                        util::ILogger* logger)
{
    table::DbSqliteConnection connection(table::DB_USAGE_TABLES_TO_IGNORE, dbName, dbName, logger);
    connection.setFileName(fileName);
    std::vector<_bstr_t> names;
    connection.ExecuteCommandSqlite(
        L"SELECT NAME FROM DATA WHERE NAME = '" + util::replaceCharWithText(table, L'\'', L"''") + L"'", &names,
        nullptr, nullptr, nullptr, nullptr);
    return names.empty() ? _bstr_t() : names.front();
}

} // namespace

bool isTableToIgnore(const _bstr_t& table, const _bstr_t& destination, gsl::not_null<util::ILogger*> logger)
{
    return isTableToIgnore(table, destination, logger, dslock::Sleeper{});
}

bool isTableToIgnore(const _bstr_t& table, const _bstr_t& destination, gsl::not_null<util::ILogger*> logger,
                     dslock::Sleeper sleeper)
{
    dslock::LockerParams params{dslock::tablesToIgnoreLockKind, destination, L"None", L""};
    dslock::AutoLocker lock(&params, logger, L"SUtil::isTableToIgnore", std::move(sleeper));

    // Names are case-sensitive here: the file found is the one opened, so that
    // another spelling of the destination never creates an empty database.
    const auto found = util::findFileInDirectory(tablesToIgnoreDir(), destination + dbExtension.data());
    if (!found)
        return false;
    const std::wstring_view fileName = found->view();
    const _bstr_t dbName = util::toBstr(std::wstring(fileName.substr(0, fileName.size() - dbExtension.size())));
    const _bstr_t listed = firstListedName(table, dbName, *found, logger);
    if (listed.length() == 0)
        return false;
    logger->info(L"Table to ignore: {}", table);
    return true;
}

} // namespace zl::abap::srvutil
