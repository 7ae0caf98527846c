/*
 * Exercises the codec on real files and in-memory databases, and judges it by the raw bytes on
 * disk, by a reference decoder from the test support and by rows read back through SQLite. Cases
 * that inspect a finished file mostly let the writing connection go out of scope or close it
 * first, so that its changes have reached the file. The byte checks rest on one layout: pages of
 * 4096 bytes, of which the last 12 are reserved for a nonce, leaving 4084 for content. Offset 20
 * of the file holds that reserve size, which is why many cases look at it.
 */
#include "sqlitecodec/SqliteCodec.h"

#include "sqlitecodec/testing/CodecTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zl::platform::sqlitecodec::test {
namespace {

using SqliteCodecTest = CodecTest;

// Bytes 16 to 23 of the header must be readable without the key, while the header string before
// them and the row text must not be. The page size is big-endian: 0x10 0x00 is 4096.
TEST_F(SqliteCodecTest, NewKeyedFileHasTheStoredFormatAndDecodesWithTheReferenceDecoder)
{
    const auto key = keyBytes(40);
    {
        Connection db(path("a.db"), key);
        fillRows(db, "t", 300);
    }
    const auto file = readFile(path("a.db"));
    // More than three pages are needed for the comparison of nonces below to mean something.
    ASSERT_GT(file.size(), 4096u * 3);
    EXPECT_FALSE(startsWithHeaderString(file));
    EXPECT_EQ(file[16], 0x10); // page size 4096, in clear
    EXPECT_EQ(file[17], 0x00);
    EXPECT_EQ(file[18], 1);
    EXPECT_EQ(file[19], 1);
    EXPECT_EQ(file[20], 12);
    EXPECT_EQ(file[21], 64);
    EXPECT_EQ(file[22], 32);
    EXPECT_EQ(file[23], 32);
    EXPECT_FALSE(contains(file, "row-1-"));
    // Every page ends in its own nonce.
    std::vector<std::vector<unsigned char>> nonces;
    // Collects the last 12 bytes of each page, 4084 to 4095 within it.
    for (std::size_t off = 0; off < file.size(); off += 4096)
        nonces.emplace_back(file.begin() + off + 4084, file.begin() + off + 4096);
    // Sorting brings equal nonces next to each other, so adjacent_find reports a repeat between
    // any two pages, not just neighbouring ones.
    std::sort(nonces.begin(), nonces.end());
    EXPECT_EQ(std::adjacent_find(nonces.begin(), nonces.end()), nonces.end());

    expectDecodesTo(dir.file("a.db"), key, "t", 300);
    Connection again(path("a.db"), key);
    EXPECT_EQ(rowsOf(again, "t"), expectedRows(300));
}

// A small page cache makes SQLite spill pages of the first transaction before
// page 1, which carries the layout, reaches the new file.
TEST_F(SqliteCodecTest, FirstTransactionOfANewKeyedFileMaySpillPagesBeforePageOne)
{
    const auto key = keyBytes(40);
    {
        Connection db(path("spill.db"), key);
        // Ten pages are far fewer than 5000 rows fill, so dirty pages must leave the cache before
        // the commit.
        exec(db, "PRAGMA cache_size = 10");
        exec(db, "BEGIN");
        fillRows(db, "t", 5000);
        exec(db, "COMMIT");
    }
    expectDecodesTo(dir.file("spill.db"), key, "t", 5000);
    Connection again(path("spill.db"), key);
    EXPECT_EQ(query(again, "PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(rowsOf(again, "t"), expectedRows(5000));
}

// The same connection goes on after the rollback, so whatever the codec remembers from the
// abandoned transaction must not spoil the layout or the pages of the next one. The table of the
// first transaction must not reappear.
TEST_F(SqliteCodecTest, SpilledFirstTransactionThatRollsBackLeavesANewFileThatStillWorks)
{
    const auto key = keyBytes(40);
    {
        Connection db(path("back.db"), key);
        exec(db, "PRAGMA cache_size = 10");
        exec(db, "BEGIN");
        fillRows(db, "gone", 5000);
        exec(db, "ROLLBACK");
        exec(db, "BEGIN");
        fillRows(db, "t", 3000);
        exec(db, "COMMIT");
    }
    expectDecodesTo(dir.file("back.db"), key, "t", 3000);
    Connection again(path("back.db"), key);
    EXPECT_EQ(query(again, "SELECT count(*) FROM sqlite_master WHERE name = 'gone'"), "0\n");
}

TEST_F(SqliteCodecTest, RewritingAnUnchangedPageDrawsANewNonce)
{
    const auto key = keyBytes(40);
    Connection db(path("n.db"), key);
    exec(db, "CREATE TABLE t(v TEXT); INSERT INTO t VALUES ('AAAA')");
    const auto before = readFile(path("n.db"));
    // Each UPDATE commits by itself, so the page is written twice and ends with its old content; a
    // single transaction could have written it just once.
    exec(db, "UPDATE t SET v = 'BBBB'; UPDATE t SET v = 'AAAA'");
    const auto after = readFile(path("n.db"));
    // Two pages are expected: page 1 with the schema and page 2 as the root of t. The offsets
    // below rely on this.
    ASSERT_EQ(before.size(), 2u * 4096);
    ASSERT_EQ(after.size(), before.size());
    const auto k = referencePageKey(key);
    const auto plainBefore = referenceDecode(before, k);
    const auto plainAfter = referenceDecode(after, k);
    // Page 2 holds the same plaintext, but is stored differently.
    EXPECT_TRUE(std::equal(plainBefore.begin() + 4096, plainBefore.begin() + 4096 + 4084, plainAfter.begin() + 4096));
    // Compares the 12 nonce bytes at the end of page 2.
    EXPECT_FALSE(std::equal(before.begin() + 4096 + 4084, before.end(), after.begin() + 4096 + 4084));
    std::size_t sameBytes = 0;
    for (std::size_t i = 4096; i < 4096 + 4084; ++i)
        sameBytes += before[i] == after[i];
    // Unrelated byte streams agree in about one byte of 256, here about 16 of 4084, so a limit of
    // 100 leaves ample room for chance while still catching a reused key stream.
    EXPECT_LT(sameBytes, 100u);
}

// A long key counts only up to byte 32, and a 16-byte key is used twice over to fill 32. Each case
// checks this twice: a reader connection must see the rows, and the reference decoder must recover
// the header with the 32-byte key worked out here by hand.
TEST_F(SqliteCodecTest, PageKeyComesFromTheFirst32BytesOrARepeatedShortKey)
{
    struct Case {
        std::vector<std::byte> writer;
        std::vector<std::byte> reader;
        std::vector<unsigned char> expectedK;
    };
    auto key64 = keyBytes(64, 3);
    auto otherTail = key64;
    // Both changed bytes, 40 and 63, lie beyond the first 32, so this key must still open what
    // key64 wrote.
    otherTail[40] ^= std::byte{0xff};
    otherTail[63] ^= std::byte{0x01};
    auto key16 = keyBytes(16, 5);
    std::vector<unsigned char> k16twice;
    for (int round = 0; round < 2; ++round)
        for (auto b : key16)
            k16twice.push_back(static_cast<unsigned char>(b));
    std::vector<unsigned char> k64first32;
    for (int i = 0; i < 32; ++i)
        k64first32.push_back(static_cast<unsigned char>(key64[static_cast<std::size_t>(i)]));
    const Case cases[] = {{key64, otherTail, k64first32}, {key16, key16, k16twice}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "k" + std::to_string(n++) + ".db";
        {
            Connection db(path(name), c.writer);
            fillRows(db, "t", 50);
        }
        Connection reader(path(name), c.reader);
        EXPECT_EQ(rowsOf(reader, "t"), expectedRows(50)) << name;
        const auto plain = referenceDecode(readFile(path(name)), c.expectedK);
        EXPECT_TRUE(startsWithHeaderString(plain)) << name;
    }
}

// The reserve is part of the standard header, so the stock library can read such a file although
// 12 bytes of every page go unused. It is opened here without a codec VFS to show that.
TEST_F(SqliteCodecTest, EmptyKeyStoresPlainPagesWithTwelveReservedBytes)
{
    {
        Connection db(path("p.db"), {});
        fillRows(db, "t", 20);
    }
    const auto file = readFile(path("p.db"));
    EXPECT_TRUE(startsWithHeaderString(file));
    EXPECT_EQ(file[20], 12);
    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path("p.db").c_str(), &plain, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(rowsOf(plain, "t"), expectedRows(20));
    sqlite3_close(plain);
}

// Opening succeeds because SQLite reads the schema only when a statement is prepared. Both a
// different key and an empty one must give the same error.
TEST_F(SqliteCodecTest, WrongKeyOpensAndTheFirstStatementFailsWithFileIsNotADatabase)
{
    {
        Connection db(path("w.db"), keyBytes(40, 1));
        fillRows(db, "t", 5);
    }
    for (const auto& wrong : {keyBytes(40, 2), std::vector<std::byte>{}}) {
        Connection db(path("w.db"), wrong);
        ASSERT_NE(db.db, nullptr);
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT * FROM t", -1, &stmt, nullptr), SQLITE_NOTADB);
        EXPECT_STREQ(sqlite3_errmsg(db), "file is not a database");
        // A failed prepare leaves stmt null, and finalizing null does nothing.
        sqlite3_finalize(stmt);
    }
}

// An empty key is accepted because it asks for no encryption, which such a connection already
// provides. A real key must be an error, or the caller would believe that plain data is encrypted.
TEST_F(SqliteCodecTest, KeyOnAConnectionOutsideTheCodecIsRefusedAndLeavesNoFile)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path("plain.db").c_str(), &db, kOpenFlags, nullptr), SQLITE_OK);
    const auto key = keyBytes(32);
    EXPECT_FALSE(isCodecConnection(db));
    EXPECT_NE(sqlite3_key_v2(db, "main", key.data(), 32), SQLITE_OK);
    EXPECT_EQ(sqlite3_key_v2(db, "main", nullptr, 0), SQLITE_OK);
    EXPECT_NE(sqlite3_rekey_v2(db, "main", key.data(), 32), SQLITE_OK);
    sqlite3_close(db);
    // Either outcome will do: no file at all, or one that was created but never written.
    EXPECT_TRUE(!fs::exists(path("plain.db")) || fs::file_size(path("plain.db")) == 0);
}

