// The SAP repository tables a pipeline's build actions read, copied from the
// QAS (or DEV) system into the SAP tables database.
#include "RepositoryTablesSteps.h"

#include "SapTableCopy.h"
#include "table/TableReader_TADIR.h"
#include "table/TableReader_TDEVC.h"
#include "table/TableReader_TFDIR.h"
#include "table/TableReader_TMDIR.h"

namespace zl::abap {

namespace {

// The object types the build map knows, in the order they are sent.
const std::vector<std::string> kCodeObjectTypes = {"PROG", "CLAS", "FUGR", "TRAN", "WAPA", "IWSV", "G4BA"};

void copyTadir(rfccpp::RfcConn& qas, sqlite3xt::Db& sapTables, const std::shared_ptr<util::ILogger>& logger)
{
    copyFilteredTable<table::TableReaderWithFilter_TADIR>(qas, sapTables, "TADIR", "OBJECT", kCodeObjectTypes,
                                                          rfccpp::SelectList{}, logger);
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
    copyTmdir(qas, sapTables, logger);
}

void copyTmdir(rfccpp::RfcConn& qas, sqlite3xt::Db& sapTables, const std::shared_ptr<util::ILogger>& logger)
{
    // Index 0 is no method implementation.
    rfccpp::SelectList methods;
    methods.addSelect(L"METHODINDX", L"NE", L"0");
    copyTable<table::TableReader_TMDIR>(qas, sapTables, "TMDIR", logger, methods);
}

} // namespace zl::abap
