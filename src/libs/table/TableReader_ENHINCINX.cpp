#include "TableReader_ENHINCINX.h"

namespace zl::abap::table {

// Not anonymous: the readers of other tables name theirs alike.
namespace enhincinx_layout {

constexpr std::string_view tableName = "ENHINCINX";
constexpr std::string_view sapColumns[] = {"ENHNAME", "VERSION", "FULL_NAME", "PROGRAMNAME"};
constexpr std::string_view localColumns[] = {"ENHNAME", "VERSION", "FULL_NAME", "PROGRAMNAME"};
constexpr std::string_view localTypes[] = {"TEXT", "TEXT", "TEXT", "TEXT"};

} // namespace enhincinx_layout

TableReader_ENHINCINX::TableReader_ENHINCINX(sqlite3xt::Db& db, std::shared_ptr<util::ILogger> logger)
    : LocalTableRowComponent(db, std::move(logger), enhincinx_layout::tableName, enhincinx_layout::sapColumns,
                             enhincinx_layout::localColumns, enhincinx_layout::localTypes)
{
}

} // namespace zl::abap::table
