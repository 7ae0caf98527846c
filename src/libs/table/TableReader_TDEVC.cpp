#include "TableReader_TDEVC.h"

namespace zl::abap::table {

namespace {

constexpr std::string_view tableName = "TDEVC";
constexpr std::string_view sapColumns[] = {"DEVCLASS", "DLVUNIT", "COMPONENT"};
constexpr std::string_view localColumns[] = {"DEVCLASS", "DLVUNIT", "COMPONENT"};
constexpr std::string_view localTypes[] = {"nvarchar(30)", "nvarchar(30)", "nvarchar(30)"};

} // namespace

TableReader_TDEVC::TableReader_TDEVC(sqlite3xt::Db& db, std::shared_ptr<util::ILogger> logger)
    : LocalTableRowComponent(db, std::move(logger), tableName, sapColumns, localColumns, localTypes)
{
}

} // namespace zl::abap::table