// The connection starts with an empty key and gets the real one before any statement reads page 1,
// so the wrong initial key is never noticed. A null schema name stands for "main". An unknown
// schema and a null key with a nonzero length give different errors.
TEST_F(SqliteCodecTest, KeyV2SetsTheKeyBeforeTheFirstRead)
{
    const auto key = keyBytes(32, 9);
    {
        Connection db(path("k.db"), key);
        fillRows(db, "t", 10);
    }
    Connection db(path("k.db"), {});
    EXPECT_TRUE(isCodecConnection(db));
    ASSERT_EQ(sqlite3_key_v2(db, nullptr, key.data(), static_cast<int>(key.size())), SQLITE_OK);
    EXPECT_EQ(rowsOf(db, "t"), expectedRows(10));
    EXPECT_EQ(sqlite3_key_v2(db, "nosuchschema", key.data(), 32), SQLITE_ERROR);
    EXPECT_EQ(sqlite3_key_v2(db, "main", nullptr, 5), SQLITE_MISUSE);
}

TEST_F(SqliteCodecTest, BackupOfAKeyedMemoryDatabaseIntoAKeyedFile)
{
    const auto key = keyBytes(40);
    Connection memory(":memory:", key);
    fillRows(memory, "t", 400);
    {
        Connection target(path("saved.db"), key);
        sqlite3_backup* backup = sqlite3_backup_init(target, "main", memory, "main");
        ASSERT_NE(backup, nullptr);
        // A page count of -1 copies everything left in one step, so SQLITE_DONE is expected at
        // once rather than SQLITE_OK.
        EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
        // The backup must be finished before target closes, as an unfinished one keeps its
        // connections in use.
        EXPECT_EQ(sqlite3_backup_finish(backup), SQLITE_OK);
    }
    const auto file = readFile(path("saved.db"));
    EXPECT_EQ(file[20], 12);
    EXPECT_FALSE(contains(file, "row-1-"));
    expectDecodesTo(dir.file("saved.db"), key, "t", 400);
}

