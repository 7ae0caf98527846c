#pragma once
// Test support: writes a tables-to-ignore database (table DATA, column NAME)
// named `fileStem` + ".db" under the configured private directory.
#include "sqlite3xt/DbSqliteConnection.h"
#include "util/ILogger.h"
#include "util/TextConversion.h"
#include "win/Bstr.h"

#include <vector>

namespace zl::abap::testing {

inline void writeTablesToIgnore(const _bstr_t& fileStem, const std::vector<_bstr_t>& names, util::ILogger* logger)
{
    table::DbSqliteConnection db(table::DB_USAGE_TABLES_TO_IGNORE, fileStem, fileStem, logger);
    db.ExecuteCommand(L"CREATE TABLE DATA (NAME TEXT)");
    for (const _bstr_t& name : names)
        db.ExecuteCommand(L"INSERT INTO DATA (NAME) VALUES ('" + util::replaceCharWithText(name, L'\'', L"''") + L"')");
}

} // namespace zl::abap::testing
