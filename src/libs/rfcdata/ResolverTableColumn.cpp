#include "ResolverTableColumn.h"

#include "table/DSR3Table.h"
#include "table/IRecSet.h"

namespace zl::abap::rfcdata {

void readTableColumn(rfccpp::RfcConn* connection, const std::shared_ptr<util::ILogger>& logger, const wchar_t* table,
                     const wchar_t* field, const std::function<void(const _bstr_t&)>& take,
                     const std::function<void(table::DSR3Table&)>& prepare)
{
    const auto sapTable = table::makeUniqueDSR3Table(table, connection, logger);
    if (prepare)
        prepare(*sapTable);
    // Declared after the table, so it lets go of the table first on every way out.
    table::IRecSet recordSet;
    recordSet.setTable(sapTable.get());
    sapTable->OpenForRead(&recordSet, table::OPEN_TBL_SELECT, 0);
    while (!sapTable->isEof()) {
        take(sapTable->getFieldValue(_bstr_t(field)));
        sapTable->getNextRow();
    }
}

} // namespace zl::abap::rfcdata
