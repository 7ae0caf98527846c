// Commands and transactions of DbSqliteConnection on real files.
#include "sqlite3xt/testing/LegacyDbTestSupport.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <sqlite3.h>
#include <thread>

using namespace zl::abap;
using namespace zl::abap::table;
using namespace zl::abap::table::test;
using zl::abap::sqlite3xt::SqlStatement;
using zl::abap::sqlite3xt::Statement;

namespace {

enum class KeyKind { Plain, Keyed };

// Every command test runs once without a key and once with a real installation key.
class CommandTest : public LegacyDbTest, public ::testing::WithParamInterface<KeyKind> {
protected:
    std::string keyHex() override { return GetParam() == KeyKind::Plain ? std::string() : processKeyHex(); }

    void SetUp() override
    {
        LegacyDbTest::SetUp();
        // A skip in the base SetUp returns from that function only, so this one has to stop by
        // itself before it touches a database.
        if (IsSkipped())
            return;
        db = connect();
        // Runs on a temporary connection and is committed at once, so the file and its empty table
        // T exist before each test body starts.
        db->ExecuteCommand(L"CREATE TABLE T (A, B, C);");
        path = util::toUtf8(db->getDbPath());
    }
    // Expects `call` to throw a TableException with exactly `message`, logged at debug level.
    template <typename Call> void expectFailure(Call&& call, const std::string& message)
    {
        // Caught by hand because the whole message is compared, not just the exception type.
        // Another exception type passes through and fails the test.
        try {
            call();
            ADD_FAILURE() << "no exception; expected " << message;
        } catch (const util::TableException& e) {
            EXPECT_EQ(e.what(), message);
        }
        EXPECT_TRUE(log.contains("debug|" + message)) << log.text();
    }