// The in-memory main database has no file of its own, yet its key must serve both an attached file
// that already exists and one that ATTACH creates.
TEST_F(SqliteCodecTest, AttachUnderAKeyedMemoryDatabaseReadsAndCreatesKeyedFiles)
{
    const auto key = keyBytes(40);
    {
        Connection existing(path("existing.db"), key);
        fillRows(existing, "t", 30);
    }
    Connection work(":memory:", key);
    exec(work, "ATTACH DATABASE '" + path("existing.db") + "' AS old");
    EXPECT_EQ(rowsOf(work, "old.t"), expectedRows(30));

    exec(work, "ATTACH DATABASE '" + path("created.db") + "' AS fresh");
    fillRows(work, "fresh.t", 200);
    // Detaching closes the new file while the main connection stays open, so the bytes read next
    // are final.
    exec(work, "DETACH DATABASE fresh");
    const auto file = readFile(path("created.db"));
    EXPECT_EQ(file[20], 12);
    EXPECT_FALSE(startsWithHeaderString(file));
    expectDecodesTo(dir.file("created.db"), key, "t", 200);
}

// However the attached schema is first touched, its new file gets the reserve
// for the nonces before anything is written to it.
TEST_F(SqliteCodecTest, AnAttachedFileGetsItsReserveWhateverTouchesItFirst)
{
    const auto key = keyBytes(32);
    const struct {
        const char* name;
        std::string sql; // run after "ATTACH ... AS y"
    } cases[] = {
        {"BEGIN IMMEDIATE", "BEGIN IMMEDIATE; CREATE TABLE y.v(a); COMMIT"},
        {"BEGIN EXCLUSIVE", "BEGIN EXCLUSIVE; CREATE TABLE y.v(a); COMMIT"},
        {"pragma_table_list", "SELECT count(*) FROM pragma_table_list; CREATE TABLE y.v(a)"},
        {"read of the schema", "SELECT count(*) FROM y.sqlite_master; BEGIN IMMEDIATE; "
                               "CREATE TABLE y.v(a); COMMIT"},
    };
    // Numbers the files, so that each case starts with a main file and an attached file that do
    // not exist yet.
    int n = 0;
    for (const auto& c : cases) {
        const std::string file = path("y" + std::to_string(++n) + ".db");
        {
            Connection main(path("main" + std::to_string(n) + ".db"), key);
            exec(main, "ATTACH '" + file + "' AS y; " + c.sql);
            fillRows(main, "y.t", 20);
        }
        EXPECT_EQ(readFile(file)[20], 12) << c.name;
        expectDecodesTo(file, key, "t", 20);
    }
}

