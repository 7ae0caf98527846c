#include "footprints/FootprintsCollector.h"

#include "footprints/FootprintsFiles.h"
#include "rfccpp/testing/ContractFixture.h"
#include "config/UserDataPaths.h"
#include "sapsim/ModuleStores.h"
#include "util/AgentDirectories.h"
#include "footprints/FootprintsException.h"
#include "footprints/testing/CollectorSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

using namespace zl::abap;
using namespace std::chrono;
using zl::abap::testing::StagingRow;
using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

using Rows = std::set<std::vector<std::string>>;

const std::string kDayText = "2024-03-01";
// 10:00:00 UTC of that day: the window the tests collect.
const system_clock::time_point kStart = sys_days(year{2024} / March / 1) + hours(10);

StagingRow allStats(const std::string& transId, const std::string& start, const std::string& end,
                    const std::string& tcode, const std::string& report, const std::string& taskType,
                    const std::string& day = kDayText, const std::string& endDay = kDayText)
{
    return {"host_QAS_00", transId, day, start, endDay, end, tcode, report, taskType, "", "TESTER", "100"};
}

StagingRow withMore(StagingRow row, std::initializer_list<std::string> more)
{
    row.insert(row.end(), more.begin(), more.end());
    return row;
}

// One SCMON_VDATA row; a null CLASSNAME stays NULL.
StagingRow scmon(std::int64_t trig, char rootType, const std::string& root, const std::string& prog,
                 const std::string& object, const std::string& objName, const std::string& procType,
                 const std::string& procName, std::optional<std::string> className = std::string(),
                 const std::string& day = kDayText)
{
    static std::int64_t sub = 0;
    sqlite3xt::SqliteVariant cls = nullptr;
    if (className)
        cls = *className;
    return {trig,   ++sub,    std::int64_t{19783}, day,      day,      std::int64_t{1}, std::string(1, rootType), root,
            prog,   object,   objName,             procType, procName, cls,             "3",             std::int64_t{0}};
}

std::string classInclude(const std::string& name, const std::string& suffix)
{
    return name + std::string(30 - name.size(), '=') + suffix;
}

class FootprintsCollectorTest : public zl::abap::testing::ContractFixture {
protected:
    void SetUp() override
    {
        zl::abap::testing::publishKeyedProcessConfig();
        ContractFixture::SetUp();
        landscape.image().defineTable(zl::platform::sapsim::sourceStoreTable());
    }

    void source(const std::string& program, const std::vector<std::string>& lines)
    {
        auto image = landscape.image(); // outlives its writer's statements
        auto writer = image.rowWriter(L"ZSIM_SOURCE");
        for (std::size_t i = 0; i < lines.size(); ++i) {
            char number[24];
            std::snprintf(number, sizeof number, "%06zu", i + 1);
            writer.add({program, number, lines[i]});
        }
    }

    std::unique_ptr<FootprintsCollector> collector(std::map<std::string, std::vector<StagingRow>> stad,
                                                   std::vector<StagingRow> scmonRows,
                                                   std::vector<config::TypeQuery> typeQueries = {},
                                                   system_clock::time_point end = kStart + minutes(1))
    {
        return std::make_unique<FootprintsCollector>(
            &pipeline, kStart, end, conn.get(),
            std::make_unique<zl::abap::testing::StagedStadDataSource>(std::move(stad), log.iLogger()),
            std::make_unique<zl::abap::testing::StagedScmonDataSource>(std::move(scmonRows), log.iLogger()),
            log.iLogger(), std::move(typeQueries));
    }

    std::unique_ptr<sqlite3xt::Db> collect(std::map<std::string, std::vector<StagingRow>> stad,
                                           std::vector<StagingRow> scmonRows,
                                           std::vector<config::TypeQuery> typeQueries = {})
    {
        auto c = collector(std::move(stad), std::move(scmonRows), std::move(typeQueries));
        c->Init();
        c->Collect();
        return zl::abap::testing::openWithKey(c->databasePath(), zl::abap::testing::configuredDbKey(),
                                              log.iLogger());
    }

