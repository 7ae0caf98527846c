#include "InstallationDecryption.h"

#include "config/ConfigFileReplace.h"
#include "config/ConfigWriter.h"
#include "config/StoredSecrets.h"
#include "crypto/Utils.h"
#include "util/AgentDirectories.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <fstream>
#include <string>
#include <vector>
#include <spdlog/logger.h>

namespace zl::abap::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAlreadyUnencrypted = "The db file {} was already unencrypted";

void decryptInPlace(std::string& stored, const config::settings& settings)
{
    stored = config::decryptValue(stored, settings);
}

void decryptInPlace(std::optional<std::string>& stored, const config::settings& settings)
{
    if (stored)
        decryptInPlace(*stored, settings);
}

bool hasDbExtension(const fs::path& file)
{
    const std::string extension = file.extension().string();
    return extension.size() == 3 && extension[0] == '.' && std::tolower(static_cast<unsigned char>(extension[1])) == 'd' &&
           std::tolower(static_cast<unsigned char>(extension[2])) == 'b';
}

// Regular files (links not followed) named *.db in any case, not empty.
bool isCandidateDbFile(const fs::directory_entry& entry)
{
    return fs::is_regular_file(entry.symlink_status()) && hasDbExtension(entry.path()) && entry.file_size() > 0;
}

void writeStateFile(const fs::path& installDir)
{
    // Marks a started decryption for the operator; nobody reads it.
    std::ofstream state(installDir / kEncryptionStateFileName, std::ios::binary | std::ios::trunc);
    if (state)
        state << R"({"EncryptionState":"decryption"})";
}

struct DatabasePassResult {
    // The databases that could not be decrypted.
    std::vector<fs::path> failed;
};

// Every database is tried, so that all that fail are named; when any failed,
// the rollback encrypts again what the pass decrypted, so the installation
// stays usable with the key that config.toml keeps.
DatabasePassResult decryptDatabases(const fs::path& privateDir, const table::DbKeyBytes& key, spdlog::logger& logger,
                                    const DecryptionSeams& seams)
{
    DatabasePassResult result;
    DecryptionRollback rollback(key, logger);
    for (const auto& entry : fs::recursive_directory_iterator(privateDir)) {
        if (!isCandidateDbFile(entry))
            continue;
        const fs::path& file = entry.path();
        if (!table::isDbFileEncrypted(file)) {
            logger.info(fmt::runtime(kAlreadyUnencrypted), file.string());
            continue;
        }
        const auto outcome = seams.decryptFile(file, key);
        if (outcome == table::EncryptionResult::Rekeyed) {
            logger.info("Decrypted db file: {}", file.string());
            rollback.recordRekeyed(file);
        } else if (outcome == table::EncryptionResult::Unchanged) {
            logger.info(fmt::runtime(kAlreadyUnencrypted), file.string());
        } else if (outcome.error() == table::EncryptionUnexpected::WrongKey) {
            logger.error("Cannot decrypt {} db file with the provided db key", file.string());
            result.failed.push_back(file);
        } else if (outcome.error() == table::EncryptionUnexpected::AlreadyDecrypted) {
            logger.warn(fmt::runtime(kAlreadyUnencrypted), file.string());
        } else {
            logger.error("Unexpected error while decrypting {} db file: {}", file.string(),
                         table::encryptionUnexpectedText(outcome.error()));
            result.failed.push_back(file);
        }
    }
    if (result.failed.empty())
        rollback.disarm();
    return result;
}

void notifyStep(const DecryptionSeams& seams, std::string_view step)
{
    if (seams.afterConfigStep)
        seams.afterConfigStep(step);
}

// The old file stays reachable under the backup path while the new text
// replaces config.toml atomically, so the configuration never goes missing.
void rewriteConfig(const fs::path& configPath, const fs::path& backupPath, const config::ConfigDocument& document,
                   const DecryptionSeams& seams)
{
    config::withExclusiveConfigLock(configPath, [&] {
        fs::remove(backupPath);
        fs::create_hard_link(configPath, backupPath);
        notifyStep(seams, "backup");
        config::replaceConfigFile(document, configPath);
        notifyStep(seams, "written");
    });
}

} // namespace

config::G_Config makeDecryptedConfig(const config::G_Config& config)
{
    config::G_Config copy = config;
    for (auto& destination : copy.rfc) {
        decryptInPlace(destination.username, copy.settings);
        decryptInPlace(destination.password, copy.settings);
    }
    decryptInPlace(copy.zephlane.token, copy.settings);
    if (copy.proxy) {
        decryptInPlace(copy.proxy->username, copy.settings);
        decryptInPlace(copy.proxy->password, copy.settings);
    }
    copy.settings.key = {};
    copy.settings.iv.clear();
    return copy;
}

DecryptionRollback::~DecryptionRollback()
{
    if (!armed_)
        return;
    try {
        restore();
        logger_.warn("Decryption process encountered errors. All changes have been reverted and files re-encrypted "
                     "to their original state.");
    } catch (...) {
        std::terminate();
    }
}

void DecryptionRollback::restore() const
{
    for (const auto& file : rekeyed_) {
        std::string errorText;
        // A file whose re-keying failed midway is still under the key: only check it.
        const auto outcome = table::isDbFileEncrypted(file) ? table::reencrypt_util(file, key_, key_, errorText)
                                                            : table::encrypt(file, key_);
        if (!outcome || !errorText.empty()) {
            logger_.critical("The db file {} couldn't be encrypted back.", file.string());
            logger_.flush();
            std::terminate();
        }
    }
}

int decryptInstallation(const fs::path& configPath, const config::G_Config& config, spdlog::logger& logger,
                        const DecryptionSeams& seams)
{
    if (!fs::exists(configPath)) {
        logger.error("Config file {} does not exist.", configPath.string());
        return 1;
    }
    const fs::path privateDir = util::getPrivateDir(config.settings.userdata);
    const crypto::UnprotectedBlob keyBlob = crypto::getUnprotectedBlob(config.settings.key);
    const table::DbKeyBytes& key = keyBlob.bytes();
    writeStateFile(config.settings.install);

    DatabasePassResult pass;
    if (!fs::is_directory(privateDir))
        logger.info("User data private directory {} does not exist, skipping db files decryption.",
                    privateDir.string());
    else
        pass = decryptDatabases(privateDir, key, logger, seams);

    if (!pass.failed.empty()) {
        // The key stays where the operator expects it until the failing files are dealt with.
        std::string failed;
        for (const auto& file : pass.failed)
            failed += (failed.empty() ? "" : ", ") + file.string();
        logger.warn("Decryption failed for {}: nothing was changed. Config file {} keeps its key and the db files "
                    "are as they were.",
                    failed, configPath.string());
        return 1;
    }

    const fs::path backupPath = configPath.string() + ".bak";
    rewriteConfig(configPath, backupPath, config::toToml(makeDecryptedConfig(config)), seams);
    logger.info("Decrypted config file: {}", configPath.string());
    fs::remove(backupPath);
    logger.info("Decryption completed successfully. Backup config file {} removed.", backupPath.string());
    fs::remove(config.settings.install / kEncryptionStateFileName);
    return 0;
}

} // namespace zl::abap::cli
