/*
 * Gives the resolvers a shared way to walk one table column of the SAP system and to remember that
 * it was read. The caller's flag guards the walk, so a later call returns before it opens a table.
 */
#include "WebAppResolvers.h"

#include "table/DSR3Table.h"
#include "sqlite3xt/IRecSet.h"
#include "util/ILogger.h"

#include <gsl/assert>

namespace zl::abap::rfcdata {

SapRepositoryResolver::SapRepositoryResolver(rfccpp::RfcConn* connection, std::shared_ptr<util::ILogger> logger)
    : connection_(connection), logger_(std::move(logger))
{
    Expects(logger_ != nullptr);
}

void SapRepositoryResolver::loadColumnOnce(bool& loaded, const wchar_t* table, const wchar_t* field,
                                           const std::function<void(const _bstr_t&)>& take,
                                           const std::function<void(table::DSR3Table&)>& prepare)
{
    if (loaded)
        return;
    const auto sapTable = table::makeUniqueDSR3Table(table, connection_, logger_);
    if (prepare)
        prepare(*sapTable);
    // Declared after the table, so it lets go of the table first on every way out.
    table::IRecSet recordSet;
    recordSet.setTable(sapTable.get());
    sapTable->OpenForRead(&recordSet, table::OPEN_TBL_SELECT, 0);
    const _bstr_t fieldName(field);
    while (!sapTable->isEof()) {
        take(sapTable->getFieldValue(fieldName));
        sapTable->getNextRow();
    }
    // Set only after the last row: a read that throws leaves the flag false, and the next call
    // hands `take` the rows from the start again.
    loaded = true;
}

} // namespace zl::abap::rfcdata
