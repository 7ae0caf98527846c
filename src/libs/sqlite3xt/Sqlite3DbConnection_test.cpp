// The lazily opened legacy connection and open_database on real files.
#include "DbUtils.h"
#include "Sqlite3DbConnection.h"
#include "sqlite3xt/testing/TestSupport.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sqlite3.h>

using namespace zl::abap;
using namespace zl::abap::sqlite3xt;
using namespace zl::abap::sqlite3xt::test;

namespace {

// Builds connections on files below `dir` and reads results back through a second connection,
// which sees committed rows only. The connections hold pointers to the logger and to `key`, so
// they must end before the fixture does.
class LegacyConnectionTest : public SqliteTest {
protected:
    std::unique_ptr<Sqlite3DbConnection> connect(const std::filesystem::path& file, const wchar_t* label = L"initAdd",
                                                 const std::vector<std::byte>* useKey = nullptr)
    {
        // Without useKey the fixture's empty vector is passed, so the pointer is not null but the
        // key has no bytes.
        return std::make_unique<Sqlite3DbConnection>(file.wstring(), log.logger.get(), label,
                                                     useKey ? useKey : &key);
    }
    std::string count(const std::string& table = "T")
    {
        return openDb(path)->exec("SELECT count(*) FROM " + table + ";")->rows.at(0).at(0);
    }

    std::vector<std::byte> key;
    std::filesystem::path path = dir / "legacy.db";
};

TEST_F(LegacyConnectionTest, OpensOnFirstUseOnlyAndKeepsTheHandle)
{
    auto connection = connect(path);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(connection->handle(), nullptr);

    sqlite3* first = connection->getSqliteDb();
    // Opening alone creates the file; no SQL has run yet.
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(connection->getSqliteDb(), first);
    // The second call returned the stored handle, so the file was not opened twice.
    EXPECT_EQ(openDescriptorsOf(path), 1);
}

TEST_F(LegacyConnectionTest, HasSqlFunctionsExtendedCodesAndNoRoomForAttach)
{
    auto connection = connect(path);
    sqlite3* db = connection->getSqliteDb();
    // A negative new limit only reads the current one.
    EXPECT_EQ(sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, -1), 0);
    // padr('x', 3) gives "x" and two blanks, charindex('b', 'abc') gives 2, and the two joined are
    // "x  2".
    connection->localCommand("CREATE TABLE T (A); INSERT INTO T VALUES (padr('x', 3) || charindex('b', 'abc'));",
                             L"desc");
    EXPECT_EQ(openDb(path)->exec("SELECT A FROM T;")->rows.at(0).at(0), "x  2");
    EXPECT_THROW(connection->localCommand("CREATE TABLE T (A);", L"desc"), util::TableException);
    // Creating the table twice is a plain SQLITE_ERROR with no extended part. The code must be
    // read before another call on this handle replaces it.
    EXPECT_EQ(sqlite3_extended_errcode(db), SQLITE_ERROR);
}

TEST_F(LegacyConnectionTest, AttachIsRefused)
{
    auto connection = connect(path);
    try {
        connection->localCommand(("ATTACH DATABASE '" + (dir / "other.db").string() + "' AS other;").c_str(),
                                 L"desc");
        FAIL() << "ATTACH succeeded";
    } catch (const util::TableException& e) {
        EXPECT_NE(std::string(e.what()).find("too many attached databases"), std::string::npos) << e.what();
    }
    // The limit is checked before the other file is opened, so none is created.
    EXPECT_FALSE(std::filesystem::exists(dir / "other.db"));
}

