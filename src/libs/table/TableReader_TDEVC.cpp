#include "TableReader_TDEVC.h"

namespace zl::abap::table {

// Not anonymous: the readers of other tables name theirs alike.
namespace tdevc_layout {

constexpr std::string_view tableName = "TDEVC";
constexpr std::string_view sapColumns[] = {"DEVCLASS", "DLVUNIT", "COMPONENT"};
constexpr std::string_view localColumns[] = {"DEVCLASS", "DLVUNIT", "COMPONENT"};
constexpr std::string_view localTypes[] = {"nvarchar(30)", "nvarchar(30)", "nvarchar(30)"};

} // namespace tdevc_layout

TableReader_TDEVC::TableReader_TDEVC(sqlite3xt::Db& db, std::shared_ptr<util::ILogger> logger)
    : LocalTableRowComponent(db, std::move(logger), tdevc_layout::tableName, tdevc_layout::sapColumns,
                             tdevc_layout::localColumns, tdevc_layout::localTypes)
{
}

} // namespace zl::abap::table
