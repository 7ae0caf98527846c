// The SAP tables database and the production destination's performance history,
// attached to the work database under the names the derived tables use.
#include "RepositoryTablesSteps.h"

#include "BuildPaths.h"
#include "SqlHelpers.h"
#include "config/ConfigModel.h"
#include "config/DecryptedRfcLookup.h"
#include "config/UserDataPaths.h"
#include "rfccpp/DestinationConnection.h"
#include "rfccpp/RfcConn.h"
#include "util/AgentExceptions.h"
#include "util/SingleWriterMultipleReaderGuard.h"

#include <filesystem>
#include <gsl/assert>

namespace zl::abap {

namespace {

bool alreadyAttached(sqlite3xt::Db& work, std::string_view schema, const std::shared_ptr<util::ILogger>& logger)
{
    if (!isDatabaseAttached(work, schema))
        return false;
    logger->debug("Database '{}' is already attached", schema);
    return true;
}

// The attached performance history holds its usage summary AppSum.
bool hasUsageSummary(sqlite3xt::Db& work)
{
    return work.exec("SELECT count(*) FROM phd.sqlite_master WHERE type = 'table' AND name = 'AppSum';")
               .value()
               .rows.at(0)
               .at(0) != "0";
}

// The performance history of the pipeline's production destination, read from SAP.
void generatePhd(const config::pipeline& pipeline, const config::G_Config& config, const PhdRefresh& refreshPhd,
                 const std::shared_ptr<util::ILogger>& logger)
{
    Expects(refreshPhd != nullptr);
    const config::DecryptedRfc production = config::getDecryptedPrdRfc(pipeline, config);
    util::SingleWriterMultipleReaderGuard phdGuard(phdGuardName(production.name), logger, util::getLockFilePath);
    const auto connection = rfccpp::makeRfcConnection(production, logger->getLogger());
    refreshPhd(*connection, config.rfcdata, production.cachedusage, phdGuard, logger);
}

} // namespace

void attachSapTables(sqlite3xt::Db& work, const sqlite3xt::Db& sapTables,
                     const std::shared_ptr<util::ILogger>& logger)
{
    if (alreadyAttached(work, "sapTables", logger))
        return;
    if (!std::filesystem::exists(sapTables.path())) {
        logger->error("SAP tables database does not exist: {}", sapTables.path().string());
        throw util::AgentException(std::string("SAP tables database not found"));
    }
    attachDatabase(work, std::filesystem::canonical(sapTables.path()), "sapTables", logger);
}

void attachPhd(sqlite3xt::Db& work, const config::pipeline& pipeline, const config::G_Config& config,
               const PhdRefresh& refreshPhd, const std::shared_ptr<util::ILogger>& logger)
{
    if (alreadyAttached(work, "phd", logger))
        return;
    const std::filesystem::path file = phdDbPath(pipeline);
    if (!std::filesystem::exists(file)) {
        logger->info("PHD database does not exist: {}. Generating PHD data...", file.string());
        generatePhd(pipeline, config, refreshPhd, logger);
        logger->info("PHD database generated successfully: {}", file.string());
    }
    attachDatabase(work, std::filesystem::canonical(file), "phd", logger);
    if (hasUsageSummary(work))
        return;
    // Only imported usage so far (no build map refreshed it): summed by a
    // refresh as for a missing file, never read as an empty usage set.
    work.exec("DETACH DATABASE phd;").value();
    logger->info("PHD database has no usage summary yet: {}. Generating PHD data...", file.string());
    generatePhd(pipeline, config, refreshPhd, logger);
    logger->info("PHD database generated successfully: {}", file.string());
    attachDatabase(work, std::filesystem::canonical(file), "phd", logger);
}

} // namespace zl::abap