// A keyed file without room for the nonces (here a plain file of the stock
// library, keyed while a transaction is open) is never written: the commit
// fails with an I/O error and the file keeps its bytes.
TEST_F(SqliteCodecTest, WritesToAKeyedFileWithoutReserveFailClosed)
{
    {
        sqlite3* plain = nullptr;
        ASSERT_EQ(sqlite3_open(path("r0.db").c_str(), &plain), SQLITE_OK);
        exec(plain, "CREATE TABLE t(a); INSERT INTO t VALUES ('clear')");
        sqlite3_close(plain);
    }
    const auto before = readFile(path("r0.db"));
    // The stock library reserves nothing by default, which is the condition this case depends on.
    ASSERT_EQ(before[20], 0);
    {
        Connection db(path("r0.db"), {});
        const auto key = keyBytes(32);
        // The changed page waits in the cache while the transaction is open; the key set next
        // therefore applies when COMMIT tries to write it.
        exec(db, "BEGIN; INSERT INTO t VALUES ('secret')");
        ASSERT_EQ(sqlite3_key_v2(db, nullptr, key.data(), static_cast<int>(key.size())), SQLITE_OK);
        int rc = SQLITE_OK;
        query(db, "COMMIT", &rc);
        // The low byte is the primary result code. An extended code such as SQLITE_IOERR_WRITE,
        // 778, reduces to 10, which is SQLITE_IOERR.
        EXPECT_EQ(rc & 0xff, SQLITE_IOERR) << rc;
    }
    EXPECT_EQ(readFile(path("r0.db")), before);
}

TEST_F(SqliteCodecTest, AttachUnderAKeyedFileUsesTheSameKey)
{
    const auto key = keyBytes(24);
    Connection main(path("main.db"), key);
    fillRows(main, "m", 3);
    exec(main, "ATTACH DATABASE '" + path("side.db") + "' AS side; CREATE TABLE side.t AS SELECT * FROM m");
    // Closed first, so that side.db is next read by a connection that has only the key in common
    // with this one.
    main.close();
    Connection side(path("side.db"), key);
    EXPECT_EQ(rowsOf(side, "t"), expectedRows(3));
    EXPECT_EQ(readFile(path("side.db"))[20], 12);
}

// Temporary files and a write-ahead log would be further places for page content. A temp_store of
// 2 means memory, and a refused switch to WAL shows as the journal mode staying "delete".
TEST_F(SqliteCodecTest, KeyedConnectionsKeepTemporaryDataInMemoryAndRefuseWal)
{
    Connection db(path("tmp.db"), keyBytes(32));
    EXPECT_EQ(query(db, "PRAGMA temp_store"), "2\n");
    exec(db, "CREATE TABLE t(a)");
    EXPECT_EQ(query(db, "PRAGMA journal_mode=WAL"), "delete\n");
    // The codec answers the size request with 0, and no mapping of the file appears.
    EXPECT_EQ(query(db, "PRAGMA mmap_size=1000000"), "0\n");
    EXPECT_EQ(query(db, "PRAGMA mmap_size"), "0\n");
    exec(db, "INSERT INTO t VALUES ('mapped?')");
    EXPECT_EQ(query(db, "SELECT a FROM t"), "mapped?\n");
    // On Linux this lists the mappings of the process with their file paths, so a mapped database
    // would appear by name.
    const std::vector<unsigned char> maps = readFile("/proc/self/maps");
    EXPECT_FALSE(contains(maps, path("tmp.db")));
}

