#pragma once
// Test support: small database files written and read through the table
// layer's open_database under a given key (empty: none), and one written by
// plain SQLite as other programs write them.
#include "sqlite3xt/DbUtils.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace zl::abap::table::testing {

inline std::vector<std::byte> keyOf(unsigned char seed, std::size_t size = 32)
{
    std::vector<std::byte> key(size);
    for (std::size_t i = 0; i < size; ++i)
        key[i] = static_cast<std::byte>(seed + i * 7);
    return key;
}

inline void execOrThrow(sqlite3* db, const std::string& sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : "?";
        sqlite3_free(message);
        throw std::runtime_error(text);
    }
}

inline std::string fillSql(int rows)
{
    return "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(rows) + ") INSERT INTO t SELECT i, printf('row %d', i) FROM n;";
}

// A table t with `rows` rows, written under `key`.
inline void writeKeyedDb(const std::filesystem::path& file, const std::vector<std::byte>& key, int rows = 50)
{
    std::filesystem::create_directories(file.parent_path());
    sqlite3* db = nullptr;
    const int rc = open_database(file.string().c_str(), &db, key);
    try {
        if (rc != SQLITE_OK)
            throw std::runtime_error("open failed");
        execOrThrow(db, fillSql(rows));
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
}

// The same, written by stock SQLite (no codec, no reserved bytes).
inline void writePlainDb(const std::filesystem::path& file, int rows = 50)
{
    std::filesystem::create_directories(file.parent_path());
    sqlite3* db = nullptr;
    sqlite3_open(file.string().c_str(), &db);
    execOrThrow(db, fillSql(rows));
    sqlite3_close(db);
}

// The row count of t read under `key`, or none when the file does not read.
inline std::optional<int> rowCountWith(const std::filesystem::path& file, const std::vector<std::byte>& key)
{
    sqlite3* db = nullptr;
    std::optional<int> count;
    if (open_database(file.string().c_str(), &db, key) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

} // namespace zl::abap::table::testing