    static Rows rows(sqlite3xt::Db& db, const std::string& sql)
    {
        const auto result = db.exec(sql).value().rows;
        return {result.begin(), result.end()};
    }

    // CALL_OBJS rows of one entry point: CALLED_TYPE, CALLED_NAME, CALLED_CLASS, CALLED_PARENT.
    static Rows calls(sqlite3xt::Db& db, const std::string& table, const std::string& name)
    {
        return rows(db, "SELECT CALLED_TYPE, CALLED_NAME, CALLED_CLASS, CALLED_PARENT FROM " + table +
                            " WHERE NAME = '" + name + "'");
    }

    config::pipeline pipeline{"APP", "QAS", "PRD", "LAB", std::nullopt, "P1", false};
};

const std::vector<std::string> kSavedTables{
    "AllStats",           "CALL_OBJS_ODATs",    "CALL_OBJS_PROGs",   "CALL_OBJS_RFCs",    "CALL_OBJS_TCODs",
    "GetStadData",        "ODATs",              "PROGs",             "RFCs",              "RfcStats",
    "SCMON_ODAT",         "SCMON_ODAT_SUBs",    "SCMON_PROG",        "SCMON_PROG_SUBs",   "SCMON_RFC",
    "SCMON_RFC_SUBs",     "SCMON_TCOD",         "SCMON_TCOD_SUBs",   "SCMON_VDATA",       "SCMON_VDATA_C",
    "SCMON_VDATA_O",      "SCMON_VDATA_S",      "SCMON_VDATA_T",     "STAD_MIN_MAX_ODATs", "STAD_MIN_MAX_PROGs",
    "STAD_MIN_MAX_RFCs",  "STAD_MIN_MAX_TCODs", "TCODs",             "WebStats"};

} // namespace

