// Opening and using a damaged encrypted database, with and without a hot journal.
// The input is a list of byte edits applied to a reference database (and its
// hot journal) made under a fixed key at start-up, so that damage lands on real
// page images rather than on random files the key never decrypts.
//
// Input: byte 0 = flags (bit 0: the hot journal is present; bit 1: the key is
// wrong by one byte), then records of 4 bytes: 3 bytes offset (little endian,
// bit 23 chooses the journal), 1 byte XORed into the byte there.
#include "ScratchFolder.h"
#include "sqlitecodec/SqliteCodec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<char>;

std::vector<std::byte> key(bool wrong)
{
    std::vector<std::byte> bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::byte>(i * 37 + 11);
    if (wrong)
        bytes[5] ^= std::byte{1};
    return bytes;
}

Bytes readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

struct Reference {
    fs::path folder;
    Bytes database;
    Bytes journal; // of a write transaction caught after it spilled pages
};

const Reference& reference()
{
    static const Reference made = [] {
        Reference ref;
        ref.folder = zl::fuzz::scratchFolder("keyed_database_fuzz");
        const fs::path file = ref.folder / "ref.db";
        const auto k = key(false);
        sqlite3* db = nullptr;
        if (zl::platform::sqlitecodec::openDatabase(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, k) !=
            SQLITE_OK)
            std::abort();
        exec(db, "PRAGMA page_size=1024; PRAGMA journal_mode=DELETE;"
                 "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, value BLOB);"
                 "CREATE INDEX t_name ON t(name);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)"
                 " INSERT INTO t SELECT i, 'name ' || i, randomblob(40) FROM n;");
        ref.database = readFile(file);
        // A tiny cache spills the transaction's pages into the file before the
        // commit; the copies then are a file with a hot journal.
        exec(db, "PRAGMA cache_size=2; BEGIN;"
                 "UPDATE t SET name = name || ' changed', value = randomblob(60);");
        const Bytes spilled = readFile(file);
        ref.journal = readFile(fs::path(file.string() + "-journal"));
        if (!ref.journal.empty())
            ref.database = spilled;
        exec(db, "ROLLBACK;");
        sqlite3_close(db);
        return ref;
    }();
    return made;
}

void use(sqlite3* db)
{
    exec(db, "SELECT count(*), sum(length(value)) FROM t;");
    exec(db, "SELECT * FROM t WHERE name > 'name 3' ORDER BY name;");
    exec(db, "PRAGMA integrity_check;");
    exec(db, "BEGIN; INSERT INTO t(name, value) VALUES ('added', zeroblob(300)); DELETE FROM t WHERE id % 7 = 0; COMMIT;");
    exec(db, "CREATE TABLE IF NOT EXISTS u(a); INSERT INTO u VALUES (1);");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Reference& ref = reference();
    if (size < 1)
        return 0;
    const bool withJournal = (data[0] & 1) != 0 && !ref.journal.empty();
    const bool wrongKey = (data[0] & 2) != 0;
    Bytes database = ref.database;
    Bytes journal = withJournal ? ref.journal : Bytes{};
    for (std::size_t at = 1; at + 4 <= size; at += 4) {
        const std::uint32_t offset = data[at] | (data[at + 1] << 8) | ((data[at + 2] & 0x7F) << 16);
        Bytes& target = (data[at + 2] & 0x80) && withJournal ? journal : database;
        if (!target.empty())
            target[offset % target.size()] ^= static_cast<char>(data[at + 3]);
    }

    const fs::path file = ref.folder / "work.db";
    const fs::path journalFile = file.string() + "-journal";
    writeFile(file, database);
    std::error_code ignored;
    fs::remove(journalFile, ignored);
    if (withJournal)
        writeFile(journalFile, journal);

    sqlite3* db = nullptr;
    const auto k = key(wrongKey);
    zl::platform::sqlitecodec::openDatabase(file.c_str(), &db, SQLITE_OPEN_READWRITE, k);
    if (db != nullptr) {
        use(db);
        sqlite3_close(db);
    }
    return 0;
}