TEST_F(LegacyConnectionTest, DestructorCommitsOnlyAFlaggedTransaction)
{
    openDb(path)->exec("CREATE TABLE T (A);");
    // The order matters, since both rounds share one table: the unflagged round must leave 0 rows
    // for the flagged one to end at 1. The other way round, the committed row would still be there
    // when 0 is expected.
    for (const bool flagged : {false, true}) {
        auto connection = connect(path);
        connection->localCommand("BEGIN", L"desc");
        connection->setInTransaction(flagged);
        connection->localCommand("INSERT INTO T VALUES (1);", L"desc");
        // Destroys the connection before counting. Without the flag no COMMIT is sent, and SQLite
        // rolls an open transaction back when its connection closes.
        connection.reset();
        EXPECT_EQ(count(), flagged ? "1" : "0") << "flagged " << flagged;
    }
}

TEST_F(LegacyConnectionTest, FailedCommandMessageNamesEverythingAndIsLogged)
{
    auto connection = connect(path);
    // The path appears twice because it comes from two sources: the description passed by the
    // caller below and the connection's own pathname.
    const std::string expected = "localCommand. db=initRd " + path.string() + ". pathname=" + path.string() +
                                 ". err=no such table: NOPE. cmd=SELECT * FROM NOPE;";
    try {
        connection->localCommand("SELECT * FROM NOPE;", L"initRd " + path.wstring());
        FAIL() << "no exception";
    } catch (const util::TableException& e) {
        EXPECT_EQ(e.what(), expected);
    }
    EXPECT_TRUE(log.contains("error|" + expected)) << log.text();
}

// The final COMMIT of a flagged connection fails while another connection reads:
// it is logged at error level, the destructor returns, and the rows are gone.
TEST_F(LegacyConnectionTest, FailingCommitInDestructorIsLoggedAtErrorLevel)
{
    openDb(path)->exec("CREATE TABLE T (A); INSERT INTO T VALUES (0);");
    auto reader = openDb(path);
    Statement read(*reader, SqlStatement("SELECT A FROM T;"), log.logger);
    // Stopping on a row keeps the statement active, and with it the lock.
    ASSERT_TRUE(read.executeStep()); // holds a shared lock

    auto connection = connect(path, L"wfdata");
    connection->localCommand("BEGIN", L"desc");
    connection->setInTransaction(true);
    // The insert succeeds beside a reader, as it needs only the reserved lock. COMMIT needs the
    // exclusive lock, waits out the busy timeout of 1000 ms and then fails.
    connection->localCommand("INSERT INTO T VALUES (1);", L"desc");
    EXPECT_NO_THROW(connection.reset());

    EXPECT_TRUE(log.contains("error|localCommand. db=wfdata " + path.string() + ". pathname=" + path.string() +
                             ". err=database is locked. cmd=COMMIT"))
        << log.text();
    // Ends the read. The failed COMMIT had left the transaction open, so closing the connection
    // discarded the inserted row and only the 0 from the start remains.
    read.reset();
    EXPECT_EQ(count(), "1"); // only the row written before
}

// Without a label the final commit's description is the pathname alone.
TEST_F(LegacyConnectionTest, UnlabelledConnectionIsDescribedByItsPathname)
{
    openDb(path)->exec("CREATE TABLE T (A);");
    auto reader = openDb(path);
    Statement read(*reader, SqlStatement("SELECT count(*) FROM T;"), log.logger);
    // The single row of an aggregate is enough: until the statement is stepped to its end or
    // reset, the shared lock stays and makes the COMMIT below fail, which brings the description
    // into the log.
    ASSERT_TRUE(read.executeStep());
    {
        Sqlite3DbConnection connection(path.wstring(), log.logger.get(), L"", &key);
        // One call runs both statements, so the transaction is already open when the flag is set.
        connection.localCommand("BEGIN; INSERT INTO T VALUES (1);", L"desc");
        connection.setInTransaction(true);
    }
    EXPECT_TRUE(log.contains("localCommand. db=" + path.string() + ". pathname=")) << log.text();
}

