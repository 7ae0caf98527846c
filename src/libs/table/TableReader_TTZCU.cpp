#include "TableReader_TTZCU.h"

namespace zl::abap::table {

namespace {

constexpr std::string_view tableName = "TTZCU";
constexpr std::string_view sapColumns[] = {"TZONESYS"};
constexpr std::string_view localColumns[] = {"TZONESYS"};
constexpr std::string_view localTypes[] = {"TEXT"};

} // namespace

TableReader_TTZCU::TableReader_TTZCU(sqlite3xt::Db& db, std::shared_ptr<util::ILogger> logger)
    : LocalTableRowComponent(db, std::move(logger), tableName, sapColumns, localColumns, localTypes)
{
}

} // namespace zl::abap::table
