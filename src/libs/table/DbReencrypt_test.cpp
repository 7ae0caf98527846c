// Re-keying real database files between keys.
#include "table/DbReencrypt.h"

#include "sqlite3xt/EncryptionException.h"
#include "table/testing/InterruptedRekey.h"
#include "table/testing/KeyedDbFile.h"
#include "util/testing/ForkedChild.h"
#include "util/testing/TempDir.h"

#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zl::abap::table {
namespace {

using testing::keyOf;
using testing::rowCountWith;
using testing::writeKeyedDb;
using testing::writePlainDb;

// The folder is declared before the path built from it, as members are initialized in that order.
// Each test gets a fixture of its own and so starts without a database.
struct DbReencrypt : ::testing::Test {
    zl::abap::testing::TempDir dir;
    std::filesystem::path file = dir.path() / "a.db";
    DbKeyBytes key = keyOf(1);
    DbKeyBytes other = keyOf(9, 40);
};

TEST_F(DbReencrypt, DecryptAndEncryptKeepTheRowsAndSwitchTheHeader)
{
    writeKeyedDb(file, key);
    EXPECT_TRUE(hasEncryptedHeader(file));

    EXPECT_EQ(decrypt(file, key), EncryptionResult::Rekeyed);
    EXPECT_FALSE(hasEncryptedHeader(file));
    // The row count proves that the pages can be read, which the header alone would not show.
    EXPECT_EQ(rowCountWith(file, {}), 50);

    EXPECT_EQ(encrypt(file, key), EncryptionResult::Rekeyed);
    EXPECT_TRUE(hasEncryptedHeader(file));
    EXPECT_EQ(rowCountWith(file, key), 50);
    // No count without the key: the content is encrypted, not just the header changed.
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
    // The second case passes equal old and new keys and still expects WrongKey, which pins the key
    // check before the comparison of the keys.
    const std::vector<Case> cases{
        {"another key", key, other, {}, std::unexpected(EncryptionUnexpected::WrongKey)},
        {"keyed, no key given", key, {}, {}, std::unexpected(EncryptionUnexpected::WrongKey)},
        {"equal keys", key, key, key, EncryptionResult::Unchanged},
        {"plain, no key", {}, {}, {}, EncryptionResult::Unchanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its file from nothing, so the key of the previous case cannot leak into
        // it.
        std::filesystem::remove(file);
        writeKeyedDb(file, c.written);
        std::string errorText;
        EXPECT_EQ(reencrypt_util(file, c.oldKey, c.newKey, errorText), c.expected);
        EXPECT_EQ(errorText, "");
        // Reading under the key the file was written with shows that neither a refusal nor an
        // unchanged outcome altered it.
        EXPECT_EQ(rowCountWith(file, c.written), 50);
    }
}

TEST_F(DbReencrypt, RefusesWhatIsNoRegularNonEmptyFile)
{
    std::filesystem::create_directories(dir.path() / "d.db");
    std::ofstream(dir.path() / "empty.db").flush();
    // The folder and the missing path stop at the regular-file test, the empty file at the size
    // test. A filesystem_error for the missing path would escape the catch and fail the test.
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
    // One page worth of bytes that is no database under a key or without one: it counts as
    // encrypted by its header and as WrongKey when read.
    std::ofstream(file, std::ios::binary) << std::string(4096, 'x');
    EXPECT_TRUE(hasEncryptedHeader(file));
    EXPECT_EQ(decrypt(file, key), std::unexpected(EncryptionUnexpected::WrongKey));

    const auto held = dir.path() / "held.db";
    writeKeyedDb(held, key);
    sqlite3* reader = nullptr;
    ASSERT_EQ(open_database(held.string().c_str(), &reader, key), SQLITE_OK);
    // The explicit transaction keeps the shared lock after the SELECT has finished; without BEGIN
    // the lock would go with the statement.
    testing::execOrThrow(reader, "BEGIN; SELECT count(*) FROM t;");
    try {
        decrypt(held, key);
        ADD_FAILURE() << "no exception";
    } catch (const EncryptionException& e) {
        // The error comes from the re-keying itself: the key check before it only reads, and a
        // second reader is allowed.
        EXPECT_THAT(e.what(), ::testing::StartsWith("sqlite3_rekey_v2 error: \""));
        EXPECT_THAT(e.what(), ::testing::HasSubstr("Old db key size: 32, new db key size: 0.\n\n"));
    }
    // Closing the reader ends its transaction, and the count then shows the file still under its
    // old key.
    sqlite3_close(reader);
    EXPECT_EQ(rowCountWith(held, key), 50);
}

// A killed re-keying leaves a hot journal under the key the file had: the file
// is judged, and re-keyed, only after that journal is rolled back under it.
TEST_F(DbReencrypt, AKilledRekeyingIsRolledBackUnderTheKeyTheFileHad)
{
    struct Case {
        const char* name;
        DbKeyBytes before; // the key of the killed re-keying's start
        DbKeyBytes after;
        // Follows the key before the kill, not the header left by it. The killed decryption leaves
        // a plain header, yet the file counts as encrypted once the journal is rolled back.
        bool encryptedAfterRecovery;
    };
    const std::vector<Case> cases{
        {"killed decryption", key, {}, true},
        {"killed encryption", {}, key, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file);
        testing::writeLargeKeyedDb(file, c.before);
        const auto counts = testing::rowCountsWith(file, c.before);
        // Makes sure the later comparisons are between real counts and not between two empty
        // results.
        ASSERT_EQ(counts.size(), 2U);
        ASSERT_TRUE(testing::killRekeyMidway(file, c.before, c.after)) << "the re-keying was not caught midway";
        ASSERT_EQ(hasEncryptedHeader(file), !c.after.empty()) << "the header shows the new key";

        // The recovery tries the key first and then none, so the killed decryption fits at the
        // first attempt and the killed encryption at the second.
        EXPECT_EQ(isDbFileEncrypted(file, key), c.encryptedAfterRecovery);
        EXPECT_FALSE(std::filesystem::exists(file.string() + "-journal"));
        EXPECT_EQ(testing::rowCountsWith(file, c.before), counts);
        std::string errorText;
        // The same re-keying that was killed now runs to its end from the restored file.
        EXPECT_EQ(reencrypt_util(file, c.before, c.after, errorText), EncryptionResult::Rekeyed);
        EXPECT_EQ(errorText, "");
        EXPECT_EQ(testing::rowCountsWith(file, c.after), counts);
    }
}

TEST_F(DbReencrypt, AJournalUnderAnotherKeyIsLeftAloneAndNamesTheFile)
{
    testing::writeLargeKeyedDb(file, other);
    ASSERT_TRUE(testing::killRekeyMidway(file, other, {}));
    const auto journal = file.string() + "-journal";
    const auto journalSize = std::filesystem::file_size(journal);
    // Both calls try the key and no key, and the journal fits neither since it was written under
    // the other one. They run on the same file, so the second also shows that the first left it
    // alone.
    for (const auto& judge : std::vector<std::function<void()>>{[&] { isDbFileEncrypted(file, key); },
                                                                [&] { decrypt(file, key); }}) {
        try {
            judge();
            ADD_FAILURE() << "no exception";
        } catch (const EncryptionException& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr("The db file \"" + file.string() + "\" has a rollback journal"));
        }
        // A rollback would have removed the journal, and file_size would throw.
        EXPECT_EQ(std::filesystem::file_size(journal), journalSize);
    }
    // Under the right key the untouched pair of files can still be restored and read.
    EXPECT_EQ(testing::rowCountsWith(file, other).size(), 2U);
}

// Another process holds the write lock, before or after it wrote its journal.
TEST_F(DbReencrypt, ALockedDatabaseFailsNamingTheFile)
{
    // With the lock alone there is no journal, so decrypt passes the recovery and fails on the
    // file itself. With the insert a journal exists, and the recovery fails when it asks for the
    // write lock.
    for (const char* sql : {"BEGIN EXCLUSIVE;", "BEGIN EXCLUSIVE; INSERT INTO t(v) VALUES ('x');"}) {
        SCOPED_TRACE(sql);
        std::filesystem::remove(file);
        writeKeyedDb(file, key);
        zl::abap::testing::ForkedChild writer([&](const zl::abap::testing::ForkedChild::Side& side) {
            sqlite3* db = nullptr;
            open_database(file.string().c_str(), &db, key);
            testing::execOrThrow(db, sql);
            // Signalled after the statements have run, so the parent does not start before the
            // lock is held; the wait then keeps the connection open.
            side.signalReady();
            side.waitForRelease();
            return 0;
        });
        ASSERT_TRUE(writer.waitReady());
        try {
            decrypt(file, key);
            ADD_FAILURE() << "no exception";
        } catch (const EncryptionException& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr("database is locked"));
            EXPECT_THAT(e.what(), ::testing::HasSubstr("\"" + file.string() + "\""));
        }
        writer.kill(SIGKILL);
        // Waiting for the child's end makes sure its locks are gone before the count. The count
        // stays 50 because the uncommitted insert is rolled back.
        writer.wait();
        EXPECT_EQ(rowCountWith(file, key), 50);
    }
}

