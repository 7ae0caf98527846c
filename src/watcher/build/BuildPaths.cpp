/*
 * Locates the databases of a pipeline. Five of the six paths are put together from an area, the
 * pipeline's name and a file name below the private user data directory, and asking for one also
 * creates its folders. The performance history is found through the named-database lookup instead.
 */
#include "BuildPaths.h"

#include "config/ConfigModel.h"
#include "config/UserDataPaths.h"
#include "sqlite3xt/DbSqliteConnection.h"
#include "util/FileLock.h"
#include "util/TextConversion.h"

#include <fmt/format.h>
#include <string_view>

namespace zl::abap {

namespace {

// Pipeline names are checked when the configuration is read: one folder name each.
std::filesystem::path pipelineDbPath(std::string_view area, const config::pipeline& pipeline, std::string_view file)
{
    // Area "common", pipeline "main" and file "tables" end in common/main/tables.db. Area and file
    // together must differ between callers, or two databases would share a path.
    std::filesystem::path path =
        util::getPrivateDir(util::getUserDataDir()) / fmt::format("{}/{}/{}.db", area, pipeline.name, file);
    // The administration program and the scheduled programs' account share them.
    util::createLockFolders(path.parent_path());
    return path;
}

} // namespace

std::filesystem::path buildMapTablesDbPath(const config::pipeline& pipeline)
{
    return pipelineDbPath("BuildMapping", pipeline, "tables");
}

std::filesystem::path buildMapDataDbPath(const config::pipeline& pipeline)
{
    return pipelineDbPath("BuildMapping", pipeline, "data");
}

std::filesystem::path buildModsTablesDbPath(const config::pipeline& pipeline)
{
    return pipelineDbPath("BuildModifications", pipeline, "tables");
}

std::filesystem::path buildModsDataDbPath(const config::pipeline& pipeline)
{
    return pipelineDbPath("BuildModifications", pipeline, "data");
}

std::filesystem::path commonTablesDbPath(const config::pipeline& pipeline)
{
    return pipelineDbPath("common", pipeline, "tables");
}

std::filesystem::path phdDbPath(const config::pipeline& pipeline)
{
    // Keyed by the production destination, not by the pipeline's name, so pipelines with the same
    // destination ask for the same database. The name has the form phdGuardName gives the guard.
    return table::namedDbFilePath(table::DB_USAGE_PERF_HIST, util::toBstr(pipeline.prd + "_PHD"));
}

} // namespace zl::abap
