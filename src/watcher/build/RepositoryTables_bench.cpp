// The repository tables of a pipeline on a generated repository: the four SAP
// copies, the attaches, the usage tables and the common database, each timed,
// and the peak resident size of the whole run. Production is taken to have used
// every 20th code object and function module.
//
//   RepositoryTables_bench [TADIR rows]      (default: 1000000)
#include "BuildPaths.h"
#include "RepositoryTablesSteps.h"
#include "SqlHelpers.h"
#include "config/ConfigModel.h"
#include "config/ConfigReader.h"
#include "config/G_Config.h"
#include "config/testing/ConfigText.h"
#include "crypto/testing/TestKeys.h"
#include "rfccpp/RfcConn.h"
#include "rfccpp/testing/QasParams.h"
#include "sapsim/Generator.h"
#include "sapsim/TestLandscape.h"
#include "sqlite3xt/DatabaseKey.h"
#include "util/testing/TempDir.h"

#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>
#include <string>
#include <sys/resource.h>

using namespace zl::abap;
namespace sim = zl::platform::sapsim;

namespace {

using Clock = std::chrono::steady_clock;

// Linux reports ru_maxrss in KiB, so 1024 turns it into MiB. It is the high-water mark of the
// whole process and does not fall between steps.
long peakRssMiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// The time is taken before peakRssMiB runs or anything is printed. A step that throws prints no
// line. The flush shows each result at once even when the output goes to a pipe.
template <typename Step> void timed(const char* what, Step&& step)
{
    const auto start = Clock::now();
    step();
    std::printf("%-22s %8.2f s  peak %ld MiB\n", what, std::chrono::duration<double>(Clock::now() - start).count(),
                peakRssMiB());
    std::fflush(stdout);
}

// The name is put in unquoted so that qualified names such as sapTables.TADIR work. count(*) gives
// one row even for an empty table, so at(0) holds; a failed statement throws through value().
std::string count(sqlite3xt::Db& db, const std::string& table)
{
    return db.exec("SELECT count(*) FROM " + table + ";").value().rows.at(0).at(0);
}

} // namespace

int main(int argc, char* argv[])
{
    // An argument that does not start with a number makes std::stoll throw and ends the run.
    const std::int64_t objects = argc > 1 ? std::stoll(argv[1]) : 1000000;
    const zl::abap::testing::TempDir dir;
    const crypto::testing::TempMachineKey machineKey;
    const auto keys = crypto::testing::newKeySettings();
    config::initG_Config(testing::parseConfigText(testing::configText(
        {{"settings", fmt::format("[settings]\ninstall = '/opt/agent'\nuserdata = '{}'\nkey = '{}'\niv = '{}'\n",
                                  (dir.path() / "userdata").string(), keys.key, keys.iv)}})));
    const config::pipeline pipeline("App", "QAS_100", "PRD_100", "lab", std::nullopt, "P1", false);

    const sim::TestLandscape landscape;
    {
        auto image = landscape.image();
        for (const char* module : {"/CORVA/RFC_GET_TABLE_DATA", "/CORVA/RFC_GET_TABLE_DATA2",
                                   "/CORVA/RFC_GET_TABLE_ROW_COUNT", "/CORVA/RFC_GET_NAMETAB"})
            image.setModule(module, true);
        // Shares the process with the measured code, so its memory is part of every peak printed
        // after it: a later step shows a higher figure only when it needs more than the generator
        // did.
        timed("generate (not agent)", [&] { sim::generateRepository(image, {objects, 0, 1, 0}); });
    }

    auto spd = std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
    const auto logger = util::LoggerManager::instance().create(spd);
    rfccpp::RfcConn qas(spd);
    qas.setConnectionParams(testing::qasParams());
    // Makes a new blob at each call, one for each database opened below.
    const auto key = [] { return crypto::UnprotectedBlob(table::configuredDatabaseKey()); };
    sqlite3xt::Db work(":memory:", logger, key(), sqlite3xt::Mode::ReadWriteCreateUri);
    sqlite3xt::Db sapTables(buildMapTablesDbPath(pipeline), logger, key(), sqlite3xt::Mode::ReadWriteCreateUri);

    timed("SAP copies", [&] { copyRepositoryTables(qas, sapTables, logger); });
    {
        // The usage the refresh would have written.
        sqlite3xt::Db phd(phdDbPath(pipeline), logger, key(), sqlite3xt::Mode::ReadWriteCreateUri);
        // Attached to the history database here, so that one statement can derive the usage from
        // the copied rows. The enclosing block closes this connection before the file is attached
        // to `work`.
        attachDatabase(phd, sapTables.path(), "sapTables", logger);
        // TRAN is written as TCOD because the usage summary names transactions that way and
        // createUsageTables turns them back. The rowid test takes 20, 40, 60, 80 and 100 out of
        // rows 1 to 100.
        runInTransaction(phd,
                         "CREATE TABLE AppSum AS SELECT CASE OBJECT WHEN 'TRAN' THEN 'TCOD' ELSE OBJECT END AS TYPE, "
                         "OBJ_NAME AS NAME FROM sapTables.TADIR WHERE rowid % 20 = 0 "
                         "UNION ALL SELECT 'FUNC', FUNCNAME FROM sapTables.TFDIR WHERE rowid % 20 = 0;",
                         logger);
    }
    // A null refresh is enough here: the history file exists and holds AppSum, so attachPhd
    // returns before generatePhd, which expects one.
    timed("attach", [&] {
        attachSapTables(work, sapTables, logger);
        attachPhd(work, pipeline, config::getG_Config(), nullptr, logger);
    });
    timed("usage tables", [&] { createUsageTables(work, logger); });
    // Ignores one component, so the join runs with a real exclusion; the empty last argument means
    // no callback.
    timed("common database", [&] {
        writeCommonTables(work, pipeline, {"SAP_BASIS"}, std::chrono::milliseconds(1000), logger, {});
    });

    // writeCommonTables has detached its database, so it is attached again under a short name for
    // the counts.
    attachDatabase(work, commonTablesDbPath(pipeline), "c", logger);
    std::printf("rows: TADIR %s, TFDIR %s, TMDIR %s, TDEVC %s, AppSum %s, used objects %s, "
                "TADIR_NON_BASIS %s, used packages %s\n",
                count(work, "sapTables.TADIR").c_str(), count(work, "sapTables.TFDIR").c_str(),
                count(work, "sapTables.TMDIR").c_str(), count(work, "sapTables.TDEVC").c_str(),
                count(work, "phd.AppSum").c_str(), count(work, "UNION_FUGR_PHD_TYPES").c_str(),
                count(work, "c.TADIR_NON_BASIS").c_str(),
                count(work, "c.DISTINCT_DEV_CLASSES_OF_USAGE_OBJECTS").c_str());
    return 0;
}