TEST(FootprintsReadParameters, WindowGivesUtcFieldsAndLengthRoundedUp)
{
    struct Case {
        system_clock::time_point start, end;
        config::FootprintsSection footprints;
        StadReadParameters expected;
    };
    const auto at = kStart + milliseconds(900);
    config::FootprintsSection empty;
    config::FootprintsSection emptyOverrides;
    emptyOverrides.readstartdate = "";
    emptyOverrides.readstarttime = "";
    emptyOverrides.readtime = "";
    config::FootprintsSection overrides;
    overrides.readstartdate = "2024-13-45"; // passed on unchecked
    overrides.readstarttime = "235959";
    overrides.readtime = "010000";
    const Case cases[] = {
        {at, at + milliseconds(100), empty, {"20240301", "100000", "000001"}},
        {at, at, empty, {"20240301", "100000", "000000"}},
        {kStart, kStart + hours(2) + minutes(3) + seconds(4), emptyOverrides, {"20240301", "100000", "020304"}},
        {kStart - hours(10) - nanoseconds(1), kStart, empty, {"20240229", "235959", "100001"}},
        {kStart, kStart - nanoseconds(1), empty, {"20240301", "100000", "000000"}}, // rounds up to no time
        {kStart, kStart + seconds(1), overrides, {"2024-13-45", "235959", "010000"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(makeStadReadParameters(c.start, c.end, c.footprints), c.expected);
}

TEST(FootprintsReadParameters, NegativeWindowIsRefusedEvenWithAConfiguredLength)
{
    config::FootprintsSection overrides;
    overrides.readtime = "000100";
    for (const auto& footprints : {config::FootprintsSection{}, overrides}) {
        try {
            (void)makeStadReadParameters(kStart, kStart - milliseconds(1001), footprints);
            ADD_FAILURE();
        } catch (const FootprintsException& e) {
            EXPECT_STREQ(e.what(), "ReadTime is negative");
        }
    }
}

TEST(FootprintsElements, TypeNamesAndLookupKeys)
{
    EXPECT_EQ(name_to_elem_type("FORM"), elem_t::FORM);
    EXPECT_EQ(name_to_elem_type("CLASS"), elem_t::CLASS);
    try {
        name_to_elem_type("METHOD");
        ADD_FAILURE();
    } catch (const FootprintsException& e) {
        EXPECT_STREQ(e.what(), "Unknown elem_t::type_t name: METHOD");
    }
    EXPECT_EQ(FootprintsCollector::makeElementKey("FORM", "F_1", "LCL"), "F_1");
    EXPECT_EQ(FootprintsCollector::makeElementKey("METH", "RUN", "LCL"), "LCL");
    EXPECT_EQ(FootprintsCollector::makeElementKey("FUNC", "Z_FM", ""), "");
}

TEST_F(FootprintsCollectorTest, CalledObjectsOfEveryKindWithFormsAndLocalClassesResolved)
{
    source("ZR1", {"REPORT zr1.", "INCLUDE <symbol>.", "INCLUDE zinc1.", "FORM f_main. ENDFORM.",
                   "CLASS lcl_a DEFINITION. PUBLIC SECTION. METHODS run. ENDCLASS.",
                   "CLASS lcl_a IMPLEMENTATION. METHOD run. ENDMETHOD. ENDCLASS."});
    source("ZINC1", {"TYPES BEGIN OF ty_row. INCLUDE TYPE zs_row. TYPES END OF ty_row.", "INCLUDE bound.",
                     "DATA BEGIN OF gs_row. INCLUDE STRUCTURE zs_row. DATA END OF gs_row.",
                     "FORM f_in_inc. ENDFORM."});
    // One current include: after the nested include's end a FORM counts as the main program's.
    source("ZR2", {"REPORT zr2.", "INCLUDE zout."});
    source("ZOUT", {"INCLUDE zin.", "FORM f_after. ENDFORM."});
    source("ZIN", {"FORM f_in. ENDFORM."});
    source("SAPLZFG", {"INCLUDE lzfgtop.", "INCLUDE lzfguxx.", "INCLUDE lzfgf01."});
    source("LZFGTOP", {"FUNCTION-POOL zfg."});
    source("LZFGUXX", {"INCLUDE lzfgu01."});
    source("LZFGU01", {"FUNCTION z_fm. ENDFUNCTION."});
    source("LZFGF01", {"FORM f_fg. ENDFORM."});

    const std::string pool = classInclude("ZCL_X", "CP");
    const std::string dpc = classInclude("ZCL_DPC", "CP");
    std::map<std::string, std::vector<StagingRow>> stad{
        {"AllStats",
         {allStats("T1", "10:00:00", "10:00:02", "", "ZR1", "D"), allStats("T2", "10:00:05", "10:00:06", "SE16", "ZR1", "D"),
          allStats("T3", "10:00:10", "10:00:11", "ZT1", "SAPLZT", "D"),
          allStats("T4", "10:00:20", "10:00:21", "", "SE16", "S"), allStats("T5", "10:00:22", "10:00:23", "", "ZR2", "T"),
          allStats("T6", "10:00:24", "10:00:25", "", "ZHTTP", "H")}},
        {"RfcStats",
         {withMore(allStats("R1", "10:00:30", "10:00:31", "", "SAPLZFG", "T"), {"Z_RFC", "SAPLZFG", "C1", "", "x"}),
          withMore(allStats("R2", "10:00:32", "10:00:33", "", "SAPLSYST", "T"), {"RFCPING", "SAPLSYST", "C2", "", "x"})}},
        {"WebStats",
         {withMore(allStats("W1", "10:00:40", "10:00:41", "", "", "H"),
                   {"C3", "", "host", "GET", "/sap/opu/odata/sap/ZSRV_X/Items"})}},
    };
    std::vector<StagingRow> scmonRows{
        scmon(1, 'S', "ZR1", "ZR1", "PROG", "ZR1", "PROG", "ZR1"),
        scmon(1, 'S', "ZR1", "ZR1", "PROG", "ZR1", "FORM", "F_MAIN"),
        scmon(1, 'S', "ZR1", "ZR1", "PROG", "ZR1", "FORM", "F_IN_INC"),
        scmon(1, 'S', "ZR1", "ZR1", "PROG", "ZR1", "METH", "RUN", "LCL_A"),
        scmon(1, 'S', "ZR1", "ZR1", "PROG", "ZR1", "FORM", "F_MISSING"),
        scmon(1, 'S', "ZR1", "ZR1", "PROG", "ZR1", "METH", "RUN", "LCL_MISSING"),
        scmon(1, 'S', "ZR1", pool, "CLAS", "ZCL_X", "METH", "DO_IT", "ZCL_X"),
        scmon(1, 'S', "ZR1", "SAPLZFG", "FUGR", "ZFG", "FUNC", "Z_FM"),
        scmon(1, 'S', "ZR1", "SAPLZFG", "FUGR", "ZFG", "FUNC", "Z_FM2", std::nullopt),
        scmon(1, 'S', "ZR1", "ZR1", "PROG", "ZR1", "PROG", "ZOLD", "", "2024-02-29"),
        scmon(2, 'S', "SE16", "SE16", "PROG", "SE16", "PROG", "SE16"),
        scmon(3, 'S', "ZR2", "ZR2", "PROG", "ZR2", "FORM", "F_IN"),
        scmon(3, 'S', "ZR2", "ZR2", "PROG", "ZR2", "FORM", "F_AFTER"),
        scmon(4, 'S', "ZHTTP", "ZHTTP", "PROG", "ZHTTP", "PROG", "ZHTTP"),
        scmon(5, 'T', "ZT1", "SAPLZT", "PROG", "SAPLZT", "PROG", "SAPLZT"),
        scmon(5, 'T', "ZT1", "SAPLZFG", "FUGR", "ZFG", "FORM", "F_FG"),
        scmon(6, 'T', "SE16", "SE16", "PROG", "SE16", "PROG", "SE16"),
        scmon(7, 'C', "Z_RFC", "SAPLZFG", "FUGR", "ZFG", "FUNC", "Z_RFC"),
        scmon(8, 'C', "RFCPING", "SAPLSYST", "FUGR", "SYST", "FUNC", "RFCPING"),
        scmon(9, 'O', "/SAP/ZSRV_X/0001", dpc, "CLAS", "ZCL_DPC", "METH", "GET_ENTITYSET", "ZCL_DPC"),
    };
    auto db = collect(stad, scmonRows, {{"ALL", "RFCPING"}, {"T", "se16"}});

    std::vector<std::string> tables;
    const auto master = db->exec("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name").value();
    for (const auto& row : master.rows)
        tables.push_back(row[0]);
    EXPECT_EQ(tables, kSavedTables);

    EXPECT_EQ(calls(*db, "CALL_OBJS_PROGs", "ZR1"),
              (Rows{{"PROG", "ZR1", "", ""},
                    {"INCL", "ZINC1", "", ""},
                    {"PROG", "ZINC1", "", ""},
                    {"PROG", "ZR1", "LCL_A", ""},
                    {"INCL", classInclude("ZCL_X", "CCDEF"), "ZCL_X", ""},
                    {"INCL", classInclude("ZCL_X", "CCIMP"), "ZCL_X", ""},
                    {"INCL", classInclude("ZCL_X", "CCMAC"), "ZCL_X", ""},
                    {"METH", "DO_IT", "ZCL_X", ""},
                    {"FUNC", "Z_FM", "", ""}}));
    EXPECT_EQ(rows(*db, "SELECT DISTINCT STARTDATE, STARTTIME, ENDDATE, ENDTIME, TYPE FROM CALL_OBJS_PROGs WHERE NAME = 'ZR1'"),
              (Rows{{kDayText, "10:00:00", kDayText, "10:00:06", "PROG"}}));
    EXPECT_EQ(calls(*db, "CALL_OBJS_PROGs", "SE16"), (Rows{{"PROG", "SE16", "", ""}})); // "T" spares PROG roots
    EXPECT_EQ(calls(*db, "CALL_OBJS_PROGs", "ZR2"),
              (Rows{{"INCL", "ZIN", "", ""}, {"PROG", "ZIN", "", ""}, {"PROG", "ZR2", "", ""}}));
    EXPECT_EQ(calls(*db, "CALL_OBJS_PROGs", "ZHTTP"), Rows{}); // task type H runs no program root
    EXPECT_EQ(calls(*db, "CALL_OBJS_TCODs", "ZT1"),
              (Rows{{"PROG", "SAPLZT", "", ""}, {"INCL", "LZFGF01", "", "ZFG"}, {"PROG", "LZFGF01", "", ""}}));
    EXPECT_EQ(calls(*db, "CALL_OBJS_TCODs", "SE16"), Rows{});
    EXPECT_EQ(rows(*db, "SELECT TYPE, NAME, CALLED_TYPE, CALLED_NAME FROM CALL_OBJS_RFCs"),
              (Rows{{"RFC", "Z_RFC", "FUNC", "Z_RFC"}}));
    EXPECT_EQ(rows(*db, "SELECT DISTINCT NAME FROM ODATs"), (Rows{{"/SAP/ZSRV_X/0001"}}));
    EXPECT_EQ(rows(*db, "SELECT TYPE, CALLED_TYPE, CALLED_NAME FROM CALL_OBJS_ODATs WHERE NAME = '/SAP/ZSRV_X/0001'"),
              (Rows{{"IWSV", "INCL", classInclude("ZCL_DPC", "CCDEF")},
                    {"IWSV", "INCL", classInclude("ZCL_DPC", "CCIMP")},
                    {"IWSV", "INCL", classInclude("ZCL_DPC", "CCMAC")},
                    {"IWSV", "METH", "GET_ENTITYSET"}}));
    EXPECT_EQ(rows(*db, "SELECT * FROM GetStadData"), (Rows{{"20240301", "100000", "000100"}}));
    // The substituted tables keep the staging layout's declared types.
    EXPECT_EQ(rows(*db, "SELECT typeof(TRIGID), typeof(COUNTER) FROM SCMON_PROG_SUBs LIMIT 1"),
              (Rows{{"integer", "text"}}));

    // One scan per program, whatever number of rows and kinds name it.
    EXPECT_EQ(count("/CORVA/RFC_SCAN_SOURCE"), 3); // ZR1, ZR2, SAPLZFG
    const auto debug = log.lines("debug");
    EXPECT_THAT(debug, Contains("Element not found: F_MISSING in program: ZR1"));
    EXPECT_THAT(debug, Contains("Element not found: RUN in program: ZR1"));
    const auto trace = log.lines("trace");
    EXPECT_THAT(trace, Contains("Skipping row with null values: rootname='ZR1', progname='SAPLZFG', object='FUGR', "
                                "obj_name='ZFG', proctype='FUNC', procname='Z_FM2', classname='null'"));
    EXPECT_THAT(trace, Contains("Skipping SCMON footprint root due to footprints.typequeries: type='TCOD', name='SE16'"));
    EXPECT_THAT(trace, Contains("Skipping SCMON footprint root due to footprints.typequeries: type='RFC', "
                                "name='RFCPING'"));
}

TEST_F(FootprintsCollectorTest, EmptyWindowStillSavesEveryTableEncrypted)
{
    auto c = collector({}, {});
    c->Init();
    EXPECT_EQ(c->databasePath(), zl::abap::util::getPrivateDir(zl::abap::util::getUserDataDir()) / "Footprints" /
                                     "P1" / "Footprints.db");
    c->Collect();
    std::ifstream in(c->databasePath(), std::ios::binary);
    std::string header(16, '\0');
    in.read(header.data(), 16);
    EXPECT_NE(header, std::string("SQLite format 3\0", 16));

    auto db = zl::abap::testing::openWithKey(c->databasePath(), zl::abap::testing::configuredDbKey(), log.iLogger());
    for (const auto& table : kSavedTables)
        EXPECT_EQ(db->exec("SELECT COUNT(*) FROM " + table).value().rows[0][0], table == "GetStadData" ? "1" : "0")
            << table;
    EXPECT_EQ(count("/CORVA/RFC_SCAN_SOURCE"), 0);
}

TEST_F(FootprintsCollectorTest, StadWindowPerEntryPointAggregatesEachColumnOnItsOwn)
{
    auto db = collect({{"AllStats",
                        {allStats("T1", "23:00:00", "23:10:00", "ZT1", "ZR", "D", "2024-01-01", "2024-01-01"),
                         allStats("T2", "01:00:00", "01:05:00", "ZT1", "ZR", "D", "2024-01-02", "2024-01-02")}}},
                      {});
    EXPECT_EQ(rows(*db, "SELECT * FROM STAD_MIN_MAX_TCODs"),
              (Rows{{"ZT1", "2024-01-01", "01:00:00", "2024-01-02", "23:10:00"}}));
}

TEST_F(FootprintsCollectorTest, EntryPointSelfRowsOnlyForRootsWhoseFirstRowHasTheType)
{
    auto db = collect({{"AllStats", {allStats("T1", "10:00:00", "10:00:01", "", "ZR", "D")}}},
                      {scmon(1, 'T', "ZR", "ZR", "PROG", "ZR", "PROG", "ZR"),
                       scmon(2, 'S', "ZR", "ZR", "PROG", "ZR", "FUNC", "Z_FM"),
                       scmon(3, 'S', "ZS", "ZS", "PROG", "ZS", "FUNC", "Z_FM")});
    EXPECT_EQ(rows(*db, "SELECT ROOTNAME, PROGNAME, OBJECT, OBJ_NAME, PROCTYPE, PROCNAME FROM SCMON_VDATA_S"),
              (Rows{{"ZR", "ZR", "PROG", "ZR", "FUNC", "Z_FM"},
                    {"ZS", "ZS", "PROG", "ZS", "FUNC", "Z_FM"},
                    {"ZS", "ZS", "PROG", "ZS", "PROG", "ZS"}}));
}

TEST_F(FootprintsCollectorTest, DatabaseLargerThanThePageCacheIsSavedAndReopenedWithTheKey)
{
    std::vector<StagingRow> records;
    const std::string padding(200, 'x');
    for (int i = 0; i < 20000; ++i)
        records.push_back(allStats("T" + std::to_string(i) + padding, "10:00:00", "10:00:01", "", "ZR", "D"));
    auto db = collect({{"AllStats", records}}, {});
    EXPECT_GT(std::filesystem::file_size(zl::abap::footprintsDbPath("P1")), 4u * 1024 * 1024);
    EXPECT_EQ(db->exec("SELECT COUNT(*), COUNT(DISTINCT TRANSID) FROM PROGs").value().rows[0],
              (std::vector<std::string>{"20000", "20000"}));
    EXPECT_EQ(db->exec("PRAGMA integrity_check").value().rows[0][0], "ok");
}

TEST_F(FootprintsCollectorTest, ScanFailureEndsTheCollectionAndKeepsTheEarlierFile)
{
    source("ZR", {"FORM f. ENDFORM."});
    std::map<std::string, std::vector<StagingRow>> stad{{"AllStats", {allStats("T1", "10:00:00", "10:00:01", "", "ZR", "D")}}};
    auto first = collector(stad, {});
    first->Init();
    first->Collect();
    const auto saved = std::filesystem::last_write_time(first->databasePath());

    failNext("/CORVA/RFC_SCAN_SOURCE", 1, "NOT_FOUND", 5);
    auto second = collector(stad, {scmon(1, 'S', "ZR", "ZR", "PROG", "ZR", "FORM", "F")});
    second->Init();
    EXPECT_ANY_THROW(second->Collect());
    EXPECT_EQ(std::filesystem::last_write_time(first->databasePath()), saved);
}
