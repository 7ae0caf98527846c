/*
 * Exercises the Db wrapper against real SQLite connections: opening in its modes, encryption,
 * saving, running statements and closing. The file tests follow one pattern: write through a
 * connection in an inner scope, let it close, then look at the raw bytes or open the file again.
 * Results of exec are tested for success before their rows are read. Failures appear in three
 * ways: the constructor throws, exec returns an error, and a failed close is only logged.
 */
#include "EncryptionException.h"
#include "sqlite3xt/testing/TestSupport.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace zl::abap::sqlite3xt;
using namespace zl::abap::sqlite3xt::test;
using zl::abap::crypto::UnprotectedBlob;

using DbTest = SqliteTest;

namespace {
// Equal arguments give equal keys, so a test can open a file again by building the key anew.
// Another fill byte gives a wrong key of the same length.
UnprotectedBlob keyOf(std::size_t size, std::byte fill = std::byte{0x5A})
{
    return UnprotectedBlob(std::vector<std::byte>(size, fill));
}
} // namespace

TEST_F(DbTest, FileModesCreateParentsAndPersist)
{
    for (Mode mode : {Mode::ReadWriteCreate, Mode::ReadWriteCreateUri}) {
        // Each mode gets its own folder, of which no level exists yet, so the open has to create
        // the parents.
        const auto path = dir / fmt::format("mode{}", static_cast<int>(mode)) / "nested" / "work.db";
        {
            // The scope closes this connection before the file is opened again, so the row read
            // below comes from disk.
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
    // A file created by mistake, for example one literally named :memory:, would land in the
    // working directory. Moving there lets the last check find it.
    std::filesystem::current_path(dir.path());
    for (Mode mode : {Mode::ReadWriteCreate, Mode::ReadWriteCreateUri, Mode::ReadWriteCreateMemory}) {
        auto db = openMemoryDb(mode);
        ASSERT_TRUE(db->exec("CREATE TABLE T (A);"));
        // SQLite reports an empty file name for a database that lives in memory.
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
    // The statement runs in a child process, so its end does not stop the test program. The empty
    // pattern accepts any output.
    EXPECT_DEATH(Db(":memory:", nullptr, UnprotectedBlob{}, Mode::ReadWriteCreateMemory), "");
}

TEST_F(DbTest, AFileAttachedUnderAKeyGetsTheNonceReserveBeforeItsFirstWrite)
{
    const auto attached = dir / "y.db";
    {
        // Only the main database is given a key here. Opening the attached file with the same key
        // below shows that ATTACH passed it on.
        Db db(dir / "main.db", log.logger, keyOf(40), Mode::ReadWriteCreateUri);
        ASSERT_TRUE(db.exec("ATTACH 'file:" + attached.string() + "' AS y;"
                            "BEGIN IMMEDIATE; CREATE TABLE y.v(a); INSERT INTO y.v VALUES ('secret row'); COMMIT;"));
    }
    std::ifstream raw(attached, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(raw), {}};
    ASSERT_GT(bytes.size(), 20u);
    // Byte 20 of an SQLite header holds the number of bytes reserved at the end of each page. It
    // can be read here without the key, and it has to be set before the first page is written
    // because the page layout depends on it.
    EXPECT_EQ(bytes[20], 12) << "reserved bytes for the nonces";
    EXPECT_EQ(bytes.find("secret row"), std::string::npos);

    Db reopened(attached, log.logger, keyOf(40), Mode::ReadWriteCreate);
    // The table was created as y.v; opened on its own, the file is the main database and needs no
    // prefix.
    auto rows = reopened.exec("SELECT a FROM v;");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->rows, (std::vector<std::vector<std::string>>{{"secret row"}}));
}

TEST_F(DbTest, KeyedFileOpensOnlyWithItsKey)
{
    const auto path = dir / "keyed.db";
    {
        Db db(path, log.logger, keyOf(40), Mode::ReadWriteCreate);
        ASSERT_TRUE(db.exec("CREATE TABLE T (A); INSERT INTO T VALUES ('secret row');"));
    }
    std::ifstream raw(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(raw), {}};
    EXPECT_EQ(bytes.find("secret row"), std::string::npos) << "pages are stored encrypted";
    // A plain database file begins with this text, so its absence shows that the start of the
    // first page is encrypted as well.
    EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos);

    Db same(path, log.logger, keyOf(40), Mode::ReadWriteCreate);
    auto rows = same.exec("SELECT A FROM T;");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->rows, (std::vector<std::vector<std::string>>{{"secret row"}}));

    // Opening with a wrong key succeeds. The mismatch shows only when a statement first reads a
    // page and finds no valid database.
    Db other(path, log.logger, keyOf(40, std::byte{0xA5}), Mode::ReadWriteCreate);
    auto refused = other.exec("SELECT A FROM T;");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "file is not a database");
}

