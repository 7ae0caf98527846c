/*
 * Takes one agentctl command line from parsing to exit code. dispatch reads the global options,
 * passes the gates in a fixed order (Windows version, short options, hold on the installation,
 * configuration version) and calls the handler of the first table row that matches the resource
 * word. The lookups by command read the shared resourceName and commandName, and init_config reads
 * configPath, so dispatch sets these before it calls them. A handler's return value becomes the
 * exit code, while exceptions end in runAgentCtl, which logs them and returns 1.
 */
#include "AgentCtl.h"

#include "CliLogger.h"
#include "CliState.h"
#include "GlobalOptions.h"
#include "InstallationLock.h"
#include "PipelineCommands.h"
#include "ProxyCommands.h"
#include "RfcCommands.h"
#include "SchedulingCommands.h"
#include "SecurityCommands.h"
#include "SettingsCommands.h"
#include "SetupCommands.h"
#include "TestExecutionCommands.h"
#include "ZephlaneCommands.h"
#include "config/ConfigMigration.h"
#include "config/ConfigReader.h"
#include "config/ConfiguredLogging.h"
#include "http/Client.h"
#include "sqlite3xt/SqliteTypes.h"
#include "util/AgentDirectories.h"
#include "util/AgentExceptions.h"
#include "util/ILogger.h"
#include "util/RunTimer.h"
#include "util/WindowsVersion.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <fmt/format.h>
#include <iostream>
#include <spdlog/logger.h>
#include <vector>

