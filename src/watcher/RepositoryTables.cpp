/*
 * Prepares the tables of a build in a fixed order: repository tables are copied from the QAS
 * system, attached to the work database together with the performance history, and followed by the
 * usage and common tables. No step's exception is caught, so a failure leaves the later ones
 * undone. The shorter overload supplies the real history refresh.
 */
#include "RepositoryTables.h"

#include "PhdUpdate.h"
#include "RepositoryTableSteps.h"
#include "config/ConfigModel.h"
#include "rfccpp/RfcConn.h"
#include "util/ILogger.h"

#include <gsl/assert>
#include <spdlog/logger.h>

namespace zl::abap {

void createInitialBuildMapTables(rfccpp::RfcConn& qas, sqlite3xt::Db& work, sqlite3xt::Db& sapTables,
                                 const config::pipeline& pipeline, const config::G_Config& config,
                                 const RepositoryTablesSteps& steps)
{
    // Looked up by the name of the connection's logger, which must therefore be registered;
    // otherwise Expects terminates the process.
    const std::shared_ptr<util::ILogger> logger = util::LoggerManager::instance().get(qas.logger()->name());
    Expects(logger != nullptr);
    copyRepositoryTables(qas, sapTables, logger);
    attachSapTables(work, sapTables, logger);
    attachPhd(work, pipeline, config, steps.refreshPhd, logger);
    createUsageTables(work, logger);
    writeCommonTables(work, pipeline, config.componentstoignore, steps.commonDbLockWait, logger);
}

void createInitialBuildMapTables(rfccpp::RfcConn& qas, sqlite3xt::Db& work, sqlite3xt::Db& sapTables,
                                 const config::pipeline& pipeline, const config::G_Config& config)
{
    createInitialBuildMapTables(qas, work, sapTables, pipeline, config, RepositoryTablesSteps{updatePhdUnderWriteLock});
}

} // namespace zl::abap
