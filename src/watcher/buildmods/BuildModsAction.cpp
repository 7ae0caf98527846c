// Entry point of the "BUILD_MODS" action.
#include "watcher/ActionEntryPoints.h"
#include "watcher/ActionLogger.h"
#include "build/BuildActionEntry.h"
#include "BuildModifications.h"
#include "config/ConfigModel.h"
#include "config/G_Config.h"

#include <spdlog/logger.h>

namespace zl::abap {

// Reads the process-wide configuration and hands the work to the overload below, without a pause
// of its own.
int cmd_buildmod(std::string_view pipelineName, const TransportSelection& selection,
                 gsl::not_null<std::shared_ptr<spdlog::logger>> mainLogger)
{
    // The first get() unwraps gsl::not_null and the second the shared_ptr; this call's parameter
    // keeps the logger alive until the run returns.
    return cmd_buildmod(pipelineName, config::getG_Config(), selection, mainLogger.get().get());
}

int cmd_buildmod(std::string_view pipelineName, const config::G_Config& config, const TransportSelection& selection,
                 gsl::not_null<spdlog::logger*> mainLogger, const TransportPause& pause)
{
    return runBuildAction(pipelineName, config, mainLogger, kBuildModsComponent,
                          [&](const config::pipeline& pipeline, const auto& logger) {
                              // The settings are made inside the callback, once runBuildAction has
                              // found the pipeline, so an exception from making them surfaces
                              // there like one from the run.
                              buildMods(pipeline, config, makeBuildModsSettings(selection, config.zephlane), logger,
                                        pause);
                          });
}

} // namespace zl::abap