TEST_F(LegacyConnectionTest, OpenFailureLeavesTheConnectionClosedForALaterTry)
{
    const auto missingFolder = dir / "missing";
    // SQLite creates a missing file but not a missing folder, so this open fails until the folder
    // exists.
    auto connection = connect(missingFolder / "x.db");
    try {
        connection->getSqliteDb();
        FAIL() << "opened";
    } catch (const util::TableException& e) {
        EXPECT_EQ(e.what(), "Cannot open database: " + (missingFolder / "x.db").string());
    }
    EXPECT_EQ(connection->handle(), nullptr);
    std::filesystem::create_directory(missingFolder);
    // The same object opens now, because the failed try stored no handle.
    EXPECT_NE(connection->getSqliteDb(), nullptr);
}

TEST_F(LegacyConnectionTest, CloseReportsBusyWhileAStatementIsOpenAndStillReleases)
{
    auto connection = connect(path);
    sqlite3* db = connection->getSqliteDb();
    sqlite3_stmt* outside = nullptr;
    // Prepared directly on the handle and not passed to setStatement, so close() does not know it
    // and cannot finalise it.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT 1;", -1, &outside, nullptr), SQLITE_OK);
    EXPECT_EQ(connection->close(), SQLITE_BUSY);
    EXPECT_EQ(connection->handle(), nullptr);
    sqlite3_finalize(outside); // frees the connection handed to close_v2
    // Finalising the last statement also closed the file; a leaked connection would still show a
    // descriptor here.
    EXPECT_EQ(openDescriptorsOf(path), 0);
}

TEST_F(LegacyConnectionTest, NullLoggerEndsTheProcess)
{
    // The check in the constructor terminates instead of throwing, so it runs in a child process;
    // the empty pattern accepts whatever that process prints.
    EXPECT_DEATH(Sqlite3DbConnection(path.wstring(), nullptr, L"x", &key), "");
}

// A keyed file opens with its key only: another key fails at the first statement.
TEST_F(LegacyConnectionTest, KeyedFileOpensWithItsKeyOnly)
{
    // Both keys have 40 bytes, so they differ in content only, not in length.
    const std::vector<std::byte> realKey(40, std::byte{0x5a});
    const std::vector<std::byte> otherKey(40, std::byte{0xa5});
    {
        auto connection = connect(path, L"initAdd", &realKey);
        connection->localCommand("CREATE TABLE T (A); INSERT INTO T VALUES ('secret row');", L"desc");
    }
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A plain database file starts with this text and stores short strings as they are, so finding
    // either would mean that the pages were written unencrypted.
    EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos);
    EXPECT_EQ(bytes.find("secret row"), std::string::npos);

    auto same = connect(path, L"initRd", &realKey);
    EXPECT_NO_THROW(same->localCommand("SELECT * FROM T;", L"desc"));
    auto other = connect(path, L"initRd", &otherKey);
    EXPECT_NE(other->getSqliteDb(), nullptr) << "a wrong key is not detected when applied";
    try {
        // The first statement has to read the file, and pages decrypted with the wrong key do not
        // form a valid database.
        other->localCommand("SELECT * FROM T;", L"desc");
        FAIL() << "read under a wrong key";
    } catch (const util::TableException& e) {
        EXPECT_NE(std::string(e.what()).find("err=file is not a database"), std::string::npos) << e.what();
    }
}

TEST_F(LegacyConnectionTest, OpenDatabaseReturnsOpenFailuresWithTheHandle)
{
    sqlite3* db = nullptr;
    const auto bad = (dir / "missing" / "x.db").string();
    // open_database returns the code where getSqliteDb throws, and the handle it leaves behind is
    // the caller's to close.
    EXPECT_EQ(table::open_database(bad.c_str(), &db, key), SQLITE_CANTOPEN);
    EXPECT_NE(db, nullptr);
    sqlite3_close(db);

    db = nullptr;
    EXPECT_EQ(table::open_database(path.c_str(), &db, key), SQLITE_OK);
    EXPECT_TRUE(std::filesystem::exists(path));
    sqlite3_close(db);
}

} // namespace