    // Held by pointer so that a test can destroy the connection midway and look at what its
    // destructor left behind.
    std::unique_ptr<DbSqliteConnection> db;
    std::string path;
};

TEST_P(CommandTest, CommandsOutsideATransactionAreCommittedOneByOne)
{
    EXPECT_TRUE(db->ExecuteCommand(L"INSERT INTO T VALUES (1, 2, 3);"));
    EXPECT_EQ(count(*db), "1");
    auto second = connect();
    // A second object on the same file finds the row, so it was committed and not merely visible
    // to the first.
    EXPECT_EQ(second->ExecuteScalar(L"SELECT count(*) FROM T;"), _bstr_t(L"1"));
    // The first statement of a failing text stays committed.
    EXPECT_THROW(db->ExecuteCommand(L"INSERT INTO T VALUES (4, 5, 6); INSERT INTO NOPE VALUES (1);"),
                 util::TableException);
    // One row from the first insert and one from the failing text, whose first statement had
    // committed before the second failed.
    EXPECT_EQ(count(*db), "2");
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(openDescriptorsOf(path), 0) << "temporary connections are closed";
}

TEST_P(CommandTest, FilesAreWrittenUnderTheConfiguredKey)
{
    db->ExecuteCommand(L"INSERT INTO T VALUES ('visible only with the key', 2, 3);");
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const bool keyed = GetParam() == KeyKind::Keyed;
    // An unencrypted SQLite file begins with this text; under a key the first page is encrypted as
    // well, so the text must be missing.
    EXPECT_EQ(bytes.starts_with("SQLite format 3"), !keyed);
    EXPECT_EQ(bytes.find("visible only with the key") == std::string::npos, keyed);
    EXPECT_EQ(openDb(path)->exec("SELECT count(*) FROM T;").has_value(), !keyed) << "a plain reader";
    EXPECT_EQ(count(*db), "1");
}

TEST_P(CommandTest, FailureMessagesCarryThePrefixOfTheirConnection)
{
    // The same bad statement goes through each command method, first without and then within a
    // transaction, so only the prefix differs between the expected messages.
    const std::string tail = " err=no such table: NOPE - SELECT * FROM NOPE;";
    expectFailure([&] { db->ExecuteCommand(L"SELECT * FROM NOPE;"); }, "ExecCmd0. db=PRD_PHD" + tail);
    expectFailure([&] { db->ExecuteCommandSqlite(L"SELECT * FROM NOPE;", nullptr, nullptr, nullptr, nullptr, nullptr); },
                  "ExecCmd3. db=PRD_PHD" + tail);
    expectFailure([&] { db->ExecuteCommandWithCallback(L"SELECT * FROM NOPE;", nullptr, nullptr); },
                  "ExecCmd0. db=PRD_PHD" + tail);
    db->beginTransaction();
    expectFailure([&] { db->ExecuteCommand(L"SELECT * FROM NOPE;"); }, "ExecCmd. db=PRD_PHD" + tail);
    // ExecuteScalar has no prefix of its own: it runs through ExecuteCommandSqlite and so reports
    // as "ExecCmd2".
    expectFailure([&] { db->ExecuteScalar(L"SELECT * FROM NOPE;"); }, "ExecCmd2. db=PRD_PHD" + tail);
    expectFailure([&] { db->ExecuteCommandWithCallback(L"SELECT * FROM NOPE;", nullptr, nullptr); },
                  "ExecCmd. db=PRD_PHD" + tail);
    EXPECT_TRUE(db->inTransaction()) << "a failed statement keeps the transaction";
}

TEST_P(CommandTest, WritesInATransactionShowAtItsEndOnly)
{
    db->beginTransaction();
    EXPECT_TRUE(db->inTransaction());
    db->ExecuteCommand(L"INSERT INTO T VALUES (1, 2, 3);");
    EXPECT_EQ(db->ExecuteScalar(L"SELECT count(*) FROM T;"), _bstr_t(L"1")) << "the transaction sees its own rows";
    // count reads through another connection, which must not see the row before the COMMIT.
    EXPECT_EQ(count(*db), "0");

    db->endTransaction();
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(db->getLastCloseResult(), SQLITE_OK);
    EXPECT_EQ(count(*db), "1");
    EXPECT_EQ(openDescriptorsOf(path), 0);
    EXPECT_NO_THROW(db->endTransaction()) << "nothing to end";
}

TEST_P(CommandTest, AliasesBeginAndEndTheTransaction)
{
    using End = void (DbSqliteConnection::*)();
    // Each pass inserts and commits one row, hence the final count of 2.
    for (End end : {&DbSqliteConnection::endTransactionAlias1, &DbSqliteConnection::endTransactionAlias2}) {
        db->beginTransactionAlias();
        db->ExecuteCommand(L"INSERT INTO T VALUES (1, 2, 3);");
        ((*db).*end)();
        EXPECT_FALSE(db->inTransaction());
    }
    EXPECT_EQ(count(*db), "2");
}

// COMMIT cannot get its lock while another connection reads: endTransaction
// raises, keeps the transaction, and commits on a later call.
TEST_P(CommandTest, FailingCommitRaisesAndKeepsTheTransaction)
{
    // Gives the reader below a row to stop on. With an empty table its step would find nothing and
    // the statement would be finished.
    db->ExecuteCommand(L"INSERT INTO T VALUES (0, 0, 0);");
    db->beginTransaction();
    db->ExecuteCommand(L"INSERT INTO T VALUES (1, 2, 3);");
    auto reader = peer(*db);
    auto read = std::make_unique<Statement>(*reader, SqlStatement("SELECT A FROM T;"), log.logger);
    // A statement stopped on a row keeps its shared lock, which is what holds up the COMMIT.
    ASSERT_TRUE(read->executeStep());

    expectFailure([&] { db->endTransaction(); }, "endTransaction. db=PRD_PHD err=database is locked");
    EXPECT_TRUE(db->inTransaction());

    // Deleting the statement frees the shared lock, so the same transaction can now commit; the
    // count of 2 is the seeded row plus its own.
    read.reset();
    db->endTransaction();
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(count(*db), "2");
}

TEST_P(CommandTest, DestructionCommitsAnOpenTransaction)
{
    db->beginTransaction();
    db->ExecuteCommand(L"INSERT INTO T VALUES (1, 2, 3);");
    // No endTransaction comes before this, so the row can only reach the file through the
    // destructor's commit.
    db.reset();
    auto again = connect();
    EXPECT_EQ(count(*again), "1");
}

TEST_P(CommandTest, DestructionWhoseCommitFailsReturnsAndLogs)
{
    db->beginTransaction();
    db->ExecuteCommand(L"INSERT INTO T VALUES (1, 2, 3);");
    auto reader = peer(*db);
    // count(*) yields a row even for an empty table, so the read lock is held here without a row
    // being inserted first.
    Statement read(*reader, SqlStatement("SELECT count(*) FROM T;"), log.logger);
    ASSERT_TRUE(read.executeStep());

    EXPECT_NO_THROW(db.reset());
    // The destructor's own text is followed by the message endTransaction threw, logged at error
    // level.
    EXPECT_TRUE(log.contains("error|The final commit failed; the transaction is rolled back: "
                             "endTransaction. db=PRD_PHD err=database is locked"))
        << log.text();
    // Frees the read lock but leaves the reader's connection open, which is why one descriptor is
    // still expected below.
    read.reset();
    EXPECT_EQ(count(*connect()), "0");
    EXPECT_EQ(openDescriptorsOf(path), 1) << "only the reader's";
}

TEST_P(CommandTest, SecondBeginIsRefusedAndKeepsTheFirstTransaction)
{
    db->beginTransaction();
    db->ExecuteCommand(L"INSERT INTO T VALUES (1, 2, 3);");
    // The refusal comes before a new connection is made, so the first transaction and its
    // uncommitted row stay untouched.
    expectFailure([&] { db->beginTransaction(); }, "beginTransaction. db=PRD_PHD err=a transaction is open already");
    db->endTransaction();
    EXPECT_EQ(count(*db), "1");
}

TEST_P(CommandTest, FailingBeginLeavesNoTransaction)
{
    auto broken = connect(DB_USAGE_PERF_HIST, L"X", L"X");
    // SQLite cannot open a directory as a database, so beginTransaction fails before it stores a
    // connection.
    std::filesystem::create_directories(util::toUtf8(broken->getDbPath())); // a folder where the file belongs
    EXPECT_THROW(broken->beginTransaction(), util::TableException);
    EXPECT_FALSE(broken->inTransaction());
    EXPECT_FALSE(broken->interrupt());
}

TEST_P(CommandTest, ExecuteCommandSqliteAppendsTheGivenColumns)
{
    db->ExecuteCommand(L"INSERT INTO T VALUES (1, 'x', NULL); INSERT INTO T VALUES (2, 'y\u00e9', 3.5);");
    // The old entry in c1 shows that results are appended. The query has three columns, so c4 and
    // c5 must come back as they went in.
    std::vector<_bstr_t> c1{L"old"}, c2, c3, c4{L"keep"}, c5;
    db->ExecuteCommandSqlite(L"SELECT A, B, C FROM T ORDER BY A;", &c1, &c2, &c3, &c4, &c5);
    EXPECT_EQ(c1, (std::vector<_bstr_t>{L"old", L"1", L"2"}));
    EXPECT_EQ(c2, (std::vector<_bstr_t>{L"x", L"y\u00e9"}));
    ASSERT_EQ(c3.size(), 2u);
    EXPECT_TRUE(!c3[0]) << "NULL is a null text";
    EXPECT_EQ(c3[1], _bstr_t(L"3.5"));
    EXPECT_EQ(c4, (std::vector<_bstr_t>{L"keep"}));
    EXPECT_TRUE(c5.empty());

    std::vector<_bstr_t> only;
    db->ExecuteCommandSqlite(L"SELECT A, B, C FROM T ORDER BY A;", &only, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(only, (std::vector<_bstr_t>{L"1", L"2"}));
}

TEST_P(CommandTest, ExecuteScalarGivesTheFirstValueOrNull)
{
    EXPECT_TRUE(!db->ExecuteScalar(L"SELECT A FROM T;"));
    db->ExecuteCommand(L"INSERT INTO T VALUES (7, 8, 9); INSERT INTO T VALUES (1, 2, 3);");
    // Two rows of two columns match; the descending order puts 7 first, and column B and the
    // second row are ignored.
    EXPECT_EQ(db->ExecuteScalar(L"SELECT A, B FROM T ORDER BY A DESC;"), _bstr_t(L"7"));
}

struct Rows {
    std::vector<std::string> values;
    // Counts values, not rows: with the three columns of T, 3 stops after the first row.
    std::size_t stopAfter = 0; // 0: never stop
    DbSqliteConnection* interrupting = nullptr;
};

int collect(void* context, int columns, char** values, char**)
{
    auto& rows = *static_cast<Rows*>(context);
    for (int i = 0; i < columns; ++i)
        rows.values.emplace_back(values[i] ? values[i] : "NULL");
    // Interrupts the very statement that is calling back; interrupt acts only if that connection
    // has a transaction open.
    if (rows.interrupting)
        rows.interrupting->interrupt();
    // A nonzero return makes sqlite3_exec end with SQLITE_ABORT.
    return rows.stopAfter != 0 && rows.values.size() >= rows.stopAfter ? 1 : 0;
}

TEST_P(CommandTest, CallbackSeesEveryRowAndMayStopTheStatement)
{
    db->ExecuteCommand(L"INSERT INTO T VALUES (1, 2, NULL); INSERT INTO T VALUES (4, 5, 6);");
    Rows all;
    db->ExecuteCommandWithCallback(L"SELECT * FROM T ORDER BY A;", collect, &all);
    EXPECT_EQ(all.values, (std::vector<std::string>{"1", "2", "NULL", "4", "5", "6"}));

    // The first row brings the count to 3 and collect returns 1. ExecuteCommandWithCallback treats
    // that stop as normal, so nothing is thrown and the second row is never seen.
    Rows first{.stopAfter = 3};
    EXPECT_NO_THROW(db->ExecuteCommandWithCallback(L"SELECT * FROM T ORDER BY A;", collect, &first));
    EXPECT_EQ(first.values.size(), 3u);
}

TEST_P(CommandTest, InterruptWithoutATransactionDoesNothing)
{
    EXPECT_FALSE(db->interrupt());
    db->ExecuteCommand(L"INSERT INTO T VALUES (1, 2, 3);");
    EXPECT_EQ(count(*db), "1");
}

// A callback on the transaction connection interrupts its own statement: the
// transaction is rolled back and gone, and the caller learns of it.
TEST_P(CommandTest, InterruptedCallbackStatementEndsTheTransactionAsAFailure)
{
    db->ExecuteCommand(L"INSERT INTO T VALUES (1, 2, 3); INSERT INTO T VALUES (4, 5, 6);");
    db->beginTransaction();
    db->ExecuteCommand(L"DELETE FROM T WHERE A = 1;");
    // stopAfter stays 0, so collect returns 0 and the statement ends with SQLITE_INTERRUPT. A stop
    // by return value would count as success and keep the transaction.
    Rows rows{.interrupting = db.get()};
    EXPECT_THROW(db->ExecuteCommandWithCallback(L"SELECT * FROM T;", collect, &rows), util::TableException);
    EXPECT_FALSE(db->inTransaction());
    // Both rows inserted before the transaction are still there, including the one deleted inside
    // it.
    EXPECT_EQ(count(*db), "2") << "the delete is rolled back";
    EXPECT_EQ(openDescriptorsOf(path), 0);
}

// Another thread interrupts a statement that would never end; it waits until
// the statement holds its write lock, so the interrupt cannot come too early.
TEST_P(CommandTest, InterruptedCommandEndsTheTransactionAsAFailure)
{
    db->beginTransaction();
    std::thread interrupter([&] {
        auto observer = peer(*db);
        // Success means the write lock is still free, so it is given back at once and tried again.
        // The first refusal shows that the insert holds it.
        while (observer->exec("BEGIN IMMEDIATE;")) {
            observer->exec("ROLLBACK;");
            std::this_thread::yield();
        }
        db->interrupt();
    });
    // The recursive query has no end condition, so only the interrupt can finish this insert.
    const std::wstring endless = L"INSERT INTO T WITH RECURSIVE N(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM N) "
                                 L"SELECT X, X, X FROM N;";
    expectFailure([&] { db->ExecuteCommand(endless.c_str()); },
                  "ExecCmd. db=PRD_PHD err=interrupted - " + util::toUtf8(endless));
    // Reached even though the command throws, because expectFailure catches the TableException;
    // destroying a thread that was not joined would end the process.
    interrupter.join();
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(count(*db), "0");
}

// The lambda turns the parameter into the test name's suffix, so a failure shows which kind of key
// it ran with.
INSTANTIATE_TEST_SUITE_P(Keys, CommandTest, ::testing::Values(KeyKind::Plain, KeyKind::Keyed),
                         [](const auto& info) { return info.param == KeyKind::Plain ? "Plain" : "Keyed"; });

} // namespace
