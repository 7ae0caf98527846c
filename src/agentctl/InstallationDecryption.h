#pragma once
// Turning an installation with a protected key into one without: every local
// database re-keyed to no key, then config.toml rewritten with its secrets in
// plain and no key.
#include "config/ConfigModel.h"
#include "table/DbReencrypt.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog {
class logger;
}

namespace zl::abap::cli {

inline constexpr std::string_view kEncryptionStateFileName = "encryption_state.json";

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
};

// While armed, its end (or restore) puts config.toml back as it was and
// encrypts again, with the run's key, the files this run re-keyed; a file it
// cannot restore ends the process.
class DecryptionRollback {
public:
    DecryptionRollback(const table::DbKeyBytes& key, spdlog::logger& logger) : key_(key), logger_(logger) {}
    ~DecryptionRollback();
    DecryptionRollback(const DecryptionRollback&) = delete;
    DecryptionRollback& operator=(const DecryptionRollback&) = delete;

    void recordRekeyed(const std::filesystem::path& file) { rekeyed_.push_back(file); }
    void recordConfigRewrite(ConfigRewrite rewrite) { config_ = std::move(rewrite); }
    void disarm() noexcept { armed_ = false; }
    // Undoes what was recorded now, and disarms.
    void restore();

private:
    void restoreConfig() const;
    void restoreDatabases() const;

    std::vector<std::filesystem::path> rekeyed_;
    std::optional<ConfigRewrite> config_;
    const table::DbKeyBytes& key_;
    spdlog::logger& logger_;
    bool armed_ = true;
};

// The decrypt command on the configuration file `configPath` holding `config`.
// 0 when every database and the configuration were decrypted, 1 otherwise:
// while a watcher of the installation runs nothing is done (their locks are
// held for the whole run); when a database cannot be decrypted or the
// configuration cannot be rewritten, the rollback encrypts again what the pass
// decrypted and config.toml is left as it was; an exception of the database
// pass propagates after the rollback.
int decryptInstallation(const std::filesystem::path& configPath, const config::G_Config& config,
                        spdlog::logger& logger, const DecryptionSeams& seams = {});

} // namespace zl::abap::cli
