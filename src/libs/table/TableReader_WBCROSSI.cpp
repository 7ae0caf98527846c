#include "TableReader_WBCROSSI.h"


namespace zl::abap::table {

namespace {

constexpr std::string_view columns[] = {"NAME", "INCLUDE", "MASTER"};

} // namespace

std::string WBCROSSIRowProcReader::recreateScript()
{
    return textTableScript(tableName, columns);
}

WBCROSSIRowProcReader::WBCROSSIRowProcReader(gsl::not_null<DSR3Table*> table, sqlite3xt::Db& db,
                                       std::shared_ptr<util::ILogger> logger)
    : LocalTableRowProc(table, db, std::move(logger), tableName, columns)
{
    logger_->debug("WBCROSSI row processor reader created");
}

WBCROSSIRowProcReader::~WBCROSSIRowProcReader()
{
    logger_->debug("WBCROSSI row processor reader destroyed");
}

void WBCROSSIRowProcReader::processRow()
{
    copyColumns();
}

} // namespace zl::abap::table
