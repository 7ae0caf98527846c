// Activity queued by the simulator's tool in another process, while this one
// holds the system open, reaches the staging tables through both sources.
#include "footprints/sapdata/ScmonDataSource.h"
#include "footprints/sapdata/StadDataSource.h"

#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/RfcSTADCollector.h"
#include "rfccpp/RfcScmonCollector.h"
#include "rfccpp/testing/ContractFixture.h"
#include "sapsim/Activity.h"
#include "sapsim/Dictionary.h"
#include "sapsim/Generator.h"
#include "sapsim/ModuleStores.h"
#include "sapsim/SimClock.h"
#include "util/testing/RunProgram.h"
#include "footprints/testing/ActivitySystem.h"
#include "footprints/testing/ProcessConfig.h"
#include "footprints/testing/StagingDb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <tuple>

using namespace zl::abap;
using namespace std::chrono;
using zl::abap::testing::rowsOf;
namespace sim = zl::platform::sapsim;

namespace {

const sys_seconds kNow = zl::abap::testing::kActivityNow;

class ActivityRoundTrip : public zl::abap::testing::ContractFixture {
protected:
    void SetUp() override
    {
        zl::abap::testing::publishProcessConfig();
        ContractFixture::SetUp();
        zl::abap::testing::prepareActivitySystem(landscape);
        auto image = landscape.image();
        // Stores for the published rows, one for SCMON and one for each workload result table.
        // They have to be defined before a collector runs.
        image.defineTable(*sim::standardTable(L"SCMON_VDATA"));
        for (const auto& table : sim::stadResultTables())
            image.defineTable(sim::stadStoreTable(table));
    }

    zl::abap::testing::ActivitySystemClock clock;

    // Both collectors run, then both sources read the day and the last two minutes.
    std::unique_ptr<sqlite3xt::Db> collectAndRead()
    {
        // The collectors go first because the sources read what they have published; activity that
        // is merely queued would not show up. A new staging database is made on each call, so
        // counts from two calls do not add up.
        rfccpp::RfcScmonCollector(*conn, log.iLogger()).call();
        rfccpp::RfcSTADCollector(*conn, log.iLogger()).call();
        auto db = zl::abap::testing::makeStagingDb(log.iLogger());
        RfcScmonDataSource(conn.get(), log.iLogger()).FetchScmonData(*db, "20240301");
        RfcStadDataSource(conn.get(), log.iLogger()).FetchStadData(*db, "20240301", "115900", "000200");
        return db;
    }

    // Picks the named fields from the stored rows, in the order given, to match the column order
    // of the query it is compared with. The optional from fieldIndex is dereferenced, so the names
    // must exist in the table.
    std::set<std::vector<std::string>> imageRows(const wchar_t* table, const std::vector<const wchar_t*>& fields) const
    {
        auto image = landscape.image();
        const auto definition = image.tableDefinition(table);
        std::set<std::vector<std::string>> rows;
        image.forEachRow(table, [&](const std::vector<std::string>& values) {
            std::vector<std::string> picked;
            for (const wchar_t* field : fields)
                picked.push_back(values.at(*definition->fieldIndex(field)));
            rows.insert(picked);
            return true;
        });
        return rows;
    }

    // A set makes the comparison independent of row order but also hides duplicates, so row counts
    // need a check of their own.
    static std::set<std::vector<std::string>> asSet(const std::vector<std::vector<std::string>>& rows)
    {
        return {rows.begin(), rows.end()};
    }
};

} // namespace

