/*
 * Runs the five steps that fill a pipeline's repository tables, each on what earlier ones left.
 * The copies must be complete before the usage tables and the common tables read them through the
 * attached "sapTables", and the common tables also join the union the usage step makes in `work`.
 * An exception from a step ends the call there, and what earlier steps committed stays.
 */
#include "RepositoryTables.h"

#include "PhdUpdate.h"
#include "RepositoryTablesSteps.h"
#include "config/ConfigModel.h"
#include "util/ILogger.h"

namespace zl::abap {

void createInitialBuildMapTables(rfccpp::RfcConn& qas, sqlite3xt::Db& work, sqlite3xt::Db& sapTables,
                                 const config::pipeline& pipeline, const config::G_Config& config,
                                 gsl::not_null<std::shared_ptr<util::ILogger>> logger,
                                 const RepositoryTablesSteps& steps)
{
    copyRepositoryTables(qas, sapTables, logger);
    attachSapTables(work, sapTables, logger);
    attachPhd(work, pipeline, config, steps.refreshPhd, logger);
    createUsageTables(work, logger);
    writeCommonTables(work, pipeline, config.componentstoignore, steps.commonDbLockWait, logger,
                      steps.commonTableWritten);
}

void createInitialBuildMapTables(rfccpp::RfcConn& qas, sqlite3xt::Db& work, sqlite3xt::Db& sapTables,
                                 const config::pipeline& pipeline, const config::G_Config& config,
                                 gsl::not_null<std::shared_ptr<util::ILogger>> logger)
{
    // Sets the refresh alone; the lock wait stays kGuardWaitLimit and no one is told of written
    // tables.
    createInitialBuildMapTables(qas, work, sapTables, pipeline, config, logger,
                                RepositoryTablesSteps{updatePhdUnderWriteLock});
}

} // namespace zl::abap
