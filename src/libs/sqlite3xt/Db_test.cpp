#include "EncryptionException.h"
#include "TestSupport.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace zl::abap::sqlite3xt;
using namespace zl::abap::sqlite3xt::test;
using zl::abap::crypto::UnprotectedBlob;

using DbTest = SqliteTest;

namespace {
UnprotectedBlob keyOf(std::size_t size)
{
    return UnprotectedBlob(std::vector<std::byte>(size, std::byte{0x5A}));
}
} // namespace

TEST_F(DbTest, FileModesCreateParentsAndPersist)
{
    for (Mode mode : {Mode::ReadWriteCreate, Mode::ReadWriteCreateUri}) {
        const auto path = dir / fmt::format("mode{}", static_cast<int>(mode)) / "nested" / "work.db";
        {
            auto db = openDb(path, mode);
            EXPECT_EQ(db->path(), path);
            ASSERT_TRUE(db->exec("CREATE TABLE T (A TEXT); INSERT INTO T VALUES ('kept');"));
        }
        ASSERT_TRUE(std::filesystem::exists(path));
        auto reopened = openDb(path, mode);
        EXPECT_EQ(reopened->exec("SELECT A FROM T;")->rows[0][0], "kept");
    }
}

TEST_F(DbTest, MemoryModesLeaveNoFile)
{
    std::filesystem::current_path(dir.path());
    for (Mode mode : {Mode::ReadWriteCreate, Mode::ReadWriteCreateUri, Mode::ReadWriteCreateMemory}) {
        auto db = openMemoryDb(mode);
        ASSERT_TRUE(db->exec("CREATE TABLE T (A);"));
        EXPECT_STREQ(sqlite3_db_filename(db->handle(), "main"), "");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(DbTest, OpenFailureThrowsWithSqliteMessage)
{
    try {
        openDb(dir.path()); // a directory is no database file
        FAIL() << "expected SqliteException";
    } catch (const SqliteException& e) {
        EXPECT_STREQ(e.what(), "sqlite3_open_v2 error: unable to open database file");
    }
}

TEST_F(DbTest, NullLoggerEndsTheProcess)
{
    EXPECT_DEATH(Db(":memory:", nullptr, UnprotectedBlob{}, Mode::ReadWriteCreateMemory), "");
}

// Until the page codec is linked, a key must be refused rather than ignored.
TEST_F(DbTest, KeyWithoutCodecIsRefusedAndWritesNothing)
{
    const auto path = dir / "keyed.db";
    try {
        Db db(path, log.logger, keyOf(40), Mode::ReadWriteCreate);
        FAIL() << "expected EncryptionException";
    } catch (const zl::abap::table::EncryptionException& e) {
        EXPECT_STREQ(e.what(), "setKey error: '1: database encryption is not available'");
        EXPECT_NE(dynamic_cast<const zl::abap::util::TableException*>(&e), nullptr);
    }
    EXPECT_EQ(openDescriptorsOf(path), 0);
    EXPECT_TRUE(!std::filesystem::exists(path) || std::filesystem::file_size(path) == 0);
}

TEST_F(DbTest, ExecCollectsColumnsAndRowsOfEveryStatement)
{
    auto db = openMemoryDb();
    auto result = db->exec("CREATE TABLE T (A, B);"
                           "INSERT INTO T VALUES (1, 'x'), (2.5, NULL);"
                           "SELECT A AS first, B AS second FROM T ORDER BY A;"
                           "SELECT 'tail';");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->columnNames, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(result->rows, (std::vector<std::vector<std::string>>{{"1", "x"}, {"2.5", ""}, {"tail"}}));

    auto empty = db->exec("DELETE FROM T;");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->columnNames.empty());
    EXPECT_TRUE(empty->rows.empty());
}

TEST_F(DbTest, ExecErrorCarriesSqliteMessageAndLogsTheStatement)
{
    auto db = openMemoryDb();
    auto result = db->exec("SELECT * FROM MISSING;");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, SQLITE_ERROR);
    EXPECT_EQ(result.error().message, "no such table: MISSING");
    EXPECT_TRUE(log.contains("error|':memory:' db error: no such table: MISSING.\nSql stmt: SELECT * FROM MISSING;"));
}

TEST_F(DbTest, ExtendedResultCodesAreOn)
{
    auto db = openMemoryDb();
    ASSERT_TRUE(db->exec("CREATE TABLE T (A PRIMARY KEY); INSERT INTO T VALUES (1);"));
    auto duplicate = db->exec("INSERT INTO T VALUES (1);");
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().code, SQLITE_CONSTRAINT_PRIMARYKEY);
}

TEST_F(DbTest, SqlFunctionsAreRegistered)
{
    auto db = openDb(dir / "functions.db");
    EXPECT_EQ(db->exec("SELECT charindex('c', 'abc'), padr('a', 2) || '|';")->rows[0],
              (std::vector<std::string>{"3", "a |"}));
}

TEST_F(DbTest, FailedCloseIsLogged)
{
    auto db = openMemoryDb();
    sqlite3* connection = db->handle();
    sqlite3_stmt* leftOver = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(connection, "SELECT 1", -1, &leftOver, nullptr), SQLITE_OK);
    db.reset();
    EXPECT_TRUE(log.contains(
        "error|sqlite3_close error: unable to close due to unfinalized statements or unfinished backups"));
    sqlite3_finalize(leftOver);
    EXPECT_EQ(sqlite3_close(connection), SQLITE_OK);
}
