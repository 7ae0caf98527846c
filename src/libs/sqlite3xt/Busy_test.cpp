// SQLITE_BUSY handling of Statement::executeStep: two real connections on one
// file, and a lock-refusing VFS for exact retry counts.
#include "sqlite3xt/testing/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace zl::abap::sqlite3xt;
using namespace zl::abap::sqlite3xt::test;

namespace {
// Text that executeStep puts in place of SQLite's own message when the last restep outside a
// transaction is still busy.
constexpr std::string_view kRetriesExceeded = "Maximum retries exceeded due to SQLITE_BUSY";
// Text for a busy step inside a transaction, given once the rollback has succeeded.
constexpr std::string_view kRolledBack = "Transaction rolled back due to SQLITE_BUSY";

// Two connections to one file: locks taken through `holder` make steps on `db` busy.
class BusyTest : public SqliteTest {
protected:
    void SetUp() override
    {
        path = dir / "busy.db";
        db = openDb(path);
        ASSERT_TRUE(db->exec("CREATE TABLE T (A);"));
        holder = openDb(path);
    }
    // Reads through `db`, so call it only after `holder` has committed; under its exclusive lock
    // the SELECT fails and there is no result to dereference.
    std::string count() { return db->exec("SELECT count(*) FROM T;")->rows.at(0).at(0); }

    std::filesystem::path path;
    std::unique_ptr<Db> db;
    std::unique_ptr<Db> holder; // the second connection, holding locks
};

// The default VFS with a lock that answers SQLITE_BUSY while refusals remain.
struct LockRefusingVfs {
    // All state is static because SQLite calls these functions through plain C pointers;
    // installAsDefault resets the counters between tests.
    static inline sqlite3_vfs* real = nullptr;
    static inline sqlite3_vfs vfs{};
    static inline sqlite3_io_methods methods{};
    static inline const sqlite3_io_methods* realMethods = nullptr;
    static inline int refusals = 0;
    static inline int lockCalls = 0;

    static int lock(sqlite3_file* file, int level)
    {
        ++lockCalls;
        if (refusals > 0) {
            --refusals;
            return SQLITE_BUSY;
        }
        return realMethods->xLock(file, level);
    }
    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
    {
        const int rc = real->xOpen(real, name, file, flags, outFlags);
        // Only the main database file gets the counting lock; journals and temporary files keep
        // their own methods, so they don't disturb the counts.
        if (rc == SQLITE_OK && file->pMethods && (flags & SQLITE_OPEN_MAIN_DB)) {
            realMethods = file->pMethods;
            // Copying the real table first leaves every other file operation with the default VFS;
            // only xLock is replaced.
            methods = *realMethods;
            methods.xLock = lock;
            file->pMethods = &methods;
        }
        return rc;
    }
    static void installAsDefault()
    {
        // A test that ended early may have left refusals for the next one.
        refusals = 0;
        lockCalls = 0;
        // The default must be looked up before registering, or the lookup could return this VFS
        // and open would call itself.
        real = sqlite3_vfs_find(nullptr);
        // The copy also takes over szOsFile, so SQLite allocates a file object large enough for
        // the real xOpen.
        vfs = *real;
        vfs.zName = "lock-refusing";
        vfs.xOpen = open;
        // The 1 makes this the default VFS, so connections that name no VFS go through it.
        ASSERT_EQ(sqlite3_vfs_register(&vfs, 1), SQLITE_OK);
    }
    static void uninstall() { sqlite3_vfs_unregister(&vfs); }
};

class BusyRetryTest : public SqliteTest {
protected:
    void SetUp() override
    {
        // Must precede openDb, since a connection keeps the VFS it was opened with.
        LockRefusingVfs::installAsDefault();
        db = openDb(dir / "refusing.db");
        ASSERT_TRUE(db->exec("CREATE TABLE T (A); INSERT INTO T VALUES (1);"));
    }
    void TearDown() override
    {
        // The connection is closed while its VFS is still registered.
        db.reset();
        LockRefusingVfs::uninstall();
    }
    // Steps a fresh read while the next `refusals` lock attempts fail.
    std::expected<void, SqliteExecError> readWithRefusals(int refusals, Statement& select)
    {
        // Set only here, so that opening the database and creating the table neither use up
        // refusals nor count as lock calls.
        LockRefusingVfs::refusals = refusals;
        LockRefusingVfs::lockCalls = 0;
        return select.executeStep();
    }
    std::unique_ptr<Db> db;
};
} // namespace

TEST_F(BusyTest, AutocommitWriteGivesUpAfterRetries)
{
    ASSERT_TRUE(holder->exec("BEGIN EXCLUSIVE;"));
    Statement insert(*db, SqlStatement("INSERT INTO T VALUES (1)"), log.logger);
    auto stepped = insert.executeStep();
    ASSERT_FALSE(stepped);
    EXPECT_EQ(stepped.error().code, SQLITE_BUSY);
    EXPECT_EQ(stepped.error().message, kRetriesExceeded);
    EXPECT_EQ(insert.lastResultCode(), SQLITE_BUSY);
    EXPECT_TRUE(log.contains(fmt::format("error|Failed to execute step after retries: {}", kRetriesExceeded)));

    ASSERT_TRUE(holder->exec("COMMIT;"));
    EXPECT_TRUE(insert.execute()); // the same statement goes through once the lock is gone
    EXPECT_EQ(count(), "1");
}