TEST_F(ActivityRoundTrip, ActivityQueuedByAnotherProcessReachesBothSources)
{
    // Nothing is queued yet, so both tables are empty. Rows seen by the second read must therefore
    // come from the tool's run.
    auto first = collectAndRead();
    EXPECT_EQ(rowsOf(*first, "SELECT COUNT(*) FROM SCMON_VDATA")[0][0], "0");
    EXPECT_EQ(rowsOf(*first, "SELECT COUNT(*) FROM AllStats")[0][0], "0");

    // The tool changes the landscape's image from its own process while conn stays open here. The
    // fixed seed keeps the generated steps the same from run to run.
    const auto run = zl::abap::testing::runProgram(
        ZL_SAPSIM_PROGRAM, {"activity", landscape.imagePath(), "--steps", "60", "--seed", "4", "--max-age", "30"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "queued 60 steps\n");

    auto second = collectAndRead();
    EXPECT_EQ(asSet(rowsOf(*second, "SELECT ROOTTYPE, ROOTNAME, PROCTYPE, PROCNAME, COUNTER FROM SCMON_VDATA")),
              imageRows(L"SCMON_VDATA", {L"ROOTTYPE", L"ROOTNAME", L"PROCTYPE", L"PROCNAME", L"COUNTER"}));
    EXPECT_EQ(asSet(rowsOf(*second, "SELECT TRANSID, TCODE, REPORT, TASKTYPE FROM AllStats")),
              imageRows(L"ZSIM_STAD_ALL", {L"TRANSID", L"TCODE", L"REPORT", L"TASKTYPE"}));
    // The set comparison above would accept a step delivered twice; the count ties the rows to the
    // 60 steps queued.
    EXPECT_EQ(rowsOf(*second, "SELECT COUNT(*) FROM AllStats")[0][0], "60");
    EXPECT_EQ(asSet(rowsOf(*second, "SELECT TRANSID, FUNCTION_NAME FROM RfcStats")),
              imageRows(L"ZSIM_STAD_RFC", {L"TRANSID", L"FUNCTION_NAME"}));
    EXPECT_EQ(asSet(rowsOf(*second, "SELECT TRANSID, PATH FROM WebStats")),
              imageRows(L"ZSIM_STAD_WEB", {L"TRANSID", L"PATH"}));

    // In the staging forms every root meets a record of its kind on its day.
    const char* unmatched =
        "SELECT COUNT(*) FROM SCMON_VDATA s WHERE NOT ("
        "(s.ROOTTYPE = 'S' AND EXISTS (SELECT 1 FROM AllStats a WHERE a.REPORT = s.ROOTNAME AND "
        "a.TASKTYPE IN ('D', 'S', 'T') AND a.STARTDATE = s.SLICESTART)) OR "
        "(s.ROOTTYPE = 'T' AND EXISTS (SELECT 1 FROM AllStats a WHERE a.TCODE = s.ROOTNAME AND a.STARTDATE = s.SLICESTART)) OR "
        "(s.ROOTTYPE = 'C' AND EXISTS (SELECT 1 FROM RfcStats r WHERE r.FUNCTION_NAME = s.ROOTNAME AND "
        "r.STARTDATE = s.SLICESTART)) OR "
        "(s.ROOTTYPE = 'O' AND EXISTS (SELECT 1 FROM WebStats w WHERE w.PATH LIKE '%odata/sap/%' AND "
        "'/SAP/' || substr(w.PATH, 20, instr(substr(w.PATH, 20), '/') - 1) || '/0001' = s.ROOTNAME AND "
        "w.STARTDATE = s.SLICESTART)))";
    // Counts roots without a partner. For the O roots the service name starts at character 20 of
    // the path, after the 19 of /sap/opu/odata/sap/. A path /sap/opu/odata/sap/ZSVC/Items thus
    // yields ZSVC and is compared as /SAP/ZSVC/0001.
    EXPECT_EQ(rowsOf(*second, unmatched)[0][0], "0");
    // Times in this form sort as text, so MIN and MAX work on them, and SQLite returns the
    // comparison as 1. The lower limit lies 30 seconds before noon, in line with the --max-age
    // passed to the tool.
    EXPECT_EQ(rowsOf(*second, "SELECT MIN(STARTDATE), MIN(STARTTIME) >= '11:59:30', MAX(STARTTIME) FROM AllStats")[0],
              (std::vector<std::string>{"2024-03-01", "1", "12:00:00"}));
}

TEST_F(ActivityRoundTrip, EachCollectorRunsOnlyForAUserWithItsRfcAuthorisation)
{
    auto image = landscape.image();
    // Queues the steps directly in this process, before the user's rights are cut down.
    sim::generateActivity(image, {.steps = 5, .seed = 1});
    // Descriptions, logon and the workload collector's group, not SCMON's.
    landscape.restrict(sim::TestLandscape::kUser,
                       {{"S_RFC",
                         {{"RFC_TYPE", {"FUGR"}},
                          {"RFC_NAME", {"RFC1", "SDIFRUNTIME", "SRFC", "SCSM_COLLECTOR"}},
                          {"ACTVT", {"16"}}}}});
    // The try block is there to inspect the message, which has to name the refused function
    // module; ADD_FAILURE catches a call that goes through.
    try {
        rfccpp::RfcScmonCollector(*conn, log.iLogger()).call();
        ADD_FAILURE();
    } catch (const rfccpp::R3LibUserException& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("has no RFC authorization for function module SCMON_COLLECT"));
    }
    // Runs on the same connection after the refusal, which shows that the refused call did not
    // make it unusable.
    rfccpp::RfcSTADCollector(*conn, log.iLogger()).call();
    // The refused collector published nothing, while the permitted one published the five steps.
    // The two stores are filled independently of each other.
    EXPECT_EQ(image.rowCount(L"SCMON_VDATA"), 0);
    EXPECT_EQ(image.rowCount(L"ZSIM_STAD_ALL"), 5);
    EXPECT_EQ(image.rowCount(L"ZSIM_ACT_STEPS"), 5); // SCMON has yet to publish them
}
