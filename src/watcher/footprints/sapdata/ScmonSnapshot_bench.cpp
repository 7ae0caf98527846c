// The SCMON difference of one batch at the size of a busy system's day:
// 1,000,000 SCMON_VDATA rows over 200,000 keys (five rows each), 5% of the
// keys counted higher than in the stored snapshot. Times each step of
// collectAndDiff on its own and reports the peak resident size.
//
//   ScmonSnapshot_bench [rows] [keys] [changed-percent]
#include "sqlite3xt/SqliteCpp.h"
#include "util/ILogger.h"
#include "util/testing/TempDir.h"
#include "footprints/sapdata/ScmonSnapshot.h"
#include "footprints/sapdata/ScmonSnapshotStore.h"
#include "footprints/sapdata/StagingTables.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>
#include <string>
#include <sys/resource.h>

using namespace zl::abap;

namespace {

// Runs the step once and prints its wall time in whole milliseconds, so a step shorter than one
// shows as 0. The steady clock keeps system time adjustments out of the figure.
template <typename Step> void timed(const char* what, Step step)
{
    const auto start = std::chrono::steady_clock::now();
    step();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("%-28s %8lld ms\n", what, static_cast<long long>(ms.count()));
}

// Linux gives ru_maxrss in kilobytes. It is the high-water mark of the whole process, so the
// staging load counts towards it as well as the later steps.
long peakKilobytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    const long rows = argc > 1 ? std::atol(argv[1]) : 1'000'000;
    const long keys = argc > 2 ? std::atol(argv[2]) : 200'000;
    const long changedPercent = argc > 3 ? std::atol(argv[3]) : 5;
    // The null sink drops the log lines, which keeps output costs away from the timings.
    auto logger = util::LoggerManager::instance().create(
        std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>()));
    zl::abap::testing::TempDir temp;

    sqlite3xt::Db db(":memory:", logger, crypto::UnprotectedBlob{}, sqlite3xt::Mode::ReadWriteCreate);
    const auto layout = findStagingTableLayout("SCMON_VDATA");
    db.exec(makeCreateTableSql(layout->name, layout->columns).str()).value();
    timed("load into memory", [&] {
        sqlite3xt::Statement insert(db, logger);
        insert.prepare(makeInsertSql(layout->name, layout->columnNames())).value();
        // One transaction spans the whole load; without it SQLite would commit after each row.
        sqlite3xt::Transaction transaction(db, logger);
        for (long row = 0; row < rows; ++row) {
            // The rows go round the keys in turn: with the defaults, key 0 comes at rows 0,
            // 200,000, 400,000, 600,000 and 800,000.
            const long key = row % keys;
            // Four keys share a root and differ in the procedure: key 7 gives ZR_GEN_0000001 and
            // METHOD_03.
            const std::string root = fmt::format("ZR_GEN_{:07}", key / 4);
            const std::string procedure = fmt::format("METHOD_{:02}", key % 4);
            // The values are bound by position, so they must follow the column order of the
            // layout, and the loop bound must match their number.
            const std::string values[] = {std::to_string(row), "1", "19783", "2024-03-01", "2024-03-01", "1", "S",
                                          root, root, "PROG", root, "METH", procedure, "ZCL_GEN", "3", "0"};
            for (int k = 0; k < 16; ++k)
                insert.bind(k + 1, values[k]).value();
            insert.execute().value();
        }
        transaction.commit().value();
    });

    ScmonSnapshot current, previous;
    timed("GROUP BY snapshot", [&] { current = buildSnapshotFromDb(db, logger); });
    long changed = 0;
    // The counter runs over the keys visited, not over those changed: in each hundred, the first
    // changedPercent keys get a lower previous count. The defaults make 10,000 of 200,000 keys
    // differ, and no key is new.
    for (const auto& [key, count] : current)
        previous[key] = (changed++ % 100 < changedPercent) ? count - 1 : count;
    ScmonKeySet diff;
    timed("diff", [&] { diff = computeScmonDiff(previous, current); });
    // The store is opened outside the timed step, so creating the folders and the table is not
    // part of the save time.
    SqliteScmonSnapshotStore store((temp.path() / "footprints" / "P1" / "scmon_snapshots.db").wstring(), logger);
    timed("save snapshot", [&] { store.save("20240301", current); });
    timed("filter SCMON_VDATA", [&] { filterScmonVDataByDiff(db, diff, logger); });

    // With the defaults, 10,000 changed keys of five rows each should leave 50,000 rows.
    const auto left = db.exec("SELECT COUNT(*) FROM SCMON_VDATA").value().rows.at(0).at(0);
    std::printf("%ld rows, %zu keys, %zu changed, %s rows left; peak resident %ld MB\n", rows, current.size(),
                diff.size(), left.c_str(), peakKilobytes() / 1024);
    return 0;
}
