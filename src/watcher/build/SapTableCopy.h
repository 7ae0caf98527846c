#pragma once
// Copies of SAP tables from the QAS (or DEV) system into a local database, each
// in one transaction of it, so that a failed read leaves the previous copy.
#include "rfccpp/Select.h"
#include "sqlite3xt/SqliteCpp.h"
#include "table/DSR3Table.h"
#include "table/TableReader.h"
#include "util/AgentExceptions.h"
#include "util/ILogger.h"
#include "util/TextConversion.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zl::abap::rfccpp {
class RfcConn;
}

namespace zl::abap {

// The whole table, or its rows meeting `selects`, through the reader component
// `Component`. A table SAP refuses is thrown as util::AgentException with the
// reader's text; statement failures as std::bad_expected_access<SqliteExecError>.
template <class Component>
void copyTable(rfccpp::RfcConn& qas, sqlite3xt::Db& db, std::string_view table,
                  const std::shared_ptr<util::ILogger>& logger, const rfccpp::SelectList& selects = {})
{
    logger->info("Reading {} table", table);
    sqlite3xt::Transaction transaction(db, logger);
    Component component(db, logger);
    const auto rows = table::RfcTableReader(&qas, logger).readTable(util::toBstr(table), component, selects);
    if (!rows)
        throw util::AgentException(rows.error());
    transaction.commit().value();
    logger->info("{} table read successfully.", table);
}

// The rows meeting `selects` whose `filterField` is one of `filterValues`,
// through the filter reader `Reader` (TableReaderWithFilter_...), for a caller
// that has logged the "Reading {} table" line itself. Failures are thrown as the
// reader throws them. The success line names `loggedName`.
template <class Reader>
void copyFilteredRows(rfccpp::RfcConn& qas, sqlite3xt::Db& db, std::string_view table, std::string_view filterField,
                      std::span<const std::string> filterValues, const rfccpp::SelectList& selects,
                      const std::shared_ptr<util::ILogger>& logger, std::string_view loggedName = {})
{
    sqlite3xt::Transaction transaction(db, logger);
    const auto sapTable = table::makeUniqueDSR3Table(util::toBstr(table), &qas, logger);
    Reader(sapTable.get(), logger).readTable(db, filterField, filterValues, selects);
    transaction.commit().value();
    logger->info("{} table read successfully.", loggedName.empty() ? table : loggedName);
}

// copyFilteredRows after the "Reading {} table" line.
template <class Reader>
void copyFilteredTable(rfccpp::RfcConn& qas, sqlite3xt::Db& db, std::string_view table,
                       std::string_view filterField, std::span<const std::string> filterValues,
                       const rfccpp::SelectList& selects, const std::shared_ptr<util::ILogger>& logger,
                       std::string_view loggedName = {})
{
    logger->info("Reading {} table", table);
    copyFilteredRows<Reader>(qas, db, table, filterField, filterValues, selects, logger, loggedName);
}

} // namespace zl::abap
