/*
 * Reads an encrypted database file back without the codec, so that a test can check what the codec
 * stored. The key bytes become a page key, each page's number and nonce yield a keystream, and XOR
 * with that stream gives a plain file that stock SQLite opens and queries. Connection goes the
 * other way and opens the encrypted file through openDatabase. fillRows and expectedRows share one
 * row format, which lets rows be compared as text. The helpers report failures through gtest
 * expectations, so they belong inside a running test.
 */
#pragma once
// Test helpers: a scratch directory, small SQL helpers, and a reference
// decoder written from the stored page format alone (AES-256 block function of
// OpenSSL, OFB chaining done here), independent of the codec's own code.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <openssl/evp.h>
#include <span>
#include <cstring>
#include "sqlitecodec/SqliteCodec.h"
#include <sqlite3.h>
#include <string>
#include <vector>

namespace zl::platform::sqlitecodec::test {

namespace fs = std::filesystem;

// Owns a directory for its lifetime: the constructor creates it and the destructor deletes it with
// its contents. Database handles on files inside it should be closed first.
class ScratchDir {
public:
    ScratchDir()
    {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a mutable
        // string.
        std::string pattern = (fs::temp_directory_path() / "codec-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~ScratchDir()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    fs::path file(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Repeatable key material: byte i is (i * 37 + seed * 101 + 7) mod 256. With seed 1 the first
// bytes are 108 and 145; seed 2 starts at 209, so the two seeds give different keys at the same
// length.
inline std::vector<std::byte> keyBytes(std::size_t length, unsigned seed = 1)
{
    std::vector<std::byte> key(length);
    for (std::size_t i = 0; i < length; ++i)
        key[i] = static_cast<std::byte>((i * 37 + seed * 101 + 7) & 0xff);
    return key;
}

inline std::vector<unsigned char> readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const fs::path& path, const std::vector<unsigned char>& bytes)
{
    // Truncation matters when the target already exists: a longer old file would otherwise leave
    // its tail behind the new bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool contains(const std::vector<unsigned char>& haystack, const std::string& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// ASSERT_EQ returns from this function alone. After a failed statement the test is marked failed,
// but the caller carries on with its next line.
inline void exec(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // The message is copied before sqlite3_free releases the buffer; the assertion below may leave
    // the function early, so the release cannot wait until after it.
    std::string message = error ? error : "";
    sqlite3_free(error);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << message;
}

// Every value of every row, joined by '|', rows separated by '\n'.
inline std::string query(sqlite3* db, const std::string& sql, int* rcOut = nullptr)
{
    // Without rcOut a failing statement fails the test. With rcOut the caller gets the result code
    // and judges it. In both cases the error message replaces any rows gathered before the
    // failure.
    std::string text;
    char* error = nullptr;
    int rc = sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int n, char** values, char**) {
            auto& s = *static_cast<std::string*>(out);
            // A row holding 1 and SQL NULL becomes "1|NULL" and a newline, so a NULL looks the
            // same as the text 'NULL'. A statement that yields no rows gives an empty string.
            for (int i = 0; i < n; ++i)
                s += std::string(i ? "|" : "") + (values[i] ? values[i] : "NULL");
            s += "\n";
            // A non-zero return would make sqlite3_exec stop with SQLITE_ABORT.
            return 0;
        },
        &text, &error);
    if (rcOut)
        *rcOut = rc;
    else
        EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
    if (rc != SQLITE_OK)
        text = error ? error : "";
    sqlite3_free(error);
    return text;
}

// K from the key bytes: K[i] = k[i mod min(L, 32)].
inline std::vector<unsigned char> referencePageKey(std::span<const std::byte> key)
{
    std::vector<unsigned char> k(32);
    // A 16-byte key is used twice over, and of a 40-byte key the last 8 bytes have no effect. The
    // key must not be empty, since m is the divisor below.
    const std::size_t m = std::min<std::size_t>(key.size(), 32);
    for (std::size_t i = 0; i < 32; ++i)
        k[i] = static_cast<unsigned char>(key[i % m]);
    return k;
}

struct DecodedHeader {
    int pageSize = 0;
    int reserved = 0;
};

inline DecodedHeader headerOf(const std::vector<unsigned char>& file)
{
    DecodedHeader h;
    // SQLite stores the page size big-endian in bytes 16 and 17, with the value 1 meaning 65536.
    // Bytes 0x10 0x00 give 4096; bytes 0x00 0x01 give 65536 without a special case, because the
    // second byte is shifted by 16 rather than 0.
    h.pageSize = (file.at(16) << 8) | (file.at(17) << 16);
    // Byte 20 counts the bytes kept free at the end of each page. at() throws if the file is too
    // short to hold these fields.
    h.reserved = file.at(20);
    return h;
}

// Keystream of one page: block 1 = AES(K, IV), block i+1 = AES(K, block i).
inline std::vector<unsigned char> referenceKeystream(const std::vector<unsigned char>& k, std::uint32_t pageNumber,
    const unsigned char* nonce, int nonceLength, std::size_t length)
{
    // The starting block is the page number in little-endian order in bytes 0 to 3, then the nonce
    // from byte 4. Page 1 starts with 01 00 00 00. The nonce may be at most 12 bytes; a shorter
    // one leaves zeros behind it.
    unsigned char block[16] = {};
    for (int i = 0; i < 4; ++i)
        block[i] = static_cast<unsigned char>(pageNumber >> (8 * i));
    std::copy(nonce, nonce + nonceLength, block + 4);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // ECB on one block at a time is the bare block function; the chaining comes from the loop
    // feeding each output back in as the next input.
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, k.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<unsigned char> stream;
    while (stream.size() < length) {
        unsigned char next[16];
        int produced = 0;
        EVP_EncryptUpdate(ctx, next, &produced, block, 16);
        std::copy(next, next + 16, block);
        stream.insert(stream.end(), next, next + 16);
    }
    EVP_CIPHER_CTX_free(ctx);
    // The loop adds whole blocks of 16. For a body of 4084 bytes it produces 4096, and the surplus
    // 12 are cut off here.
    stream.resize(length);
    return stream;
}

// Decrypts every page of an encrypted database file with the page key K.
inline std::vector<unsigned char> referenceDecode(const std::vector<unsigned char>& file, const std::vector<unsigned char>& k)
{
    const DecodedHeader h = headerOf(file);
    EXPECT_GT(h.pageSize, 0);
    EXPECT_EQ(file.size() % static_cast<std::size_t>(h.pageSize), 0u);
    std::vector<unsigned char> plain(file);
    // The reserved tail of a page is not encrypted. It supplies the nonce, of which at most 12
    // bytes are used, and is carried into the result unchanged.
    const std::size_t body = static_cast<std::size_t>(h.pageSize - h.reserved);
    const int nonceLength = std::min(h.reserved, 12);
    for (std::size_t page = 0; page * static_cast<std::size_t>(h.pageSize) < file.size(); ++page) {
        unsigned char* p = plain.data() + page * static_cast<std::size_t>(h.pageSize);
        // Page numbers count from 1 while the loop counts from 0.
        auto stream = referenceKeystream(k, static_cast<std::uint32_t>(page + 1), p + body, nonceLength, body);
        for (std::size_t i = 0; i < body; ++i) {
            // Bytes 16 to 23 of the first page hold the page size and reserved count that headerOf
            // needs before anything is decoded. The keystream still advances over them, so byte 24
            // is combined with stream[24].
            if (page == 0 && i >= 16 && i < 24)
                continue; // stored in clear
            p[i] ^= stream[i];
        }
    }
    return plain;
}

// Decodes `encrypted` into `plainPath` and opens it with stock SQLite.
inline sqlite3* openDecodedCopy(const fs::path& encrypted, const fs::path& plainPath, std::span<const std::byte> key)
{
    // Replaces any file at plainPath. The caller owns the returned handle and must close it.
    writeFile(plainPath, referenceDecode(readFile(encrypted), referencePageKey(key)));
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(plainPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    return db;
}

inline constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

// Owns one database handle. Copying is disabled because both copies would close the same handle.
struct Connection {
    sqlite3* db = nullptr;
    Connection() = default;
    Connection(const std::string& path, std::span<const std::byte> key)
    {
        EXPECT_EQ(openDatabase(path.c_str(), &db, kOpenFlags, key), SQLITE_OK);
    }
    ~Connection() { close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    void close()
    {
        // Clearing db afterwards lets a test call close() itself and the destructor run later
        // without a second close. sqlite3_close reports SQLITE_BUSY while statements are still
        // open, which fails the expectation.
        if (db) {
            EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
        }
        db = nullptr;
    }
    // Lets a Connection be passed straight to exec, query and the other helpers that take a
    // sqlite3 pointer.
    operator sqlite3*() const { return db; }
};

// Builds the text that rowsOf returns for a table made by fillRows with the same count. Row 2 is
// "2|row-2-", forty x characters and a newline. A change to the row format has to be made in both
// functions.
inline std::string expectedRows(int count)
{
    std::string rows;
    for (int i = 1; i <= count; ++i)
        rows += std::to_string(i) + "|row-" + std::to_string(i) + "-" + std::string(40, 'x') + "\n";
    return rows;
}

inline void fillRows(sqlite3* db, const std::string& table, int count)
{
    // The count must be at least 1, because the recursion emits row 1 before it tests the limit.
    exec(db, "CREATE TABLE " + table + "(id INTEGER PRIMARY KEY, v TEXT)");
    exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count)
            + ") INSERT INTO " + table + " SELECT i, 'row-' || i || '-' || '" + std::string(40, 'x') + "' FROM n");
}

inline std::string rowsOf(sqlite3* db, const std::string& table) { return query(db, "SELECT id, v FROM " + table + " ORDER BY id"); }

// The decoded copy is a valid plain SQLite file holding the same rows.
inline void expectDecodesTo(const fs::path& encrypted, std::span<const std::byte> key, const std::string& table, int rows)
{
    const fs::path plain = encrypted.string() + ".plain";
    sqlite3* db = openDecodedCopy(encrypted, plain, key);
    EXPECT_EQ(query(db, "PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(rowsOf(db, table), expectedRows(rows));
    // The copy is closed before its file is removed.
    sqlite3_close(db);
    fs::remove(plain);
}

inline constexpr char kHeaderString[] = "SQLite format 3";

inline bool startsWithHeaderString(const std::vector<unsigned char>& file)
{
    // The compared 16 bytes are the 15 characters and the terminating NUL, which is part of
    // SQLite's file signature.
    return file.size() >= 16 && std::memcmp(file.data(), kHeaderString, 16) == 0;
}

// gtest builds a new fixture object for each test, so each test works in a directory of its own.
class CodecTest : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string path(const std::string& name) const { return dir.file(name).string(); }
};

} // namespace zl::platform::sqlitecodec::test
