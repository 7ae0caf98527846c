#pragma once
// Tests of DbSqliteConnection: the configuration each test publishes names the
// user-data folder of this process, a temporary folder each test leaves empty.
#include "sqlite3xt/DatabaseKey.h"
#include "sqlite3xt/DbSqliteConnection.h"
#include "sqlite3xt/testing/TestSupport.h"
#include "config/testing/ConfigPerTest.h"
#include "config/testing/ConfigText.h"
#include "crypto/testing/TestKeys.h"
#include "util/AgentExceptions.h"
#include "util/testing/TempDir.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace zl::abap::table::test {

using sqlite3xt::test::openDescriptorsOf;

// The user-data folder and the machine key of this test process, removed when
// the process ends.
class UserDataFolder : public ::testing::Environment {
public:
    void SetUp() override
    {
        folder = std::make_unique<zl::abap::testing::TempDir>();
        machineKey = std::make_unique<crypto::testing::TempMachineKey>();
    }
    void TearDown() override
    {
        machineKey.reset();
        folder.reset();
    }

    static inline std::unique_ptr<zl::abap::testing::TempDir> folder;
    static inline std::unique_ptr<crypto::testing::TempMachineKey> machineKey;
};

// The protected installation key of this process, made on first use.
inline const std::string& processKeyHex()
{
    static const std::string hex = crypto::testing::protectToHex(crypto::testing::newOpaqueKeyBlob());
    return hex;
}

inline ::testing::Environment* const userDataFolder = ::testing::AddGlobalTestEnvironment(new UserDataFolder);

// Publishes the running test's configuration with `keyHex` as [settings] "key".
inline void publishWithKey(const std::string& keyHex)
{
    testing::republishG_Config(testing::parseConfigText(testing::configText(
        {{"settings", "[settings]\ninstall = '/opt/agent'\nuserdata = '" + UserDataFolder::folder->path().string() +
                          "'\nkey = '" + keyHex + "'\niv = ''\n"}})));
}

class LegacyDbTest : public sqlite3xt::test::SqliteTest {
protected:
    void SetUp() override
    {
        // An earlier test of the process may have pointed the stand-in at another master key.
        UserDataFolder::machineKey->use(UserDataFolder::machineKey->dir() / "machine.key");
        publishWithKey(keyHex());
    }
    // The protected key text the test's configuration holds; empty: no encryption.
    virtual std::string keyHex() { return {}; }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(userData() / "private", ignored);
    }
    static std::filesystem::path userData() { return UserDataFolder::folder->path(); }
    static std::filesystem::path privateDir() { return userData() / "private"; }

    std::unique_ptr<DbSqliteConnection> connect(int usage = DB_USAGE_PERF_HIST, const _bstr_t& folder = L"PRD_PHD",
                                                const _bstr_t& name = L"PRD_PHD")
    {
        return std::make_unique<DbSqliteConnection>(usage, folder, name, log.logger.get());
    }
    // A second connection on the same file, under the configured key.
    std::unique_ptr<sqlite3xt::Db> peer(DbSqliteConnection& connection)
    {
        return std::make_unique<sqlite3xt::Db>(util::toUtf8(connection.getDbPath()), log.logger,
                                               crypto::UnprotectedBlob(configuredDatabaseKey()),
                                               sqlite3xt::Mode::ReadWriteCreate);
    }
    // Expects `call` to throw a TableException with exactly `message`.
    template <typename Call> static void expectMessage(Call&& call, const std::string& message)
    {
        try {
            call();
            ADD_FAILURE() << "no exception; expected " << message;
        } catch (const util::TableException& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    std::string count(DbSqliteConnection& connection, const std::string& table = "T")
    {
        return peer(connection)->exec("SELECT count(*) FROM " + table + ";").value().rows.at(0).at(0);
    }
};

} // namespace zl::abap::table::test