TEST(HasEncryptedHeader, OnlyThePlainHeaderCountsAsUnencrypted)
{
    zl::abap::testing::TempDir dir;
    const auto write = [&](const std::string& name, const std::string& bytes) {
        // The temporary stream is closed at the end of the statement, so the file is complete when
        // its path is returned.
        std::ofstream(dir.path() / name, std::ios::binary) << bytes;
        return dir.path() / name;
    };
    // The explicit length carries the NUL and the text after it into the string; without it the
    // string would stop at fifteen characters.
    EXPECT_FALSE(hasEncryptedHeader(write("plain", std::string("SQLite format 3\0rest", 20))));
    // Fifteen bytes leave out the NUL, so the file is one byte too short to match.
    EXPECT_TRUE(hasEncryptedHeader(write("short", std::string("SQLite format 3\0", 15))));
    EXPECT_TRUE(hasEncryptedHeader(write("other", std::string("SQLite format 3x", 16))));
    EXPECT_TRUE(hasEncryptedHeader(dir.path() / "missing"));
    // Checks the expected header against a file that SQLite itself wrote.
    writePlainDb(dir.path() / "stock.db");
    EXPECT_FALSE(hasEncryptedHeader(dir.path() / "stock.db"));
}

} // namespace
} // namespace zl::abap::table
