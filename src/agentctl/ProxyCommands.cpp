#include "ProxyCommands.h"

#include "CliLogger.h"
#include "CliState.h"
#include "ProxyServerUri.h"
#include "config/ConfigWriter.h"
#include "config/G_Config.h"
#include "config/StoredSecrets.h"
#include "util/ConsoleInput.h"
#include "util/ILogger.h"
#include "util/SecretFingerprint.h"

#include <array>
#include <fmt/format.h>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace zl::abap::cli {

namespace po = boost::program_options;

namespace {

constexpr std::array<std::string_view, 9> kProxyHelp{
    "Proxy resource",
    "Tools for handling proxy configuration.",
    "",
    "proxy <command> [options]",
    "commands:",
    "  set : Set proxy configuration.",
    "    --server <uri> : Valid uniform resource identifier, URI.",
    "    [--auth] : Optional authentication. Username and password are entered interactively.",
    "  list : List current proxy configuration.",
};

using ProxyCommand = std::function<int(const CommandOptions&, const config::G_Config&)>;

// Looked up by the exact command word.
std::unordered_map<std::string, ProxyCommand> proxyCommands()
{
    return {
        {"set", [](const CommandOptions& values,
                   const config::G_Config& config) { return cmd_proxy_set(values, cli::configPath, config); }},
        {"list", [](const CommandOptions&, const config::G_Config& config) { return cmd_proxy_list(config); }},
    };
}

struct EncryptedCredentials {
    std::string username;
    std::string password;
};

// Asks for the user name and the confirmed password; nothing when the password
// was not confirmed.
std::optional<EncryptedCredentials> askCredentials(const config::settings& settings)
{
    const std::string username = util::readLine("Enter username: ");
    const auto password = util::readConfirmedConcealedLine("Enter password: ", "Confirm password: ");
    if (!password.value) {
        cliLogger()->error("Password entry aborted after {} attempt(s).", password.attempts);
        return std::nullopt;
    }
    std::cout << fmt::format("Password accepted ({}).", util::secretFingerprint(*password.value)) << '\n';
    EncryptedCredentials credentials;
    credentials.username = config::encryptSecret(username, settings);
    credentials.password = config::encryptSecret(*password.value, settings);
    return credentials;
}

std::string passwordText(const config::Proxy& proxy, const config::settings& settings)
{
    if (!proxy.password)
        return "<not set>";
    if (!settings.key.empty())
        return "****** (Encrypted)";
    return util::secretFingerprint(config::decryptValue(*proxy.password, settings));
}

} // namespace

po::options_description proxyOptions()
{
    po::options_description options("Proxy options", 80, 40);
    options.add_options()("help,h", po::bool_switch(), "Proxy resource help")("server,s", po::value<std::string>(),
                                                                              "Server URI")(
        "auth,a", po::bool_switch(), "Use authentication");
    return options;
}

int cmd_proxy(ParsedOptions& parsed)
{
    auto values = parseResourceOptions(parsed, proxyOptions());
    try {
        po::notify(values);
        if (commandName == "help") {
            printLines(kProxyHelp);
            return 0;
        }
        const auto commands = proxyCommands();
        const auto found = commands.find(commandName);
        if (found == commands.end())
            throw std::runtime_error("Unknown proxy command");
        return found->second(values, config::getG_Config());
    } catch (const po::error& e) {
        cliLogger()->error("{}", e.what());
        return 1;
    }
}

int cmd_proxy_list(const config::G_Config& config)
{
    std::cout << "Proxy configuration:" << '\n';
    if (!config.proxy) {
        std::cout << "  No proxy configured." << '\n';
        return 0;
    }
    const auto& proxy = *config.proxy;
    // A URI edited by hand may carry a password; it is not shown.
    std::cout << fmt::format("  Server: {}", displayableProxyServer(proxy.server)) << '\n';
    if (proxy.username) {
        std::cout << "  Authentication: enabled" << '\n';
        std::cout << fmt::format("    Username: {}", config::decryptValue(*proxy.username, config.settings)) << '\n';
        std::cout << fmt::format("    Password: {}", passwordText(proxy, config.settings)) << '\n';
    } else {
        std::cout << "  Authentication: disabled" << '\n';
    }
    std::cout.flush();
    return 0;
}

int cmd_proxy_set(const CommandOptions& values, const std::filesystem::path& configPath,
                  const config::G_Config& config)
{
    static constexpr std::array<std::string_view, 1> kRequired{"server"};
    if (const auto missing = missingArguments(values, kRequired); !missing.empty()) {
        cliLogger()->error("Missing required argument(s): {}", quotedNameList(missing));
        return 1;
    }
    const std::string server = values["server"].as<std::string>();
    if (const auto problem = proxyServerProblem(server)) {
        cliLogger()->error("{}", *problem);
        return 1;
    }

    std::optional<EncryptedCredentials> credentials;
    if (values["auth"].as<bool>()) {
        credentials = askCredentials(config.settings);
        if (!credentials)
            return 1;
    }

    config::G_Config copy = config;
    // Credentials stored before are dropped unless new ones were given.
    copy.proxy = credentials ? config::Proxy(server, credentials->username, credentials->password)
                             : config::Proxy(server, std::nullopt, std::nullopt);
    config::writeConfig(config::toToml(copy), configPath);
    return 0;
}

} // namespace zl::abap::cli
