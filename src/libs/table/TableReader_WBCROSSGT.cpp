#include "TableReader_WBCROSSGT.h"

#include "IncludeCaller.h"
#include "DSR3Table.h"
#include "util/TextConversion.h"

namespace zl::abap::table {

// Not anonymous: the readers of other tables name theirs alike.
namespace wbcrossgt_layout {

constexpr std::string_view columns[] = {"NAME", "INCLUDE", "TYPE", "CALLER"};

} // namespace wbcrossgt_layout

std::string WBCROSSGTRowProcReader::recreateScript()
{
    return textTableScript(tableName, wbcrossgt_layout::columns);
}

WBCROSSGTRowProcReader::WBCROSSGTRowProcReader(gsl::not_null<DSR3Table*> table, sqlite3xt::Db& db,
                                               std::shared_ptr<util::ILogger> logger)
    : LocalTableRowProc(table, db, std::move(logger), tableName, wbcrossgt_layout::columns)
{
    logger_->debug("WBCROSSGT row processor reader created");
}

void WBCROSSGTRowProcReader::processRow()
{
    // The local table starts with the two SAP wbcrossgt_layout::columns NAME and INCLUDE.
    const _bstr_t name = table_->getFieldValue(columnNames_[0]);
    const _bstr_t include = table_->getFieldValue(columnNames_[1]);
    const auto caller = classifyInclude(include);
    if (!caller)
        return;
    const std::string row[] = {util::toUtf8(name), util::toUtf8(include), util::toUtf8(caller->type),
                               util::toUtf8(caller->caller)};
    insert(row);
}

} // namespace zl::abap::table
