/*
 * Runs the STAD source against a simulated SAP system and checks with SQL what arrives in the
 * staging tables. Most tests put records into the simulator's store tables and fetch a window; two
 * pass an RFC table straight to the copy step to reach cases that a fetch does not produce. The
 * conversion of dates and times is also tested by itself, without a connection.
 */
#include "footprints/sapdata/StadDataSource.h"

#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/RfcCallTable.h"
#include "rfccpp/RfcGetStadData.h"
#include "rfccpp/testing/ContractFixture.h"
#include "sapsim/ModuleStores.h"
#include "footprints/testing/StagingDb.h"
#include "footprints/sapdata/StadRecordText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace zl::abap;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zl::abap::testing::rowsOf;

namespace {

class StadDataSourceTest : public zl::abap::testing::ContractFixture {
protected:
    void SetUp() override
    {
        // The base class comes first, as the landscape and the log used below belong to it.
        ContractFixture::SetUp();
        auto image = landscape.image();
        // The store tables must be defined before a test can add records to them.
        for (const auto& table : zl::platform::sapsim::stadResultTables())
            image.defineTable(zl::platform::sapsim::stadStoreTable(table));
        db = zl::abap::testing::makeStagingDb(log.iLogger());
    }

    // The values are taken by position. A shorter list gives only the leading fields, which is
    // enough for tests that need just the start, the server and the ids.
    void addRecord(const wchar_t* store, const std::vector<std::string>& values)
    {
        landscape.image().rowWriter(store).add(values);
    }

    // The defaults ask for one minute, from 09:30:00 on 31 January 2024.
    void fetch(const std::string& date = "20240131", const std::string& time = "093000",
               const std::string& length = "000100")
    {
        RfcStadDataSource source(conn.get(), log.iLogger());
        source.FetchStadData(*db, date, time, length);
    }

    std::unique_ptr<sqlite3xt::Db> db;
};

} // namespace

