/*
 * Pins the staging layouts and the SQL rendered from them. Most tests compare names, column order
 * and statement text in memory, with expected values written out by hand so that a changed layout
 * shows up as a failure. The last one runs a generated insert against a real staging database, to
 * show that parameter numbers and columns agree. The tests share no state beyond the constant
 * layout groups.
 */
#include "footprints/sapdata/StagingTables.h"

#include "footprints/testing/StagingDb.h"
#include "util/testing/CapturedLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using namespace zl::abap;
using ::testing::ElementsAre;

namespace {

// Goes through the lookup by name, so a golden text also proves that its table is registered in
// collectorStagingTables.
std::string createSqlOf(const std::string& table)
{
    const auto layout = findStagingTableLayout(table);
    EXPECT_NE(layout, collectorStagingTables.end()) << table;
    return makeCreateTableSql(layout->name, layout->columns).str();
}

} // namespace

TEST(StagingTables, CreateStatementsAreTheFixedLayouts)
{
    // The comparison is on the exact text, line breaks and the single space before the first
    // column included. Adding, moving or retyping a column therefore needs the same change here.
    const std::pair<const char*, const char*> golden[] = {
        {"GetStadData", "CREATE TABLE GetStadData (\n READ_START_DATE TEXT NOT NULL,\nREAD_START_TIME TEXT NOT NULL,\n"
                        "READ_TIME TEXT NOT NULL);"},
        {"SCMON_VDATA",
         "CREATE TABLE SCMON_VDATA (\n TRIGID INTEGER NOT NULL,\nSUBID INTEGER NOT NULL,\nSLICEID INTEGER NOT NULL,\n"
         "SLICESTART TEXT,\nSLICEEND TEXT,\nSLICEGROUPID INTEGER,\nROOTTYPE TEXT,\nROOTNAME TEXT,\nPROGNAME TEXT,\n"
         "OBJECT TEXT,\nOBJ_NAME TEXT,\nPROCTYPE TEXT,\nPROCNAME TEXT,\nCLASSNAME TEXT,\nCOUNTER TEXT,\n"
         "SUMMATION INTEGER);"},
        {"AllStats", "CREATE TABLE AllStats (\n SERVER TEXT NOT NULL,\nTRANSID TEXT NOT NULL,\nSTARTDATE TEXT NOT NULL,\n"
                     "STARTTIME TEXT NOT NULL,\nENDDATE TEXT NOT NULL,\nENDTIME TEXT NOT NULL,\nTCODE TEXT NOT NULL,\n"
                     "REPORT TEXT NOT NULL,\nTASKTYPE TEXT NOT NULL,\nDYNPRONR TEXT NOT NULL,\nACCOUNT TEXT NOT NULL,\n"
                     "MANDT TEXT NOT NULL);"},
        {"RfcStats", "CREATE TABLE RfcStats (\n SERVER TEXT NOT NULL,\nTRANSID TEXT NOT NULL,\nSTARTDATE TEXT NOT NULL,\n"
                     "STARTTIME TEXT NOT NULL,\nENDDATE TEXT NOT NULL,\nENDTIME TEXT NOT NULL,\nTCODE TEXT NOT NULL,\n"
                     "REPORT TEXT NOT NULL,\nTASKTYPE TEXT NOT NULL,\nDYNPRONR TEXT NOT NULL,\nACCOUNT TEXT NOT NULL,\n"
                     "MANDT TEXT NOT NULL,\nFUNCTION_NAME TEXT NOT NULL,\nPROGRAM_NAME TEXT NOT NULL,\n"
                     "CONNECTION_ID TEXT NOT NULL,\nDESTINATION_NAME TEXT NOT NULL,\nTIMESTAMP TEXT NOT NULL);"},
        {"WebStats", "CREATE TABLE WebStats (\n SERVER TEXT NOT NULL,\nTRANSID TEXT NOT NULL,\nSTARTDATE TEXT NOT NULL,\n"
                     "STARTTIME TEXT NOT NULL,\nENDDATE TEXT NOT NULL,\nENDTIME TEXT NOT NULL,\nTCODE TEXT NOT NULL,\n"
                     "REPORT TEXT NOT NULL,\nTASKTYPE TEXT NOT NULL,\nDYNPRONR TEXT NOT NULL,\nACCOUNT TEXT NOT NULL,\n"
                     "MANDT TEXT NOT NULL,\nCONNECTION_ID TEXT NOT NULL,\nDESTINATION_NAME TEXT NOT NULL,\n"
                     "HOST TEXT NOT NULL,\nMETHOD TEXT NOT NULL,\nPATH TEXT NOT NULL);"},
    };
    for (const auto& [table, sql] : golden)
        EXPECT_EQ(createSqlOf(table), sql);
}

