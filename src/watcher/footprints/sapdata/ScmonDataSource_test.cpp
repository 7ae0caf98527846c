/*
 * Tests both row sources against a simulated SAP system and staging databases in SQLite. The RFC
 * tests define and fill the SAP tables, run a source whose current day is fixed, and then look at
 * the copied rows, the failure text or the log of calls SAP received. The tests for rows fetched
 * before need no SAP: they build a source database, copy it into a target and query the target.
 * Together they pin down the day comparison, the selection sent to SAP, the treatment of refused
 * reads and NULLs, and the rollback of a failed copy.
 */
#include "footprints/sapdata/ScmonDataSource.h"

#include "rfccpp/testing/ContractFixture.h"
#include "sapsim/Dictionary.h"
#include "footprints/testing/ProcessConfig.h"
#include "footprints/testing/StagingDb.h"
#include "util/AgentExceptions.h"
#include "util/testing/ProcessTimeZone.h"
#include "footprints/FootprintsException.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <fmt/format.h>

using namespace zl::abap;
using namespace std::chrono;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zl::abap::testing::rowsOf;

namespace {

// The cases lie around this day: 20240301 equals it, and 20240229 is the day just before it
// because 2024 is a leap year.
constexpr sys_days kToday = sys_days(year{2024} / March / 1);

class ScmonDataSourceTest : public zl::abap::testing::ContractFixture {
protected:
    void SetUp() override
    {
        zl::abap::testing::publishProcessConfig();
        ContractFixture::SetUp();
        auto image = landscape.image();
        // Both table-reading modules are reported as present. The call log is later searched by
        // the shorter name, which is a prefix of the longer one and so finds calls to either.
        for (const char* module : {"/CORVA/RFC_GET_TABLE_DATA", "/CORVA/RFC_GET_TABLE_DATA2"})
            image.setModule(module, true);
        image.defineTable(*zl::platform::sapsim::standardTable(L"SCMON_VDATA"));
        image.defineTable(*zl::platform::sapsim::standardTable(L"SCMON_CONFIG"));
        db = zl::abap::testing::makeStagingDb(log.iLogger());
    }

    // Each call builds a fresh source on the fixture's connection, which outlives it. The fixed
    // day keeps the expected texts independent of the clock.
    RfcScmonDataSource source() { return RfcScmonDataSource(conn.get(), log.iLogger(), [] { return kToday; }); }

    // The check's failure text, or "" when it passes.
    std::string checkFailure()
    {
        // Only FootprintsException is turned into text; a different exception, such as a refused
        // read, still fails the test. None of the check's own messages is empty, so "" can stand
        // for success.
        try {
            source().CheckScmonConfig();
        } catch (const FootprintsException& e) {
            return e.what();
        }
        return "";
    }

    void addScmonRow(const std::string& trigid, const std::string& sliceStart, const std::string& root,
                     const std::string& counter)
    {
        // The values are positional and follow the column order of SCMON_VDATA. The slice starts
        // and ends on the same day, and `root` fills PROGNAME, OBJ_NAME and PROCNAME as well as
        // ROOTNAME.
        landscape.image().rowWriter(L"SCMON_VDATA").add({trigid, "1", "7", sliceStart, sliceStart, "0", "S", root,
                                                          root, "PROG", root, "PROG", root, "", counter, "0"});
    }

    std::unique_ptr<sqlite3xt::Db> db;
};

} // namespace

TEST_F(ScmonDataSourceTest, DeactivationDateAgainstAnInjectedToday)
{
    struct Case {
        std::vector<std::string> values; // DEACTIVATE_ON rows in key order; none: not configured
        const char* failure;
    };
    // The last two cases hold the same two days in opposite order. Only the row read last decides,
    // so 20240302 last passes and 20240229 last fails.
    const Case cases[] = {
        {{}, "SCMON is not configured"},
        {{"20240301"}, ""},
        {{"20991231"}, ""},
        {{"20240229"}, "SCMON was deactivated on: 2024-02-29"},
        {{"20241301"}, "Invalid SCMON deactivation date format: 20241301"},
        {{""}, "Invalid SCMON deactivation date format: "},
        {{"20240229", "20240302"}, ""},
        {{"20240302", "20240229"}, "SCMON was deactivated on: 2024-02-29"},
    };
    // A second key field lets SCMON_CONFIG hold one key twice.
    landscape.image().defineTable({L"SCMON_CONFIG",
                                   false,
                                   {{L"CONFIG_KEY", true, L'C', L"CHAR", 30},
                                    {L"SEQNO", true, L'N', L"NUMC", 2},
                                    {L"CONFIG_VALUE", false, L'C', L"CHAR", 255}}});
    // fmt writes time points in local time: zones west of UTC and off by half an hour show a wrong day.
    for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata", "XST5"}) {
        zl::abap::testing::ProcessTimeZone tz(zone);
        for (const auto& c : cases) {
            auto image = landscape.image();
            image.clearTable(L"SCMON_CONFIG");
            auto rows = image.rowWriter(L"SCMON_CONFIG");
            // This unrelated key keeps the table from being empty, so the case without values
            // tests a missing DEACTIVATE_ON and not a read without rows.
            rows.add({"STATE", "01", "ACTIVE"});
            // Sequence numbers start at 10 to fill both digits of SEQNO and keep key order equal
            // to list order: the first value gets 10, the second 11 and is read last.
            for (std::size_t i = 0; i < c.values.size(); ++i)
                rows.add({"DEACTIVATE_ON", std::to_string(10 + i), c.values[i]});
            EXPECT_EQ(checkFailure(), c.failure) << zone << ' ' << c.values.size();
        }
    }
    // One matching line is enough here; it comes from the 20240301 case and shows that the day is
    // logged in ISO form.
    EXPECT_THAT(log.lines("debug"), Contains("SCMON is configured. Deactivation date: 2024-03-01"));
}

