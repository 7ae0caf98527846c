// The code-unit tables on generated repository copies of a large system: the
// whole chain timed once, with the peak resident size.
//
//   CodeUnitTables_bench [function groups]   (default: 20000)
// Each group has 8 function modules and 10 other includes; there are 5 classes
// with 6 methods and 24 programs per group; 10 changed tables have 200 users
// each. The transports carry 4000 entries of every kind.
#include "CodeUnitTables.h"
#include "buildmods/testing/CodeUnitDatabases.h"

#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>
#include <sys/resource.h>

using namespace zl::abap;

namespace {

// Generates repository copies with recursive number queries, adds transport entries, times one run
// of createCodeUnitTables and prints the duration, peak memory and row counts. Names and links are
// computed from running numbers, so the same argument gives the same data. Filling ends before the
// clock starts, but the peak covers the whole process, filling included. An empty ENHO_XREFS is
// made beforehand, because the union reads it and the callback passed to the chain does nothing.
long peakRssMiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB, so 2048 becomes 2 MiB.
    return usage.ru_maxrss / 1024;
}

std::string count(sqlite3xt::Db& db, const std::string& table)
{
    // A failed query makes value() throw. The count stays text, as it is only printed.
    return db.exec("SELECT count(*) FROM " + table + ";").value().rows.at(0).at(0);
}

} // namespace

int main(int argc, char* argv[])
{
    // Must be at least 1, as it serves as a divisor in the modulo operations below; std::stol
    // throws on text that is not a number.
    const long groups = argc > 1 ? std::stol(argv[1]) : 20000;
    // The null sink discards the log lines, so the measured time includes no output of them.
    auto spd = std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
    const auto logger = util::LoggerManager::instance().create(spd);
    testing::CodeUnitDatabases db(logger);

    // n runs from 0 to count-1.
    const auto numbers = [](long count) {
        // The recursion stops once count - 1 has been produced: count 3 gives "n < 2" and the rows
        // 0, 1, 2.
        return fmt::format("WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < {}) ", count - 1);
    };
    // Refers to the column x of the TMDIR insert: ZCL_C0 has 6 characters and gets 24 '=' before
    // the method suffix.
    const std::string pad30 = "substr(x || '==============================', 1, 30)";
    // Integer division picks the group and the remainder the member: n = 9 gives module Z_F9 in
    // SAPLZG1 with number 02 and include LZG1U02. The single transaction avoids a commit per
    // insert.
    db.tables()
        .exec(fmt::format(
            "BEGIN;"
            "{0} INSERT INTO TFDIR SELECT 'Z_F' || n, 'SAPLZG' || (n / 8), printf('%02d', n % 8 + 1), 'ZG' || (n / 8), "
            "'LZG' || (n / 8) || 'U' || printf('%02d', n % 8 + 1) FROM s;"
            "{1} INSERT INTO WBCROSSI (MASTER, NAME, INCLUDE) SELECT 'SAPLZG' || (n / 10), "
            "'LZG' || (n / 10) || 'F' || printf('%02d', n % 10), 'LZG' || (n / 10) || 'F' || printf('%02d', n % 10) "
            "FROM s;"
            "{2} INSERT INTO TADIR (OBJECT, OBJ_NAME, DEVCLASS) SELECT 'FUGR', 'ZG' || n, 'ZPKG' || (n % 500) FROM s;"
            "{3} INSERT INTO TADIR (OBJECT, OBJ_NAME, DEVCLASS) "
            "SELECT 'CLAS', 'ZCL_C' || n, 'ZPKG' || (n % 500) FROM s;"
            "{4} INSERT INTO TADIR (OBJECT, OBJ_NAME, DEVCLASS) SELECT 'PROG', 'ZP' || n, 'ZPKG' || (n % 500) FROM s;"
            "{5} INSERT INTO TMDIR SELECT x, printf('%05d', k), 'M' || k, {6} || 'CM00' || k "
            "FROM (SELECT 'ZCL_C' || (n / 6) AS x, n % 6 + 1 AS k FROM s);"
            "{7} INSERT INTO WBCROSSGT (NAME, INCLUDE, TYPE, CALLER) SELECT 'ZTAB' || (n % 10), 'ZP' || n, 'PROG', "
            "'ZP' || n FROM s;"
            "COMMIT;",
            numbers(groups * 8), numbers(groups * 10), numbers(groups), numbers(groups * 5), numbers(groups * 24),
            numbers(groups * 30), pad30, numbers(2000)))
        .value();

    std::vector<testing::ImportedObject> objects;
    std::vector<std::string> changed;
    for (long i = 0; i < 4000; ++i) {
        // The modulo keeps each computed name within the generated range, and the different
        // factors spread the picks.
        const auto transport = fmt::format("T{}", i % 50);
        const auto group = fmt::format("ZG{}", (i * 7) % groups);
        const auto clas = fmt::format("ZCL_C{}", (i * 13) % (groups * 5));
        objects.push_back({transport, "FUNC", fmt::format("Z_F{}", (i * 11) % (groups * 8)), "FUNC", ""});
        objects.push_back({transport, "FUGR", group, "FUGR", group});
        // F01 exists in every group, since the includes run from F00 to F09.
        const auto include = fmt::format("L{}F01", group);
        objects.push_back({transport, "PROG", include, "REPS", include});
        objects.push_back({transport, "CLAS", clas, "CINC", clas + "=====CCIMP"});
        objects.push_back({transport, "CLAS", clas, "CLAS", clas});
        auto method = clas;
        // Pads with blanks so that the method name starts at character 31, where METHS_TO_CLASSES
        // cuts.
        method.resize(30, ' ');
        objects.push_back({transport, "METH", method + "M1", "METH", method + "M1"});
        objects.push_back({transport, "PROG", fmt::format("ZP{}", (i * 17) % (groups * 24)), "PROG", ""});
        // ZTAB0 to ZTAB9 are the ten names among the 2000 generated uses, 200 for each.
        if (i < 10) {
            changed.push_back(fmt::format("ZTAB{}", i));
            objects.push_back({transport, "TABL", changed.back(), "TABL", changed.back()});
        }
    }
    db.importObjects(objects);
    db.makeEnhoXrefs({});

    const auto start = std::chrono::steady_clock::now();
    createCodeUnitTables(db.work(), changed, [] {}, logger);
    std::printf("code-unit tables %.2f s, peak %ld MiB\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), peakRssMiB());
    std::printf("rows: TADIR %s, TFDIR %s, TMDIR %s, WBCROSSI %s, IMPORTED_OBJECTS %s, union %s\n",
                count(db.work(), "sapTables.TADIR").c_str(), count(db.work(), "sapTables.TFDIR").c_str(),
                count(db.work(), "sapTables.TMDIR").c_str(), count(db.work(), "sapTables.WBCROSSI").c_str(),
                count(db.work(), "IMPORTED_OBJECTS").c_str(), count(db.work(), "UNION_ALL_OBJS_WITH_DEVCLASS").c_str());
    return 0;
}
