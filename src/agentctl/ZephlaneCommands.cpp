/*
 * Dispatches the zephlane words of the command line and reports on the backend token. cmd_zephlane
 * parses the options, answers help itself and finds the other commands in a table whose handlers
 * return the exit code. list and test read the running configuration, while set writes a new token
 * to the file and tests what it loads back from there. An exception from a handler ends in
 * cmd_zephlane as one logged line and exit code 1.
 */
#include "ZephlaneCommands.h"

#include "BackendCommandSupport.h"
#include "CliLogger.h"
#include "CheckReport.h"
#include "CliState.h"
#include "DocumentationLinks.h"
#include "config/ConfigWriter.h"
#include "config/G_Config.h"
#include "config/StoredSecrets.h"
#include "config/TokenClaims.h"
#include "util/ConsoleInput.h"
#include "util/ILogger.h"
#include "util/SecretFingerprint.h"

#include <array>
#include <chrono>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace zl::abap::cli {

namespace po = boost::program_options;

namespace {

// The array size has to follow the text: with one line too few it would still compile and end in
// an empty entry.
constexpr std::array<std::string_view, 7> kZephlaneHelp{
    "zephlane <command> [args]:",
    "command:",
    "  help : zephlane command help",
    "  list : list zephlane connection",
    "  test : test zephlane connection",
    "  set  : define zephlane connection, token will have to be entered interactively",
    "         (automatically runs 'zephlane test' afterwards to verify the new token)",
};

// Accepted for compatibility with older command lines; no command reads them.
const std::vector<CommandRow>& zephlaneCommands()
{
    // help has no row because cmd_zephlane answers it before the lookup. The static keeps the rows
    // alive for the pointer that findCommand returns.
    static const std::vector<CommandRow> rows{
        {"list", cmd_zephlane_list},
        {"test", cmd_zephlane_test},
        {"set", cmd_zephlane_set},
    };
    return rows;
}

// How a stored token may appear on screen: never in clear.
std::string shownToken(const std::string& token, const config::settings& settings)
{
    return settings.key.empty() ? util::secretFingerprint(token) : std::string("****** (Encrypted)");
}

std::string validationFailure(const http::ConnectionProblem& problem)
{
    // A status is there only when the backend answered, such as 401 with its body. A refused
    // connection has none, and the message stands alone.
    if (problem.status)
        return fmt::format("Agent token validation failed. Http status: {}. Body: {}. Troubleshooting: {}",
                           *problem.status, problem.message, kBackendConnectionDocLink);
    return fmt::format("Agent token validation failed: {}. Troubleshooting: {}", problem.message,
                       kBackendConnectionDocLink);
}

} // namespace

po::options_description zephlaneOptions()
{
    po::options_description options("zephlane options", 80, 40);
    options.add_options()("hostname,h", po::value<std::string>(), "hostname")("token,t", po::value<std::string>(),
                                                                              "token");
    return options;
}

int cmd_zephlane(ParsedOptions& parsed)
{
    // Parsing stands before the try block, so what it throws goes to the caller and not to the
    // handler below.
    auto options = parseResourceOptions(parsed, zephlaneOptions());
    try {
        po::notify(options);
        // This comparison is exact: HELP goes on to the lookup, finds no row and fails, while LIST
        // is found there.
        if (commandName == "help") {
            printLines(kZephlaneHelp);
            return 0;
        }
        const auto* row = findCommand(zephlaneCommands(), commandName);
        if (row == nullptr)
            throw std::runtime_error("Unknown zephlane command");
        return row->run(options);
    } catch (const std::exception& e) {
        cliLogger()->error("{}", e.what());
        return 1;
    }
}

int cmd_zephlane_list(const CommandOptions&)
{
    const auto& config = config::getG_Config();
    // All values are read before the first is printed, so a token that cannot be decoded throws
    // without leaving half a listing.
    const std::string token = configuredToken(config);
    const std::string host = config::getHostname(token);
    const std::string clockSyncHost = config::getClockSyncHost(token);
    const std::string customerId = config::getCustomerId(token);
    std::cout << "Hostname: " << host << '\n'
              << "Clock sync hostname: " << clockSyncHost << '\n'
              << "Token   : " << shownToken(token, config.settings) << '\n'
              << "Customer id: " << customerId << '\n';
    return 0;
}

int cmd_zephlane_test(const CommandOptions&)
{
    return test_zephlane_connection(config::getG_Config(), "");
}

int cmd_zephlane_set(const CommandOptions&)
{
    const auto& running = config::getG_Config();
    config::G_Config changed = running;
    const util::ConfirmedInput entered = util::readConfirmedConcealedLine("Enter token: ", "Confirm token: ");
    if (!entered.value) {
        cliLogger()->error("Token entry aborted after {} attempt(s).", entered.attempts);
        return 1;
    }
    std::cout << fmt::format("Token accepted ({}).", util::secretFingerprint(*entered.value)) << '\n';
    changed.zephlane.token = config::encryptSecret(*entered.value, running.settings);
    // The file is written before the test, so a token the backend refuses stays stored although
    // the command returns 1.
    config::writeConfig(config::toToml(changed), configPath);
    std::cout << "Running 'zephlane test' to verify the new token..." << '\n';
    // The test works on the file as written, not on what this process started with.
    return test_zephlane_connection(config::loadConfig(configPath), "");
}

int test_zephlane_connection(const config::G_Config& config, std::string_view indent)
{
    const auto log = cliLogger();
    const std::string token = configuredToken(config);
    const std::string host = config::getHostname(token);
    log->info("Test Zephlane: {}", host);
    // The clock starts before the client is built, so the debug time covers its construction as
    // well as the request.
    const auto start = std::chrono::steady_clock::now();
    const auto client = makeBackendClient(host, token, config);
    const auto validation = client->validateAgentToken();
    log->debug("Time taken: {:%T}",
               std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
    // Only problems returned by the client land here. A 200 answer with unreadable JSON throws
    // instead and is logged by cmd_zephlane.
    if (!validation) {
        log->error("{}{}", indent, validationFailure(validation.error()));
        return 1;
    }
    std::cout << indent << "Agent token is valid." << '\n';
    printGreen(fmt::format("{}Zephlane connectivity check succeeded.\n", indent));
    return 0;
}

} // namespace zl::abap::cli
