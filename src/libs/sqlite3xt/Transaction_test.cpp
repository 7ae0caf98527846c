/*
 * Checks how Transaction ends in each case: committed, left without a commit, refused at BEGIN,
 * blocked at COMMIT, and ended by someone else. Row counts show what was kept, SQLite's autocommit
 * flag shows whether a transaction is still open, and the log shows which failures were reported.
 */
#include "sqlite3xt/testing/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace zl::abap::sqlite3xt;
using namespace zl::abap::sqlite3xt::test;

namespace {
class TransactionTest : public SqliteTest {
protected:
    void SetUp() override
    {
        // A file rather than memory, so that a second connection can open the same database and
        // compete for its lock.
        db = openDb(dir / "tx.db");
        ASSERT_TRUE(db->exec("CREATE TABLE T (A);"));
    }
    std::string count() { return db->exec("SELECT count(*) FROM T;")->rows.at(0).at(0); }
    std::unique_ptr<Db> db;
};
} // namespace

TEST_F(TransactionTest, CommitKeepsAndScopeEndRollsBack)
{
    {
        Transaction tx(*db, log.logger, "kept");
        ASSERT_TRUE(db->exec("INSERT INTO T VALUES (1);"));
        ASSERT_TRUE(tx.commit());
    }
    {
        Transaction tx(*db, log.logger);
        ASSERT_TRUE(db->exec("INSERT INTO T VALUES (2);"));
    }
    EXPECT_EQ(count(), "1");
    // Autocommit is on exactly when no transaction is open, so this proves that the rollback ran.
    EXPECT_TRUE(sqlite3_get_autocommit(db->handle()));
    EXPECT_FALSE(log.contains("error|"));
}

TEST_F(TransactionTest, BeginFailureIsLoggedAndThrown)
{
    Transaction outer(*db, log.logger);
    try {
        // SQLite does not nest BEGIN, so this fails while outer stays open.
        Transaction inner(*db, log.logger);
        FAIL() << "expected SqliteException";
    } catch (const SqliteException& e) {
        EXPECT_STREQ(e.what(), "Failed to begin transaction");
    }
    EXPECT_TRUE(log.contains(fmt::format("error|Db: '{}'\nsqlite3_exec BEGIN error code: 1.\nerror message: "
                                         "'cannot start a transaction within a transaction'",
                                         (dir / "tx.db").string())));
}

// A commit that cannot take its lock leaves the transaction pending, so the
// scope end still rolls it back.
TEST_F(TransactionTest, FailedCommitStaysPendingAndRollsBack)
{
    auto reader = openDb(dir / "tx.db");
    {
        Transaction tx(*db, log.logger);
        ASSERT_TRUE(db->exec("INSERT INTO T VALUES (1);"));
        // BEGIN keeps the lock after the SELECT has finished; COMMIT on the other connection needs
        // an exclusive lock and gets SQLITE_BUSY.
        ASSERT_TRUE(reader->exec("BEGIN; SELECT * FROM T;")); // holds a shared lock
        auto committed = tx.commit();
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().code, SQLITE_BUSY);
        EXPECT_EQ(committed.error().message, "database is locked");
        EXPECT_FALSE(sqlite3_get_autocommit(db->handle()));
        // Ends the reader's transaction while tx is still pending, so the count of 0 below comes
        // from the rollback and not from a blocked write.
        ASSERT_TRUE(reader->exec("COMMIT;"));
    }
    EXPECT_TRUE(sqlite3_get_autocommit(db->handle()));
    EXPECT_EQ(count(), "0");
}

TEST_F(TransactionTest, RollbackFailureIsLoggedNotThrown)
{
    {
        Transaction tx(*db, log.logger);
        // tx does not notice this, so pending_ stays set and its destructor sends a ROLLBACK.
        // SQLite answers with code 1, which is not an abort code, and the failure is logged.
        ASSERT_TRUE(db->exec("COMMIT;")); // ends the transaction behind its back
    }
    EXPECT_TRUE(log.contains(fmt::format("error|Db: '{}'\nsqlite3_exec ROLLBACK error code: 1.\nerror message: "
                                         "'cannot rollback - no transaction is active'",
                                         (dir / "tx.db").string())));
}
