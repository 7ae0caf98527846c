#include "sqlite3xt/testing/TestSupport.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace zl::abap::sqlite3xt;
using namespace zl::abap::sqlite3xt::test;

namespace {
class SaveToFileTest : public SqliteTest {
protected:
    std::unique_ptr<Db> filledMemoryDb(Mode mode)
    {
        auto db = openMemoryDb(mode);
        EXPECT_TRUE(db->exec("CREATE TABLE T (A TEXT); INSERT INTO T VALUES ('one'), ('two');"));
        return db;
    }
    std::vector<std::vector<std::string>> rowsOf(const std::filesystem::path& file)
    {
        auto db = openDb(file);
        return db->exec("SELECT A FROM T ORDER BY A;").value().rows;
    }
    static std::string headerOf(const std::filesystem::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::string header(16, '\0');
        in.read(header.data(), 16);
        return header;
    }
    const std::vector<std::vector<std::string>> kRows{{"one"}, {"two"}};
};
} // namespace

TEST_F(SaveToFileTest, MemoryDatabaseIntoMissingNestedDirectory)
{
    for (Mode mode : {Mode::ReadWriteCreateUri, Mode::ReadWriteCreateMemory}) {
        const auto target = dir / fmt::format("m{}", static_cast<int>(mode)) / "a" / "b" / "data.db";
        auto db = filledMemoryDb(mode);
        ASSERT_TRUE(db->saveToFile(target));
        EXPECT_EQ(openDescriptorsOf(target), 0);
        EXPECT_EQ(headerOf(target), std::string("SQLite format 3\0", 16)); // empty key: plain file
        EXPECT_EQ(rowsOf(target), kRows);
    }
}

TEST_F(SaveToFileTest, ReplacesTheFileContent)
{
    const auto target = dir / "data.db";
    {
        auto old = openDb(target);
        ASSERT_TRUE(old->exec("CREATE TABLE OLD (X); INSERT INTO OLD VALUES (1);"));
    }
    ASSERT_TRUE(filledMemoryDb(Mode::ReadWriteCreateMemory)->saveToFile(target));
    auto saved = openDb(target);
    EXPECT_EQ(saved->exec("SELECT name FROM sqlite_master;")->rows, (std::vector<std::vector<std::string>>{{"T"}}));
}

TEST_F(SaveToFileTest, TemporaryDatabaseQualifies)
{
    auto db = openDb("");
    ASSERT_TRUE(db->exec("CREATE TABLE T (A TEXT); INSERT INTO T VALUES ('one'), ('two');"));
    ASSERT_TRUE(db->saveToFile(dir / "from-temp.db"));
    EXPECT_EQ(rowsOf(dir / "from-temp.db"), kRows);
}

TEST_F(SaveToFileTest, FileDatabaseIsRefused)
{
    auto db = openDb(dir / "file.db");
    try {
        (void)db->saveToFile(dir / "copy.db");
        FAIL() << "expected SqliteException";
    } catch (const SqliteException& e) {
        EXPECT_STREQ(e.what(), "Db was not opened in memory");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "copy.db"));
}

// Every failure releases the target connection and the backup: no descriptor
// of the target stays open.
TEST_F(SaveToFileTest, FailuresReleaseTheTarget)
{
    auto db = filledMemoryDb(Mode::ReadWriteCreateMemory);

    const auto directory = dir / "is-a-directory";
    std::filesystem::create_directories(directory);
    auto unopenable = db->saveToFile(directory);
    ASSERT_FALSE(unopenable);
    EXPECT_EQ(unopenable.error().code, SQLITE_CANTOPEN);
    EXPECT_EQ(unopenable.error().message, "unable to open database file");
    EXPECT_EQ(openDescriptorsOf(directory), 0);

    const auto garbage = dir / "garbage.db";
    std::ofstream(garbage, std::ios::binary) << std::string(4096, 'x');
    auto notADatabase = db->saveToFile(garbage);
    ASSERT_FALSE(notADatabase);
    EXPECT_EQ(notADatabase.error().code, SQLITE_NOTADB);
    EXPECT_EQ(notADatabase.error().message, "file is not a database");
    EXPECT_EQ(openDescriptorsOf(garbage), 0);

    const auto locked = dir / "locked.db";
    auto holder = openDb(locked);
    ASSERT_TRUE(holder->exec("CREATE TABLE X (A); BEGIN EXCLUSIVE;"));
    const int holderDescriptors = openDescriptorsOf(locked);
    auto busy = db->saveToFile(locked);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().code, SQLITE_BUSY);
    EXPECT_EQ(busy.error().message, "database is locked");

    // SQLite defers closing a descriptor while another connection of this
    // process holds a lock on the file; it goes when that lock does.
    ASSERT_TRUE(holder->exec("COMMIT;"));
    EXPECT_EQ(openDescriptorsOf(locked), holderDescriptors);
    ASSERT_TRUE(db->saveToFile(locked)); // and the next attempt works
    EXPECT_EQ(openDescriptorsOf(locked), holderDescriptors);
}
