/*
 * Imports a folder of exported usage lists for one destination and then switches that destination
 * to the stored data. Arguments, both destinations and the folder are checked before anything is
 * read; the importer then holds the records through reading, type lookup over the qas connection,
 * filtering and writing. The configuration is changed last, so a failure before that leaves the
 * flag as it was. Wrong arguments or a wrong folder return 1, while an unknown destination and
 * later failures end in an exception.
 */
#include "PhdImportCommand.h"

#include "CliLogger.h"
#include "CliState.h"
#include "DestinationLookup.h"
#include "PhdImporter.h"

#include <config/ConfigExceptions.h>
#include <config/ConfigWriter.h>
#include <config/DecryptedRfcLookup.h>
#include <config/G_Config.h>
#include <rfccpp/RfcConn.h>
#include <rfccpp/RfcConnParams.h>
#include <util/AgentDirectories.h>
#include <util/ILogger.h>

#include <array>
#include <fmt/format.h>
#include <iostream>
#include <stdexcept>

namespace zl::abap::cli {

namespace fs = std::filesystem;

namespace {

// The line break and the indent of the token lists travel in the joiner, so each token after the
// first gets its own line.
std::string headingSettingsText(const config::RfcDataSection::Phd& phd)
{
    return "PHD Data\n  Separators: " + joinQuoted(phd.separators, ", ") + "\n  Mnemonic Field Tokens:\n    " +
           joinQuoted(phd.mnemonicfieldtokens, "\n    ") + "\n  Steps Field Tokens:\n    " +
           joinQuoted(phd.stepsfieldtokens, "\n    ") + "\n  Description Field Tokens:\n    " +
           joinQuoted(phd.descriptionfieldtokens, "\n    ");
}

} // namespace

// The quotes make a tab or blank visible as a separator. For example "," and "|" joined by ", "
// give ',', '|'; an empty list gives an empty text.
std::string joinQuoted(const std::vector<std::string>& items, std::string_view joiner)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += joiner;
        text += '\'' + items[i] + '\'';
    }
    return text;
}

int cmd_rfc_phd(const CommandOptions& options)
{
    constexpr std::array<std::string_view, 3> required{"qas", "prd", "dir"};
    // Has to come before the options are read below, which rely on all three being given; the
    // message names all missing ones at once.
    if (const auto missing = missingArguments(options, required); !missing.empty()) {
        std::cerr << "Missing required argument(s): " << quotedNameList(missing) << '\n';
        return 1;
    }
    const auto qasName = options["qas"].as<std::string>();
    const auto prdName = options["prd"].as<std::string>();
    const auto directory = options["dir"].as<std::string>();

    const config::G_Config& configuration = config::getG_Config();
    const config::rfc* qas = findDestination(qasName, configuration.rfc);
    if (qas == nullptr)
        throw std::runtime_error(fmt::format("Could not find qas rfc: {}", qasName));
    const config::rfc* prd = findDestination(prdName, configuration.rfc);
    if (prd == nullptr)
        throw std::runtime_error(fmt::format("Could not find prd rfc: {}", prdName));
    if (!fs::exists(directory) || !fs::is_directory(directory)) {
        std::cerr << "Directory does not exist or is not a directory: " << directory << '\n';
        return 1;
    }
    std::cout << "qas: " << qasName << "\nprd: " << prdName << "\ndir: " << directory << std::endl;

    const auto logger = cliLogger();
    // Logged before reading, so that a file reported as invalid can be compared with the headings
    // and separators in effect.
    logger->info("{}", headingSettingsText(configuration.rfcdata.phd));
    PhdImporter importer(directory, *qas, *prd, configuration.rfcdata, logger);
    logger->info("Import phd from '{}' using qas={}, prd={}", directory, qasName, prdName);
    // The files are read before the logon: an error thrown here ends the command without a
    // connection having been opened.
    importer.readDirectory();

    {
        // The block limits the connection to the type lookup; the steps after it are not given
        // one.
        rfccpp::RfcConn connection(cliSpdLogger());
        // Only the lookup of types goes to qas; the usage itself is stored for prd.
        connection.setConnectionParams(
            rfccpp::toRfcConnParams(config::getDecryptedRfc(qasName, configuration.rfc, configuration.settings)));
        logger->info("Finding types using RFC connection: '{}'", qasName);
        importer.findAllTypes(connection);
        connection.close();
    }

    // No records pass through this function: the importer keeps them between the calls, so the
    // order counts. Both filters run before the counts are logged and the table is written.
    importer.aggregateRecords();
    importer.filterUntyped();
    importer.filterByTypeQueries();
    importer.logTypeCounts();
    importer.WriteDb();

    // Only now: until the table is written, watcher keeps reading SAP.
    config::G_Config changed = configuration;
    // Set in a copy, so the configuration in memory stays as it was read even if the write below
    // fails.
    for (auto& destination : changed.rfc)
        if (destination.name == prdName)
            destination.cachedusage = true;
    try {
        // The whole configuration is written, not just the flag, so a file changed in the meantime
        // must not be overwritten. Only that case is caught here; other errors of the write pass
        // through unchanged.
        config::writeConfig(config::toToml(changed), configPath);
    } catch (const config::ConfigChangedException&) {
        // Ends in its own blank, so the suggested command reads correctly with it and without it.
        // With the default path it is empty and the command begins "agentctl rfc phd".
        const std::string configOption =
            configPath == util::getDefaultConfigFilePath() ? "" : fmt::format("--config {} ", configPath.string());
        throw std::runtime_error(fmt::format(
            "The usage data was written to the CachedUsage table of {0}, but {1} was changed by another program "
            "after this command read it, so \"cachedusage\" of {0} was not set and watcher does not use the data "
            "yet. Run the command again: agentctl {4}rfc phd --qas {2} --prd {0} --dir {3}",
            prdName, configPath.string(), qasName, directory, configOption));
    }
    return 0;
}

} // namespace zl::abap::cli
