// The SAP repository tables a pipeline's build actions read, copied from the
// QAS (or DEV) system into the SAP tables database.
#include "RepositoryTableSteps.h"

#include "rfccpp/Select.h"
#include "table/DSR3Table.h"
#include "table/TableReader_TADIR.h"
#include "table/TableReader_TDEVC.h"
#include "table/TableReader_TFDIR.h"
#include "table/TableReader_TMDIR.h"
#include "util/AgentExceptions.h"
#include "util/TextConversion.h"

#include <string_view>

namespace zl::abap {

namespace {

// The object types the build map knows, in the order they are sent.
const std::vector<std::string> kCodeObjectTypes = {"PROG", "CLAS", "FUGR", "TRAN", "WAPA", "IWSV", "G4BA"};

// One whole table (or its rows meeting `selects`) in one transaction; a table SAP
// refuses is thrown with the reader's text and leaves the previous copy.
template <class Component>
void copyTable(rfccpp::RfcConn& qas, sqlite3xt::Db& sapTables, std::string_view table,
               const std::shared_ptr<util::ILogger>& logger, const rfccpp::SelectList& selects = {})
{
    logger->info("Reading {} table", table);
    sqlite3xt::Transaction transaction(sapTables, logger);
    Component component(sapTables, logger);
    const auto rows = table::RfcTableReader(&qas, logger).readTable(util::toBstr(table), component, selects);
    if (!rows)
        throw util::AgentException(rows.error());
    transaction.commit().value();
    logger->info("{} table read successfully.", table);
}

void copyTadir(rfccpp::RfcConn& qas, sqlite3xt::Db& sapTables, const std::shared_ptr<util::ILogger>& logger)
{
    logger->info("Reading TADIR table");
    sqlite3xt::Transaction transaction(sapTables, logger);
    const auto sapTable = table::makeUniqueDSR3Table(L"TADIR", &qas, logger);
    table::TableReaderWithFilter_TADIR(sapTable.get(), logger)
        .readTable(sapTables, "OBJECT", kCodeObjectTypes, rfccpp::SelectList{});
    transaction.commit().value();
    logger->info("TADIR table read successfully.");
}

} // namespace

void copyTfdir(rfccpp::RfcConn& qas, sqlite3xt::Db& sapTables, const std::shared_ptr<util::ILogger>& logger)
{
    copyTable<table::TableReader_TFDIR>(qas, sapTables, "TFDIR", logger);
}

void copyRepositoryTables(rfccpp::RfcConn& qas, sqlite3xt::Db& sapTables,
                          const std::shared_ptr<util::ILogger>& logger)
{
    copyTfdir(qas, sapTables, logger);
    copyTable<table::TableReader_TDEVC>(qas, sapTables, "TDEVC", logger);
    copyTadir(qas, sapTables, logger);
    // Index 0 is no method implementation.
    rfccpp::SelectList methods;
    methods.addSelect(L"METHODINDX", L"NE", L"0");
    copyTable<table::TableReader_TMDIR>(qas, sapTables, "TMDIR", logger, methods);
}

} // namespace zl::abap
