#include "TableReader_ENHINCINX.h"

namespace zl::abap::table {

namespace {

constexpr std::string_view tableName = "ENHINCINX";
constexpr std::string_view sapColumns[] = {"ENHNAME", "VERSION", "FULL_NAME", "PROGRAMNAME"};
constexpr std::string_view localColumns[] = {"ENHNAME", "VERSION", "FULL_NAME", "PROGRAMNAME"};
constexpr std::string_view localTypes[] = {"TEXT", "TEXT", "TEXT", "TEXT"};

} // namespace

TableReader_ENHINCINX::TableReader_ENHINCINX(sqlite3xt::Db& db, std::shared_ptr<util::ILogger> logger)
    : LocalTableRowComponent(db, std::move(logger), tableName, sapColumns, localColumns, localTypes)
{
}

} // namespace zl::abap::table
