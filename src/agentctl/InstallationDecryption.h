#pragma once
// Turning an installation with a protected key into one without: every local
// database re-keyed to no key, then config.toml rewritten with its secrets in
// plain and no key.
#include "config/ConfigModel.h"
#include "table/DbReencrypt.h"

#include <filesystem>
#include <functional>
#include <memory>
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

// While armed, its end encrypts again, with the run's key, the files this run
// re-keyed; a file it cannot restore ends the process.
class DecryptionRollback {
public:
    DecryptionRollback(const table::DbKeyBytes& key, spdlog::logger& logger) : key_(key), logger_(logger) {}
    ~DecryptionRollback();
    DecryptionRollback(const DecryptionRollback&) = delete;
    DecryptionRollback& operator=(const DecryptionRollback&) = delete;

    void recordRekeyed(const std::filesystem::path& file) { rekeyed_.push_back(file); }
    void disarm() noexcept { armed_ = false; }

private:
    void restore() const;

    std::vector<std::filesystem::path> rekeyed_;
    const table::DbKeyBytes& key_;
    spdlog::logger& logger_;
    bool armed_ = true;
};

// The decrypt command on the configuration file `configPath` holding `config`.
// 0 when every database and the configuration were decrypted, 1 otherwise:
// when a database cannot be decrypted, the rollback encrypts again what the
// pass decrypted and config.toml is left alone; an exception of the database
// pass propagates after the rollback.
int decryptInstallation(const std::filesystem::path& configPath, const config::G_Config& config,
                        spdlog::logger& logger, const DecryptionSeams& seams = {});

} // namespace zl::abap::cli