namespace zl::abap::cli {

namespace po = boost::program_options;

namespace {

// One entry is one printed line; neighbouring literals without a comma between them join into a
// single entry. The size is written out, so a new line needs a higher number here and in the entry
// test that counts 44 line ends. Too high a number would compile and leave empty entries at the
// end.
constexpr std::array<std::string_view, 44> kUsage{
    "usage: agentctl [-h|--help] [-c|--config <config pathname>] "
    "[-l|--log_level <log_level>] <resource> <command> "
    "[args]",
    "resource:",
    "  setup:",
    "    install   : install",
    "    uninstall : uninstall",
    "    migrate   : migrate config to the latest supported version",
    "    upgrade   : enable agent tasks (from previous install)",
    "    status    : aggregated agent / Zephlane / RFC connectivity health "
    "report",
    "  settings:",
    "    list : list settings",
    "  zephlane:",
    "    list : list zephlane configuration",
    "    test : test zephlane configuration",
    "    set  : set zephlane configuration (also runs 'test' afterwards)",
    "  rfc:",
    "    list : list rfc configurations",
    "    test : test rfc configuration",
    "    set : set rfc configuration (also runs 'test' afterwards)",
    "    phd : import performance history data",
    "  pipeline:",
    "    list : list pipelines",
    "    set  : set pipeline",
    "  proxy:",
    "    list : list proxy configuration",
    "    set  : set proxy configuration",
    "  buildmap:",
    "    run : configure one-time collection of initial build map",
    "  buildmods:",
    "    run : configure regular collection of build mods",
    "    stop: stop collection of build mods",
    "  footprints",
    "    run : configure regular collection of footprints",
    "    stop: stop collection of footprints",
    "  sweeper",
    "    run : configure regular sweeper",
    "    stop: stop sweeper",
    "  testexecution",
    "    list : list open test executions",
    "    open : open test execution",
    "    close: close test execution",
    "  security",
    "    decrypt : decrypt config file and all sqlite db files",
    "",
    "agentctl <resource> help for resource specific help",
};

// Rows only for the resources this build handles.
constexpr std::array kResources{
    ResourceRow{"rfc", cmd_rfc, rfcOptions, rfcSharedShortReaders},
    ResourceRow{"setup", cmd_setup, setupOptions},
    ResourceRow{"settings", cmd_settings},
    ResourceRow{"pipeline", cmd_pipeline, pipelineOptions, pipelineSharedShortReaders},
    ResourceRow{"proxy", cmd_proxy, proxyOptions},
    ResourceRow{"zephlane", cmd_zephlane, zephlaneOptions},
    ResourceRow{"testexecution", cmd_testexecution, testExecutionOptions},
    ResourceRow{"buildmap", cmd_buildmap, buildmapOptions},
    ResourceRow{"buildmods", cmd_buildmods, buildmodsOptions},
    ResourceRow{"footprints", cmd_footprints, footprintsOptions},
    ResourceRow{"sweeper", cmd_sweeper, sweeperOptions},
    ResourceRow{"security", cmd_security, securityOptions},
};

// Commands that must run without a loaded configuration, for instance because they create it or
// bring an old version up to date.
struct ConfigExemption {
    std::string_view resource; // empty: any resource
    std::vector<std::string_view> commands;
};

const std::vector<ConfigExemption>& configExemptions()
{
    // Both rows are tried for a command: "rfc help" matches the first through its empty resource,
    // "setup migrate" the second. Without the migrate entry the version check in init_config would
    // refuse the very command its message recommends.
    static const std::vector<ConfigExemption> rows{
        {"", {"help"}},
        {"setup", {"install", "migrate", "uninstall", "upgrade"}},
    };
    return rows;
}

struct InstallationUseRow {
    std::string_view resource;
    std::vector<std::string_view> commands;
    // What holdInstallation is asked for before the command may start.
    InstallationUse use;
};

// Every command that changes config.toml or a file under the private folder;
// the task registrations grant the agent's folders, config.toml included.
const std::vector<InstallationUseRow>& installationUses()
{
    // A command without a row counts as reading only, so a new command that writes must be added
    // here. The resource may appear in several rows, as setup does, because its commands need
    // different uses.
    static const std::vector<InstallationUseRow> rows{
        {"setup", {"install"}, InstallationUse::Creates},
        {"setup", {"migrate", "uninstall"}, InstallationUse::Changes},
        {"zephlane", {"set"}, InstallationUse::Changes},
        {"rfc", {"set", "phd"}, InstallationUse::Changes},
        {"pipeline", {"set"}, InstallationUse::Changes},
        {"proxy", {"set"}, InstallationUse::Changes},
        {"buildmap", {"run"}, InstallationUse::Changes},
        {"buildmods", {"run"}, InstallationUse::Changes},
        {"footprints", {"run"}, InstallationUse::Changes},
        {"sweeper", {"run"}, InstallationUse::Changes},
        {"security", {"decrypt"}, InstallationUse::RunsAlone},
    };
    return rows;
}

// Both words must match within one row: "setup install" gives Creates, "setup status" finds the
// resource but no command and falls through to ReadsOnly. An unknown resource or an empty command
// ends there too.
InstallationUse installationUseOfCommand()
{
    for (const auto& row : installationUses())
        if (wordEquals(row.resource, resourceName))
            for (const auto command : row.commands)
                if (wordEquals(command, commandName))
                    return row.use;
    return InstallationUse::ReadsOnly;
}

// The pointer leads into the constant table and stays valid for the whole run; null means no
// resource has this word.
const ResourceRow* findResource(std::string_view word)
{
    for (const auto& row : resourceTable())
        if (wordEquals(row.resource, word))
            return &row;
    return nullptr;
}

// Passed to the parser as a callback, which is why it takes the word as a parameter: resourceName
// is not set until parsing is over. An unknown word gives an empty set of options, leaving the
// "Unknown resource" message to dispatch.
po::options_description ownOptionsOf(std::string_view word)
{
    const ResourceRow* row = findResource(word);
    return row != nullptr && row->options != nullptr ? row->options() : po::options_description();
}

void checkResourceShortOptions(const ParsedOptions& parsed)
{
    // A resource without options of its own cannot share a short name with the program, so there
    // is nothing to refuse.
    const ResourceRow* row = findResource(resourceName);
    if (row == nullptr || row->options == nullptr)
        return;
    // A row without readers passes an empty list, meaning that no command reads such an option;
    // "zephlane list -h host" is refused this way.
    const auto readers =
        row->sharedShortReaders != nullptr ? row->sharedShortReaders() : std::span<const OptionReaders>();
    refuseUnreadSharedShortOptions(parsed, row->resource, row->options(), readers, commandName);
}

void logTotalTime(std::chrono::milliseconds elapsed)
{
    cliLogger()->debug("{}", util::totalTimeText(elapsed));
}

int dispatch(int argc, char** argv, const util::WindowsVersionSource* versionSource)
{
    // The parsed options are kept beside the map because the check of short options and the
    // handler both work on them.
    ParsedOptions parsed = parseGlobalCommandLine(argc, argv, ownOptionsOf);
    po::variables_map globals;
    po::store(parsed, globals);

    // Help without a resource prints the usage and leaves before the version check, so nothing
    // else is written. With a resource, --help has no effect here and the command runs.
    if (globals["help"].as<bool>() && !globals.count("resource")) {
        printUsage();
        return 0;
    }
    // Set before the first info line below; an error thrown by the parsing above is still logged
    // at the level the logger had before.
    cliSpdLogger()->set_level(config::levelFromName(globals["log_level"].as<std::string>()));

    // Comes before the test for a resource, so a call without arguments also logs the version.
    check_windows_version(versionSource);

    if (!globals.count("resource")) {
        cliLogger()->error("Missing resource. See agentctl --help");
        return 1;
    }
    // From here on the lookups by resource and command may be used. A missing command becomes an
    // empty word.
    resourceName = globals["resource"].as<std::string>();
    commandName = globals.count("command") ? globals["command"].as<std::string>() : std::string();
    // Before the configuration is read: a -c meant for it must not read another.
    checkResourceShortOptions(parsed);

    // The path is needed first by the hold on the installation and then by init_config.
    configPath =
        resolveConfigPath(globals.count("config") ? std::optional(globals["config"].as<std::string>()) : std::nullopt);
    cliLogger()->info("Config pathname: {}", configPath.string());

    // Before the configuration is read, so that a command refused here has
    // changed nothing and one let through reads what no decryption changes.
    const auto installation = holdInstallation(configPath, installationUseOfCommand());
    // The result stays in scope until dispatch returns and so outlives the handler call below.
    if (!installation) {
        cliLogger()->error("{}", installation.error());
        return 1;
    }
    if (!commandNeedsNoConfig())
        init_config();

    // Runs after the configuration is loaded, so an outdated configuration is reported before an
    // unknown resource: "bogus list" with version 1 gives the version error.
    for (const auto& row : resourceTable())
        if (resourceNameEquals(row))
            return row.handler(parsed);
    cliLogger()->error("Unknown resource: {}. See agentctl --help", resourceName);
    return 1;
}

} // namespace

void printUsage()
{
    printLines(kUsage);
}

std::span<const ResourceRow> resourceTable()
{
    return kResources;
}

bool resourceNameEquals(const ResourceRow& row)
{
    return wordEquals(row.resource, resourceName);
}

bool commandNeedsNoConfig()
{
    for (const auto& row : configExemptions()) {
        // An empty resource in the row skips this test and applies to whatever resource was named.
        if (!row.resource.empty() && !wordEquals(row.resource, resourceName))
            continue;
        for (const auto command : row.commands)
            if (wordEquals(command, commandName))
                return true;
    }
    return false;
}

std::filesystem::path resolveConfigPath(const std::optional<std::string>& configOption)
{
    namespace fs = std::filesystem;
    if (configOption) {
        // Only an absolute path is returned as typed; a relative one goes through the canonical
        // step, so the logged path does not depend on the working directory.
        const fs::path given(*configOption);
        if (given.is_absolute() && fs::exists(given) && fs::is_regular_file(given))
            return given;
        // The / operator drops the left side when given is absolute, so an absolute folder also
        // ends up here. It passes canonical, fails the test for a regular file and leaves the
        // default path.
        const fs::path resolved = fs::canonical(fs::current_path() / given);
        if (fs::exists(resolved) && fs::is_regular_file(resolved))
            return resolved;
    }
    return util::getDefaultConfigFilePath();
}

void init_config()
{
    const auto document = config::parseConfig(configPath);
    const int version = config::readConfigVersion(document);
    // Checked before initG_Config, so a refused document is never published. With version 1 and a
    // minimum of 2 the user is sent to "setup migrate".
    if (version < config::kCurrentConfigVersion)
        throw util::AgentException(fmt::format("Config version {} is not supported (minimum: {}). Run the `agentctl "
                                               "setup migrate` command to migrate your config.",
                                               version, config::kCurrentConfigVersion));
    config::initG_Config(document);
}

void check_windows_version(const util::WindowsVersionSource* source)
{
    // A null source selects the overload that asks the running system.
    const std::string name =
        source != nullptr ? util::requireSupportedWindowsVersion(*source) : util::requireSupportedWindowsVersion();
    cliLogger()->info("Detected Windows version: {}", name);
}

int runAgentCtl(int argc, char** argv, const util::WindowsVersionSource* versionSource)
{
    // Each handler below dismisses the timer first, so the total time is logged when dispatch
    // returns, with 0 or another code, and not after an exception.
    util::ScopedRunTimer timer(logTotalTime);
    try {
        return dispatch(argc, argv, versionSource);
    } catch (const po::error& e) {
        // The handlers go from specific to general. The types caught before the last one all
        // derive from std::exception, which would take them if it stood first.
        timer.dismiss();
        cliLogger()->error("Command line error: {}", e.what());
        // Written to std::cout and not through the logger, so the hint appears even when the log
        // level has turned logging off.
        std::cout << "Run agentctl --help for usage information" << '\n';
        printUsage();
    } catch (const util::AgentException& e) {
        timer.dismiss();
        cliLogger()->error("{}", e.what());
    } catch (const std::bad_expected_access<sqlite3xt::SqliteExecError>& e) {
        // What failed and why, not the standard library's words for a result taken as a value.
        timer.dismiss();
        cliLogger()->error("Could not run '{} {}': {}", resourceName, commandName, e.error().message);
    } catch (const std::bad_expected_access<http::ConnectionProblem>& e) {
        timer.dismiss();
        cliLogger()->error("Could not run '{} {}': {}", resourceName, commandName, http::describeProblem(e.error()));
    } catch (const std::exception& e) {
        timer.dismiss();
        cliLogger()->error("std::exception thrown: {}", e.what());
    }
    return 1;
}

void onTerminate() noexcept
{
    static constexpr char message[] = "Terminating program and creating a core dump\n";
    // The size leaves out the terminating NUL.
    std::fwrite(message, 1, sizeof message - 1, stderr);
    // Ends the process without running static destructors or atexit handlers, which might touch
    // state that is already broken.
    std::_Exit(1);
}

} // namespace zl::abap::cli
