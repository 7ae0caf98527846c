#include "InstallationDecryption.h"

#include "config/ConfigFileReplace.h"
#include "config/ConfigWriter.h"
#include "config/StoredSecrets.h"
#include "crypto/Utils.h"
#include "WatcherLocksHold.h"
#include "util/AgentDirectories.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <fstream>
#include <sstream>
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

// Every database is tried, so that all that fail are named; what the pass
// decrypted is recorded in `rollback`.
DatabasePassResult decryptDatabases(const fs::path& privateDir, const table::DbKeyBytes& key, spdlog::logger& logger,
                                    const DecryptionSeams& seams, DecryptionRollback& rollback)
{
    DatabasePassResult result;
    for (const auto& entry : fs::recursive_directory_iterator(privateDir)) {
        if (!isCandidateDbFile(entry))
            continue;
        const fs::path& file = entry.path();
        if (!table::isDbFileEncrypted(file, key)) {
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

std::string readText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in)
        throw fs::filesystem_error("Cannot read", file, std::make_error_code(std::errc::io_error));
    return text.str();
}

bool holdsText(const fs::path& file, const std::string& text)
{
    std::error_code error;
    return fs::is_regular_file(file, error) && readText(file) == text;
}

// Stops here, and says why, when a watcher runs: it would find its databases
// under another key halfway through a batch.
std::optional<std::vector<util::WatcherInstanceLock>> holdWatchers(const config::G_Config& config,
                                                                   spdlog::logger& logger)
{
    const std::shared_ptr<spdlog::logger> shared(std::shared_ptr<void>(), &logger);
    auto held = holdWatcherLocks(config, shared);
    if (!held) {
        logger.error("Cannot decrypt now. {}", held.error());
        return std::nullopt;
    }
    return std::move(*held);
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
    restore();
}

void DecryptionRollback::restore()
{
    armed_ = false;
    try {
        restoreConfig();
        restoreDatabases();
        logger_.warn("Decryption process encountered errors. All changes have been reverted and files re-encrypted "
                     "to their original state.");
    } catch (...) {
        std::terminate();
    }
}

void DecryptionRollback::restoreDatabases() const
{
    for (const auto& file : rekeyed_) {
        std::string errorText;
        try {
            // A file whose re-keying failed midway is still under the key: only check it.
            const auto outcome = table::isDbFileEncrypted(file, key_) ? table::reencrypt_util(file, key_, key_, errorText)
                                                                      : table::encrypt(file, key_);
            if (!outcome)
                errorText += table::encryptionUnexpectedText(outcome.error());
        } catch (const std::exception& e) {
            errorText += e.what();
        }
        if (!errorText.empty()) {
            logger_.critical("The db file {} couldn't be encrypted back. {}", file.string(), errorText);
            logger_.flush();
            std::terminate();
        }
    }
}

// config.toml goes back to the very file it was: the backup is a second name
// of it; its text is the fallback.
void DecryptionRollback::restoreConfig() const
{
    if (!config_)
        return;
    const ConfigRewrite& rewrite = *config_;
    try {
        config::withExclusiveConfigLock(rewrite.configPath, [&] {
            if (holdsText(rewrite.configPath, rewrite.originalText)) {
                std::error_code ignored;
                if (fs::equivalent(rewrite.configPath, rewrite.backupPath, ignored))
                    fs::remove(rewrite.backupPath);
                return;
            }
            if (holdsText(rewrite.backupPath, rewrite.originalText))
                fs::rename(rewrite.backupPath, rewrite.configPath);
            else
                config::replaceConfigText(rewrite.configPath, rewrite.originalText);
        });
    } catch (const std::exception& e) {
        logger_.critical("The config file {} couldn't be put back: {}. Its previous text is in {}.",
                         rewrite.configPath.string(), e.what(), rewrite.backupPath.string());
        logger_.flush();
        std::terminate();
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
    // Judged before the watcher locks, which live under it, are taken.
    const bool hasPrivateDir = fs::is_directory(privateDir);
    const auto watcherLocks = holdWatchers(config, logger);
    if (!watcherLocks)
        return 1;
    const std::string originalConfig = readText(configPath);
    writeStateFile(config.settings.install);

    // From the first re-keyed file until the backup is gone, a failure leaves
    // config.toml and every database as they were.
    DecryptionRollback rollback(key, logger);
    DatabasePassResult pass;
    if (!hasPrivateDir)
        logger.info("User data private directory {} does not exist, skipping db files decryption.",
                    privateDir.string());
    else
        pass = decryptDatabases(privateDir, key, logger, seams, rollback);

    if (!pass.failed.empty()) {
        rollback.restore();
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
    try {
        rollback.recordConfigRewrite({configPath, backupPath, originalConfig});
        rewriteConfig(configPath, backupPath, config::toToml(makeDecryptedConfig(config)), seams);
        logger.info("Decrypted config file: {}", configPath.string());
        fs::remove(backupPath);
    } catch (const std::exception& e) {
        logger.error("Cannot write the decrypted config file {}: {}", configPath.string(), e.what());
        rollback.restore();
        logger.warn("Config file {} was left as it was, with its key, and the db files are encrypted with that key "
                    "again.",
                    configPath.string());
        return 1;
    }
    rollback.disarm();
    logger.info("Decryption completed successfully. Backup config file {} removed.", backupPath.string());
    fs::remove(config.settings.install / kEncryptionStateFileName);
    return 0;
}

} // namespace zl::abap::cli
