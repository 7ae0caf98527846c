#include "TableReader_WBCROSSGT.h"

#include "IncludeCaller.h"
#include "DSR3Table.h"
#include "util/TextConversion.h"

namespace zl::abap::table {

namespace {

constexpr std::string_view columns[] = {"NAME", "INCLUDE", "TYPE", "CALLER"};

} // namespace

std::string WBCROSSGTRowProcReader::recreateScript()
{
    return textTableScript(tableName, columns);
}

WBCROSSGTRowProcReader::WBCROSSGTRowProcReader(gsl::not_null<DSR3Table*> table, sqlite3xt::Db& db,
                                               std::shared_ptr<util::ILogger> logger)
    : LocalTableRowProc(table, db, std::move(logger), tableName, columns)
{
    logger_->debug("WBCROSSGT row processor reader created");
}

void WBCROSSGTRowProcReader::processRow()
{
    // The local table starts with the two SAP columns NAME and INCLUDE.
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
