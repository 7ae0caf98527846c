/*
 * Tells by the key in the process-wide configuration whether a secured install was done; both
 * answers exit with 0.
 */
#include "CliLogger.h"
#include "SetupCommands.h"
#include "config/G_Config.h"
#include "util/ILogger.h"

namespace zl::abap::cli {

int cmd_setup_list(const CommandOptions&)
{
    if (!config::getG_Config().settings.key.empty())
        cliLogger()->error("setup already done.");
    else
        cliLogger()->warn("No setup found. Run agentctlc setup install.");
    return 0;
}

} // namespace zl::abap::cli
