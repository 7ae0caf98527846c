// The four scheduling resources share one handler; they differ in their options,
// help, commands and where a failure is reported.
#include "CliLogger.h"
#include "CliState.h"
#include "SchedulingCommands.h"
#include "util/ILogger.h"

#include <array>
#include <fmt/format.h>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace zl::abap::cli {

namespace po = boost::program_options;

namespace {

// Describes one resource to the shared handler. The name, the help and the commands are views that
// own nothing, so what they refer to must outlive the call to handle; the constexpr help arrays
// and the static command tables do.
struct SchedulingResource {
    std::string_view name;
    po::options_description (*options)();
    std::span<const std::string_view> help;
    std::span<const CommandRow> commands;
    // Failures as bare lines on standard error instead of error log lines.
    bool failuresOnStandardError = false;
};

// The option is deliberately left optional for the parser: a run without it gets past notify, so
// "help" works without a pipeline and the command itself reports the missing argument.
po::options_description pipelineOptions(const char* caption)
{
    po::options_description options(caption, 80, 40);
    options.add_options()("pipeline,p", po::value<std::string>(), "pipeline");
    return options;
}

// Returns 0 for help, the command's own result when one is run, and 1 for any standard exception
// on the way. The command word is not a parameter, so commandName must be set before this is
// called.
int handle(const SchedulingResource& resource, ParsedOptions& parsed)
{
    // Stays outside the try block, so that a malformed or undeclared option reaches the caller as
    // a command-line error instead of being reported as a failure of the resource.
    auto options = parseResourceOptions(parsed, resource.options());
    try {
        po::notify(options);
        // Checked ahead of the table, which has no row for help, and compared exactly: "HELP" goes
        // on to the lookup and ends as an unknown command.
        if (commandName == "help") {
            printLines(resource.help);
            return 0;
        }
        const auto* row = findCommand(resource.commands, commandName);
        if (row == nullptr)
            throw std::runtime_error(fmt::format("Unknown {} command: {}", resource.name, commandName));
        return row->run(options);
    } catch (const std::exception& e) {
        if (resource.failuresOnStandardError)
            std::cerr << e.what() << '\n';
        else
            cliLogger()->error("{}", e.what());
        return 1;
    }
}

// Printed line by line and compared literally by the tests, down to the colon after the usage
// line, which buildmods does not have.
constexpr std::array<std::string_view, 4> kBuildMapHelp{
    "buildmap <command> --pipeline <pipeline>:",
    "commands:",
    "  help : buildmap command help",
    "  run : configure one-time collection of build map",
};

constexpr std::array<std::string_view, 5> kBuildModsHelp{
    "buildmods <command> --pipeline <pipeline>",
    "commands:",
    "  help : buildmods command help",
    "  run : configure collection of build mods",
    "  stop: stop collection of buildmods",
};

constexpr std::array<std::string_view, 4> kFootprintsHelp{
    "footprints <command> --pipeline <pipeline>:",
    "commands:",
    "  help : footprints command help",
    "  run : configure collection of footprints",
};

constexpr std::array<std::string_view, 6> kSweeperHelp{
    "sweeper <command> [args]",
    "commands:",
    "  help : sweeper command help",
    "  run : schedule purging of the log files",
    "    [--use_config <path/to/the/non-default/config>]",
    "  stop: stop purging of the log files",
};

} // namespace

po::options_description sweeperOptions()
{
    po::options_description options("sweeper options", 80, 40);
    // use_config has no default value, so a command can tell a missing option from a given path.
    options.add_options()("help,h", po::bool_switch(), "sweeper help")("use_config", po::value<std::string>(),
                                                                       "Use non default config");
    return options;
}

po::options_description buildmapOptions() { return pipelineOptions("buildmap options"); }

po::options_description buildmodsOptions() { return pipelineOptions("buildmods options"); }

po::options_description footprintsOptions() { return pipelineOptions("footprints options"); }

int cmd_buildmap(ParsedOptions& parsed)
{
    // Static, because the handler only gets a view of the table; it is built once, on the first
    // call. "stop" is not in it and is therefore reported as unknown.
    static const std::vector<CommandRow> commands{{"run", cmd_buildmap_run}};
    // The last value selects bare lines on standard error; the other three resources leave it out
    // and log their failures.
    return handle({"buildmap", buildmapOptions, kBuildMapHelp, commands, true},
                  parsed);
}

int cmd_buildmods(ParsedOptions& parsed)
{
    static const std::vector<CommandRow> commands{{"run", cmd_buildmods_run}, {"stop", cmd_buildmods_stop}};
    return handle({"buildmods", buildmodsOptions, kBuildModsHelp, commands},
                  parsed);
}

int cmd_footprints(ParsedOptions& parsed)
{
    static const std::vector<CommandRow> commands{{"run", cmd_footprints_run}, {"stop", cmd_footprints_stop}};
    return handle({"footprints", footprintsOptions, kFootprintsHelp, commands},
                  parsed);
}

int cmd_sweeper(ParsedOptions& parsed)
{
    static const std::vector<CommandRow> commands{{"run", cmd_sweeper_run}, {"stop", cmd_sweeper_stop}};
    return handle({"sweeper", sweeperOptions, kSweeperHelp, commands}, parsed);
}

} // namespace zl::abap::cli