TEST(StadRecordText, DatesAndTimesInIsoForm)
{
    struct Case {
        StadFieldKind kind;
        const char* text;
        const char* staged;
    };
    using enum StadFieldKind;
    // Dates and times fail on a wrong length, on a character that is no digit, and on a day that
    // the calendar lacks, such as 30 February; the result is then empty. Text passes unchanged,
    // even when it looks like a date or has blanks around it.
    const Case cases[] = {
        {Date, "20240131", "2024-01-31"}, {Date, "2024013", ""},  {Date, "2024013X", ""}, {Date, "00000000", ""},
        {Date, "20240230", ""},           {Date, "", ""},         {Time, "093005", "09:30:05"}, {Time, "09300", ""},
        {Time, "0930 5", ""},             {Text, "20240131", "20240131"}, {Text, " 093005 ", " 093005 "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stadFieldText(c.kind, c.text), c.staged) << static_cast<int>(c.kind) << ' ' << c.text;
    EXPECT_TRUE(hasStagingStart("2024-01-31", "09:30:05"));
    EXPECT_FALSE(hasStagingStart("", "09:30:05"));
    EXPECT_FALSE(hasStagingStart("2024-01-31", ""));
}

TEST_F(StadDataSourceTest, CopiesTheWindowWithIsoDatesAndTimes)
{
    // T1 starts five seconds into the window, while T9 at 09:32:00 comes after its end at
    // 09:31:00. The store lists the start before the server and the staging table the other way
    // round, so the values have to be matched by field name.
    addRecord(L"ZSIM_STAD_ALL", {"20240131", "093005", "app1_QAS_00", "T1", "1", "20240131", "093007", "VA01",
                                 "SAPMV45A", "D", "0100", "ALICE", "100"});
    addRecord(L"ZSIM_STAD_ALL", {"20240131", "093200", "app1_QAS_00", "T9", "1"}); // after the window
    addRecord(L"ZSIM_STAD_RFC", {"20240131", "093010", "app1_QAS_00", "T2", "1", "20240131", "093011", "", "SAPLZFG",
                                 "R", "", "BOB", "100", "Z_FUNC", "SAPLZFG", "C1", "NONE", "20240131093010"});
    addRecord(L"ZSIM_STAD_WEB", {"20240131", "093020", "app1_QAS_00", "T3", "1", "20240131", "093021", "", "", "H", "",
                                 "CAROL", "100", "C2", "", "sapqas:443", "GET", "/sap/opu/odata/sap/ZSRV_X/Items"});
    fetch();

    EXPECT_THAT(rowsOf(*db, "SELECT * FROM GetStadData"), ElementsAre(ElementsAre("20240131", "093000", "000100")));
    EXPECT_THAT(rowsOf(*db, "SELECT * FROM AllStats"),
                ElementsAre(ElementsAre("app1_QAS_00", "T1", "2024-01-31", "09:30:05", "2024-01-31", "09:30:07", "VA01",
                                        "SAPMV45A", "D", "0100", "ALICE", "100")));
    // TIMESTAMP keeps its 14 digits, as it is staged as text and not as a date or time.
    EXPECT_THAT(rowsOf(*db, "SELECT STARTTIME, FUNCTION_NAME, PROGRAM_NAME, TIMESTAMP FROM RfcStats"),
                ElementsAre(ElementsAre("09:30:10", "Z_FUNC", "SAPLZFG", "20240131093010")));
    EXPECT_THAT(rowsOf(*db, "SELECT STARTDATE, ENDTIME, HOST, PATH FROM WebStats"),
                ElementsAre(ElementsAre("2024-01-31", "09:30:21", "sapqas:443", "/sap/opu/odata/sap/ZSRV_X/Items")));
    EXPECT_THAT(log.lines("debug"), Contains("READ_TIME      : 000100"));
    EXPECT_THAT(log.lines("debug"), Contains("Copy 1 rows to: RfcStats"));
}

TEST_F(StadDataSourceTest, AnEmptyWindowStillRecordsItsParameters)
{
    // No record was added, so the three result tables are empty, but the window row does not
    // depend on them.
    fetch();
    EXPECT_EQ(rowsOf(*db, "SELECT COUNT(*) FROM GetStadData")[0][0], "1");
    for (const char* table : {"AllStats", "RfcStats", "WebStats"}) {
        EXPECT_EQ(rowsOf(*db, std::string("SELECT COUNT(*) FROM ") + table)[0][0], "0") << table;
        EXPECT_THAT(log.lines("debug"), Contains(std::string("Copy 0 rows to: ") + table));
    }
}

TEST_F(StadDataSourceTest, ARecordWithoutAValidStartIsLeftOutWithAWarning)
{
    // SAP's window never holds an initial start, so the rows are set on the call's own table.
    conn->initIfNeeded();
    // The call is never executed; the object only supplies a table with the right fields for the
    // rows set below.
    rfccpp::RfcGetStadData call(*conn, log.iLogger());
    rfccpp::RfcCallTable* table = call.getRfcCallTable(L"ALL_STATS");
    // Each call adds a row and fills it. ENDTIME is not set and keeps its initial value, which is
    // staged as 00:00:00.
    const auto append = [&](const wchar_t* id, const wchar_t* date, const wchar_t* time, const wchar_t* endDate) {
        table->appendRow();
        table->setRowField(L"SERVER", L"app1_QAS_00");
        table->setRowField(L"TRANSID", id);
        table->setRowField(L"STARTDATE", date);
        table->setRowField(L"STARTTIME", time);
        table->setRowField(L"ENDDATE", endDate);
    };
    append(L"T0", L"00000000", L"093001", L"20240131");
    append(L"T1", L"20240131", L"093001", L"00000000"); // an initial end date is kept as empty text
    RfcStadDataSource(conn.get(), log.iLogger()).CopyRfcTableToDb(table, *db, "AllStats");
    // T0 is missing because its start date of zeros becomes empty text. T1 has a valid start and
    // stays in spite of its empty end date.
    EXPECT_THAT(rowsOf(*db, "SELECT TRANSID, STARTDATE, ENDDATE, ENDTIME FROM AllStats"),
                ElementsAre(ElementsAre("T1", "2024-01-31", "", "00:00:00")));
    EXPECT_THAT(log.lines("warning"),
                ElementsAre("STAD record of server app1_QAS_00 with transaction id T0 left out of AllStats: no valid "
                            "start date or time"));
}

TEST_F(StadDataSourceTest, MissingFieldsAndTablesAreNamed)
{
    addRecord(L"ZSIM_STAD_ALL", {"20240131", "093001", "app1_QAS_00", "T1", "1"});
    conn->initIfNeeded();
    rfccpp::RfcGetStadData call(*conn, log.iLogger());
    call.addImportChars(L"READ_START_DATE", L"20240131");
    call.addImportChars(L"READ_START_TIME", L"093000");
    call.addImportChars(L"READ_TIME", L"000100");
    call.call();
    RfcStadDataSource source(conn.get(), log.iLogger());
    // Turns the expected exception into its message, so that one comparison covers both type and
    // wording. An exception of another type passes through and fails the test.
    const auto failure = [&](const char* target) {
        try {
            source.CopyRfcTableToDb(call.getRfcCallTable(L"ALL_STATS"), *db, target);
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::string("no failure");
    };
    // The records of ALL_STATS have no function name, which the layout of RfcStats asks for.
    EXPECT_EQ(failure("RfcStats"), "Field not found in RFC table: FUNCTION_NAME");
    // SCMON_VDATA is a staging table as well, but not one of the STAD layouts in which the name is
    // looked up.
    EXPECT_EQ(failure("SCMON_VDATA"), "Table not found in schema: SCMON_VDATA");
    EXPECT_EQ(rowsOf(*db, "SELECT COUNT(*) FROM RfcStats")[0][0], "0");
}

TEST_F(StadDataSourceTest, AFailedCopyKeepsTheTablesCommittedBeforeIt)
{
    addRecord(L"ZSIM_STAD_ALL", {"20240131", "093001", "app1_QAS_00", "T1", "1"});
    addRecord(L"ZSIM_STAD_RFC", {"20240131", "093002", "app1_QAS_00", "T2", "1"});
    // Without its table, the insert for RfcStats cannot be prepared, so the fetch fails at the
    // second of the three copies.
    db->exec("DROP TABLE RfcStats;").value();
    EXPECT_THROW(fetch(), std::bad_expected_access<sqlite3xt::SqliteExecError>);
    // The window and AllStats were committed before the failure, and WebStats was never reached.
    // Its count of 0 says so, although no web record was added either.
    EXPECT_EQ(rowsOf(*db, "SELECT COUNT(*) FROM GetStadData")[0][0], "1");
    EXPECT_EQ(rowsOf(*db, "SELECT COUNT(*) FROM AllStats")[0][0], "1");
    EXPECT_EQ(rowsOf(*db, "SELECT COUNT(*) FROM WebStats")[0][0], "0");
}

TEST_F(StadDataSourceTest, SapRefusalsReachTheCaller)
{
    restrictTo("S_TABU_NAM", "TABLE", "*"); // no S_TOOLS_EX
    try {
        fetch();
        // Reached only when the fetch succeeds despite the missing authorisation.
        ADD_FAILURE();
    } catch (const rfccpp::R3LibUserException& e) {
        EXPECT_THAT(e.what(), HasSubstr("NO_AUTHORITY"));
    }
    // The window row is written after the call, so a refused call leaves this table empty.
    EXPECT_EQ(rowsOf(*db, "SELECT COUNT(*) FROM GetStadData")[0][0], "0");
}
