/*
 * Runs the settings commands: cmd_settings parses the options, answers help itself and looks other
 * names up in a table whose rows hold the function to run. An exception inside its try block, such
 * as the one for an unknown name, becomes a plain message on stderr and exit code 1. The list
 * command reads the process-wide configuration and logs it without changing anything.
 */
#include "SettingsCommands.h"

#include "CliLogger.h"
#include "CliState.h"
#include "config/G_Config.h"
#include "util/ILogger.h"

#include <array>
#include <iostream>
#include <vector>

namespace zl::abap::cli {

namespace po = boost::program_options;

namespace {

constexpr std::array<std::string_view, 4> kSettingsHelp{
    "settings <command>:",
    "command:",
    "  help : settings command help",
    "  list : list settings",
};

const std::vector<CommandRow>& settingsCommands()
{
    static const std::vector<CommandRow> rows{{"list", cmd_settings_list}};
    return rows;
}

} // namespace

int cmd_settings(ParsedOptions& parsed)
{
    // Stands outside the try, so an exception from parsing goes to the caller.
    auto options = parseResourceOptions(parsed, po::options_description());
    try {
        po::notify(options);
        if (commandName == "help") {
            printLines(kSettingsHelp);
            return 0;
        }
        const auto* row = findCommand(settingsCommands(), commandName);
        if (row == nullptr)
            throw std::runtime_error("Unknown settings command");
        return row->run(options);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}

int cmd_settings_list(const CommandOptions&)
{
    const auto& settings = config::getG_Config().settings;
    const auto log = cliLogger();
    log->info("Install dir   : {}", settings.install.string());
    log->info("User data dir : {}", settings.userdata.string());
    // The protected key itself is never shown.
    log->info("Key           : {}", settings.key.empty() ? "" : "Encrypted");
    log->info("IV            : {}", settings.iv);
    return 0;
}

} // namespace zl::abap::cli
