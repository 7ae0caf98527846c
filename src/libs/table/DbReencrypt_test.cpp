// Re-keying real database files between keys.
#include "table/DbReencrypt.h"

#include "sqlite3xt/EncryptionException.h"
#include "table/testing/KeyedDbFile.h"
#include "util/testing/TempDir.h"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zl::abap::table {
namespace {

using testing::keyOf;
using testing::rowCountWith;
using testing::writeKeyedDb;
using testing::writePlainDb;

struct DbReencrypt : ::testing::Test {
    zl::abap::testing::TempDir dir;
    std::filesystem::path file = dir.path() / "a.db";
    DbKeyBytes key = keyOf(1);
    DbKeyBytes other = keyOf(9, 40);
};

TEST_F(DbReencrypt, DecryptAndEncryptKeepTheRowsAndSwitchTheHeader)
{
    writeKeyedDb(file, key);
    EXPECT_TRUE(isDbFileEncrypted(file));

    EXPECT_EQ(decrypt(file, key), EncryptionResult::Rekeyed);
    EXPECT_FALSE(isDbFileEncrypted(file));
    EXPECT_EQ(rowCountWith(file, {}), 50);

    EXPECT_EQ(encrypt(file, key), EncryptionResult::Rekeyed);
    EXPECT_TRUE(isDbFileEncrypted(file));
    EXPECT_EQ(rowCountWith(file, key), 50);
    EXPECT_EQ(rowCountWith(file, {}), std::nullopt);
}

TEST_F(DbReencrypt, OutcomesWithoutWriting)
{
    struct Case {
        const char* name;
        DbKeyBytes written; // the file's key
        DbKeyBytes oldKey;
        DbKeyBytes newKey;
        ReencryptOutcome expected;
    };
    const std::vector<Case> cases{
        {"another key", key, other, {}, std::unexpected(EncryptionUnexpected::WrongKey)},
        {"keyed, no key given", key, {}, {}, std::unexpected(EncryptionUnexpected::WrongKey)},
        {"equal keys", key, key, key, EncryptionResult::Unchanged},
        {"plain, no key", {}, {}, {}, EncryptionResult::Unchanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file);
        writeKeyedDb(file, c.written);
        std::string errorText;
        EXPECT_EQ(reencrypt_util(file, c.oldKey, c.newKey, errorText), c.expected);
        EXPECT_EQ(errorText, "");
        EXPECT_EQ(rowCountWith(file, c.written), 50);
    }
}

TEST_F(DbReencrypt, RefusesWhatIsNoRegularNonEmptyFile)
{
    std::filesystem::create_directories(dir.path() / "d.db");
    std::ofstream(dir.path() / "empty.db").flush();
    for (const auto& path : {dir.path() / "d.db", dir.path() / "empty.db", dir.path() / "missing.db"}) {
        SCOPED_TRACE(path.string());
        std::string errorText;
        try {
            reencrypt_util(path, key, {}, errorText);
            ADD_FAILURE() << "no exception";
        } catch (const EncryptionException& e) {
            EXPECT_EQ(std::string(e.what()), "File \"" + path.string() + "\" isn't a regular non-empty db file.");
        }
    }
}

TEST_F(DbReencrypt, NotADatabaseIsAWrongKeyAndAFileHeldByAReaderFailsToRekey)
{
    std::ofstream(file, std::ios::binary) << std::string(4096, 'x');
    EXPECT_TRUE(isDbFileEncrypted(file));
    EXPECT_EQ(decrypt(file, key), std::unexpected(EncryptionUnexpected::WrongKey));

    const auto held = dir.path() / "held.db";
    writeKeyedDb(held, key);
    sqlite3* reader = nullptr;
    ASSERT_EQ(open_database(held.string().c_str(), &reader, key), SQLITE_OK);
    testing::execOrThrow(reader, "BEGIN; SELECT count(*) FROM t;");
    try {
        decrypt(held, key);
        ADD_FAILURE() << "no exception";
    } catch (const EncryptionException& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("sqlite3_rekey_v2 error: \""));
        EXPECT_THAT(e.what(), ::testing::HasSubstr("Old db key size: 32, new db key size: 0.\n\n"));
    }
    sqlite3_close(reader);
    EXPECT_EQ(rowCountWith(held, key), 50);
}

TEST(IsDbFileEncrypted, OnlyThePlainHeaderCountsAsUnencrypted)
{
    zl::abap::testing::TempDir dir;
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir.path() / name, std::ios::binary) << bytes;
        return dir.path() / name;
    };
    EXPECT_FALSE(isDbFileEncrypted(write("plain", std::string("SQLite format 3\0rest", 20))));
    EXPECT_TRUE(isDbFileEncrypted(write("short", std::string("SQLite format 3\0", 15))));
    EXPECT_TRUE(isDbFileEncrypted(write("other", std::string("SQLite format 3x", 16))));
    EXPECT_TRUE(isDbFileEncrypted(dir.path() / "missing"));
    writePlainDb(dir.path() / "stock.db");
    EXPECT_FALSE(isDbFileEncrypted(dir.path() / "stock.db"));
}

} // namespace
} // namespace zl::abap::table
