#pragma once
// Test support: a database re-keying killed with SIGKILL at the worst moment,
// when the file already shows the new key's first page while the hot journal
// still holds the old pages.
#include "table/DbReencrypt.h"
#include "table/testing/KeyedDbFile.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zl::abap::table::testing {

// A file of several MB: the re-keying of it takes long enough to be caught.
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

// Whether a re-keying of `file` towards a key (or towards none) is caught
// halfway: page 1 is written under the new key while the journal is still there.
inline bool rekeyCaughtMidway(const std::filesystem::path& file, bool towardsKey)
{
    std::error_code error;
    return std::filesystem::file_size(file.string() + "-journal", error) > 0 && !error &&
           hasEncryptedHeader(file) == towardsKey;
}

// Waits until `process` is caught midway re-keying `file`, then kills it with
// SIGKILL and reaps it. False when the process ended before that.
inline bool killWhenRekeyCaughtMidway(pid_t process, const std::filesystem::path& file, bool towardsKey)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (rekeyCaughtMidway(file, towardsKey)) {
            ::kill(process, SIGKILL);
            ::waitpid(process, &status, 0);
            return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        }
        if (::waitpid(process, &status, WNOHANG) == process)
            return false;
    }
    ::kill(process, SIGKILL);
    ::waitpid(process, &status, 0);
    return false;
}

// Forks a child that re-keys `file` from `oldKey` to `newKey` and kills it midway.
inline bool killRekeyMidway(const std::filesystem::path& file, const std::vector<std::byte>& oldKey,
                            const std::vector<std::byte>& newKey)
{
    const pid_t child = ::fork();
    if (child == 0) {
        std::string errorText;
        reencrypt_util(file, oldKey, newKey, errorText);
        ::_exit(0);
    }
    return child > 0 && killWhenRekeyCaughtMidway(child, file, !newKey.empty());
}

} // namespace zl::abap::table::testing
