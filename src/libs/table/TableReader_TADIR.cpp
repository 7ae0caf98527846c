#include "TableReader_TADIR.h"


namespace zl::abap::table {

// Not anonymous: the readers of other tables name theirs alike.
namespace tadir_layout {

constexpr std::string_view columns[] = {"OBJECT", "OBJ_NAME", "DEVCLASS"};

} // namespace tadir_layout

std::string TadirRowProcReader::recreateScript()
{
    return textTableScript(tableName, tadir_layout::columns);
}

TadirRowProcReader::TadirRowProcReader(gsl::not_null<DSR3Table*> table, sqlite3xt::Db& db,
                                       std::shared_ptr<util::ILogger> logger)
    : LocalTableRowProc(table, db, std::move(logger), tableName, tadir_layout::columns)
{
    logger_->debug("TADIR row processor reader created");
}

void TadirRowProcReader::processRow()
{
    copyColumns();
}

} // namespace zl::abap::table