TEST_F(DbTest, SaveToFileWritesTheTargetUnderTheSameKey)
{
    const auto target = dir / "nested" / "saved.db";
    {
        // The connection in memory never writes pages to disk itself, but its key is the one
        // saveToFile uses for the target.
        Db memory(":memory:", log.logger, keyOf(32), Mode::ReadWriteCreateMemory);
        ASSERT_TRUE(memory.exec("CREATE TABLE T (A); INSERT INTO T VALUES (7);"));
        ASSERT_TRUE(memory.saveToFile(target));
    }
    Db reopened(target, log.logger, keyOf(32), Mode::ReadWriteCreate);
    auto rows = reopened.exec("SELECT A FROM T;");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->rows, (std::vector<std::vector<std::string>>{{"7"}}));
    // Without a key the open works too, and the first read fails, so the saved file is not plain.
    Db plain(target, log.logger, UnprotectedBlob{}, Mode::ReadWriteCreate);
    EXPECT_FALSE(plain.exec("SELECT A FROM T;"));
}

TEST_F(DbTest, ExecCollectsColumnsAndRowsOfEveryStatement)
{
    auto db = openMemoryDb();
    // Only the last two statements return rows. The column names stay those of the first SELECT,
    // while the rows of both are collected, so the final row has one value under two names. NULL
    // becomes an empty string.
    auto result = db->exec("CREATE TABLE T (A, B);"
                           "INSERT INTO T VALUES (1, 'x'), (2.5, NULL);"
                           "SELECT A AS first, B AS second FROM T ORDER BY A;"
                           "SELECT 'tail';");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->columnNames, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(result->rows, (std::vector<std::vector<std::string>>{{"1", "x"}, {"2.5", ""}, {"tail"}}));

    // A statement without a result set succeeds with both lists empty, which callers have to tell
    // apart from an error.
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
    // Without extended codes the result would be the general SQLITE_CONSTRAINT, which does not
    // tell which constraint failed.
    EXPECT_EQ(duplicate.error().code, SQLITE_CONSTRAINT_PRIMARYKEY);
}

TEST_F(DbTest, SqlFunctionsAreRegistered)
{
    auto db = openDb(dir / "functions.db");
    // charindex counts from 1, so c in abc is at 3. The bar after padr makes the added blank
    // visible.
    EXPECT_EQ(db->exec("SELECT charindex('c', 'abc'), padr('a', 2) || '|';")->rows[0],
              (std::vector<std::string>{"3", "a |"}));
}

TEST_F(DbTest, FailedCloseIsLogged)
{
    auto db = openMemoryDb();
    // Kept apart because the wrapper is gone after the reset, while the connection has to be
    // released at the end.
    sqlite3* connection = db->handle();
    sqlite3_stmt* leftOver = nullptr;
    // An unfinalized statement makes sqlite3_close refuse with SQLITE_BUSY and leave the
    // connection open.
    ASSERT_EQ(sqlite3_prepare_v2(connection, "SELECT 1", -1, &leftOver, nullptr), SQLITE_OK);
    db.reset();
    EXPECT_TRUE(log.contains(
        "error|sqlite3_close error: unable to close due to unfinalized statements or unfinished backups"));
    // The order matters: once the statement is finalized, the close succeeds and nothing leaks
    // from the test.
    sqlite3_finalize(leftOver);
    EXPECT_EQ(sqlite3_close(connection), SQLITE_OK);
}
