#pragma once
// Test support: the published configuration of the tests on a pipeline's files
// (keys made once per test process), whose user-data folder has an apostrophe and a blank
// in its path, with an installation key and pipeline "P1" from QAS_100 (the test
// landscape's system, host sapqas) to PRD_100 (a second system PRD on host sapprd).
#include "config/ConfigReader.h"
#include "config/G_Config.h"
#include "config/StoredSecrets.h"
#include "config/testing/ConfigPerTest.h"
#include "config/testing/ConfigText.h"
#include "crypto/testing/TestKeys.h"
#include "sapsim/TestLandscape.h"
#include "util/testing/TempDir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace zl::abap::testing {

namespace sapsim = platform::sapsim;

// The machine key, the installation key and the user-data folder of this process.
class RepositoryProcess : public ::testing::Environment {
public:
    void SetUp() override
    {
        folder = std::make_unique<TempDir>();
        machineKey = std::make_unique<crypto::testing::TempMachineKey>();
    }
    void TearDown() override
    {
        machineKey.reset();
        folder.reset();
    }
    static std::filesystem::path userData() { return folder->path() / "O'Hara data" / "userdata"; }

    static inline std::unique_ptr<TempDir> folder;
    static inline std::unique_ptr<crypto::testing::TempMachineKey> machineKey;
};

inline ::testing::Environment* const repositoryProcess = ::testing::AddGlobalTestEnvironment(new RepositoryProcess);

inline std::string destinationText(const std::string& name, const std::string& host, const config::settings& keys)
{
    return fmt::format("[[rfc]]\nname = '{}'\nhostname = '{}'\nsysnr = '00'\nclient = '{}'\nlanguage = 'EN'\n"
                       "username = '{}'\npassword = '{}'\ncachedusage = false\nmaxretries = 0\nretrieswait = 0\n",
                       name, host, sapsim::TestLandscape::kClient,
                       config::encryptSecret(sapsim::TestLandscape::kUser, keys),
                       config::encryptSecret(sapsim::TestLandscape::kPassword, keys));
}

// Publishes the running test's configuration.
inline void publishRepositoryConfig()
{
    // An earlier test of the process may have pointed the stand-in at another
    // master key; the keys below are protected with this process's own.
    RepositoryProcess::machineKey->use(RepositoryProcess::machineKey->dir() / "machine.key");
    static const std::string text = [] {
        const auto keys = crypto::testing::newKeySettings();
        config::settings settings;
        settings.key = crypto::ProtectedHexStr{keys.key};
        settings.iv = keys.iv;
        return configText(
            {{"settings", fmt::format("[settings]\ninstall = '/opt/agent'\nuserdata = \"{}\"\nkey = '{}'\niv = '{}'\n",
                                      RepositoryProcess::userData().string(), keys.key, keys.iv)},
             {"rfc", destinationText("QAS_100", "sapqas", settings) + destinationText("PRD_100", "sapprd", settings)},
             {"pipeline", "[[pipeline]]\nappname = 'App'\nqas = 'QAS_100'\nprd = 'PRD_100'\nlabid = 'lab-1'\n"
                          "name = 'P1'\n"}});
    }();
    republishG_Config(parseConfigText(text));
}

} // namespace zl::abap::testing
