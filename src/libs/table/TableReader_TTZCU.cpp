#include "TableReader_TTZCU.h"

namespace zl::abap::table {

// Not anonymous: the readers of other tables name theirs alike.
namespace ttzcu_layout {

constexpr std::string_view tableName = "TTZCU";
constexpr std::string_view sapColumns[] = {"TZONESYS"};
constexpr std::string_view localColumns[] = {"TZONESYS"};
constexpr std::string_view localTypes[] = {"TEXT"};

} // namespace ttzcu_layout

TableReader_TTZCU::TableReader_TTZCU(sqlite3xt::Db& db, std::shared_ptr<util::ILogger> logger)
    : LocalTableRowComponent(db, std::move(logger), ttzcu_layout::tableName, ttzcu_layout::sapColumns,
                             ttzcu_layout::localColumns, ttzcu_layout::localTypes)
{
}

} // namespace zl::abap::table