TEST(ScmonDeactivationDate, ParsesEightDigitDays)
{
    EXPECT_EQ(parseScmonDeactivationDate("20240229"), sys_days(year{2024} / February / 29));
    // These fail for different reasons: too little text, 29 February in a year without one, month
    // 13, letters, and dashes that the pattern does not contain.
    for (const char* bad : {"", "2024", "20230229", "20241301", "abcdefgh", "2024-02-29"})
        EXPECT_FALSE(parseScmonDeactivationDate(bad)) << bad;
}

TEST_F(ScmonDataSourceTest, FetchSelectsOneSliceDay)
{
    addScmonRow("1", "20240229", "ZR_OLD", "4");
    addScmonRow("2", "20240301", "ZR_A", "7");
    // The counter is larger than a 32-bit integer can hold (2147483647), so it shows that the
    // digits pass through unchanged.
    addScmonRow("3", "20240301", "ZR_B", "12345678901");
    // Clears the calls made so far, so the log examined below holds only those of this fetch.
    landscape.image().resetCalls();
    source().FetchScmonData(*db, "20240301");

    // The selection uses 20240301 but the stored text is 2024-03-01: the table read delivers dates
    // with dashes. The typeof columns show that TRIGID is converted to an integer while COUNTER
    // keeps its text.
    EXPECT_THAT(rowsOf(*db, "SELECT TRIGID, SLICESTART, SLICEEND, ROOTNAME, COUNTER, typeof(COUNTER), typeof(TRIGID) "
                            "FROM SCMON_VDATA ORDER BY TRIGID"),
                ElementsAre(ElementsAre("2", "2024-03-01", "2024-03-01", "ZR_A", "7", "text", "integer"),
                            ElementsAre("3", "2024-03-01", "2024-03-01", "ZR_B", "12345678901", "text", "integer")));
    std::vector<std::string> where;
    for (const auto& entry : landscape.image().callLog())
        if (entry.module.starts_with("/CORVA/RFC_GET_TABLE_DATA") && entry.params.find("SCMON_VDATA") != std::string::npos)
            where.push_back(entry.whereLines);
    // Without this check the loop below would pass even if no read of the table had been logged.
    ASSERT_FALSE(where.empty());
    for (const auto& lines : where)
        EXPECT_EQ(lines, "( ( SLICESTART EQ '20240301' )\n )");
}

TEST_F(ScmonDataSourceTest, ADayWithoutSlicesCopiesNothing)
{
    // A row of another day makes sure the empty result comes from the selection and not from an
    // empty SAP table.
    addScmonRow("1", "20240229", "ZR_OLD", "4");
    source().FetchScmonData(*db, "20240301");
    EXPECT_EQ(rowsOf(*db, "SELECT COUNT(*) FROM SCMON_VDATA")[0][0], "0");
}

TEST_F(ScmonDataSourceTest, AnEmptyDateReadsEveryRow)
{
    addScmonRow("1", "20240229", "ZR_OLD", "4");
    addScmonRow("2", "20240301", "ZR_A", "7");
    landscape.image().resetCalls();
    source().FetchScmonData(*db, "");
    EXPECT_EQ(rowsOf(*db, "SELECT COUNT(*) FROM SCMON_VDATA")[0][0], "2");
    // Checks every logged call, not just the table reads, so a selection sent by whichever module
    // would be noticed.
    for (const auto& entry : landscape.image().callLog())
        EXPECT_EQ(entry.whereLines, "") << entry.module;
}

