// A whole derivation of build modifications on the simulated QAS system, with
// transports recorded through the simulator against a small repository and the
// performance history written by the test.
#include "BuildModsDerivation.h"

#include "build/BuildPaths.h"
#include "BuildModsDatabases.h"
#include "build/SqlHelpers.h"
#include "build/testing/TableReadCriteria.h"
#include "testing/TransportFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using namespace zl::abap;
using namespace zl::abap::testing;
using namespace std::chrono;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

namespace {

// Midnight at the start of 1 May 2024, before both imports of the fixture, which are at noon on 1
// and 2 May.
const ResolvedTransportSelection kSinceMay{ImportStartTime{sys_days{2024y / May / 1}}};

// Sets up a small repository in which each object stands for one case: customer code in ZPKG, a
// used SAP class in SAP_USED and an unused one in SAP_UNUSED. Tests call earlierRun() before
// importBoth() when they need a baseline from before the imports, then run() and query the work
// database.
class BuildModsDerivationTest : public TransportTest {
protected:
    void SetUp() override
    {
        TransportTest::SetUp();
        if (IsSkipped())
            return;
        addRows(L"TDEVC", {{"ZPKG", "", "", "HOME"},
                           {"SAP_USED", "", "", "SAP_APPL"},
                           {"SAP_UNUSED", "", "", "SAP_APPL"}});
        Rows objects;
        for (const auto& [type, name, package] : std::vector<std::array<std::string, 3>>{
                 {"PROG", "ZREPORT", "ZPKG"},
                 {"FUGR", "ZGROUP", "ZPKG"},
                 {"CLAS", "ZCL_A", "ZPKG"},
                 {"INTF", "ZIF_Y", "ZPKG"},
                 {"TABL", "ZTABLE", "ZPKG"},
                 {"ENHO", "ZENH", "ZPKG"},
                 {"CLAS", "CL_USED", "SAP_USED"},
                 {"CLAS", "CL_SAP", "SAP_UNUSED"}})
            objects.push_back({"R3TR", type, name, "", "", "", "", package});
        // The last column is the package. It decides which objects can appear in the result, since
        // a code unit whose package is not copied is left out.
        addRows(L"TADIR", objects);
        // The third column is the number of the function's include: Z_F1 with 01 in SAPLZGROUP is
        // the include LZGROUPU01, and Z_F2 with 02 is LZGROUPU02.
        addRows(L"TFDIR", {{"Z_F1", "SAPLZGROUP", "01"}, {"Z_F2", "SAPLZGROUP", "02"}});
        addRows(L"TMDIR", {{"ZCL_A", "1", "M1"},
                           {"ZCL_A", "2", "ZIF_Y~DO_IT"},
                           {"CL_USED", "1", "RUN"},
                           {"CL_SAP", "1", "X"}});
        // ZTABLE is used by the report directly and by LZGROUPU01, which leads to the function
        // module Z_F1. A change of the table's contents thus reaches two code units.
        addRows(L"WBCROSSGT", {{"TY", "ZTABLE", "ZREPORT", "", ""}, {"TY", "ZTABLE", "LZGROUPU01", "", ""}});
        // Of the three includes only LZGROUPF01 is reported as an include of its own. The other
        // two hold function modules and are reported, if at all, under the name of the function.
        addRows(L"WBCROSSI", {{"LZGROUPF01", "SAPLZGROUP", "SAPLZGROUP", "IC", ""},
                              {"LZGROUPU01", "SAPLZGROUP", "SAPLZGROUP", "IC", ""},
                              {"LZGROUPU02", "SAPLZGROUP", "SAPLZGROUP", "IC", ""}});
        addRows(L"ENHINCINX",
                {{"ZENH", "A", "1", "\\TY:ZCL_A\\IN:ZIF_Y\\ME:DO_IT", "ZCL_A=========================CP"},
                 {"ZENH", "A", "2", "\\FU:Z_F1", "SAPLZGROUP"},
                 {"ZENH", "I", "1", "\\FU:Z_F2", "SAPLZGROUP"},
                 {"ZENH", "A", "3", "\\TY:CL_SAP\\ME:X", "CL_SAP========================CP"}});
        // Only CL_USED is in the history, which makes SAP_USED the one SAP package whose objects
        // are copied. CL_SAP is changed and enhanced in the tests, but should leave no row.
        writePhd({{"CLAS", "CL_USED"}});
    }

