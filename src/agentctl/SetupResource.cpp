/*
 * Dispatches the setup command line: the options shared by the setup commands are parsed once,
 * then the help text is printed or the command name is looked up in a fixed table and its
 * handler's result becomes the exit code. An option error ends as a message on stderr with exit
 * code 1, while an unknown command name leaves as an exception.
 */
#include "CliState.h"
#include "SetupCommands.h"
#include "SetupStatus.h"

#include <array>
#include <iostream>

namespace zl::abap::cli {

namespace po = boost::program_options;

namespace {

constexpr std::array<std::string_view, 12> kSetupHelp{
    "setup <command> [args]:",
    "commands:",
    "  help : setup command help",
    "  list : list setup",
    "  install: install agent",
    "    [--unsecured] : do not secure secrets",
    "  uninstall: disables scheduled agent tasks",
    "    [--delete] : delete secrets and windows error reporting configuration",
    "  migrate: migrate config to the latest supported version",
    "    [--yes] : answer yes to all prompts",
    "  upgrade: enable agent tasks (from previous install)",
    "  status : aggregated agent / Zephlane / RFC connectivity health report",
};

// Rows only for the commands this build has.
const std::vector<CommandRow>& setupCommands()
{
    static const std::vector<CommandRow> rows{
        {"install", cmd_setup_install},
        {"list", cmd_setup_list},
        {"migrate", cmd_setup_migrate},
        {"upgrade", cmd_setup_upgrade},
        {"uninstall", cmd_setup_uninstall},
        {"status", cmd_setup_status},
    };
    return rows;
}

} // namespace

po::options_description setupOptions()
{
    po::options_description options("setup options", 80, 40);
    // A bool_switch holds false when its flag is absent, so a handler can read each value without
    // first checking that it was given.
    options.add_options()("unsecured,s", po::bool_switch(), "do not secure secrets")(
        "delete,d", po::bool_switch(), "delete secrets and windows error reporting")("yes,y", po::bool_switch(),
                                                                                     "answer yes to all prompts");
    return options;
}

int cmd_setup(ParsedOptions& parsed)
{
    auto options = parseResourceOptions(parsed, setupOptions());
    try {
        po::notify(options);
        if (commandName == "help") {
            printLines(kSetupHelp);
            return 0;
        }
        // The handler runs inside the try, so a po::error it throws is reported like one from
        // notify, while its other exceptions pass to the caller.
        if (const auto* row = findCommand(setupCommands(), commandName))
            return row->run(options);
    } catch (const po::error& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    throw std::runtime_error("Unknown setup command");
}

} // namespace zl::abap::cli
