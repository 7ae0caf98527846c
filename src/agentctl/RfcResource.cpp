/*
 * Declares the options of the resource "rfc", sends its command word to the matching handler and
 * implements the listing. cmd_rfc parses the leftover tokens, looks the word up in a fixed table
 * and hands the parsed map to the row's function. An exception from a command becomes one logged
 * error and exit code 1, while errors of the option parse happen before that point and pass
 * through. The command word comes from `commandName`, which has to be set before cmd_rfc runs.
 */
#include "CliLogger.h"
#include "CliState.h"
#include "PhdImportCommand.h"
#include "RfcCommands.h"
#include "config/G_Config.h"
#include "config/StoredSecrets.h"
#include "util/ILogger.h"
#include "util/SecretFingerprint.h"

#include <array>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace zl::abap::cli {

namespace po = boost::program_options;

namespace {

// RfcResource_test.cpp holds its own copy of this text and its length, 662, so a change here needs
// both updated.
constexpr std::string_view kRfcUsage =
    "rfc <command> [args]:\n"
    "commands:\n"
    "  list : list rfc connections\n"
    "  test : test rfc connection\n"
    "    --name <rfc>\n"
    "  set  : set rfc connection\n"
    "    --name <rfc> : rfc name\n"
    "    --hostname <hostname> : rfc hostname\n"
    "    --sysnr <sysnr>       : rfc system number (instance number)\n"
    "    --client <client>     : rfc client\n"
    "    --lang <language>     : rfc login language\n"
    "    username and password are entered interactively\n"
    "    (automatically runs 'rfc test --name <rfc>' afterwards to verify the destination)\n"
    "  phd  : import performance history data\n"
    "    --qas <rfc> : qas rfc name\n"
    "    --prd <rfc> : prd rfc name\n"
    "    --dir <directory> : directory containing usage data to import\n";

// Built on the first call and kept until the program ends, so the row pointer findCommand returns
// stays valid.
const std::vector<CommandRow>& rfcCommands()
{
    static const std::vector<CommandRow> rows{
        {"list", cmd_rfc_list},
        {"test", cmd_rfc_test},
        {"set", cmd_rfc_set},
        {"phd", cmd_rfc_phd},
    };
    return rows;
}

} // namespace

po::options_description rfcOptions()
{
    po::options_description options("rfc options", 80, 40);
    // All values are strings, which keeps leading zeros such as sysnr "00". `username` and
    // `password` are accepted on the command line, but cmd_rfc_set asks for the credentials
    // instead of reading them.
    options.add_options()("name,n", po::value<std::string>(), "rfc name")(
        "hostname", po::value<std::string>(), "rfc hostname")("sysnr,s", po::value<std::string>(), "rfc sysnr")(
        "client,c", po::value<std::string>(), "rfc client")("lang,l", po::value<std::string>(), "rfc language")(
        "username,u", po::value<std::string>(), "rfc username")("password,p", po::value<std::string>(),
                                                                 "rfc password")(
        "qas,q", po::value<std::string>(), "qas rfc name (for phd command)")(
        "prd,d", po::value<std::string>(), "prd rfc name (for phd command)")(
        "dir", po::value<std::string>(), "path to usage files (for phd command)");
    return options;
}

std::span<const OptionReaders> rfcSharedShortReaders()
{
    // Both arrays are static because spans refer to them: the result points into `readers`, and
    // its elements point into `set`. Locals would leave them dangling.
    static constexpr std::array<std::string_view, 1> set{"set"};
    static constexpr std::array<OptionReaders, 2> readers{{{"client", set}, {"lang", set}}};
    return readers;
}

int cmd_rfc(ParsedOptions& parsed)
{
    // Errors of the option parse reach the program's entry.
    auto options = parseResourceOptions(parsed, rfcOptions());
    try {
        // Raises an error for an absent option marked as required. No option is marked so here;
        // commands do their own check with missingArguments.
        po::notify(options);
        // Compared exactly, unlike the words in the table: "HELP" falls through to the lookup and
        // ends as an unknown command.
        if (commandName == "help") {
            std::cout << kRfcUsage << std::flush;
            return 0;
        }
        const auto* row = findCommand(rfcCommands(), commandName);
        if (row == nullptr)
            throw std::runtime_error("Unknown rfc command");
        return row->run(options);
    } catch (const std::exception& e) {
        cliLogger()->error("{}", e.what());
        return 1;
    }
}

int cmd_rfc_list(const CommandOptions&)
{
    const auto& config = config::getG_Config();
    // A key in the settings means the stored credentials are encrypted; this decides how the
    // password is shown.
    const bool encrypted = !config.settings.key.empty();
    bool first = true;
    for (const auto& destination : config.rfc) {
        if (!first)
            std::cout << '\n';
        first = false;
        std::cout << "Name        : " << destination.name << '\n'
                  << "Hostname    : " << destination.hostname << '\n'
                  << "Sysnr       : " << destination.sysnr << '\n'
                  << "Client      : " << destination.client << '\n'
                  << "Language    : " << destination.language << '\n'
                  << std::flush;
        // Can throw on a value that does not decrypt. The lines above are flushed by then, so the
        // output shows at which destination the listing ended, and no "Username" label is left
        // hanging.
        const std::string username = config::decryptValue(destination.username, config.settings);
        std::cout << "Username    : " << username << '\n';
        // Without a key the password is stored in plain: only its fingerprint is shown.
        std::cout << "Password    : "
                  << (encrypted ? std::string("****** (Encrypted)") : util::secretFingerprint(destination.password))
                  << '\n'
                  << "Cached usage: " << (destination.cachedusage ? "true" : "false") << '\n';
    }
    std::cout.flush();
    return 0;
}

} // namespace zl::abap::cli
