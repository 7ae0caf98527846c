#pragma once
// Tests of DbSqliteConnection: one published configuration per test process,
// whose user-data directory is a temporary folder; each test leaves it empty.
#include "DbSqliteConnection.h"
#include "TestSupport.h"
#include "config/ConfigReader.h"
#include "config/testing/ConfigText.h"
#include "util/testing/TempDir.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace zl::abap::table::test {

using sqlite3xt::test::openDescriptorsOf;

class PublishedUserData : public ::testing::Environment {
public:
    void SetUp() override
    {
        userData = std::make_unique<testing::TempDir>();
        config::initG_Config(testing::parseConfigText(testing::configText(
            {{"settings", "[settings]\ninstall = '/opt/agent'\nuserdata = '" + userData->path().string() +
                              "'\nkey = ''\niv = ''\n"}})));
    }
    void TearDown() override { userData.reset(); }

    static inline std::unique_ptr<testing::TempDir> userData;
};

inline ::testing::Environment* const publishedUserData =
    ::testing::AddGlobalTestEnvironment(new PublishedUserData);

class LegacyDbTest : public sqlite3xt::test::SqliteTest {
protected:
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(userData() / "private", ignored);
    }
    static std::filesystem::path userData() { return PublishedUserData::userData->path(); }
    static std::filesystem::path privateDir() { return userData() / "private"; }

    std::unique_ptr<DbSqliteConnection> connect(int usage = DB_USAGE_PERF_HIST, const _bstr_t& folder = L"PRD_PHD",
                                                const _bstr_t& name = L"PRD_PHD")
    {
        return std::make_unique<DbSqliteConnection>(usage, folder, name, log.logger.get());
    }
    // A second, plain connection on the same file.
    std::unique_ptr<sqlite3xt::Db> peer(DbSqliteConnection& connection)
    {
        return openDb(util::toUtf8(connection.getDbPath()));
    }
    std::string count(DbSqliteConnection& connection, const std::string& table = "T")
    {
        return peer(connection)->exec("SELECT count(*) FROM " + table + ";")->rows.at(0).at(0);
    }
};

} // namespace zl::abap::table::test
