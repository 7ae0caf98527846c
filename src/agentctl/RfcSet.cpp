/*
 * Adds or replaces one destination in the configuration file and then tests it. Arguments, name
 * and backend token are checked before the first question, and the file is written only after a
 * password has been accepted, so an earlier refusal leaves it as it was. The changes are made on a
 * copy of the loaded configuration, and the test works on what is read back from the file. A
 * failing test sets the exit code but does not take the saved entry back.
 */
#include "CliLogger.h"
#include "CliState.h"
#include "RfcCommands.h"
#include "config/ConfigModel.h"
#include "config/ConfigWriter.h"
#include "config/G_Config.h"
#include "config/StoredSecrets.h"
#include "util/AgentExceptions.h"
#include "util/ConsoleInput.h"
#include "util/ILogger.h"
#include "util/SecretFingerprint.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <iostream>

namespace zl::abap::cli {

namespace {

// The order is the one in which absent names are reported. The credentials are not listed because
// they are typed in.
constexpr std::array<std::string_view, 5> kRequired{"name", "hostname", "sysnr", "client", "lang"};

struct TypedCredentials {
    std::string username;
    std::string password;
};

// The first entry of that exact name takes the new connection data and
// credentials and keeps everything else, its place included; a new name is
// appended without router or retry settings.
void upsertDestination(std::vector<config::rfc>& destinations, const CommandOptions& options,
                       const TypedCredentials& typed, const config::settings& settings)
{
    const std::string name = options["name"].as<std::string>();
    // Compared exactly, so "QAS" and "qas" are two destinations, although command words ignore
    // case.
    auto found = std::ranges::find(destinations, name, &config::rfc::name);
    if (found == destinations.end()) {
        config::rfc added;
        added.name = name;
        destinations.push_back(std::move(added));
        // push_back may move the elements and leaves the old end iterator invalid, so the position
        // is taken again.
        found = std::prev(destinations.end());
    }
    found->hostname = options["hostname"].as<std::string>();
    found->sysnr = options["sysnr"].as<std::string>();
    found->client = options["client"].as<std::string>();
    found->language = options["lang"].as<std::string>();
    // If encryption throws, the entry is left half changed, but the list is the caller's copy and
    // has not been written yet.
    found->username = config::encryptSecret(typed.username, settings);
    found->password = config::encryptSecret(typed.password, settings);
}

} // namespace

int cmd_rfc_set(const CommandOptions& options)
{
    const auto logger = cliLogger();
    if (const auto missing = missingArguments(options, kRequired); !missing.empty()) {
        logger->error("Missing required argument(s): {}", quotedNameList(missing));
        return 1;
    }
    const std::string name = options["name"].as<std::string>();
    // The name becomes file and lock names: refused before anything is asked.
    config::validateRfcName(name);

    // A copy: giving up or failing later leaves the loaded configuration untouched.
    config::G_Config changed = config::getG_Config();
    // Tests only that a token is stored, not that the backend accepts it; that shows in the test
    // at the end.
    if (changed.zephlane.token.empty())
        throw util::AgentException(fmt::format(
            "Zephlane is not configured yet. The chained 'rfc test' requires a valid Zephlane token. Run 'agentctl "
            "zephlane set' first; only then re-run 'agentctl rfc set --name {} ...' to configure and verify this RFC "
            "destination.",
            name));

    TypedCredentials typed;
    typed.username = util::readLine("Enter username: ");
    auto password = util::readConfirmedConcealedLine("Enter password: ", "Confirm password: ");
    // No value means the user gave up. Nothing has been written by then.
    if (!password.value) {
        logger->error("Password entry aborted after {} attempt(s).", password.attempts);
        return 1;
    }
    typed.password = std::move(*password.value);
    std::cout << fmt::format("Password accepted ({}).", util::secretFingerprint(typed.password)) << '\n'
              << std::flush;

    upsertDestination(changed.rfc, options, typed, changed.settings);
    // Has to come before the test, which reads the file back and so sees the values as a later run
    // would.
    config::writeConfig(config::toToml(changed), configPath);
    const config::G_Config reread = config::loadConfig(configPath);

    std::cout << fmt::format("Running 'rfc test --name {}' to verify the new RFC destination...", name) << '\n'
              << std::flush;
    // The result of the test is the exit code of the whole command.
    return test_rfc_by_name(name, reread);
}

} // namespace zl::abap::cli