    // Names the seven tables that SetUp fills with rows.
    std::vector<const wchar_t*> definedTables() const override
    {
        return {L"TADIR", L"TDEVC", L"TFDIR", L"TMDIR", L"WBCROSSGT", L"WBCROSSI", L"ENHINCINX"};
    }

    // The common database and the first TFDIR baseline, as a run before these transports left them.
    void earlierRun()
    {
        // The connection and the work database are local, so only the files on disk pass from this
        // earlier run to the next one.
        auto work = openWork();
        const auto qas = connectQas();
        (void)openBuildModsDatabases(*qas, *work, pipeline(), config, log.iLogger());
    }

    // TR1 changes a report, the contents of a table used by it and by a function
    // module, and an enhancement of a method, a function module and an unused SAP
    // class; TR2 a customer class, a used and an unused SAP class, and a
    // function group that lost Z_F2.
    void importBoth()
    {
        importTransport("QASK900001", "20240501120000",
                        {{"PROG", "ZREPORT", "", "", ""}, {"TABU", "ZTABLE", "TABL", "ZTABLE", ""}, {"ENHO", "ZENH", "", "", ""}});
        // The last argument records Z_F2 as gone from the system with this import, so a TFDIR copy
        // made afterwards has only Z_F1, while one made by earlierRun() before it still has both.
        importTransport("QASK900002", "20240502120000",
                        {{"CLAS", "ZCL_A", "", "", ""},
                         {"CLAS", "CL_USED", "", "", ""},
                         {"CLAS", "CL_SAP", "", "", ""},
                         {"FUGR", "ZGROUP", "", "", ""}},
                        {{"Z_F2", ""}});
    }

    // Runs the derivation on a new connection and a new work database. The call log and the
    // messages are cleared after both are set up, so what a test then checks comes from
    // createBuildMods alone, even after an earlier run.
    std::uint64_t run(const ResolvedTransportSelection& selection = kSinceMay)
    {
        qas = connectQas();
        work = openWork();
        landscape.image().resetCalls();
        log.clear();
        return createBuildMods(*qas, *work, pipeline(), selection, config, log.iLogger());
    }

    // Gives one inner list for each read of the table, holding the conditions of that read. An
    // empty outer list means the table was not read, and an empty inner one that it was read
    // without conditions.
    std::vector<std::vector<std::string>> criteriaOf(const std::string& table)
    {
        return tableReadCriteria(landscape.image(), table);
    }

    // The last two columns name the table or enhancement that led to the code unit; they are empty
    // for a unit the transport changed itself.
    Rows unionRows(const std::string& transport)
    {
        return query(*work, "SELECT TYPE, NAME, METHODTYPE, METHOD, PACKAGE, NONCODE_NAME, NONCODE_TYPE FROM "
                            "UNION_ALL_OBJS_WITH_DEVCLASS WHERE TRANSPORT_NUM = '" + transport + "'");
    }

