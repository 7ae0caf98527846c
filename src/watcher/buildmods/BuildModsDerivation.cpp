/*
 * Turns the imported transports of a run into tables of changed and deleted code units. The
 * transports are read from QAS and filtered, and their objects are written to the work database.
 * The SAP copies go through the separate tables connection, and the work database reaches them
 * through its attachment when the code unit tables are made. That step therefore comes after the
 * copies, and the save to the data file after both.
 */
#include "BuildModsDerivation.h"

#include "build/BuildPaths.h"
#include "build/SapTableCopies.h"
#include "BuildModsDatabases.h"
#include "CodeUnitTables.h"
#include "EnhoXrefTable.h"
#include "FunctionGroupChanges.h"
#include "ImportedTransportTables.h"
#include "build/RepositoryTablesSteps.h"
#include "rfccpp/RfcConn.h"
#include "rfcdata/ImportedTR.h"
#include "sqlite3xt/SqliteCpp.h"
#include "util/ILogger.h"

#include <fmt/format.h>

namespace zl::abap {

std::uint64_t createBuildMods(rfccpp::RfcConn& qas, sqlite3xt::Db& work, const config::pipeline& pipeline,
                              const ResolvedTransportSelection& selection, const config::G_Config& config,
                              gsl::not_null<std::shared_ptr<util::ILogger>> logger,
                              const ImportedTransportFilter& leaveOut)
{
    // Closed on every way out; the work database keeps the file attached.
    const std::unique_ptr<sqlite3xt::Db> tables = openBuildModsDatabases(qas, work, pipeline, config, logger);

    const auto transports = readImportedTransports(qas, selection, logger);
    if (leaveOut)
        leaveOutTransports(*transports, leaveOut, *logger);
    // Counted after the filter, so a run whose transports were all left out also ends here, with
    // no copy made and no data file saved.
    const std::uint64_t transportCount = transports->trNumbers.size();
    if (transportCount == 0)
        return 0;
    const std::vector<std::string> changedTables = populateImportedObjects(work, *transports, logger);
    populateImportedTransports(work, *transports, logger);

    copyTmdir(qas, *tables, logger);
    compareFunctionGroups(work, *tables, qas, pipeline, logger);
    copyPackageObjects(qas, work, *tables, pipeline, logger);
    if (!changedTables.empty())
        copyTypeUses(qas, *tables, changedTables, logger);
    copyFunctionGroupIncludes(qas, *tables, logger);
    // False when SAP refuses the table; ENHO_XREFS is then still created, but empty, so what reads
    // it needs no special case.
    const bool enhoSupported = copyEnhancementIncludes(qas, *tables, logger);

    // The enhancement step is passed as a callback, which lets createCodeUnitTables run it between
    // its own steps.
    createCodeUnitTables(
        work, changedTables, [&] { createEnhoXrefTable(work, enhoSupported, logger); }, logger);
    work.saveToFile(buildModsDataDbPath(pipeline)).value();
    const auto rows =
        work.exec(fmt::format("SELECT count(*) FROM {};", kUnionAllObjsWithDevclass)).value().rows.at(0).at(0);
    logger->info("Table {} created successfully, number of records: {}", kUnionAllObjsWithDevclass, rows);
    return transportCount;
}

} // namespace zl::abap