TEST(StagingTables, DropAndInsertStatements)
{
    EXPECT_EQ(makeDropTableSql("AllStats").str(), "DROP TABLE IF EXISTS AllStats;");
    EXPECT_EQ(makeInsertSql("GetStadData", findStagingTableLayout("GetStadData")->columnNames()).str(),
              "INSERT INTO GetStadData (READ_START_DATE, READ_START_TIME, READ_TIME) VALUES (\n?, ?, ?);");
    const std::string scmonInsert = makeInsertSql("SCMON_VDATA", findStagingTableLayout("SCMON_VDATA")->columnNames()).str();
    // Neither the table name nor a column name contains a question mark, so the count equals the
    // number of parameters: one for each of the 16 columns.
    EXPECT_EQ(std::count(scmonInsert.begin(), scmonInsert.end(), '?'), 16);
    // A single semicolon, which the next check finds at the end, means the text holds one
    // statement only.
    EXPECT_EQ(std::count(scmonInsert.begin(), scmonInsert.end(), ';'), 1);
    EXPECT_TRUE(scmonInsert.ends_with(");"));
}

TEST(StagingTables, GroupsHoldTheSameLayoutsInTheirOrder)
{
    const auto names = [](const std::vector<StagingTableLayout>& group) {
        std::vector<std::string> result;
        for (const auto& layout : group)
            result.push_back(layout.name);
        return result;
    };
    EXPECT_THAT(names(collectorStagingTables), ElementsAre("GetStadData", "SCMON_VDATA", "AllStats", "RfcStats", "WebStats"));
    EXPECT_THAT(names(stadStagingTables), ElementsAre("GetStadData", "AllStats", "RfcStats", "WebStats"));
    EXPECT_THAT(names(scmonStagingTables), ElementsAre("SCMON_VDATA"));
    // The groups hold separate copies of the layouts, so the smaller ones are compared with the
    // collector's. Only column names and their order are checked here, not the SQL types.
    for (const auto* group : {&stadStagingTables, &scmonStagingTables})
        for (const auto& layout : *group)
            EXPECT_EQ(layout.columnNames(), findStagingTableLayout(layout.name)->columnNames()) << layout.name;
}

TEST(StagingTables, LookupIsExactAndCaseSensitive)
{
    const auto found = findStagingTableLayout("SCMON_VDATA");
    ASSERT_NE(found, collectorStagingTables.end());
    EXPECT_EQ(found->columns.size(), 16u);
    // Indexes count from 0 here, so 14 and 15 are the fifteenth and sixteenth insert parameters.
    // The two neighbours differ in type: COUNTER is kept as text, SUMMATION as a number.
    EXPECT_EQ(found->columns[14].sqlType, "TEXT");    // COUNTER
    EXPECT_EQ(found->columns[15].sqlType, "INTEGER"); // SUMMATION
    // Covers wrong case, a trailing space, an empty name, and "Stats", which is only the tail of
    // three real names; a trimming, case-folding or partial match would find something.
    for (const char* missing : {"scmon_vdata", "SCMON_VDATA ", "", "Stats"})
        EXPECT_EQ(findStagingTableLayout(missing), collectorStagingTables.end()) << missing;
    // SCMON_VDATA exists in the collector's group but not in the STAD group, so the exception
    // shows that the search stays within the group passed in. ADD_FAILURE is reached only if
    // nothing was thrown.
    try {
        requireStagingTableLayout(stadStagingTables, "SCMON_VDATA");
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Table not found in schema: SCMON_VDATA");
    }
}

TEST(StagingTables, RecordTablesBeginWithTheAllStatsColumns)
{
    const auto all = findStagingTableLayout("AllStats")->columnNames();
    for (const char* table : {"RfcStats", "WebStats"}) {
        const auto columns = findStagingTableLayout(table)->columnNames();
        // 12 shared columns plus 5 of the table's own make 17. The size is asserted first because
        // std::equal below reads twelve names from columns without checking where they end.
        ASSERT_EQ(columns.size(), 17u);
        EXPECT_TRUE(std::equal(all.begin(), all.end(), columns.begin())) << table;
    }
}

// Guards callers that bind by number: moving a column of SCMON_VDATA would send a value to the
// wrong place without any SQL error.
TEST(StagingTables, PositionTwelveOfTheScmonInsertIsProcType)
{
    zl::abap::testing::CapturedLog log;
    auto db = zl::abap::testing::makeStagingDb(log.iLogger());
    const auto layout = findStagingTableLayout("SCMON_VDATA");
    sqlite3xt::Statement insert(*db, makeInsertSql(layout->name, layout->columnNames()), log.iLogger());
    // SQLite numbers parameters from 1. Each one gets its own number as text, so a value read back
    // tells which position filled the column.
    for (int k = 1; k <= 16; ++k)
        insert.bind(k, std::to_string(k)).value();
    // Binding again before execute replaces the "12" from the loop; the other fifteen values stay.
    insert.bind(12, "METH").value();
    insert.execute().value();
    // PROCTYPE must show the replaced value, its neighbour PROCNAME the 13 of the next position,
    // and TRIGID the 1 of the first. A shift by one column would change these results.
    EXPECT_THAT(zl::abap::testing::rowsOf(*db, "SELECT PROCTYPE, PROCNAME, TRIGID FROM SCMON_VDATA;"),
                ElementsAre(ElementsAre("METH", "13", "1")));
}
