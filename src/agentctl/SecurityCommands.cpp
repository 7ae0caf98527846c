/*
 * Runs the resource "security": the options are parsed, "help" prints the usage, and any other
 * word is looked up in a table whose handler gets the options and the loaded configuration. The
 * handler's result becomes the exit code. Only option errors are reported here, with exit code 1;
 * other exceptions, such as the one for an unknown command, pass to the caller.
 */
#include "SecurityCommands.h"

#include "CliLogger.h"
#include "CliState.h"
#include "InstallationDecryption.h"
#include "config/G_Config.h"

#include <array>
#include <functional>
#include <iostream>
#include <map>
#include <spdlog/logger.h>
#include <stdexcept>
#include <string>

namespace zl::abap::cli {

namespace po = boost::program_options;

namespace {

constexpr std::array<std::string_view, 7> kSecurityHelp{
    "Security resource",
    "Tools for handling security operations on configuration and database files.",
    "",
    "security <command> [options]",
    "commands:",
    "  decrypt : Decrypt the config file and all sqlite db files.",
    "    [--config] <path> : Path to the config file.",
};

using SecurityCommand = std::function<int(const CommandOptions&, const config::G_Config&)>;

const std::map<std::string, SecurityCommand>& securityCommands()
{
    static const std::map<std::string, SecurityCommand> rows{
        {"decrypt", cmd_security_decrypt},
    };
    return rows;
}

} // namespace

po::options_description securityOptions()
{
    po::options_description options("Security options");
    options.add_options()("help,h", "security resource help");
    return options;
}

int cmd_security(ParsedOptions& parsed)
{
    try {
        auto options = parseResourceOptions(parsed, securityOptions());
        po::notify(options);
        if (commandName == "help") {
            printLines(kSecurityHelp);
            return 0;
        }
        const auto found = securityCommands().find(commandName);
        // The lookup is by exact word, and an unknown one throws a std::runtime_error, which the
        // handler below does not catch.
        if (found == securityCommands().end())
            throw std::runtime_error("Unknown security command");
        // The configuration is fetched only once a command has been found, so help and unknown
        // words never ask for it.
        return found->second(options, config::getG_Config());
    } catch (const po::error& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}

int cmd_security_decrypt(const CommandOptions&, const config::G_Config& config)
{
    return decryptInstallation(configPath, config, *cliSpdLogger());
}

} // namespace zl::abap::cli
