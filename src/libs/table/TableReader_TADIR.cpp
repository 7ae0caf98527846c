#include "TableReader_TADIR.h"


namespace zl::abap::table {

namespace {

constexpr std::string_view columns[] = {"OBJECT", "OBJ_NAME", "DEVCLASS"};

} // namespace

std::string TadirRowProcReader::recreateScript()
{
    return textTableScript(tableName, columns);
}

TadirRowProcReader::TadirRowProcReader(gsl::not_null<DSR3Table*> table, sqlite3xt::Db& db,
                                       std::shared_ptr<util::ILogger> logger)
    : LocalTableRowProc(table, db, std::move(logger), tableName, columns)
{
    logger_->debug("TADIR row processor reader created");
}

void TadirRowProcReader::processRow()
{
    copyColumns();
}

} // namespace zl::abap::table
