#pragma once
// Turning an installation with a protected key into one without: every local
// database re-keyed to no key, then config.toml rewritten with its secrets in
// plain and no key.
#include "DecryptionStateFile.h"
#include "config/ConfigModel.h"
#include "table/DbReencrypt.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog {
class logger;
}

namespace zl::abap::cli {

// A copy of `config` with every stored secret decrypted under its [settings]
// and with empty "key" and "iv".
config::G_Config makeDecryptedConfig(const config::G_Config& config);

// Points where tests step in; the defaults are the production behaviour.
struct DecryptionSeams {
    std::function<table::ReencryptOutcome(const std::filesystem::path&, const table::DbKeyBytes&)> decryptFile =
        table::decrypt;
    // Called under the configuration lock after each step of the rewrite
    // ("backup", "written").
    std::function<void(std::string_view step)> afterConfigStep;
};

// The configuration rewrite a rollback undoes.
struct ConfigRewrite {
    std::filesystem::path configPath;
    std::filesystem::path backupPath;
    std::string originalText;
    std::string decryptedText;
};

// What a rollback left behind.
struct RollbackOutcome {
    enum class Config {
        NotRewritten, // the rewrite had not started
        LeftAsItWas,  // config.toml had not been replaced
        PutBack,      // the replaced config.toml holds its previous text again
        ChangedElsewhere, // another program wrote config.toml meanwhile: left as it is
        NotPutBack,   // the decrypted config.toml could not be replaced: see problem
    };
    std::vector<std::filesystem::path> encryptedAgain;
    // Those of them an earlier decryption had decrypted and not this one.
    std::vector<std::filesystem::path> encryptedAgainAfterEarlierRun;
    // Files still without encryption, each with why it could not be encrypted.
    std::vector<std::pair<std::filesystem::path, std::string>> stillDecrypted;
    Config config = Config::NotRewritten;
    std::string configProblem;
    // Whether the backup path holds config.toml's text from before the decryption.
    bool backupHoldsPrevious = false;

    bool databasesRestored() const noexcept { return stillDecrypted.empty(); }
};

// Undoes a decryption that failed: the databases this decryption (or an
// earlier, interrupted one) decrypted are encrypted again with the run's key,
// then config.toml is put back. It never gives up halfway: a file that cannot
// be encrypted again is named and the others are still done. Restores when
// destroyed while armed.
class DecryptionRollback {
public:
    DecryptionRollback(const table::DbKeyBytes& key, spdlog::logger& logger) : key_(key), logger_(logger) {}
    ~DecryptionRollback();
    DecryptionRollback(const DecryptionRollback&) = delete;
    DecryptionRollback& operator=(const DecryptionRollback&) = delete;

    // A file this run is about to decrypt, or one an earlier run decrypted or
    // was about to.
    void recordDecrypted(const std::filesystem::path& file, bool byEarlierRun = false);
    void recordConfigRewrite(ConfigRewrite rewrite) { config_ = std::move(rewrite); }
    void disarm() noexcept { armed_ = false; }
    // Databases first, then config.toml; disarms. Logs each file encrypted
    // again and each that could not be, and "All changes have been reverted"
    // only when that is so.
    RollbackOutcome restore() noexcept;

private:
    void restoreDatabases(RollbackOutcome& outcome) const noexcept;
    void restoreConfig(RollbackOutcome& outcome) const noexcept;

    struct Decrypted {
        std::filesystem::path file;
        bool byEarlierRun;
    };
    std::vector<Decrypted> decrypted_;
    std::optional<ConfigRewrite> config_;
    const table::DbKeyBytes& key_;
    spdlog::logger& logger_;
    bool armed_ = true;
};

// The decrypt command on the configuration file `configPath` holding `config`.
// 0 when every database and the configuration were decrypted, 1 otherwise:
// while a watcher of the installation runs nothing is done (their locks are
// held for the whole run); when a database cannot be decrypted or the
// configuration cannot be rewritten, the rollback encrypts again what this run
// or an interrupted earlier one decrypted and puts config.toml back; an
// exception of the database pass propagates after the rollback. The state file
// names, before each database is re-keyed, every database a decryption
// decrypted, so that a later run knows them after a kill.
int decryptInstallation(const std::filesystem::path& configPath, const config::G_Config& config,
                        spdlog::logger& logger, const DecryptionSeams& seams = {});

} // namespace zl::abap::cli
