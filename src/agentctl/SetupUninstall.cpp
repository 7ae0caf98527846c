/*
 * Disables the agent tasks and, with --delete, also clears the symmetric key and IV from the
 * configuration file and removes the crash-dump settings.
 */
#include "CliLogger.h"
#include "CliState.h"
#include "SetupCommands.h"
#include "WindowsErrorReporting.h"
#include "config/ConfigReader.h"
#include "config/ConfigWriter.h"
#include "config/G_Config.h"
#include "util/ILogger.h"

namespace zl::abap::cli {

int cmd_setup_uninstall(const CommandOptions& options)
{
    // Kept as the exit code to the end: a failed switch does not stop the deletion, but the
    // command still returns 1.
    const int result = disableScheduledTasks();
    if (!options["delete"].as<bool>())
        return result;

    const auto log = cliLogger();
    log->info("Uninstall symmetric key");
    config::initG_Config(config::parseConfig(configPath));
    auto keyless = config::getG_Config();
    if (!keyless.settings.key.empty())
        log->warn("The stored secrets and the local databases encrypted with the key being removed can no longer "
                  "be decrypted; run 'agentctl security decrypt' before uninstalling to keep them usable");
    keyless.settings.key = {};
    keyless.settings.iv.clear();
    config::writeConfig(config::toToml(keyless), configPath);
    log->info("Uninstalled symmetric key");

    log->info("Uninstall Windows Error Reporting");
    // A failure here is only a warning and leaves the exit code alone, because the key is already
    // removed.
    if (const long error = uninstallWindowsErrorReporting(); error != 0)
        log->warn("Could not uninstall Windows Error Reporting (error {})", error);
    else
        log->info("Uninstalled Windows Error Reporting");
    return result;
}

} // namespace zl::abap::cli
