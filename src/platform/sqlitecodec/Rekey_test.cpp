#include "sqlitecodec/testing/CodecTestSupport.h"

#include <cerrno>
#include <csignal>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zl::platform::sqlitecodec::test {
namespace {

using RekeyTest = CodecTest;

enum class Start { Keyed, PlainWithoutReserve, CodecPlain };

struct RekeyCase {
    const char* name;
    Start start;
    std::vector<std::byte> oldKey;
    std::vector<std::byte> newKey;
};

void createDatabase(const std::string& file, Start start, std::span<const std::byte> key)
{
    if (start == Start::PlainWithoutReserve) {
        // A file written by stock SQLite: no reserved bytes.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, kOpenFlags, nullptr), SQLITE_OK);
        fillRows(db, "t", 500);
        sqlite3_close(db);
        ASSERT_EQ(readFile(file)[20], 0);
        return;
    }
    Connection db(file, key);
    fillRows(db, "t", 500);
}

void expectReadableWith(const std::string& file, std::span<const std::byte> key)
{
    Connection db(file, key);
    EXPECT_TRUE(rowsOf(db, "t") == expectedRows(500));
    EXPECT_EQ(query(db, "PRAGMA integrity_check"), "ok\n");
}

void expectNotReadableWith(const std::string& file, std::span<const std::byte> key)
{
    Connection db(file, key);
    int rc = SQLITE_OK;
    EXPECT_EQ(query(db, "SELECT count(*) FROM t", &rc), "file is not a database");
    EXPECT_EQ(rc, SQLITE_NOTADB);
}

TEST_F(RekeyTest, RekeysBetweenKeyedAndPlainInEveryDirection)
{
    const RekeyCase cases[] = {
        {"keyed-to-plain", Start::Keyed, keyBytes(40, 1), {}},
        {"plain-to-keyed", Start::PlainWithoutReserve, {}, keyBytes(40, 2)},
        {"codec-plain-to-keyed", Start::CodecPlain, {}, keyBytes(16, 3)},
        {"key-to-key", Start::Keyed, keyBytes(40, 4), keyBytes(32, 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(std::string(c.name) + ".db");
        createDatabase(file, c.start, c.oldKey);
        {
            Connection db(file, c.oldKey);
            ASSERT_EQ(sqlite3_rekey_v2(db, "main", c.newKey.empty() ? nullptr : c.newKey.data(),
                          static_cast<int>(c.newKey.size())),
                SQLITE_OK);
            // The same connection goes on reading and writing under the new key.
            EXPECT_EQ(rowsOf(db, "t"), expectedRows(500));
            exec(db, "CREATE TABLE after(x); DROP TABLE after");
        }
        EXPECT_FALSE(fs::exists(file + "-journal"));
        const auto stored = readFile(file);
        if (c.newKey.empty()) {
            EXPECT_TRUE(startsWithHeaderString(stored));
            sqlite3* plain = nullptr;
            ASSERT_EQ(sqlite3_open_v2(file.c_str(), &plain, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
            EXPECT_EQ(rowsOf(plain, "t"), expectedRows(500));
            sqlite3_close(plain);
        } else {
            EXPECT_EQ(stored[20], 12);
            EXPECT_FALSE(contains(stored, "row-1-"));
            expectDecodesTo(file, c.newKey, "t", 500);
            expectNotReadableWith(file, c.oldKey);
        }
        expectReadableWith(file, c.newKey);
    }
}

TEST_F(RekeyTest, WrongOldKeyFailsBeforeWritingAndSameKeyWritesNothing)
{
    const auto key = keyBytes(40);
    createDatabase(path("r.db"), Start::Keyed, key);
    const auto before = readFile(path("r.db"));
    {
        Connection db(path("r.db"), keyBytes(40, 9));
        EXPECT_EQ(sqlite3_rekey_v2(db, "main", nullptr, 0), SQLITE_NOTADB);
    }
    {
        Connection db(path("r.db"), key);
        EXPECT_EQ(sqlite3_rekey_v2(db, "main", key.data(), static_cast<int>(key.size())), SQLITE_OK);
    }
    EXPECT_EQ(readFile(path("r.db")), before);
}

TEST_F(RekeyTest, RekeyInsideATransactionIsRefused)
{
    const auto key = keyBytes(40);
    createDatabase(path("tx.db"), Start::Keyed, key);
    Connection db(path("tx.db"), key);
    exec(db, "BEGIN; SELECT 1");
    EXPECT_EQ(sqlite3_rekey_v2(db, "main", nullptr, 0), SQLITE_ERROR);
    exec(db, "ROLLBACK");
}

TEST_F(RekeyTest, RekeyOfAMemoryDatabaseKeysLaterAttachments)
{
    const auto newKey = keyBytes(32, 7);
    Connection work(":memory:", keyBytes(32, 6));
    ASSERT_EQ(sqlite3_rekey_v2(work, nullptr, newKey.data(), 32), SQLITE_OK);
    exec(work, "ATTACH DATABASE '" + path("a.db") + "' AS a");
    fillRows(work, "a.t", 500);
    work.close();
    expectReadableWith(path("a.db"), newKey);
}

// ---- a crash in the middle of re-keying --------------------------------------

// Writes to database files counted by the child process; the write after the
// limit kills it, as a power cut would stop it.
int databaseWritesLeft = 0;
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
PwriteFn realPwrite = nullptr;

bool isDatabaseFile(int fd)
{
    char link[64];
    char target[512] = {};
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 3 && std::string(target, static_cast<std::size_t>(n)).ends_with(".db");
}

ssize_t killingPwrite(int fd, const void* buf, size_t count, off_t offset)
{
    if (isDatabaseFile(fd) && --databaseWritesLeft < 0)
        raise(SIGKILL);
    return realPwrite(fd, buf, count, offset);
}

// Fails one write to a database file, as a full disk would.
ssize_t failingOncePwrite(int fd, const void* buf, size_t count, off_t offset)
{
    if (isDatabaseFile(fd) && --databaseWritesLeft == -1) {
        errno = ENOSPC;
        return -1;
    }
    return realPwrite(fd, buf, count, offset);
}

class PwriteOverride {
public:
    explicit PwriteOverride(PwriteFn replacement) : unix_(sqlite3_vfs_find("unix"))
    {
        realPwrite = reinterpret_cast<PwriteFn>(unix_->xGetSystemCall(unix_, "pwrite64"));
        ok_ = realPwrite != nullptr
            && unix_->xSetSystemCall(unix_, "pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(replacement)) == SQLITE_OK;
    }
    ~PwriteOverride() { unix_->xSetSystemCall(unix_, "pwrite64", nullptr); }
    PwriteOverride(const PwriteOverride&) = delete;
    PwriteOverride& operator=(const PwriteOverride&) = delete;
    bool ok() const { return ok_; }

private:
    sqlite3_vfs* unix_;
    bool ok_ = false;
};

TEST_F(RekeyTest, FailedRewriteRollsBackUnderTheOldKey)
{
    const auto oldKey = keyBytes(40, 1);
    const auto newKey = keyBytes(40, 2);
    const std::string file = path("full.db");
    createDatabase(file, Start::Keyed, oldKey);
    {
        Connection db(file, oldKey);
        exec(db, "PRAGMA cache_size=5");
        PwriteOverride override(failingOncePwrite);
        ASSERT_TRUE(override.ok());
        databaseWritesLeft = 4;
        EXPECT_NE(sqlite3_rekey_v2(db, "main", newKey.data(), static_cast<int>(newKey.size())), SQLITE_OK);
        EXPECT_LT(databaseWritesLeft, -1) << "the rollback must have rewritten pages";
        EXPECT_TRUE(rowsOf(db, "t") == expectedRows(500));
        exec(db, "UPDATE t SET v = v || '' WHERE id = 1");
    }
    EXPECT_FALSE(fs::exists(file + "-journal"));
    expectNotReadableWith(file, newKey);
    expectReadableWith(file, oldKey);
}

TEST_F(RekeyTest, CrashWhileRekeyingLeavesTheFileUnderTheOldKey)
{
    const auto oldKey = keyBytes(40, 1);
    const auto newKey = keyBytes(40, 2);
    const std::string file = path("crash.db");
    createDatabase(file, Start::Keyed, oldKey);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PwriteOverride override(killingPwrite);
        if (!override.ok())
            _exit(3);
        sqlite3* db = nullptr;
        openDatabase(file.c_str(), &db, kOpenFlags, oldKey);
        sqlite3_exec(db, "PRAGMA cache_size=5", nullptr, nullptr, nullptr);
        databaseWritesLeft = 4;
        sqlite3_rekey_v2(db, "main", newKey.data(), static_cast<int>(newKey.size()));
        _exit(2); // not reached: the re-keying rewrites more pages than that
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
    ASSERT_TRUE(fs::exists(file + "-journal"));

    // A wrong key must leave the hot journal alone.
    expectNotReadableWith(file, newKey);
    expectNotReadableWith(file, {});
    ASSERT_TRUE(fs::exists(file + "-journal"));
    expectReadableWith(file, oldKey);
    EXPECT_FALSE(fs::exists(file + "-journal"));
}

} // namespace
} // namespace zl::platform::sqlitecodec::test
