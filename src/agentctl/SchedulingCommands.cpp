// The run and stop commands of the scheduling resources: option checks, the
// pipeline lookup, then one scheduling function.
#include "CliLogger.h"
#include "CliState.h"
#include "SchedulingCommands.h"
#include "config/G_Config.h"
#include "util/AgentDirectories.h"
#include "util/DirectoryAccess.h"
#include "util/ILogger.h"

#include <array>
#include <fmt/format.h>
#include <iostream>
#include <stdexcept>

namespace zl::abap::cli {

namespace fs = std::filesystem;

namespace {

enum class Report { Logged, StandardError };

// The "pipeline" option, or nothing once its absence is reported.
std::optional<std::string> pipelineOption(const CommandOptions& options, Report report)
{
    static constexpr std::array<std::string_view, 1> required{"pipeline"};
    const auto missing = missingArguments(options, required);
    if (missing.empty())
        return options["pipeline"].as<std::string>();
    if (report == Report::Logged)
        cliLogger()->error("Missing required argument: {}", missing.front());
    else
        std::cerr << "Missing required argument: " << missing.front() << '\n';
    return std::nullopt;
}

// Names are compared exactly: a pipeline's name is also its folder's name.
void requireConfiguredPipeline(const std::string& name)
{
    for (const auto& pipeline : config::getG_Config().pipeline)
        if (pipeline.name == name)
            return;
    throw std::runtime_error(fmt::format("Could not find pipeline: {}", name));
}

bool isDefaultConfiguration(const fs::path& path)
{
    const fs::path defaultPath = util::getDefaultConfigFilePath();
    std::error_code error;
    const bool same = fs::equivalent(path, defaultPath, error);
    return error ? path.lexically_normal() == defaultPath.lexically_normal() : same;
}

// The pipeline was found in the configuration in use, but watcher tasks carry
// no configuration option.
void warnWhenWatcherReadsAnotherConfiguration()
{
    if (isDefaultConfiguration(configPath))
        return;
    cliLogger()->warn("The scheduled watcher reads its default configuration {}, not {}: the pipeline and its "
                      "settings must be configured there as well",
                      util::getDefaultConfigFilePath().string(), configPath.string());
}

int runPipelineCommand(const CommandOptions& options, Report missingReport,
                       void (*command)(const std::string& pipeline), bool registersWatcherTask)
{
    const auto pipeline = pipelineOption(options, missingReport);
    if (!pipeline)
        return 1;
    requireConfiguredPipeline(*pipeline);
    if (registersWatcherTask)
        warnWhenWatcherReadsAnotherConfiguration();
    command(*pipeline);
    return 0;
}

// The sweeper runs as the task account: a file it cannot read would fail every
// run while the command reported success. The configuration in use is granted
// to the account with every registration, so it needs no check.
void requireReadableByTaskAccount(const fs::path& file)
{
    std::error_code error;
    if (fs::equivalent(file, configPath, error))
        return;
    const auto account = util::lookupServiceAccount();
    if (!account)
        return; // the registration reports the missing account
    const util::Sid sid = *account;
    const fs::path target = fs::canonical(file);
    const auto refuse = [&](const fs::path& blocking) {
        throw std::runtime_error(fmt::format("Config file specified with --use_config is not readable by the task "
                                             "account '{}': no access to '{}'",
                                             account->name, blocking.string()));
    };
    for (fs::path folder = target.parent_path();; folder = folder.parent_path()) {
        if (!util::sidHasAccess(util::getDirectoryDacl(folder), sid, util::kFileGenericExecute))
            refuse(folder);
        if (folder == folder.root_path())
            break;
    }
    if (!util::sidHasAccess(util::getDirectoryDacl(target), sid, util::kFileGenericRead))
        refuse(target);
}

} // namespace

int cmd_buildmap_run(const CommandOptions& options)
{
    return runPipelineCommand(options, Report::StandardError, scheduleInitBuildMap, true);
}

int cmd_buildmods_run(const CommandOptions& options)
{
    return runPipelineCommand(options, Report::Logged, scheduleBuildMods, true);
}

int cmd_buildmods_stop(const CommandOptions& options)
{
    return runPipelineCommand(options, Report::Logged, stopBuildMods, false);
}

int cmd_footprints_run(const CommandOptions& options)
{
    cliLogger()->info("resource = footprints. command = run");
    const auto pipeline = pipelineOption(options, Report::StandardError);
    if (!pipeline)
        return 1;
    requireConfiguredPipeline(*pipeline);
    cliLogger()->info("pipline: {}", *pipeline);
    warnWhenWatcherReadsAnotherConfiguration();
    scheduleFootprints(*pipeline);
    return 0;
}

int cmd_footprints_stop(const CommandOptions& options)
{
    return runPipelineCommand(options, Report::StandardError, stopFootprints, false);
}

int cmd_sweeper_run(const CommandOptions& options)
{
    std::optional<fs::path> sweeperConfig;
    if (options.count("use_config")) {
        const fs::path given = options["use_config"].as<std::string>();
        if (!fs::exists(given))
            throw std::runtime_error(
                fmt::format("Config file specified with --use_config does not exist: {}", given.string()));
        requireReadableByTaskAccount(given);
        // The task starts in the install directory: a relative path would name another file there.
        sweeperConfig = fs::absolute(given);
    }
    scheduleSweeper(sweeperConfig);
    return 0;
}

int cmd_sweeper_stop(const CommandOptions&)
{
    stopSweeper();
    return 0;
}

} // namespace zl::abap::cli
