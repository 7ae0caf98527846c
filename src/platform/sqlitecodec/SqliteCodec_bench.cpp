// Cost of page encryption: 1,000,000 rows inserted in one transaction and read
// back, on a plain file and on a keyed file. Run by hand:
//   build/src/platform/sqlitecodec/SqliteCodec_bench [rows] [rounds]
#include "sqlitecodec/SqliteCodec.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Timing {
    double insertSeconds = 0;
    double readSeconds = 0;
    double total() const { return insertSeconds + readSeconds; }
};

enum class Mode { Stock, Keyed };

// Hands back a usable handle or ends the process, so run needs no null check. The key is ignored
// in Stock mode, which goes through the default VFS.
sqlite3* open(const std::string& file, Mode mode, const std::vector<std::byte>& key)
{
    sqlite3* db = nullptr;
    int rc = mode == Mode::Stock
        ? sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        : zl::platform::sqlitecodec::openDatabase(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, key);
    if (rc != SQLITE_OK) {
        std::fprintf(stderr, "open failed: %d\n", rc);
        std::exit(1);
    }
    return db;
}

// Compares with one exact code because success differs by call: SQLITE_DONE for a stepped INSERT,
// SQLITE_OK for prepare and exec. The message is read from db before exiting, while it still
// describes the failed call.
void check(int rc, int expected, sqlite3* db)
{
    if (rc != expected) {
        std::fprintf(stderr, "sqlite error %d: %s\n", rc, sqlite3_errmsg(db));
        std::exit(1);
    }
}

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Times one write pass and one read pass over the same file. Opening and closing the connections
// stay outside both intervals, while preparing the statements falls inside them.
Timing run(const std::string& file, Mode mode, const std::vector<std::byte>& key, int rows)
{
    // A file left by an interrupted run would make CREATE TABLE fail, since t would already exist.
    fs::remove(file);
    Timing timing;
    sqlite3* db = open(file, mode, key);
    auto start = Clock::now();
    // The trailing BEGIN leaves a transaction open for the whole loop; without it each INSERT
    // would commit by itself and the commits would swamp the cost of the pages.
    check(sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, value REAL); BEGIN", nullptr, nullptr,
              nullptr),
        SQLITE_OK, db);
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &insert, nullptr), SQLITE_OK, db);
    std::string name;
    for (int i = 1; i <= rows; ++i) {
        name = "ZCL_OBJECT_" + std::to_string(i) + "_METHOD_NAME";
        sqlite3_bind_int64(insert, 1, i);
        // SQLITE_STATIC makes SQLite use the buffer of name without copying it, so name may change
        // only after the step and reset of this row.
        sqlite3_bind_text(insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        sqlite3_bind_double(insert, 3, i * 0.5);
        check(sqlite3_step(insert), SQLITE_DONE, db);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK, db);
    // Taken after COMMIT, so the page writes that the commit causes count as insert time.
    timing.insertSeconds = seconds(start);
    sqlite3_close(db);

    // A fresh connection: every page comes through the file layer again.
    db = open(file, mode, key);
    start = Clock::now();
    sqlite3_stmt* select = nullptr;
    check(sqlite3_prepare_v2(db, "SELECT id, name, value FROM t", -1, &select, nullptr), SQLITE_OK, db);
    long long count = 0;
    std::size_t bytes = 0;
    // An error ends this loop just as the end of the table does; the row count below tells them
    // apart.
    while (sqlite3_step(select) == SQLITE_ROW) {
        ++count;
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(select, 1));
    }
    sqlite3_finalize(select);
    timing.readSeconds = seconds(start);
    sqlite3_close(db);
    // A run with rows = 0 also ends here, because no name bytes are read.
    if (count != rows || bytes == 0) {
        std::fprintf(stderr, "read back %lld rows\n", count);
        std::exit(1);
    }
    fs::remove(file);
    return timing;
}

// Picks a whole round by its total, so the insert and read times reported together come from the
// same run.
Timing best(const std::vector<Timing>& runs)
{
    return *std::min_element(runs.begin(), runs.end(), [](const Timing& a, const Timing& b) { return a.total() < b.total(); });
}

} // namespace

int main(int argc, char** argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string dir = fs::temp_directory_path() / "codec-bench";
    fs::create_directories(dir);
    std::vector<std::byte> key(40);
    // Gives 1, 8, 15 and so on, wrapping at 256: i = 37 yields 260, stored as 4.
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::byte>(i * 7 + 1);

    std::vector<Timing> plain;
    std::vector<Timing> keyed;
    for (int round = 0; round < rounds; ++round) { // interleaved, so drift hits both
        plain.push_back(run(dir + "/plain.db", Mode::Stock, key, rows));
        keyed.push_back(run(dir + "/keyed.db", Mode::Keyed, key, rows));
    }
    fs::remove_all(dir);
    const Timing p = best(plain);
    const Timing k = best(keyed);
    std::printf("rows %d, best of %d rounds\n", rows, rounds);
    std::printf("plain : insert %.3f s, read %.3f s, total %.3f s\n", p.insertSeconds, p.readSeconds, p.total());
    std::printf("keyed : insert %.3f s, read %.3f s, total %.3f s\n", k.insertSeconds, k.readSeconds, k.total());
    // Ratios are keyed over plain: totals of 1.2 s and 1.0 s print 1.200 and an overhead of 20.0%.
    std::printf("ratio : insert %.3f, read %.3f, total %.3f (overhead %.1f%%)\n", k.insertSeconds / p.insertSeconds,
        k.readSeconds / p.readSeconds, k.total() / p.total(), (k.total() / p.total() - 1) * 100);
    return 0;
}
