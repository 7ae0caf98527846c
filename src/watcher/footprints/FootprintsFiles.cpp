/*
 * Builds the paths by which writer and reader of a footprints file find the same one, with a
 * folder named after the pipeline so that pipelines with different names do not share files.
 */
#include "FootprintsFiles.h"

#include "config/UserDataPaths.h"

namespace zl::abap {

std::filesystem::path footprintsDbPath(const std::string& pipelineName)
{
    return util::getPrivateDir(util::getUserDataDir()) / "Footprints" / pipelineName / "Footprints.db";
}

std::filesystem::path footprintsJsonPath(const std::string& pipelineName)
{
    return util::getPrivateDir(util::getUserDataDir()) / "Footprints" / pipelineName / "Footprints.json";
}

std::filesystem::path scmonSnapshotsDbPath(const std::string& pipelineName)
{
    // Lower-case "footprints": the folder "Footprints" beside it holds the footprints databases.
    return util::getPrivateDir(util::getUserDataDir()) / "footprints" / pipelineName / "scmon_snapshots.db";
}

} // namespace zl::abap