    // Kept as members so that a test can still query the work database after run() has returned;
    // the next run() replaces both.
    std::unique_ptr<rfccpp::RfcConn> qas;
    std::unique_ptr<sqlite3xt::Db> work;
};

TEST_F(BuildModsDerivationTest, EachTransportGetsItsChangedCodeUnitsWithTheirPackages)
{
    earlierRun();
    importBoth();
    EXPECT_EQ(run(), 2u);

    // Five rows: ZREPORT for its own change, ZREPORT and Z_F1 through ZTABLE, and ZIF_Y~DO_IT and
    // Z_F1 through ZENH. A unit reached in several ways keeps a row for each, so ZREPORT and Z_F1
    // appear twice.
    EXPECT_THAT(unionRows("QASK900001"),
                UnorderedElementsAreArray(Rows{{"PROG", "ZREPORT", "PROG", "ZREPORT", "ZPKG", "", ""},
                                               {"PROG", "ZREPORT", "PROG", "ZREPORT", "ZPKG", "ZTABLE", "TABL"},
                                               {"FUGR", "ZGROUP", "FUNC", "Z_F1", "ZPKG", "ZTABLE", "TABL"},
                                               {"CLAS", "ZCL_A", "METH", "ZIF_Y~DO_IT", "ZPKG", "ZENH", "ENHO"},
                                               {"FUGR", "ZGROUP", "FUNC", "Z_F1", "ZPKG", "ZENH", "ENHO"}}));
    // The class entries are broken down into their methods and the group into its remaining
    // function and its include. Z_F2 is missing because it no longer exists, and CL_SAP because
    // its package is unused.
    EXPECT_THAT(unionRows("QASK900002"),
                UnorderedElementsAreArray(Rows{{"CLAS", "ZCL_A", "METH", "M1", "ZPKG", "", ""},
                                               {"CLAS", "ZCL_A", "METH", "ZIF_Y~DO_IT", "ZPKG", "", ""},
                                               {"CLAS", "CL_USED", "METH", "RUN", "SAP_USED", "", ""},
                                               {"FUGR", "ZGROUP", "FUNC", "Z_F1", "ZPKG", "", ""},
                                               {"FUGR", "ZGROUP", "INCL", "LZGROUPF01", "ZPKG", "", ""}}));
    // Z_F2 is in the TFDIR copy that earlierRun() left and not in the current one. That difference
    // is what reports it as deleted, under the transport that changed its group.
    EXPECT_EQ(query(*work, "SELECT * FROM DELETED_OBJS"), (Rows{{"QASK900002", "FUNC", "", "Z_F2"}}));
    EXPECT_EQ(query(*work, "SELECT TRKORR, TRTIME FROM IMPORTED_TRANSPORTS"),
              (Rows{{"QASK900001", "20240501120000"}, {"QASK900002", "20240502120000"}}));

    // The copies, each limited to what the tables above join.
    using Calls = std::vector<std::vector<std::string>>;
    EXPECT_EQ(criteriaOf("TMDIR"), (Calls{{"METHODINDX NE 0"}}));
    // The used SAP package joins the customer patterns as a condition of its own, so SAP_UNUSED is
    // never requested and CL_SAP has no package to join.
    EXPECT_EQ(criteriaOf("TADIR"), (Calls{{"DEVCLASS CP Z*", "DEVCLASS CP Y*", "DEVCLASS EQ SAP_USED",
                                           "OBJECT EQ PROG", "OBJECT EQ CLAS", "OBJECT EQ FUGR", "OBJECT EQ TRAN",
                                           "OBJECT EQ WAPA"}}));
    // The names of changed tables limit this read, here to ZTABLE, the one table whose contents
    // the transports changed.
    EXPECT_EQ(criteriaOf("WBCROSSGT"), (Calls{{"NAME EQ ZTABLE", "OTYPE EQ TY"}}));
    EXPECT_EQ(criteriaOf("WBCROSSI"), (Calls{{"MASTER CP SAPL*", "MASTER CP /*/SAPL*", "OTYPE EQ IC"}}));
    EXPECT_EQ(criteriaOf("ENHINCINX"), (Calls{{"VERSION EQ A"}}));
    // One read without conditions: the function modules are compared with the baseline as a whole,
    // and a partial copy would make the rest look deleted.
    EXPECT_EQ(criteriaOf("TFDIR"), (Calls{{}}));
    EXPECT_EQ(criteriaOf("TDEVC"), Calls{}) << "the common database was there";

    const auto info = log.lines("info");
    EXPECT_THAT(info, IsSupersetOf({"WBCROSSGI table read successfully.", "ENHINCINX table read successfully.",
                                    "Table ENHO_XREFS created successfully with 2 rows",
                                    "Table UNION_ALL_OBJS_WITH_DEVCLASS created successfully, number of records: 10"}));
    // The SAP class's package was not copied: its enhancement is left out.
    EXPECT_THAT(log.lines("debug"), Contains("Skipping ENHO 'ZENH': target CLAS 'CL_SAP' not found in TADIR"));

    // Both stay attached for the payloads; the tables connection is closed.
    EXPECT_TRUE(isDatabaseAttached(*work, "sapTables"));
    EXPECT_TRUE(isDatabaseAttached(*work, "commonTables"));
    // SAP holds four rows and the copy three, because the inactive one for Z_F2 was filtered out
    // by the read itself.
    EXPECT_EQ(query(*work, "SELECT count(*) FROM sapTables.ENHINCINX"), (Rows{{"3"}}));
}

TEST_F(BuildModsDerivationTest, TheDataFileHoldsTheWorkDatabaseUnderTheKey)
{
    earlierRun();
    importBoth();
    ASSERT_EQ(run(), 2u);
    // Opened with the run's key on a connection of its own, so the file is read back from disk and
    // not through the work database.
    sqlite3xt::Db data(buildModsDataDbPath(pipeline()), log.iLogger(), key(), sqlite3xt::Mode::ReadWriteCreate);
    Rows tables;
    for (const auto& row : query(*work, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"))
        tables.push_back(row);
    // Both lists are sorted by name, so the comparison shows that no table was lost or added by
    // the save.
    EXPECT_EQ(query(data, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"), tables);
    EXPECT_THAT(tables, IsSupersetOf(Rows{{"IMPORTED_OBJECTS"}, {"DELETED_OBJS"}, {"IMPORTED_TRANSPORTS"},
                                          {"ENHO_XREFS"}, {"UNION_ALL_OBJS_WITH_DEVCLASS"}}));
    EXPECT_EQ(query(data, "SELECT count(*) FROM UNION_ALL_OBJS_WITH_DEVCLASS"), (Rows{{"10"}}));
    sqlite3xt::Db plain(buildModsDataDbPath(pipeline()), log.iLogger(), crypto::UnprotectedBlob(),
                        sqlite3xt::Mode::ReadWriteCreate);
    EXPECT_FALSE(plain.exec("SELECT count(*) FROM sqlite_master;"));
}

TEST_F(BuildModsDerivationTest, WithoutAChangedTableItsUsesAreNotCopied)
{
    earlierRun();
    importBoth();
    // Selecting by number leaves only the second transport, which changes no table contents. The
    // list of changed tables is then empty and the WBCROSSGT copy is skipped.
    EXPECT_EQ(run(TransportNumber{"QASK900002"}), 1u);
    EXPECT_TRUE(criteriaOf("WBCROSSGT").empty());
    // The three tables must exist even without that copy, since a missing one would make the query
    // fail; they only have no rows.
    for (const char* table : {"TABL_PROG_XREFS", "TABL_FUGR_XREFS", "TABL_CLAS_XREFS"})
        EXPECT_EQ(query(*work, std::string("SELECT count(*) FROM ") + table), (Rows{{"0"}})) << table;
    EXPECT_THAT(unionRows("QASK900001"), IsEmpty());
    EXPECT_EQ(unionRows("QASK900002").size(), 5u);
}

TEST_F(BuildModsDerivationTest, AnEnhancementTableTheUserMayNotReadLeavesOnlyEnhancementsOut)
{
    earlierRun();
    importBoth();
    // Starts from the rights to make calls and adds read access table by table. ENHINCINX is left
    // out on purpose, and TDEVC is not needed because earlierRun() has already made the common
    // database.
    auto rights = sapsim::TestLandscape::callingRights();
    for (const char* table : {"TADIR", "TMDIR", "TFDIR", "WBCROSSGT", "WBCROSSI"})
        rights.push_back({"S_TABU_NAM", {{"ACTVT", {"03"}}, {"TABLE", {table}}}});
    landscape.restrict(sapsim::TestLandscape::kUser, rights);

    EXPECT_EQ(run(), 2u);
    EXPECT_EQ(log.lines("warning"),
              (std::vector<std::string>{"ENHINCINX table not accessible: Error 14 - Authorization failure while "
                                        "reading table ENHINCINX. ENHO non-code support is disabled for this build."}));
    EXPECT_EQ(query(*work, "SELECT count(*) FROM ENHO_XREFS"), (Rows{{"0"}}));
    EXPECT_THAT(log.lines("info"), Contains("Table ENHO_XREFS created (empty — ENHINCINX unavailable)"));
    // The five rows of the full run less the two that came through ZENH: ZREPORT itself, and
    // ZREPORT and Z_F1 through ZTABLE.
    EXPECT_EQ(unionRows("QASK900001").size(), 3u) << "the report and the changed table";
    EXPECT_EQ(unionRows("QASK900002").size(), 5u);
}

TEST_F(BuildModsDerivationTest, WithoutTransportsNothingIsCopiedOrSaved)
{
    earlierRun();
    importBoth();
    // A start on 3 May lies after both imports, so SAP is asked but returns no transport.
    EXPECT_EQ(run(ImportStartTime{sys_days{2024y / May / 3}}), 0u);

    // The one module allowed here reads the transports; a copy of an SAP table would show up as a
    // call of another.
    for (const auto& call : landscape.image().callLog())
        EXPECT_EQ(call.module, "/CORVA/RFC_GET_IMPORTED_TRS");
    EXPECT_FALSE(std::filesystem::exists(buildModsDataDbPath(pipeline())));
    EXPECT_TRUE(isDatabaseAttached(*work, "sapTables"));
    EXPECT_TRUE(isDatabaseAttached(*work, "commonTables"));
    // Counts the tables of the main schema only, so the attached files do not matter: the work
    // database itself stayed empty.
    EXPECT_EQ(query(*work, "SELECT count(*) FROM sqlite_master"), (Rows{{"0"}}));
    EXPECT_THAT(log.lines("info"), Contains("No transports found"));
}

TEST_F(BuildModsDerivationTest, AMissingCommonDatabaseIsMadeFirstAndItsTfdirIsTheBaseline)
{
    // Without earlierRun() there is neither a common database nor a baseline, so this run has to
    // make both after Z_F2 is already gone.
    importBoth();
    ASSERT_FALSE(std::filesystem::exists(commonTablesDbPath(pipeline())));
    EXPECT_EQ(run(), 2u);

    EXPECT_TRUE(std::filesystem::exists(commonTablesDbPath(pipeline())));
    EXPECT_EQ(query(*work, "SELECT DEVCLASS FROM commonTables.DISTINCT_DEV_CLASSES_OF_USAGE_OBJECTS"),
              (Rows{{"SAP_USED"}}));
    // TDEVC is read once, for the common database; a run that finds that database complete does
    // not read it.
    EXPECT_EQ(criteriaOf("TDEVC").size(), 1u);
    // TFDIR was copied after Z_F2 went: nothing is reported deleted.
    EXPECT_EQ(query(*work, "SELECT count(*) FROM DELETED_OBJS"), (Rows{{"0"}}));
    // The changed units do not depend on an earlier baseline: the same five rows as after
    // earlierRun(), with only the deletion missing.
    EXPECT_EQ(unionRows("QASK900002").size(), 5u);

    // Without transports the common database is still made first.
    std::filesystem::remove(commonTablesDbPath(pipeline()));
    // The databases are opened before the transports are read, so the common database is rebuilt
    // although the run then ends with 0.
    EXPECT_EQ(run(ImportStartTime{sys_days{2024y / May / 3}}), 0u);
    EXPECT_TRUE(std::filesystem::exists(commonTablesDbPath(pipeline())));
}

} // namespace
