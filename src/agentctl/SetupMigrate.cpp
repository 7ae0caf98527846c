/*
 * Brings the configuration file up to the current version. The version is read first and decides
 * whether there is anything to do; then the user confirms, and the file is parsed a second time
 * with its comments, migrated in memory and written back. Nothing is written before the migration
 * has returned, so a cancelled or failed one leaves the file untouched.
 */
#include "CliLogger.h"
#include "CliState.h"
#include "LabId.h"
#include "SetupCommands.h"
#include "config/CommentedConfig.h"
#include "config/ConfigMigration.h"
#include "config/ConfigReader.h"
#include "util/ConsoleInput.h"
#include "util/ILogger.h"

#include <filesystem>

namespace zl::abap::cli {

namespace {

bool confirmed(const CommandOptions& options)
{
    if (options["yes"].as<bool>())
        return true;
    const std::string answer = util::readLine("Continue? [Y/n] ");
    // Enter alone means yes, as the capital Y in the prompt says. Other answers cancel, even "yes"
    // spelled out.
    return answer.empty() || answer == "Y" || answer == "y";
}

} // namespace

int cmd_setup_migrate(const CommandOptions& options)
{
    constexpr int target = config::kCurrentConfigVersion;
    const auto log = cliLogger();
    const std::string path = configPath.string();
    if (!std::filesystem::exists(configPath)) {
        log->info("No configuration file at '{}'; nothing to migrate.", path);
        return 0;
    }
    const int version = config::readConfigVersion(config::parseConfig(configPath));
    // A file newer than this program also ends here and is left as it is.
    if (version >= target) {
        log->info("Config already at version {}.", version);
        return 0;
    }
    // A file without a version key counts as version 0 and passes; a negative version has no step
    // to start from.
    if (version < 0) {
        log->error("Migration from config version {} to {} is not supported (no "
                   "migration path for version {} -> {}).",
                   version, target, version, version + 1);
        return 1;
    }
    log->info("Config version {} detected. Migration to version {} is required.", version, target);
    log->warn("Please make sure to End and then Disable all Zephlane scheduled "
              "tasks in the Windows Task Scheduler.");
    if (!confirmed(options)) {
        log->info("Migration cancelled.");
        return 0;
    }
    log->info("Starting config migration from version {} to {}", version, target);
    auto document = config::parseConfigWithComments(configPath);
    // makeLabIdFromRfc is handed in to supply lab ids for pipelines that lack one.
    const int reached = config::migrateToCurrentVersion(document, log, makeLabIdFromRfc);
    config::writeConfig(document, configPath);
    log->info("Config successfully migrated to version {}.", reached);
    log->info("Config migrated and written to '{}'", path);
    return 0;
}

} // namespace zl::abap::cli
