/*
 * Puts the two database files of a run within reach of the in-memory work database, building the
 * common one first when it is incomplete. The tables file is then open twice: through the returned
 * connection for writing, and through the attachment for statements on the work database.
 */
#include "BuildModsDatabases.h"

#include "FunctionGroupChanges.h"
#include "build/BuildPaths.h"
#include "build/RepositoryTables.h"
#include "build/SqlHelpers.h"
#include "sqlite3xt/SqliteCpp.h"

#include <filesystem>

namespace zl::abap {

std::unique_ptr<sqlite3xt::Db> openBuildModsDatabases(rfccpp::RfcConn& qas, sqlite3xt::Db& work,
                                                      const config::pipeline& pipeline,
                                                      const config::G_Config& config,
                                                      const std::shared_ptr<util::ILogger>& logger)
{
    const std::filesystem::path tablesFile = buildModsTablesDbPath(pipeline);
    auto tables = std::make_unique<sqlite3xt::Db>(tablesFile, logger, work.copyKey(),
                                                  sqlite3xt::Mode::ReadWriteCreateUri);
    attachDatabase(work, tablesFile, "sapTables", logger);

    const std::filesystem::path commonFile = commonTablesDbPath(pipeline);
    if (!commonDatabaseComplete(work, pipeline, logger)) {
        // The repository tables copy TFDIR: the last run's copy stays the baseline.
        keepTfdirCopyAsBaseline(*tables, logger);
        // Lives only in this block, so the scratch database and whatever the build attached to it
        // are gone before the finished common file is attached to the work database.
        sqlite3xt::Db repository(":memory:", logger, work.copyKey(), sqlite3xt::Mode::ReadWriteCreateUri);
        createInitialBuildMapTables(qas, repository, *tables, pipeline, config, logger);
    }
    attachDatabase(work, commonFile, "commonTables", logger);
    return tables;
}

} // namespace zl::abap
