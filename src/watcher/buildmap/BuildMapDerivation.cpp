#include "BuildMapDerivation.h"

#include "build/BuildGuards.h"
#include "build/BuildPaths.h"
#include "BuildMapTables.h"
#include "build/SapTableCopies.h"
#include "build/RepositoryTables.h"
#include "build/SqlHelpers.h"
#include "config/ConfigModel.h"
#include "crypto/Utils.h"
#include "rfccpp/RfcConn.h"
#include "sqlite3xt/SqliteCpp.h"
#include "util/ILogger.h"
#include "config/UserDataPaths.h"
#include "util/SingleWriterMultipleReaderGuard.h"

#include <filesystem>
#include <string>
#include <vector>

namespace zl::abap {

namespace {

// The objects of the used packages, read while holding the common database's
// read lock; the lock is released before anything else is derived.
void readUsedPackageObjects(sqlite3xt::Db& work, const config::pipeline& pipeline,
                            const std::shared_ptr<util::ILogger>& logger)
{
    util::SingleWriterMultipleReaderGuard guard(commonDbGuardName(pipeline), logger, util::getLockFilePath);
    const auto reading = guard.WaitToRead(kGuardWaitLimit);
    attachDatabase(work, std::filesystem::canonical(commonTablesDbPath(pipeline)), "commonTables", logger);
    createUsedPackageObjectsTable(work, logger);
}

} // namespace

void createBuildMap(rfccpp::RfcConn& qas, sqlite3xt::Db& work, const config::pipeline& pipeline,
                    util::SingleWriterMultipleReaderGuard& phdGuard, const config::G_Config& config,
                    gsl::not_null<std::shared_ptr<util::ILogger>> logger)
{
    sqlite3xt::Db sapTables(buildMapTablesDbPath(pipeline), logger, crypto::getUnprotectedBlob(config.settings.key),
                            sqlite3xt::Mode::ReadWriteCreateUri);
    const std::filesystem::path dataFile = buildMapDataDbPath(pipeline);

    // Attached before the repository tables are made: they would otherwise make
    // the performance history themselves and wait for its write lock while this
    // process holds the read lock.
    const auto readingPhd = phdGuard.WaitToRead(kGuardWaitLimit);
    attachDatabase(work, std::filesystem::canonical(phdDbPath(pipeline)), "phd", logger);
    createInitialBuildMapTables(qas, work, sapTables, pipeline, config, logger);

    readUsedPackageObjects(work, pipeline, logger);
    createMethodTables(work, logger);
    copyFunctionGroupIncludes(qas, sapTables, logger, "WBCROSSGI");
    createIncludeTables(work, logger);
    createCodeUnitTable(work, logger);

    work.saveToFile(dataFile).value();
}

} // namespace zl::abap