TEST_F(BusyTest, WriteInsideTransactionRollsBackWithoutRetry)
{
    // This committed row is the one counted at the end; a surviving INSERT of 1 would make the
    // count 2.
    ASSERT_TRUE(db->exec("INSERT INTO T VALUES (0);"));
    ASSERT_TRUE(holder->exec("BEGIN EXCLUSIVE;"));
    {
        // Relies on the transaction starting without a file lock, so that the INSERT is the first
        // to meet the holder's lock.
        Transaction tx(*db, log.logger);
        Statement insert(*db, SqlStatement("INSERT INTO T VALUES (1)"), log.logger);
        auto stepped = insert.executeStep();
        ASSERT_FALSE(stepped);
        EXPECT_EQ(stepped.error().code, SQLITE_BUSY);
        EXPECT_EQ(stepped.error().message, kRolledBack);
        EXPECT_TRUE(log.contains("warning|Database is busy. Rolling back the transaction."));
        EXPECT_TRUE(sqlite3_get_autocommit(db->handle())); // rolled back already
    }
    // The scope's own rollback then finds no transaction and says so.
    EXPECT_TRUE(log.contains("sqlite3_exec ROLLBACK error code: 1.\nerror message: "
                             "'cannot rollback - no transaction is active'"));
    ASSERT_TRUE(holder->exec("COMMIT;"));
    EXPECT_EQ(count(), "1");
}

TEST_F(BusyTest, FailedRollbackAfterBusyReturnsItsError)
{
    ASSERT_TRUE(holder->exec("BEGIN EXCLUSIVE;"));
    // Opened before the authorizer is set.
    Transaction tx(*db, log.logger);
    // Refuse ROLLBACK so that the rollback after the busy step fails.
    sqlite3_set_authorizer(
        db->handle(),
        [](void*, int action, const char* operation, const char*, const char*, const char*) {
            // The action is tested first because the operation name may be null for other actions.
            // Everything except ROLLBACK is allowed, so the INSERT still compiles.
            return action == SQLITE_TRANSACTION && std::string_view(operation) == "ROLLBACK" ? SQLITE_DENY
                                                                                            : SQLITE_OK;
        },
        nullptr);
    Statement insert(*db, SqlStatement("INSERT INTO T VALUES (1)"), log.logger);
    auto stepped = insert.executeStep();
    ASSERT_FALSE(stepped);
    // The rollback's own error takes the place of SQLITE_BUSY.
    EXPECT_EQ(stepped.error().code, SQLITE_AUTH);
    EXPECT_EQ(stepped.error().message, "not authorized");
    EXPECT_TRUE(log.contains("error|Failed to rollback transaction: not authorized"));
    // Removed before `tx` leaves its scope, so that its closing ROLLBACK is allowed again.
    sqlite3_set_authorizer(db->handle(), nullptr, nullptr);
}

TEST_F(BusyRetryTest, FirstRestepThatSucceedsDecides)
{
    Statement select(*db, SqlStatement("SELECT A FROM T"), log.logger);
    ASSERT_TRUE(readWithRefusals(1, select));
    EXPECT_EQ(select.lastResultCode(), SQLITE_ROW);
    EXPECT_EQ(select.getColumnInt64(0), 1);
}

TEST_F(BusyRetryTest, FiveRestepsAfterTheFirstStep)
{
    {
        // Scoped so that the statement is finalized and gives up its read lock; otherwise the
        // second SELECT would share that lock and make no lock call.
        Statement select(*db, SqlStatement("SELECT A FROM T"), log.logger);
        ASSERT_TRUE(readWithRefusals(5, select));
        EXPECT_EQ(select.lastResultCode(), SQLITE_ROW);
        // The first step and resteps one to four are refused, and the fifth restep gets the lock:
        // 1 + 5 = 6 calls. Attempts by a busy handler would count here too.
        EXPECT_EQ(LockRefusingVfs::lockCalls, 6);
    }
    Statement select(*db, SqlStatement("SELECT A FROM T"), log.logger);
    auto stepped = readWithRefusals(100, select);
    ASSERT_FALSE(stepped);
    EXPECT_EQ(stepped.error().message, kRetriesExceeded);
    // The same six calls, all refused; 94 refusals remain, which the next installAsDefault clears.
    EXPECT_EQ(LockRefusingVfs::lockCalls, 6);
}

TEST_F(BusyRetryTest, NoRetryInsideATransaction)
{
    Transaction tx(*db, log.logger);
    Statement select(*db, SqlStatement("SELECT A FROM T"), log.logger);
    auto stepped = readWithRefusals(100, select);
    ASSERT_FALSE(stepped);
    EXPECT_EQ(stepped.error().message, kRolledBack);
    // One call is the first step alone: no restep follows, and the rollback needs no lock.
    EXPECT_EQ(LockRefusingVfs::lockCalls, 1);
}
