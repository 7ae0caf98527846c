/*
 * Fills the tables database of a build run with rows read from SAP: each copy builds its selection
 * criteria here and hands the read and the store to the shared copy helpers. The package copy also
 * needs the work database, because it takes the used packages from the schema attached there
 * before it requests anything from SAP. The copies share no state beyond the connections passed
 * in, so this code sets no order among them. Failures leave as exceptions, except in the
 * enhancement copy, which turns them into a warning and a false result.
 */
#include "SapTableCopies.h"

#include "BuildGuards.h"
#include "RepositoryTables.h"
#include "SqlHelpers.h"
#include "SapTableCopy.h"
#include "config/ConfigModel.h"
#include "config/UserDataPaths.h"
#include "table/TableReader_ENHINCINX.h"
#include "table/TableReader_TADIR.h"
#include "table/TableReader_WBCROSSGT.h"
#include "table/TableReader_WBCROSSI.h"
#include "util/AgentExceptions.h"
#include "util/SingleWriterMultipleReaderGuard.h"

#include <exception>
#include <fmt/format.h>
#include <string_view>

namespace zl::abap {

namespace {

constexpr std::string_view kCommonSchema = "commonTables";

// The object types a transport's changes are found in.
const std::vector<std::string> kChangedObjectTypes = {"PROG", "CLAS", "FUGR", "TRAN", "WAPA"};

// The used packages, in the order the query gives them. Without its table the
// run would report only the Z* and Y* packages' changes, so it fails instead.
std::vector<std::string> readUsedPackages(sqlite3xt::Db& work, const config::pipeline& pipeline,
                                          const std::shared_ptr<util::ILogger>& logger)
{
    // The read lock lives as long as `reading`, so the table check and the query both run with
    // writers of this guard kept out. It is released on return, before the TADIR read starts, so a
    // long SAP read does not hold up a writer.
    util::SingleWriterMultipleReaderGuard guard(commonDbGuardName(pipeline), logger, util::getLockFilePath);
    const auto reading = guard.WaitToRead(kGuardWaitLimit);
    std::vector<std::string> packages;
    if (!tableExistsInSchema(work, kCommonSchema, kCommonUsedPackagesTable)) {
        const std::string text =
            fmt::format("Table {} does not exist in attached database {}", kCommonUsedPackagesTable, kCommonSchema);
        logger->error("{}", text);
        throw util::AgentException(text);
    }
    // DISTINCT keeps repeated entries from becoming repeated criteria: SAP_USED, O'PKG, SAP_USED
    // gives two packages.
    const std::string query =
        fmt::format("SELECT DISTINCT DEVCLASS FROM {}.{};", kCommonSchema, kCommonUsedPackagesTable);
    logger->debug("Executing statement: {}", query);
    sqlite3xt::ExecResult result = work.exec(query).value();
    for (auto& row : result.rows)
        packages.push_back(std::move(row.front()));
    return packages;
}

} // namespace

void copyPackageObjects(rfccpp::RfcConn& qas, sqlite3xt::Db& work, sqlite3xt::Db& tables,
                        const config::pipeline& pipeline, const std::shared_ptr<util::ILogger>& logger)
{
    logger->info("Reading TADIR table");
    rfccpp::SelectList packages;
    packages.addSelect(L"DEVCLASS", L"CP", L"Z*");
    packages.addSelect(L"DEVCLASS", L"CP", L"Y*");
    // An empty list adds nothing here and leaves just the two patterns. The names are passed as
    // plain values, so O'PKG needs no quoting.
    for (const auto& package : readUsedPackages(work, pipeline, logger))
        packages.addSelect(L"DEVCLASS", L"EQ", util::toBstr(package));
    copyFilteredRows<table::TableReaderWithFilter_TADIR>(qas, tables, "TADIR", "OBJECT", kChangedObjectTypes,
                                                         packages, logger);
}

void copyTypeUses(rfccpp::RfcConn& qas, sqlite3xt::Db& tables, const std::vector<std::string>& typeNames,
                  const std::shared_ptr<util::ILogger>& logger)
{
    // Each name becomes its own EQ criterion and repeats are kept; an empty `typeNames` adds no
    // NAME criterion at all.
    rfccpp::SelectList names;
    for (const auto& name : typeNames)
        names.addSelect(L"NAME", L"EQ", util::toBstr(name));
    const std::string globalTypes[] = {"TY"};
    copyFilteredTable<table::TableReaderWithFilter_WBCROSSGT>(qas, tables, "WBCROSSGT", "OTYPE", globalTypes, names,
                                                              logger);
}

void copyFunctionGroupIncludes(rfccpp::RfcConn& qas, sqlite3xt::Db& tables,
                               const std::shared_ptr<util::ILogger>& logger, std::string_view announcedName)
{
    // Two patterns are needed because a namespace comes before the prefix: SAPLZFG matches the
    // first, /NS/SAPLFG only the second, and a report such as ZREPORT neither.
    rfccpp::SelectList masters;
    masters.addSelect(L"MASTER", L"CP", L"SAPL*");
    masters.addSelect(L"MASTER", L"CP", L"/*/SAPL*");
    const std::string includes[] = {"IC"};
    logger->info("Reading {} table", announcedName);
    // Operators search the log for the line as it has always been spelled.
    copyFilteredRows<table::TableReaderWithFilter_WBCROSSI>(qas, tables, "WBCROSSI", "OTYPE", includes, masters,
                                                            logger, "WBCROSSGI");
}

bool copyEnhancementIncludes(rfccpp::RfcConn& qas, sqlite3xt::Db& tables,
                             const std::shared_ptr<util::ILogger>& logger)
{
    // The try block spans both the SAP read and the store, so a failure of either one switches
    // enhancements off instead of ending the run.
    try {
        rfccpp::SelectList active;
        active.addSelect(L"VERSION", L"EQ", L"A");
        copyTable<table::TableReader_ENHINCINX>(qas, tables, "ENHINCINX", logger, active);
        return true;
    } catch (const std::exception& e) {
        logger->warn("ENHINCINX table not accessible: {}. ENHO non-code support is disabled for this build.",
                     e.what());
        return false;
    }
}

} // namespace zl::abap
