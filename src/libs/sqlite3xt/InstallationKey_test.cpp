// The key that setup creates is the key of the local databases as well as of
// the stored secrets: one key material for both.
#include "sqlite3xt/testing/TestSupport.h"
#include "crypto/KeyMaterial.h"
#include "crypto/Utils.h"
#include "crypto/testing/TestKeys.h"

#include <gtest/gtest.h>

using namespace zl::abap::sqlite3xt;
using namespace zl::abap::sqlite3xt::test;
using zl::abap::crypto::ProtectedHexStr;
using zl::abap::crypto::UnprotectedBlob;
using zl::abap::crypto::getUnprotectedBlob;

using InstallationKeyTest = SqliteTest;

TEST_F(InstallationKeyTest, CreatedKeyOpensItsDatabaseAgainAndNothingElseDoes)
{
    const zl::abap::crypto::testing::TempMachineKey machineKey;
    const ProtectedHexStr key{zl::abap::crypto::createProtectedKey()};
    const auto path = dir / "keyed.db";
    {
        Db db(path, log.logger, getUnprotectedBlob(key), Mode::ReadWriteCreate);
        ASSERT_TRUE(db.exec("CREATE TABLE T (A); INSERT INTO T VALUES ('kept');"));
    }
    Db again(path, log.logger, getUnprotectedBlob(key), Mode::ReadWriteCreate);
    const auto rows = again.exec("SELECT A FROM T;");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->rows, (std::vector<std::vector<std::string>>{{"kept"}}));

    Db unkeyed(path, log.logger, UnprotectedBlob{}, Mode::ReadWriteCreate);
    const auto refused = unkeyed.exec("SELECT A FROM T;");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "file is not a database");

    const ProtectedHexStr otherKey{zl::abap::crypto::createProtectedKey()};
    Db other(path, log.logger, getUnprotectedBlob(otherKey), Mode::ReadWriteCreate);
    EXPECT_FALSE(other.exec("SELECT A FROM T;"));
}
