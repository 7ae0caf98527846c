/*
 * Sets up an installation in steps that build on each other. A default configuration is written if
 * there is none, then the file is parsed and published, and its key decides what follows: a set
 * key ends the command, an empty one leads to a new key and IV, encrypted secrets and a rewritten
 * file, unless the unsecured option skips that. Crash reporting and, for root, the service account
 * come last. An unsecured install leaves the key empty, so a later plain install can still secure
 * the same file.
 */
#include "CliLogger.h"
#include "CliState.h"
#include "InstallationLock.h"
#include "ServiceAccountSetup.h"
#include "SetupCommands.h"
#include "WindowsErrorReporting.h"
#include "config/ConfigLenientReader.h"
#include "config/ConfigReader.h"
#include "config/ConfigWriter.h"
#include "config/G_Config.h"
#include "config/StoredSecrets.h"
#include "crypto/KeyMaterial.h"
#include "util/AgentDirectories.h"
#include "util/ILogger.h"
#include "util/ServiceAccount.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>

namespace zl::abap::cli {

namespace fs = std::filesystem;

namespace {

// The secrets a file held in plain text, stored under the key set in `config`.
void encryptStoredSecrets(config::G_Config& config)
{
    // A reference into config itself, so the new key and IV must be in place before this function
    // is called.
    const auto& settings = config.settings;
    for (auto& destination : config.rfc) {
        destination.username = config::encryptSecret(destination.username, settings);
        destination.password = config::encryptSecret(destination.password, settings);
    }
    config.zephlane.token = config::encryptSecret(config.zephlane.token, settings);
    if (config.proxy && config.proxy->username)
        config.proxy->username = config::encryptSecret(*config.proxy->username, settings);
    if (config.proxy && config.proxy->password)
        config.proxy->password = config::encryptSecret(*config.proxy->password, settings);
}

// Databases made while no key was set stay plain: the new key does not open
// them.
void warnAboutPlainDatabases(const config::G_Config& config)
{
    const fs::path privateDir = util::getPrivateDir(config.settings.userdata);
    std::error_code error;
    if (!fs::is_directory(privateDir, error))
        return;
    // The error_code overloads end the walk on a failure instead of throwing, so an unreadable
    // folder does not stop the install.
    for (auto entry = fs::recursive_directory_iterator(privateDir, error); !error && entry != fs::end(entry);
         entry.increment(error)) {
        std::string extension = entry->path().extension().string();
        // Lower-cased so that PRD.DB matches like PRD.db. The unsigned char parameter keeps
        // tolower defined for bytes above 127.
        std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
        if (entry->is_regular_file(error) && extension == ".db")
            cliLogger()->warn("Local database {} was created without a key and cannot be opened "
                              "with the new one; "
                              "re-key it with the database decryption tools or remove it.",
                              entry->path().string());
    }
}

toml::value defaultConfigDocument()
{
    std::istringstream in{defaultConfigText()};
    return toml::parse(in, "default configuration");
}

} // namespace

void install_default_config()
{
    const auto log = cliLogger();
    log->info("Install default config");
    if (fs::exists(configPath)) {
        log->warn("{} already exists", configPath.string());
        // Loaded to see whether a key is set, which decides on the second warning; the file is not
        // rewritten.
        const auto existing = config::loadConfigWithDefaults(config::parseConfig(configPath));
        log->info("If you want to reset the config, please delete the file {}.", configPath.string());
        if (!existing.settings.key.empty())
            log->warn("You have encryption enabled. If you want to reset the config, "
                      "please decrypt everything or "
                      "use different userdata directory.");
        return;
    }
    auto defaults = config::loadConfigWithDefaults(defaultConfigDocument());
    // The install directory is the directory the command is run from.
    defaults.settings.install = util::toNormalForm(fs::current_path());
    defaults.settings.userdata = util::getSystemAppDataDir();
    // Comes before the write, which needs the folder to exist.
    createConfigFolders(configPath);
    config::writeConfig(config::toToml(defaults), configPath);
    log->info("Default config installed in location {}", configPath.string());
}

int cmd_setup_install(const CommandOptions& options)
{
    const auto log = cliLogger();
    install_default_config();
    // Read back from disk, so a file that was already there and a freshly written one take the
    // same path from here.
    config::initG_Config(config::parseConfig(configPath));
    const auto& published = config::getG_Config();
    // A set key means a secured install was done. Returning here keeps that key, under which the
    // stored secrets are encrypted, and also skips crash reporting and the service account.
    if (!published.settings.key.empty()) {
        log->error("setup already done.");
        return 0;
    }
    if (options["unsecured"].as<bool>()) {
        log->warn("Skipped secure setup. Secrets will not be secured.");
    } else {
        log->info("Install symmetric key");
        // A copy, so the published configuration stays as loaded while key, IV and secrets change.
        auto secured = published;
        secured.settings.key.hex = crypto::createProtectedKey();
        secured.settings.iv = crypto::createIv();
        encryptStoredSecrets(secured);
        warnAboutPlainDatabases(secured);
        // Written after the secrets are encrypted, so an exception in the steps above leaves the
        // file as it was.
        config::writeConfig(config::toToml(secured), configPath);
        log->info("Installed symmetric key");
    }
    log->info("Install Windows Error Reporting");
    // A failure here is a warning and does not change the exit code.
    if (const long error = installWindowsErrorReporting(); error != 0)
        log->warn("Could not install Windows Error Reporting (error {})", error);
    else
        log->info("Installed Windows Error Reporting");
    // Creating accounts needs root; other users get the rest of the setup without this step.
    if (::geteuid() == 0)
        ensureServiceAccount(util::serviceAccountName(), systemAccounts(), *log);
    return 0;
}

} // namespace zl::abap::cli