// Two connections take turns: each reads after the other has committed an update to all rows, so
// stale pages would show as old text or a count below 3000.
TEST_F(SqliteCodecTest, PagesReadAheadAreNeverServedAfterAnotherConnectionChangedThem)
{
    const auto key = keyBytes(40);
    {
        Connection setup(path("ra.db"), key);
        exec(setup, "CREATE TABLE first(x)"); // so that t's root page does not follow page 1
        fillRows(setup, "t", 3000);
    }
    // The reader's scan comes from the file, in runs of pages; its lookup of the
    // last row then reads the root page and jumps to a leaf of the latest run.
    Connection reader(path("ra.db"), key);
    Connection writer(path("ra.db"), key);
    EXPECT_EQ(rowsOf(reader, "t"), expectedRows(3000));
    exec(writer, "UPDATE t SET v = 'changed-' || id");
    EXPECT_EQ(query(reader, "SELECT v FROM t WHERE id = 3000"), "changed-3000\n");
    EXPECT_EQ(query(reader, "SELECT count(*) FROM t WHERE v LIKE 'changed-%'"), "3000\n");
    exec(reader, "UPDATE t SET v = 'again-' || id");
    EXPECT_EQ(query(writer, "SELECT count(*) FROM t WHERE v LIKE 'again-%'"), "3000\n");
}

// VACUUM would rebuild the file with pages of 8192 bytes. It must fail with an I/O error, after
// which the same connection still reads its rows and the file still decodes with 4096-byte pages.
TEST_F(SqliteCodecTest, PageSizeChangeOfAKeyedDatabaseFailsAndLeavesItIntact)
{
    const auto key = keyBytes(40);
    Connection db(path("ps.db"), key);
    fillRows(db, "t", 300);
    exec(db, "PRAGMA page_size=8192");
    int rc = SQLITE_OK;
    query(db, "VACUUM", &rc);
    EXPECT_EQ(rc & 0xff, SQLITE_IOERR);
    EXPECT_EQ(rowsOf(db, "t"), expectedRows(300));
    db.close();
    expectDecodesTo(dir.file("ps.db"), key, "t", 300);
}

TEST_F(SqliteCodecTest, ClosingTheConnectionReleasesItsCodecVfs)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(openDatabase(":memory:", &db, kOpenFlags, keyBytes(32)), SQLITE_OK);
    sqlite3_vfs* vfs = nullptr;
    ASSERT_EQ(sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs), SQLITE_OK);
    // The name is copied because the VFS and its zName may not be touched once the connection is
    // closed; the lookup afterwards needs only the text.
    const std::string name = vfs->zName;
    EXPECT_EQ(sqlite3_vfs_find(name.c_str()), vfs);
    sqlite3_close(db);
    EXPECT_EQ(sqlite3_vfs_find(name.c_str()), nullptr);
}

// Walks SQLite's linked list of registered VFSes, starting at the default one, and counts those
// with the codec's name prefix. The count covers the whole process, so a connection left open
// elsewhere would raise it.
int codecVfsCount()
{
    int count = 0;
    for (sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr); vfs != nullptr; vfs = vfs->pNext)
        count += std::string_view(vfs->zName).starts_with("zl-codec-") ? 1 : 0;
    return count;
}

// A failed open still hands out a handle, needed for the error message and owned by the caller.
// Its VFS must therefore outlive the failure and go away at sqlite3_close, hence counts of 1 and
// then 0.
TEST_F(SqliteCodecTest, FailedOpenReturnsTheOpenError)
{
    sqlite3* db = nullptr;
    EXPECT_EQ(openDatabase(path("missing/dir/x.db").c_str(), &db, kOpenFlags, keyBytes(32)), SQLITE_CANTOPEN);
    ASSERT_NE(db, nullptr);
    // The returned handle still names its codec VFS until it is closed.
    EXPECT_EQ(codecVfsCount(), 1);
    EXPECT_THAT(sqlite3_errmsg(db), ::testing::HasSubstr("unable to open"));
    sqlite3_close(db);
    EXPECT_EQ(codecVfsCount(), 0);
}

} // namespace
} // namespace zl::platform::sqlitecodec::test
