#include "TableReader_WBCROSSI.h"


namespace zl::abap::table {

// Not anonymous: the readers of other tables name theirs alike.
namespace wbcrossi_layout {

constexpr std::string_view columns[] = {"NAME", "INCLUDE", "MASTER"};

} // namespace wbcrossi_layout

std::string WBCROSSIRowProcReader::recreateScript()
{
    return textTableScript(tableName, wbcrossi_layout::columns);
}

WBCROSSIRowProcReader::WBCROSSIRowProcReader(gsl::not_null<DSR3Table*> table, sqlite3xt::Db& db,
                                             std::shared_ptr<util::ILogger> logger)
    : LocalTableRowProc(table, db, std::move(logger), tableName, wbcrossi_layout::columns)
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