TEST_F(ScmonDataSourceTest, ATableTheUserMayNotDisplayFailsTheReadNamingIt)
{
    addScmonRow("2", "20240301", "ZR_A", "7");
    landscape.image().rowWriter(L"SCMON_CONFIG").add({"DEACTIVATE_ON", "20991231"});
    // Leaves display rights for the configuration table only, so the fetch is refused while the
    // check still works. The second half of the test turns this round.
    restrictTo("S_TABU_NAM", "TABLE", "SCMON_CONFIG");
    const auto failureOf = [](const std::function<void()>& read) -> std::string {
        try {
            read();
        } catch (const util::AgentException& e) {
            return e.what();
        }
        // A fixed text for success lets one comparison cover both outcomes and shows the actual
        // message when it differs.
        return "no failure";
    };
    // Read as empty, the refusal would pass for a day without calls.
    EXPECT_EQ(failureOf([&] { source().FetchScmonData(*db, "20240301"); }),
              "Error 14 - Authorization failure while reading table SCMON_VDATA");
    EXPECT_EQ(rowsOf(*db, "SELECT COUNT(*) FROM SCMON_VDATA")[0][0], "0");
    EXPECT_EQ(failureOf([&] { source().CheckScmonConfig(); }), "no failure");

    // The first restriction has to go before the second is set, since this half needs SCMON_VDATA
    // as the only readable table.
    restrictions.clear();
    restrictTo("S_TABU_NAM", "TABLE", "SCMON_VDATA");
    EXPECT_EQ(failureOf([&] { source().CheckScmonConfig(); }),
              "Error 14 - Authorization failure while reading table SCMON_CONFIG");
    source().FetchScmonData(*db, "20240301");
    EXPECT_EQ(rowsOf(*db, "SELECT COUNT(*) FROM SCMON_VDATA")[0][0], "1");
}

namespace {

class PreFetchedScmonTest : public ::testing::Test {
protected:
    // Must stay above `target`, whose initializer already uses the log; members are initialized in
    // order of declaration.
    zl::abap::testing::CapturedLog log;
    std::unique_ptr<sqlite3xt::Db> target = zl::abap::testing::makeStagingDb(log.iLogger());

    // A source database with `rows` SCMON_VDATA rows; CLASSNAME stays NULL.
    std::unique_ptr<sqlite3xt::Db> sourceDb(int rows)
    {
        auto db = zl::abap::testing::makeStagingDb(log.iLogger());
        // Row 2, for example, gets TRIGID 2, the names ZR_2 and the counter text '2'. SLICEEND and
        // the other columns left out of the list are NULL too.
        for (int i = 1; i <= rows; ++i)
            db->exec(fmt::format("INSERT INTO SCMON_VDATA (TRIGID, SUBID, SLICEID, SLICESTART, ROOTTYPE, ROOTNAME, "
                                 "PROCTYPE, PROCNAME, COUNTER, SUMMATION) VALUES ({0}, 1, 7, '2024-03-01', 'S', "
                                 "'ZR_{0}', 'PROG', 'ZR_{0}', '{0}', 0);",
                                 i))
                .value();
        return db;
    }

    void fetch(int rows)
    {
        // The source owns its database and takes it along when this helper returns, so later
        // queries on `target` see copied rows only.
        PreFetchedScmonDataSource source(sourceDb(rows), log.iLogger());
        source.CheckScmonConfig();
        source.FetchScmonData(*target, "ignored");
    }
};

} // namespace

TEST_F(PreFetchedScmonTest, CopiesEveryRowWithNullsAsEmptyText)
{
    fetch(3);
    // typeof tells an empty text from a NULL, which the value alone might not show.
    EXPECT_THAT(rowsOf(*target, "SELECT TRIGID, ROOTNAME, typeof(CLASSNAME), CLASSNAME, typeof(SLICEEND) FROM "
                                "SCMON_VDATA ORDER BY TRIGID"),
                ElementsAre(ElementsAre("1", "ZR_1", "text", "", "text"), ElementsAre("2", "ZR_2", "text", "", "text"),
                            ElementsAre("3", "ZR_3", "text", "", "text")));
    EXPECT_THAT(log.lines("debug"), Contains("PreFetchedScmonDataSource: CheckScmonConfig is a no-op (already validated)"));
}

TEST_F(PreFetchedScmonTest, AnEmptySourceCopiesNothing)
{
    fetch(0);
    EXPECT_EQ(rowsOf(*target, "SELECT COUNT(*) FROM SCMON_VDATA")[0][0], "0");
    const auto debug = log.lines("debug");
    // Only the start of the line is compared because the elapsed time at its end varies.
    EXPECT_TRUE(std::any_of(debug.begin(), debug.end(), [](const std::string& line) {
        return line.starts_with("PreFetchedScmonDataSource: copied 0 filtered SCMON_VDATA rows in ");
    }));
}

TEST_F(PreFetchedScmonTest, AFailureAtTheHundredthRowLeavesTheTargetAsItWas)
{
    target->exec("INSERT INTO SCMON_VDATA (TRIGID, SUBID, SLICEID, ROOTNAME) VALUES (900, 1, 1, 'KEPT');").value();
    // ABORT undoes only the failing insert and leaves the transaction open. The 99 rows before it
    // therefore disappear only because the copy's transaction is rolled back, and row 900, stored
    // earlier, remains.
    target->exec("CREATE TRIGGER hundredth BEFORE INSERT ON SCMON_VDATA WHEN NEW.TRIGID = 100 "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
        .value();
    EXPECT_THROW(fetch(150), std::bad_expected_access<sqlite3xt::SqliteExecError>);
    EXPECT_THAT(rowsOf(*target, "SELECT TRIGID, ROOTNAME FROM SCMON_VDATA"), ElementsAre(ElementsAre("900", "KEPT")));
}
