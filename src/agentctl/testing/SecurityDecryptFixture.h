#pragma once
// Test support: an installation for security decrypt: agentctl's temporary
// machine (AgentCtlRun.h) set up with `setup install`, a configuration holding
// every kind of stored secret and one pipeline, and real database files under
// the installation key in its private folder.
#include "AgentCtlRun.h"
#include "agentctl/InstallationDecryption.h"
#include "config/ConfigWriter.h"
#include "config/StoredSecrets.h"
#include "crypto/Utils.h"
#include "table/testing/InterruptedRekey.h"
#include "table/testing/KeyedDbFile.h"
#include "util/AgentDirectories.h"
#include "util/WatcherInstanceLock.h"
#include "util/testing/ForkedChild.h"
#include "util/testing/WatcherLocksHolder.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sstream>
#include <string>
#include <vector>

namespace zl::abap::testing {

inline constexpr const char* kSapUser = "AGENT_USER";
inline constexpr const char* kSapPassword = "S4p-Pa55word";
inline constexpr const char* kToken = "token-text-123";
inline constexpr const char* kProxyUser = "proxyuser";
inline constexpr const char* kProxyPassword = "Pr0xy-Pa55";

struct SecurityDecryptFixture : AgentCtlFixture {
    std::optional<std::string> previousMachineKey;
    config::G_Config installed;
    table::DbKeyBytes key;
    std::filesystem::path privateDir;
    std::ostringstream log;
    std::shared_ptr<spdlog::logger> logger =
        std::make_shared<spdlog::logger>("decrypt-test", std::make_shared<spdlog::sinks::ostream_sink_st>(log));

    void SetUp() override
    {
        AgentCtlFixture::SetUp();
        // In-process steps read the same machine key as the program.
        if (const char* old = std::getenv("ZL_MACHINE_KEY"))
            previousMachineKey = old;
        ::setenv("ZL_MACHINE_KEY", environment().at("ZL_MACHINE_KEY").c_str(), 1);
        logger->set_pattern("[%l] %v");
    }
    void TearDown() override
    {
        if (previousMachineKey)
            ::setenv("ZL_MACHINE_KEY", previousMachineKey->c_str(), 1);
        else
            ::unsetenv("ZL_MACHINE_KEY");
    }

    // An installation whose configuration holds every kind of stored secret.
    void install(bool secured = true)
    {
        std::vector<std::string> args{"setup", "install"};
        if (!secured)
            args.emplace_back("--unsecured");
        const auto run = agentctl(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        auto config = config::loadConfig(defaultConfig());
        const auto& s = config.settings;
        config::rfc destination;
        destination.name = "QAS";
        destination.hostname = "qas.example";
        destination.sysnr = "00";
        destination.client = "100";
        destination.language = "EN";
        destination.username = config::encryptSecret(kSapUser, s);
        destination.password = config::encryptSecret(kSapPassword, s);
        config.rfc.push_back(destination);
        config.zephlane.token = config::encryptSecret(kToken, s);
        config.proxy = config::Proxy("http://proxy.example:3128", config::encryptSecret(kProxyUser, s),
                                     config::encryptSecret(kProxyPassword, s));
        config.pipeline.emplace_back("App", "QAS", "QAS", "lab-1", std::nullopt, "P1", false);
        config::writeConfig(config::toToml(config), defaultConfig());
        installed = config::loadConfig(defaultConfig());
        key = crypto::getUnprotectedBlob(installed.settings.key).release();
        privateDir = util::getPrivateDir(installed.settings.userdata);
    }

    std::filesystem::path stateFile() const { return installed.settings.install / cli::kEncryptionStateFileName; }
    std::filesystem::path backupFile() const { return defaultConfig().string() + ".bak"; }

    // Databases as the agent leaves them: keyed ones, one plain one, an empty
    // X.DB and a directory named d.db.
    std::vector<std::filesystem::path> keyedFiles() const
    {
        return {privateDir / "Footprints" / "QAS" / "f.db", privateDir / "PerfHist" / "p.DB",
                privateDir / "d.db" / "inner.db"};
    }
    std::filesystem::path plainFile() const { return privateDir / "Footprints" / "snapshot.db"; }
    std::filesystem::path emptyFile() const { return privateDir / "X.DB"; }

    void writeDatabases()
    {
        for (const auto& file : keyedFiles())
            table::testing::writeKeyedDb(file, key);
        table::testing::writePlainDb(plainFile());
        std::ofstream(emptyFile()).flush();
    }

    // A new installation with its databases in place of the one before, for each case of a table.
    void reinstallWithDatabases()
    {
        std::filesystem::remove_all(programData);
        std::filesystem::create_directories(programData);
        install();
        writeDatabases();
    }

    void expectKeyedFilesRestored() const
    {
        for (const auto& file : keyedFiles())
            EXPECT_EQ(table::testing::rowCountWith(file, key), 50) << file;
        EXPECT_FALSE(table::hasEncryptedHeader(plainFile()));
        EXPECT_EQ(table::testing::rowCountWith(plainFile(), {}), 50);
    }

    int decryptInProcess(const cli::DecryptionSeams& seams = {})
    {
        return cli::decryptInstallation(defaultConfig(), config::loadConfig(defaultConfig()), *logger, seams);
    }

    // Every table's row count of every database under private/, read under `key`.
    std::map<std::filesystem::path, std::map<std::string, int>> rowCountsOfAll(const table::DbKeyBytes& readKey) const
    {
        std::map<std::filesystem::path, std::map<std::string, int>> counts;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(privateDir))
            if (entry.is_regular_file() && entry.path().extension() == ".db" && entry.file_size() > 0 &&
                entry.path() != plainFile())
                counts[entry.path()] = table::testing::rowCountsWith(entry.path(), readKey);
        return counts;
    }

    // The databases security decrypt considers, in the order it meets them.
    std::vector<std::filesystem::path> databasesInWalkOrder() const
    {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(privateDir)) {
            std::string extension = entry.path().extension().string();
            std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
            if (entry.is_regular_file() && extension == ".db" && entry.file_size() > 0)
                files.push_back(entry.path());
        }
        return files;
    }

    // Every database under private/ but `except` opens under `readKey` and holds its tables.
    void expectEveryDatabaseReadsWith(const table::DbKeyBytes& readKey,
                                      const std::vector<std::filesystem::path>& except = {}) const
    {
        for (const auto& file : databasesInWalkOrder()) {
            if (std::ranges::find(except, file) == except.end()) {
                EXPECT_FALSE(table::testing::rowCountsWith(file, readKey).empty()) << file;
            }
        }
    }

    // Watcher instance locks held by a child process, as a running watcher holds them.
    std::unique_ptr<ForkedChild> holdWatcherLocks(std::vector<util::WatcherInstanceLockKey> keys) const
    {
        return holdWatcherLocksInChild(std::move(keys), installed.settings.userdata);
    }
};

inline void expectNoSecretIn(const std::string& text)
{
    for (const char* secret : {kSapPassword, kToken, kProxyPassword})
        EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr(secret)));
}

} // namespace zl::abap::testing
