#include "sqlitecodec/testing/CodecTestSupport.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace zl::platform::sqlitecodec::test {
namespace {

using CrashSafetyTest = CodecTest;

constexpr int kRows = 3000;

std::string originalRows(sqlite3* db) { return query(db, "SELECT id, v FROM t ORDER BY id"); }

// Runs `sql` on the keyed file in a child process, lets it report that it is
// done, and kills it with SIGKILL while it waits, connection still open.
void runInChildThenKill(const std::string& file, std::span<const std::byte> key, const char* sql)
{
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3* db = nullptr;
        if (openDatabase(file.c_str(), &db, kOpenFlags, key) != SQLITE_OK
            || sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            _exit(2);
        char ready = 'r';
        if (write(report[1], &ready, 1) != 1)
            _exit(3);
        for (;;)
            pause();
    }
    close(report[1]);
    char ready = 0;
    const auto reported = read(report[0], &ready, 1);
    close(report[0]);
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(reported, 1) << "the child failed before reporting";
    ASSERT_TRUE(WIFSIGNALED(status));
}

TEST_F(CrashSafetyTest, KilledWriterLeavesTheOldContentAndNoPlaintextInTheHotJournal)
{
    struct Case {
        const char* name;
        std::vector<std::byte> key;
        bool plaintextExpected;
    };
    // The unkeyed case shows that the journal would hold the rows' text.
    const Case cases[] = {{"keyed", keyBytes(40), false}, {"unkeyed", {}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(std::string(c.name) + ".db");
        std::string before;
        {
            Connection db(file, c.key);
            exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
            exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kRows)
                    + ") INSERT INTO t SELECT i, 'existing-row-' || i || '-' || hex(zeroblob(20)) FROM n");
            before = originalRows(db);
        }
        const auto storedBefore = readFile(file);

        // A tiny page cache makes changed pages reach the file before the commit.
        runInChildThenKill(file, c.key,
            "PRAGMA cache_size=10; BEGIN; UPDATE t SET v = 'changed-' || id || '-' || hex(randomblob(20))");

        const auto journal = readFile(file + "-journal");
        ASSERT_GT(journal.size(), 20u * 4096) << "the transaction must have journaled many pages";
        EXPECT_NE(readFile(file), storedBefore) << "changed pages must have reached the file";
        EXPECT_EQ(contains(journal, "existing-row-"), c.plaintextExpected);
        if (!c.plaintextExpected) {
            EXPECT_FALSE(contains(readFile(file), "existing-row-"));
            EXPECT_FALSE(contains(readFile(file), "changed-"));
        }

        Connection reopened(file, c.key);
        EXPECT_TRUE(originalRows(reopened) == before);
        EXPECT_EQ(query(reopened, "PRAGMA integrity_check"), "ok\n");
        EXPECT_FALSE(fs::exists(file + "-journal"));
    }
}

TEST_F(CrashSafetyTest, ACommittedTransactionSurvivesAKillRightAfterTheCommit)
{
    const auto key = keyBytes(40);
    const std::string file = path("committed.db");
    // No sync and no unlock after the commit: nothing later writes the file out.
    runInChildThenKill(file, key,
        "PRAGMA locking_mode=EXCLUSIVE; PRAGMA synchronous=OFF; BEGIN;"
        "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)"
        " INSERT INTO t SELECT i, 'committed-' || i || hex(zeroblob(20)) FROM n; COMMIT");

    Connection reopened(file, key);
    EXPECT_EQ(query(reopened, "SELECT count(*) FROM t"), "1000\n");
    EXPECT_EQ(query(reopened, "PRAGMA integrity_check"), "ok\n");
}

} // namespace
} // namespace zl::platform::sqlitecodec::test
