/*
 * Reports an action as unavailable in that action's own log; the configuration must already be
 * published, and since createLogger succeeds once per process, so does this.
 */
#include "ActionStubs.h"

#include "ActionLogger.h"
#include "ActionServices.h"
#include "config/G_Config.h"
#include "util/ILogger.h"

namespace zl::abap {

int reportActionNotBuilt(std::string_view action, std::string_view pipeline, std::string_view component)
{
    const config::G_Config& config = config::getG_Config();
    const auto logger = createLogger(config.logging, pipeline, component);
    logConfigurationWarnings(config, logger);
    logger->error("Action {} for pipeline '{}' is not part of this build yet", action, pipeline);
    return 1;
}

} // namespace zl::abap
