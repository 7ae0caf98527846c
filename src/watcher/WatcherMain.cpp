/*
 * Carries one watcher process from its arguments to its exit code. runWatcher prepares logging and
 * catches failures, runGuarded parses the arguments and loads the configuration, and
 * runActionUnderLocks takes the locks before dispatch calls a single action. Refusals travel back
 * as return values, while failures travel as exceptions whose handlers leave the exit code at 1.
 * The order matters: the log level is applied before the configuration is read, the global
 * configuration is filled before the locks are taken, and the transport options are parsed only
 * under those locks.
 */
#include "WatcherMain.h"

#include "ActionEntryPoints.h"
#include "MainLogger.h"
#include "TransportSelection.h"
#include "WatcherCommandLine.h"
#include "config/ConfigReader.h"
#include "config/ConfiguredLocks.h"
#include "util/AgentExceptions.h"
#include "util/ILogger.h"
#include "util/RunTimer.h"

#include <boost/program_options.hpp>
#include <cstdio>
#include <exception>
#include <fmt/format.h>
#include <gsl/assert>
#include <optional>
#include <source_location>
#include <spdlog/logger.h>
#include <sstream>
#include <string>
#include <toml.hpp>

namespace zl::abap {

namespace po = boost::program_options;

namespace {

using MainLoggerPtr = gsl::not_null<std::shared_ptr<spdlog::logger>>;

// Only a lower bound: version 3 is accepted as well.
constexpr int kMinimumConfigVersion = 2;
// Both differ from 1, so a caller can tell a held lock from a failure.
constexpr int kInstanceRunning = 10;
constexpr int kOtherBuildActionRunning = 11;
// Takes the action's place in a lock key, so both build actions compete for one lock per pipeline.
constexpr std::string_view kBuildModeExclusiveAction = "BUILD_MODE_EXCLUSIVE_ACTION";

// A line for the user on standard error and the same line in the main log.
void tellUser(const MainLoggerPtr& logger, spdlog::level::level_enum level, const std::string& message,
              std::source_location where = std::source_location::current())
{
    // Printed without regard to the log level, so the user sees a refusal even with `-l off`.
    fmt::print(stderr, "{}\n", message);
    // The default argument is evaluated at the call site, so the log record names the caller's
    // line and not this one.
    logger->log(spdlog::source_loc{where.file_name(), static_cast<int>(where.line()), where.function_name()}, level,
                message);
}

// These two need the shared lock on top of their own; FOOTPRINTS does not and can run beside them.
bool isBuildAction(std::string_view action) { return action == kInitBuildMap || action == kBuildMods; }

// The lock, or the exit code of a refusal: `heldCode` when another process holds
// it, 1 when it could not be set up (the lock function has logged why).
std::expected<util::WatcherInstanceLock, int> acquireLock(const util::WatcherInstanceLockKey& key,
                                                          std::string_view action, std::string_view pipeline,
                                                          std::string_view heldText, int heldCode,
                                                          const MainLoggerPtr& logger)
{
    auto lock = util::tryAcquireWatcherInstanceLock(key, logger);
    // Ownership moves to the caller, which keeps the lock in a local variable for the whole
    // action.
    if (lock)
        return std::move(*lock);
    if (lock.error() != util::WatcherInstanceLockError::HeldElsewhere)
        return std::unexpected(1);
    tellUser(logger, spdlog::level::warn,
             fmt::format("Cannot start action '{}' for pipeline '{}': {}", action, pipeline, heldText));
    return std::unexpected(heldCode);
}

int dispatch(const std::string& action, const std::string& pipeline, const po::variables_map& values,
             const MainLoggerPtr& logger)
{
    if (action == kInitBuildMap)
        return cmd_buildmap(pipeline, logger);
    if (action == kBuildMods) {
        // Reading the selection here means a malformed date is ignored for FOOTPRINTS, and does
        // not matter when a held lock has already ended the run with 10.
        const TransportSelection selection = parseTransportSelection(values);
        return cmd_buildmod(pipeline, selection, logger);
    }
    if (action == kFootprints)
        return cmd_footprints(pipeline);
    // The words are compared exactly, so "footprints" ends up here.
    logToMainLogger("Unknown action cmd line argument: {}", action);
    return 1;
}

// The action under its locks; an unknown action word still takes its own lock.
int runActionUnderLocks(const std::string& action, const std::string& pipeline, const po::variables_map& values,
                        const MainLoggerPtr& logger)
{
    // The key joins action and pipeline, so runs for P1 and P2 do not block each other. The result
    // stays in scope until dispatch has returned.
    const auto instanceLock = acquireLock({action, pipeline}, action, pipeline, "another instance is already running",
                                          kInstanceRunning, logger);
    if (!instanceLock)
        return instanceLock.error();
    // Declared outside the block so that the shared lock outlives it and covers dispatch; it stays
    // empty for other actions.
    std::optional<util::WatcherInstanceLock> buildLock;
    if (isBuildAction(action)) {
        // Taken second, which decides the exit code. While INIT_BUILD_MAP runs for P1, another
        // INIT_BUILD_MAP already fails at its own lock with 10, whereas BUILD_MODS gets its own
        // lock and fails here with 11.
        auto lock = acquireLock({std::string(kBuildModeExclusiveAction), pipeline}, action, pipeline,
                                "INIT_BUILD_MAP and BUILD_MODS are mutually exclusive per pipeline",
                                kOtherBuildActionRunning, logger);
        if (!lock)
            return lock.error();
        buildLock = std::move(*lock);
    }
    return dispatch(action, pipeline, values, logger);
}

// Everything up to the action's result. The run timer prints its line when this
// returns or throws, before main's handlers log.
int runGuarded(int argc, const char* const argv[], const po::options_description& options,
               const MainLoggerPtr& logger)
{
    const util::ScopedRunTimer timer;
    po::variables_map values;
    storeWatcherCommandLine(argc, argv, options, values);
    // Must come before notify, which would throw for the missing action. Help wins over version
    // when both are given, but `-h --bogus` has already failed while storing.
    if (values.contains("help")) {
        fmt::print("{}", kWatcherUsage);
        return 0;
    }
    if (values.contains("version")) {
        fmt::print("Version: {}\n", ZL_WATCHER_VERSION);
        return 0;
    }
    // Throws when action or pipeline is missing, so the two reads below find a value.
    po::notify(values);
    installCliLogLevelOverride(values);
    // The main logger was created before the arguments were read, so an explicit level has to be
    // put on it directly.
    if (const auto level = util::getCliLogLevelOverride())
        logger->set_level(*level);

    const auto configPath = getConfigPath(values);
    const auto action = values["action"].as<std::string>();
    const auto pipeline = values["pipeline"].as<std::string>();
    const toml::value document = config::parseConfig(configPath);
    // Checked on the parsed document, so an outdated configuration does not reach the global one.
    if (const int version = config::getConfigVersion(document); version < kMinimumConfigVersion) {
        tellUser(logger, spdlog::level::err,
                 fmt::format("Config version {} is not supported (minimum: {}). Run the `agentctl setup migrate` "
                             "command to migrate your config.",
                             version, kMinimumConfigVersion));
        return 1;
    }
    // The actions receive a pipeline name but no configuration, so the global one is filled before
    // they start.
    config::initG_Config(document);
    return runActionUnderLocks(action, pipeline, values, logger);
}

void reportCommandLineError(const po::error& e, const po::options_description& options)
{
    fmt::print(stderr, "Command line error: {}\nRun watcher --help for usage information\n", e.what());
    logToMainLogger("Command line error: {}", e.what());
    // The long option table goes to the main log alone; the user gets just the two lines above.
    std::ostringstream description;
    description << options;
    logToMainLogger("{}", description.str());
}

} // namespace

int runWatcher(int argc, const char* const argv[])
{
    std::set_terminate(terminateHandler);
    // Constructed before the other locals and therefore destroyed last, after the handlers below
    // have logged.
    const LoggingShutdownGuard shutdownLoggingOnExit;
    auto options = makeWatcherOptions();
    const MainLoggerPtr logger = mainLogger();

    // The handlers do not assign it, so a caught exception ends with 1.
    int result = 1;
    try {
        result = runGuarded(argc, argv, *options, logger);
    } catch (const toml::exception& e) {
        logToMainLogger("Toml exception: {}", e.what());
    } catch (const po::error& e) {
        reportCommandLineError(e, *options);
    } catch (const util::AgentException& e) {
        logToMainLogger(util::describeException(e));
    } catch (const std::exception& e) {
        // Has to stay last: the library exceptions above derive from std::exception and would
        // otherwise be caught here, losing their own reports.
        logToMainLogger("std::exception thrown: {}", e.what());
    }
    options.reset();
    return result;
}

} // namespace zl::abap
