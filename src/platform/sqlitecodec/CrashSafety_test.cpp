#include "sqlitecodec/testing/CodecTestSupport.h"

#include <csignal>
#include <cstdlib>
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

// An administrator's stock sqlite3 shell may open the file first after a crash:
// it plays the hot journal back (its records carry checksums of the stored,
// encrypted images) and restores the encrypted pages byte for byte.
TEST_F(CrashSafetyTest, TheStockShellRestoresAKeyedFileFromItsHotJournal)
{
    const auto key = keyBytes(40);
    const std::string file = path("shell.db");
    std::string before;
    {
        Connection db(file, key);
        exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
        exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kRows) +
                     ") INSERT INTO t SELECT i, 'existing-row-' || i || '-' || hex(zeroblob(20)) FROM n");
        before = originalRows(db);
    }
    const auto storedBefore = readFile(file);
    runInChildThenKill(file, key,
                       "PRAGMA cache_size=10; BEGIN; UPDATE t SET v = 'changed-' || id || '-' || hex(randomblob(20))");
    ASSERT_TRUE(fs::exists(file + "-journal"));
    ASSERT_NE(readFile(file), storedBefore);

    // The shell cannot read the encrypted schema, but it rolls the journal back first.
    const std::string command = "sqlite3 '" + file + "' 'PRAGMA schema_version;' >/dev/null 2>&1";
    (void)std::system(command.c_str());
    EXPECT_FALSE(fs::exists(file + "-journal"));
    EXPECT_TRUE(readFile(file).size() == storedBefore.size());
    {
        // The restored images are encrypted pages: the reference decoder reads them.
        const fs::path plain = file + ".plain";
        sqlite3* decoded = openDecodedCopy(file, plain, key);
        EXPECT_EQ(query(decoded, "PRAGMA integrity_check"), "ok\n");
        EXPECT_TRUE(originalRows(decoded) == before);
        sqlite3_close(decoded);
    }

    Connection reopened(file, key);
    EXPECT_TRUE(originalRows(reopened) == before);
    EXPECT_EQ(query(reopened, "PRAGMA integrity_check"), "ok\n");
}

TEST_F(CrashSafetyTest, EveryPageSizeWorksUnderAKeyThroughACrash)
{
    const auto key = keyBytes(32);
    for (int pageSize = 512; pageSize <= 65536; pageSize *= 2) {
        SCOPED_TRACE(pageSize);
        const std::string file = path("ps" + std::to_string(pageSize) + ".db");
        std::string committed;
        {
            Connection db(file, key);
            exec(db, "PRAGMA page_size=" + std::to_string(pageSize));
            exec(db, "BEGIN; CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                     " INSERT INTO t SELECT i, 'committed-' || i || hex(zeroblob(30)) FROM n; COMMIT");
            committed = originalRows(db);
            ASSERT_EQ(query(db, "PRAGMA page_size"), std::to_string(pageSize) + "\n");
        }
        runInChildThenKill(file, key,
                           "PRAGMA cache_size=2; BEGIN; UPDATE t SET v = 'changed-' || id || hex(randomblob(30))");
        Connection reopened(file, key);
        EXPECT_TRUE(originalRows(reopened) == committed);
        EXPECT_EQ(query(reopened, "PRAGMA integrity_check"), "ok\n");
        EXPECT_EQ(readFile(file)[20], 12);
    }
}

TEST_F(CrashSafetyTest, APlainFileOf512BytePagesReKeyedThenWritten)
{
    const std::string file = path("plain512.db");
    {
        Connection db(file, {});
        exec(db, "PRAGMA page_size=512; CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
                 " INSERT INTO t SELECT i, 'row-' || i FROM n");
    }
    const auto key = keyBytes(32, 3);
    {
        Connection db(file, {});
        ASSERT_EQ(sqlite3_rekey_v2(db, nullptr, key.data(), static_cast<int>(key.size())), SQLITE_OK);
        exec(db, "INSERT INTO t(v) VALUES ('after the key')");
    }
    EXPECT_FALSE(contains(readFile(file), "row-1"));
    Connection reopened(file, key);
    EXPECT_EQ(query(reopened, "SELECT count(*), max(v) FROM t WHERE id > 500"), "1|after the key\n");
    EXPECT_EQ(query(reopened, "PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(query(reopened, "PRAGMA page_size"), "512\n");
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
