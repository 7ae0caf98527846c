#include "Sweeper.h"

#include "LogPurge.h"
#include "PurgerLogger.h"
#include "SweeperCommandLine.h"
#include "config/ConfigExceptions.h"
#include "config/ConfigReader.h"
#include "config/G_Config.h"
#include "util/AgentDirectories.h"
#include "util/AgentExceptions.h"
#include "util/DurationText.h"
#include "util/ILogger.h"
#include "util/RunTimer.h"

#include <array>
#include <boost/program_options/errors.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fmt/format.h>
#include <toml.hpp>

namespace zl::abap {

namespace fs = std::filesystem;

namespace {

constexpr int kDefaultRetentionDays = 14;

int retentionDays(const config::G_Config& config)
{
    const int days = config.logging.retentionperiod.value_or(kDefaultRetentionDays);
    // A negative period would put the cut-off in the future and delete fresh logs.
    if (days < 0)
        throw config::ConfigException(fmt::format("[logging] retentionperiod is negative: {}", days));
    return days;
}

// True when every folder could be purged completely.
bool purgeAgentLogs(const fs::path& configPath)
{
    config::initG_Config(config::parseConfig(configPath));
    const config::G_Config& config = config::getG_Config();
    const int days = retentionDays(config);
    const LogFolders folders = agentLogFolders(config);
    // The purger's own log goes to the user folder: never through a planted link.
    refuseLinkedLogFolder(folders.user);
    setupPurgerLogger(config);
    const auto logger = purgerLogger();

    logger->info("Starting log purge operation");
    logger->info("Purging logs older than {} in the '{}' and '{}' directories",
                 util::formatDaysAndTime(std::chrono::days(days)), folders.user.logs.string(),
                 folders.system.logs.string());
    const bool complete = purgeLogDirectories(std::array{folders.user, folders.system}, days);
    logger->info("Log purge operation completed");
    return complete;
}

std::string firstLine(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

// One line on standard error; the full description in the log once the logger exists.
void reportFailure(const std::exception_ptr& failure)
{
    std::string line;
    std::string logged;
    try {
        std::rethrow_exception(failure);
    } catch (const toml::exception& e) {
        line = firstLine(e.what());
        logged = fmt::format("Toml exception: {}", e.what());
    } catch (const util::AgentException& e) {
        line = firstLine(e.what());
        logged = util::describeException(e);
    } catch (const std::exception& e) {
        line = firstLine(e.what());
        logged = fmt::format("std::exception thrown: {}", e.what());
    } catch (...) {
        line = logged = "unknown exception";
    }
    fmt::print(stderr, "Log purge failed: {}\n", line);
    if (const auto logger = util::LoggerManager::instance().get(std::string(kPurgerLoggerName)))
        logger->error("{}", logged);
}

} // namespace

int runSweeper(int argc, const char* const argv[])
{
    util::ScopedRunTimer timer;
    SweeperOptions options;
    try {
        options = parseSweeperCommandLine(argc, argv);
    } catch (const boost::program_options::error& e) {
        timer.dismiss();
        fmt::print(stderr, "Command line error: {}\nRun purger --help for usage information\n", e.what());
        return 1;
    }
    if (options.help) {
        fmt::print(stdout, "{}", kSweeperUsage);
        return 0;
    }
    try {
        return purgeAgentLogs(options.config.value_or(util::getDefaultConfigFilePath())) ? 0 : kSomeFoldersSkipped;
    } catch (...) {
        reportFailure(std::current_exception());
        return 1;
    }
}

} // namespace zl::abap
