#pragma once
// Test support: a database re-keying killed with SIGKILL at the worst moment,
// when the file already shows the new key's first page while the hot journal
// still holds the old pages.
#include "sqlite3xt/testing/ProcessStoppedAtWrite.h"
#include "table/DbReencrypt.h"
#include "table/testing/KeyedDbFile.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace zl::abap::table::testing {

// The moment a re-keying of `file` is killed at: page 1 then shows the new
// key while the hot journal still holds old pages. Encrypting a file that was
// never keyed first makes room for the nonces, which writes page 1 under the
// old key once more.
inline zl::abap::testing::WriteStopPoint killAtRekeyedHeader(const std::filesystem::path& file,
                                                             bool makesRoomFirst = false)
{
    return {file, makesRoomFirst ? 2UL : 1UL, zl::abap::testing::WriteStopSignal::Kill, true};
}

// A file of several MB: its re-keying spans many writes.
inline void writeLargeKeyedDb(const std::filesystem::path& file, const std::vector<std::byte>& key)
{
    std::filesystem::create_directories(file.parent_path());
    sqlite3* db = nullptr;
    open_database(file.string().c_str(), &db, key);
    try {
        execOrThrow(db, "CREATE TABLE calls(id INTEGER PRIMARY KEY, program TEXT, payload BLOB);"
                        "CREATE TABLE batches(id INTEGER PRIMARY KEY, note TEXT);"
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 24000) "
                        "INSERT INTO calls SELECT i, printf('ZPROGRAM_%06d', i), randomblob(700) FROM n;"
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                        "INSERT INTO batches SELECT i, printf('batch %d', i) FROM n;");
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
}

// Every table of the file with its row count, read under `key`; empty when the
// file does not read.
inline std::map<std::string, int> rowCountsWith(const std::filesystem::path& file, const std::vector<std::byte>& key)
{
    std::map<std::string, int> counts;
    sqlite3* db = nullptr;
    if (open_database(file.string().c_str(), &db, key) == SQLITE_OK) {
        sqlite3_stmt* tables = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &tables, nullptr) ==
            SQLITE_OK) {
            while (sqlite3_step(tables) == SQLITE_ROW) {
                const std::string name(reinterpret_cast<const char*>(sqlite3_column_text(tables, 0)));
                sqlite3_stmt* count = nullptr;
                const std::string sql = "SELECT count(*) FROM \"" + name + "\"";
                if (sqlite3_prepare_v2(db, sql.c_str(), -1, &count, nullptr) == SQLITE_OK &&
                    sqlite3_step(count) == SQLITE_ROW)
                    counts[name] = sqlite3_column_int(count, 0);
                sqlite3_finalize(count);
            }
        }
        sqlite3_finalize(tables);
    }
    sqlite3_close(db);
    return counts;
}

// Forks a child that re-keys `file` from `oldKey` to `newKey`, killed at that
// moment. False when the child ended otherwise.
inline bool killRekeyMidway(const std::filesystem::path& file, const std::vector<std::byte>& oldKey,
                            const std::vector<std::byte>& newKey)
{
    const bool makesRoomFirst = oldKey.empty() && !newKey.empty();
    const zl::abap::testing::ChildStoppedAtWrite child(killAtRekeyedHeader(file, makesRoomFirst), [&] {
        std::string errorText;
        reencrypt_util(file, oldKey, newKey, errorText);
        return 0;
    });
    return child.killed();
}

} // namespace zl::abap::table::testing
