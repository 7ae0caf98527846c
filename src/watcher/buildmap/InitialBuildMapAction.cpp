// Entry point of the "INIT_BUILD_MAP" action.
#include "watcher/ActionEntryPoints.h"
#include "watcher/ActionLogger.h"
#include "build/BuildActionEntry.h"
#include "InitialBuildMap.h"
#include "config/G_Config.h"

#include <spdlog/logger.h>

namespace zl::abap {

// Adds the global configuration and calls the overload below; the raw pointer selects it, and the
// parameter keeps the logger alive meanwhile.
int cmd_buildmap(std::string_view pipelineName, gsl::not_null<std::shared_ptr<spdlog::logger>> mainLogger)
{
    return cmd_buildmap(pipelineName, config::getG_Config(), mainLogger.get().get());
}

int cmd_buildmap(std::string_view pipelineName, const config::G_Config& config, gsl::not_null<spdlog::logger*> mainLogger)
{
    // buildMapping returns nothing and reports failure by throwing; runBuildAction finds the
    // pipeline and turns the outcome into the exit code.
    return runBuildAction(pipelineName, config, mainLogger, kInitialBuildMappingComponent,
                          [&](const config::pipeline& pipeline, const auto& logger) {
                              buildMapping(pipeline, config, logger);
                          });
}

} // namespace zl::abap
