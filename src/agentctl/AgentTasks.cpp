/*
 * Fills the two structures that task operations take from the program, reading the current
 * settings at each call.
 */
#include "AgentTasks.h"

#include "CliState.h"
#include "WindowsErrorReporting.h"
#include "config/G_Config.h"
#include "config/UserDataPaths.h"
#include "wincrypt/Dpapi.h"

namespace zl::abap::cli {

util::TaskEnvironment agentTaskEnvironment()
{
    util::TaskEnvironment environment;
    environment.resolveLockFile = [](std::string_view category, std::string_view name) {
        return util::getLockFilePath(category, name);
    };
    // Evaluated once, while the environment is built, whereas the lock path above is resolved
    // whenever the callback runs.
    environment.keepCoreDumps = watcherCrashDumpsInstalled();
    return environment;
}

util::AgentDirectories agentDirectories()
{
    const auto& settings = config::getG_Config().settings;
    return {configPath, settings.userdata, settings.install, platform::machineKeyPath()};
}

} // namespace zl::abap::cli
