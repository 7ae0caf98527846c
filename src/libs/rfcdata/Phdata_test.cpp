/*
 * Runs whole refreshes against a simulated SAP landscape and a real SQLite file, then checks the
 * result through SQL queries, the recorded calls and the log. Most cases follow one pattern: store
 * usage in the landscape, set the clock in now, call update, and compare the months read with the
 * raw, derived and Info tables. Several run a second refresh, because what the first one stored
 * decides which months are read again. Failures are provoked by faults on a numbered call, by SQL
 * triggers or by altered tables, and the tests then check what survived.
 */
#include "rfcdata/Phdata.h"

#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/Select.h"
#include "rfcdata/testing/PhdataFixture.h"
#include "util/AgentExceptions.h"

#include <gmock/gmock.h>

#include <limits>

using namespace zl::abap::rfcdata;
using namespace zl::abap::rfcdata::test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using std::chrono::year;
namespace rfccpp = zl::abap::rfccpp;
namespace srvutil = zl::abap::srvutil;

namespace {

// The start is counted in whole months from the month of today, and the day plays no part. From
// 20240517 three months back is 20240201; from 20240210 the count crosses the year to 20231101.
TEST(PhdataDates, TheWindowStartsOnTheFirstDayOfTheMonthRetentionMonthsBack)
{
    struct Case {
        const wchar_t* today;
        int months;
        const wchar_t* start;
    };
    // Six digits are enough for today: 202405 less 25 months is April 2022. Zero gives the current
    // month and -1 the next one, so this function itself does not refuse a negative retention.
    const Case cases[] = {{L"20240517", 3, L"20240201"}, {L"20240210", 3, L"20231101"}, {L"20240115", 0, L"20240101"},
                          {L"20241231", 12, L"20231201"}, {L"20240101", 1, L"20231201"}, {L"202405", 25, L"20220401"},
                          {L"20240517", -1, L"20240601"}};
    for (const auto& c : cases)
        EXPECT_EQ(getStartDate(c.today, c.months), _bstr_t(c.start)) << zl::abap::util::toUtf8(c.today) << " " << c.months;
}

// The first six characters must be digits. The blank and the plus sign are here because common
// number parsers skip or accept them, and 20240 is one digit short.
TEST(PhdataDates, ATodayWithoutYearAndMonthDigitsIsRefused)
{
    for (const wchar_t* today : {L"", L"2024", L"2024-05-17", L"x0240517", L" 2024051", L"+2024051", L"20240"}) {
        try {
            getStartDate(today, 3);
            // ADD_FAILURE lets the loop go on to the remaining values, where FAIL would leave the
            // test.
            ADD_FAILURE() << "accepted " << zl::abap::util::toUtf8(today);
        } catch (const srvutil::SrvException& e) {
            EXPECT_EQ(e.what(), "Invalid Date: " + zl::abap::util::toUtf8(today));
            // The exception carries the place where it was thrown, which must be getStartDate
            // itself.
            EXPECT_THAT(e.location().function_name(), HasSubstr("getStartDate"));
        }
    }
}

TEST(PhdataDates, TodayIsTheLocalDayDate)
{
    // 23:30 UTC on 31 May is 01:30 on 1 June in Berlin, where summer time is two hours ahead, so
    // the two zones must give different days.
    const auto lateOnTheLastOfMay = std::chrono::sys_days{year{2024} / 5 / 31} + 23h + 30min;
    {
        // The block ends the life of the UTC zone before the Berlin one is set.
        const zl::abap::testing::ProcessTimeZone zone("UTC");
        EXPECT_EQ(currentLocalTimestamp(lateOnTheLastOfMay), _bstr_t(L"20240531"));
    }
    const zl::abap::testing::ProcessTimeZone zone("Europe/Berlin");
    // If the zone did not take effect, the next check would fail for a reason that has nothing to
    // do with the function.
    ASSERT_TRUE(zone.localDiffersFromUtc(std::chrono::system_clock::to_time_t(lateOnTheLastOfMay)));
    EXPECT_EQ(currentLocalTimestamp(lateOnTheLastOfMay), _bstr_t(L"20240601"));
    // Called without an argument it uses the real clock, so only the length of the result can be
    // checked.
    EXPECT_EQ(currentLocalTimestamp().length(), 8u);
}

class PhdataUpdate : public PhdataFixture {};

// Today and retention to the months asked for, on an empty database.
TEST_F(PhdataUpdate, TheWindowsMonthsAreReadUpToTheCurrentOne)
{
    struct Case {
        std::chrono::year_month_day today;
        int months;
        std::vector<std::string> read;
    };
    const Case cases[] = {
        {year{2024} / 5 / 17, 3, {"20240201", "20240301", "20240401", "20240501"}},
        {year{2024} / 2 / 10, 3, {"20231101", "20231201", "20240101", "20240201"}},
        {year{2024} / 5 / 1, 1, {"20240401", "20240501"}},
    };
    for (const auto& c : cases) {
        // With a database left from the previous case, its stored months would shorten the list of
        // months read.
        std::filesystem::remove(databaseFile());
        resetCalls();
        now = noonOf(c.today);
        update(c.months);
        // A retention of n months gives n + 1 calls, since the current month is read as well: 3
        // gives February to May.
        EXPECT_EQ(monthsRead(), c.read) << c.months;
    }
}

TEST_F(PhdataUpdate, ANewDatabaseHoldsEveryTableAndTheRunsInfo)
{
    // Two accounts share one transaction and ALICE uses it in two months, so a missing GROUP BY
    // column would show up in the counts below.
    storeUse("20240201", "VA01", "ALICE", 5);
    storeUse("20240201", "VA01", "BOB", 3);
    storeUse("20240501", "VA01", "ALICE", 2);
    // An RFC call is stored with its user, who appears only in the user tables; the application
    // tables show the same row with a blank account.
    storeMonth(L"RFC_SERVER_STATISTIC", "20240501", {{"Z_RFC", "4", "CAROL"}});

    update(3);

    EXPECT_EQ(monthsRead(), (std::vector<std::string>{"20240201", "20240301", "20240401", "20240501"}));
    EXPECT_EQ(tables(), (std::vector<std::string>{"AppArch", "AppRaw", "AppSum", "AppVersion", "Info", "UserArch",
                                                  "UserRaw", "UserSum"}));
    EXPECT_THAT(query("SELECT DATE, TYPE, NAME, ACCOUNT, COUNT FROM AppRaw ORDER BY DATE, NAME, ACCOUNT;"),
                ElementsAre("20240201|TCOD|VA01|ALICE|5", "20240201|TCOD|VA01|BOB|3", "20240501|TCOD|VA01|ALICE|2",
                            "20240501|FUNC|Z_RFC||4"));
    // Two accounts of one transaction stay apart; the months add up per account.
    EXPECT_THAT(query("SELECT TYPE, NAME, ACCOUNT, COUNT, DATE FROM AppArch ORDER BY DATE, NAME, ACCOUNT;"),
                ElementsAre("TCOD|VA01|ALICE|5|20240201", "TCOD|VA01|BOB|3|20240201", "TCOD|VA01|ALICE|2|20240501",
                            "FUNC|Z_RFC||4|20240501"));
    // The two months of ALICE add up, 5 + 2 = 7, while BOB keeps his own row with 3.
    EXPECT_THAT(query("SELECT TYPE, NAME, ACCOUNT, COUNT FROM AppSum ORDER BY NAME, ACCOUNT;"),
                ElementsAre("TCOD|VA01|ALICE|7", "TCOD|VA01|BOB|3", "FUNC|Z_RFC||4"));
    // The period is stored whole although wider than its declared six characters.
    EXPECT_THAT(query("SELECT DATE, NAME, ACCOUNT, PERIOD, COUNT FROM UserRaw ORDER BY DATE, NAME, ACCOUNT;"),
                ElementsAre("20240201|VA01|ALICE|20240201|5", "20240201|VA01|BOB|20240201|3",
                            "20240501|VA01|ALICE|20240501|2", "20240501|Z_RFC|CAROL|20240501|4"));
    EXPECT_THAT(query("SELECT NAME, ACCOUNT, PERIOD, COUNT, DATE FROM UserArch ORDER BY DATE, NAME, ACCOUNT;"),
                ElementsAre("VA01|ALICE|20240201|5|20240201", "VA01|BOB|20240201|3|20240201",
                            "VA01|ALICE|20240501|2|20240501", "Z_RFC|CAROL|20240501|4|20240501"));
    // The brackets make the single blank that stands for the period visible.
    EXPECT_THAT(query("SELECT NAME, ACCOUNT, '[' || PERIOD || ']', COUNT FROM UserSum ORDER BY NAME, ACCOUNT;"),
                ElementsAre("VA01|ALICE|[ ]|7", "VA01|BOB|[ ]|3", "Z_RFC|CAROL|[ ]|4"));
    // The rowid order shows how the rows were written: first the six counts, then the time of the
    // run and its status.
    EXPECT_THAT(query("SELECT Attr, Value, Count FROM Info ORDER BY rowid;"),
                ElementsAre("COUNT|AppRaw|4", "COUNT|AppArch|4", "COUNT|AppSum|3", "COUNT|UserRaw|4",
                            "COUNT|UserArch|4", "COUNT|UserSum|3", "LAST_TIME_RUN|2024-05-17 12:00:00|",
                            "STATUS|SUCCESS|"));
    EXPECT_THAT(query("SELECT VERSION FROM AppVersion;"), ElementsAre("42"));

    EXPECT_TRUE(log.contains("debug|updateData: PHD 3"));
    EXPECT_TRUE(log.contains("debug|Start of the retention period DATE: 20240201"));
    // The line break right after the colon pins that the date is empty when nothing has been
    // stored yet.
    EXPECT_TRUE(log.contains("debug|First DATE of the data stored: \n"));
    EXPECT_TRUE(log.contains("debug|Todays DATE: 20240517"));
    EXPECT_TRUE(log.contains("debug|PHD source: PHDSource"));
    EXPECT_TRUE(log.contains("debug|Getting SAP data for 1 month: 3 20240501"));
}

// Stored February to April; on 17 May with three months: January goes, April
// is read again, February and March are kept, May is new.
TEST_F(PhdataUpdate, StoredMonthsAreTrimmedAndOnlyTheLastIsReadAgain)
{
    for (const char* day : {"20240101", "20240201", "20240301", "20240401"})
        storeUse(day, "VA01", "ALICE", 1);
    now = noonOf(year{2024} / 4 / 20);
    update(3);
    // The second refresh is only meaningful if these four months were stored, so the test stops
    // here otherwise.
    ASSERT_EQ(monthsRead(), (std::vector<std::string>{"20240101", "20240201", "20240301", "20240401"}));
    // What was stored for April was incomplete; May is new.
    storeUse("20240401", "SE38", "ALICE", 2);
    storeUse("20240501", "VA01", "BOB", 3);
    resetCalls();
    now = noonOf(year{2024} / 5 / 17);
    update(3);

    // February and March are not requested again; their rows come from the first refresh.
    EXPECT_EQ(monthsRead(), (std::vector<std::string>{"20240401", "20240501"}));
    EXPECT_TRUE(log.contains("debug|First DATE of the data stored: 20240101"));
    EXPECT_TRUE(log.contains("debug|Last DATE of the data stored: 20240401"));
    EXPECT_THAT(query("SELECT DATE, NAME, ACCOUNT, COUNT FROM AppRaw ORDER BY DATE, NAME;"),
                ElementsAre("20240201|VA01|ALICE|1", "20240301|VA01|ALICE|1", "20240401|SE38|ALICE|2",
                            "20240401|VA01|ALICE|1", "20240501|VA01|BOB|3"));
    EXPECT_THAT(query("SELECT DISTINCT DATE FROM UserRaw ORDER BY DATE;"),
                ElementsAre("20240201", "20240301", "20240401", "20240501"));
    // VA01 of ALICE is 3, one each for February, March and April. January has left the window, and
    // April would make it 4 if its old row had not been deleted before the second reading.
    EXPECT_THAT(query("SELECT NAME, ACCOUNT, COUNT FROM AppSum ORDER BY NAME, ACCOUNT;"),
                ElementsAre("SE38|ALICE|2", "VA01|ALICE|3", "VA01|BOB|3"));
    EXPECT_THAT(query("SELECT VERSION FROM AppVersion;"), ElementsAre("42")) << "never a second row";

    // A daily refresh the next day reads the current month only.
    resetCalls();
    // The window still starts in February and May is now the last stored month, so May alone is
    // read again. The unchanged sums show that its earlier rows were replaced.
    now = noonOf(year{2024} / 5 / 18);
    update(3);
    EXPECT_EQ(monthsRead(), std::vector<std::string>{"20240501"});
    EXPECT_THAT(query("SELECT NAME, ACCOUNT, COUNT FROM AppSum ORDER BY NAME, ACCOUNT;"),
                ElementsAre("SE38|ALICE|2", "VA01|ALICE|3", "VA01|BOB|3"));
}

TEST_F(PhdataUpdate, TypeQueriesWithBothPartsBecomeSelections)
{
    // The second and third pairs lack a name or a type and are dropped. The remaining ones are
    // numbered without gaps, so FUNC becomes entry 1 although it came fourth.
    update(1, L"PHD", {{"PROG", "Z*"}, {"TCOD", ""}, {"", "X*"}, {"FUNC", "Z_*"}});
    const auto call = calls(kSt03Module).at(0);
    EXPECT_THAT(call.params, HasSubstr("SELECTION_TAB[0]: SELNAME=PROG KIND=S SIGN=I OPTION=CP LOW=Z*"));
    EXPECT_THAT(call.params, HasSubstr("SELECTION_TAB[1]: SELNAME=FUNC KIND=S SIGN=I OPTION=CP LOW=Z_*"));
    EXPECT_THAT(call.params, ::testing::Not(HasSubstr("SELECTION_TAB[2]")));

    resetCalls();
    update(1);
    // Without type queries the parameter is left out altogether instead of being sent empty.
    EXPECT_THAT(calls(kSt03Module).at(0).params, ::testing::Not(HasSubstr("SELECTION_TAB")));
}

// The add-on leaves out what the type queries match: with exclusions such as
// the default ones, everything else production ran is summed.
TEST_F(PhdataUpdate, TheStatisticsLeaveOutWhatTheTypeQueriesMatch)
{
    now = noonOf(year{2024} / 5 / 17);
    storeMonth(L"APPLICATION_STATISTIC", "20240501",
               {{entryId("ZREPORT", 'R'), "ALICE", "3"},
                {entryId("SAPMV45A", 'R'), "ALICE", "2"},
                {entryId("0ABC", 'T'), "BOB", "4"},
                {entryId("VA01", 'T'), "BOB", "5"}});
    update(1, L"PHD", {{"ALL", "SAPM*"}, {"ALL", "0*"}, {"PROG", "/sap/*"}});
    EXPECT_THAT(query("SELECT TYPE, NAME, COUNT FROM AppSum ORDER BY NAME;"),
                ElementsAre("TCOD|VA01|5", "PROG|ZREPORT|3"));
}

TEST_F(PhdataUpdate, TheResolversServeEveryMonthOfOneRefresh)
{
    // The application must be listed in this table for the name in the web statistic to be
    // resolved to it.
    addRows(L"O2APPL", {{"ZBSP_APP", "A"}});
    for (const char* day : {"20240401", "20240501"})
        storeMonth(L"WEB_STATISTIC", day, {{"ZBSP_APP T", "2", "ALICE", "/sap/bc/bsp/sap/zbsp_app/main.htm"}});
    update(1);
    // Two months were read but the table only once, so the looked-up names are shared between the
    // months of a refresh. The sum of 4 below is 2 from each month.
    EXPECT_EQ(tableReads("O2APPL"), 1u);
    EXPECT_THAT(query("SELECT TYPE, NAME, COUNT FROM AppSum;"), ElementsAre("WAPA|ZBSP_APP|4"));
    update(1);
    EXPECT_EQ(tableReads("O2APPL"), 2u) << "a new refresh starts with empty caches";
}

TEST_F(PhdataUpdate, RetentionZeroChangesNothing)
{
    for (const wchar_t* source : {L"PHD", L"CachedUsage"})
        update(0, source);
    // The refusal comes before the database is opened, so not even an empty file appears.
    EXPECT_FALSE(std::filesystem::exists(databaseFile()));
    EXPECT_THAT(calls(kSt03Module), IsEmpty());
    EXPECT_TRUE(log.contains("debug|numPeriods = 0.  No update done."));
    EXPECT_FALSE(log.contains("updateData:"));

    storeUse("20240501", "VA01", "ALICE", 1);
    update(2);
    const auto info = query("SELECT * FROM Info;");
    const auto raw = query("SELECT * FROM AppRaw;");
    resetCalls();
    // The clock moves on by two months, so a refresh that did run would have to trim old rows,
    // request new months and write a new run time.
    now = noonOf(year{2024} / 7 / 1);
    update(0);
    EXPECT_EQ(query("SELECT * FROM Info;"), info);
    EXPECT_EQ(query("SELECT * FROM AppRaw;"), raw);
    EXPECT_THAT(calls(kSt03Module), IsEmpty());
}

TEST_F(PhdataUpdate, ANegativeRetentionIsRefusedBeforeAnythingChanges)
{
    storeUse("20240501", "VA01", "ALICE", 1);
    update(2);
    // Info is compared as a whole, so a FAILED status or a new run time written by the refused
    // call would be noticed.
    const auto info = query("SELECT * FROM Info;");
    resetCalls();
    for (const int months : {-1, -24}) {
        try {
            update(months);
            ADD_FAILURE() << "accepted " << months;
        } catch (const srvutil::SrvException& e) {
            EXPECT_EQ(e.what(), "Invalid retention period: " + std::to_string(months) + " months");
        }
    }
    EXPECT_EQ(query("SELECT * FROM Info;"), info);
    EXPECT_THAT(query("SELECT DATE, COUNT FROM AppRaw;"), ElementsAre("20240501|1"));
    EXPECT_THAT(calls(kSt03Module), IsEmpty());
}

// The call for May fails: the months read before it stay in the raw tables,
// the derived tables and Info keep the previous run's contents, and the next
// update starts again from the months stored in AppArch.
TEST_F(PhdataUpdate, AFailingUpdateKeepsTheRawMonthsReadAndThePreviousSums)
{
    // The first refresh covers February and March, but only March has usage. A month without rows
    // leaves no trace in AppArch, which is why February is requested again later.
    storeUse("20240301", "VA01", "ALICE", 1);
    now = noonOf(year{2024} / 3 / 20);
    update(1);
    const char* derived[] = {"SELECT * FROM AppArch;", "SELECT * FROM AppSum;", "SELECT * FROM UserArch;",
                             "SELECT * FROM UserSum;", "SELECT * FROM Info;"};
    std::vector<std::vector<std::string>> before;
    for (const char* sql : derived)
        before.push_back(query(sql));

    storeUse("20240401", "SE38", "BOB", 2);
    storeUse("20240501", "VA02", "BOB", 3);
    // February, March (the last stored month, read again), April, then May.
    const auto mayCall = static_cast<std::int64_t>(calls(kSt03Module).size()) + 4;
    // The fault is tied to one call number, counted over the whole test, so the repeated update
    // further down passes the same month.
    landscape.image().addFault({kSt03Module, mayCall, 1, "error", 2, "SYSTEM_FAILURE", "short dump", 0});
    now = noonOf(year{2024} / 5 / 17);
    EXPECT_THROW(update(3), rfccpp::R3LibException);

    for (std::size_t i = 0; i < std::size(derived); ++i)
        EXPECT_EQ(query(derived[i]), before[i]) << derived[i];
    // February had no usage, March was replaced by its second reading and April is new. May failed
    // before giving a row.
    EXPECT_THAT(query("SELECT DATE, NAME FROM AppRaw ORDER BY DATE;"), ElementsAre("20240301|VA01", "20240401|SE38"));
    EXPECT_THAT(query("SELECT DATE, NAME FROM UserRaw ORDER BY DATE;"), ElementsAre("20240301|VA01", "20240401|SE38"));

    resetCalls();
    update(3);
    // April is requested again although AppRaw holds it, because only months in AppArch count as
    // stored. Its leftover raw rows are discarded first, so SE38 stays at 2.
    EXPECT_EQ(monthsRead(), (std::vector<std::string>{"20240201", "20240301", "20240401", "20240501"}));
    EXPECT_THAT(query("SELECT NAME, COUNT, DATE FROM AppArch ORDER BY DATE;"),
                ElementsAre("VA01|1|20240301", "SE38|2|20240401", "VA02|3|20240501"));
    EXPECT_THAT(query("SELECT Value FROM Info WHERE Attr = 'STATUS';"), ElementsAre("SUCCESS"));
}

// Months read by a refresh that failed before its rebuild are not in AppArch:
// the next refresh reads them again and must not count them twice, whether the
// database was new or the retention had just been raised.
TEST_F(PhdataUpdate, AfterAFailedRefreshTheNextCountsEveryMonthOnce)
{
    struct Case {
        const char* transaction;
        std::chrono::year_month_day today;
        int earlierMonths; // a successful refresh before, with this retention; 0: a new database
        int months;
        std::vector<std::pair<const char*, int>> uses;
        int failingCall; // of the refresh with `months`, counted from 1
        const char* sum;
    };
    // In the first case February and March are left in the raw tables when April fails; the sum
    // must be 5 + 1 + 1 = 7, where counting them twice would give 13. In the second, April and May
    // are stored already and the failing third call is May, after February and March; the sum is 5
    // + 1 + 1 + 1 = 8 instead of 14.
    const Case cases[] = {
        {"VA01", year{2024} / 4 / 17, 0, 2, {{"20240201", 5}, {"20240301", 1}, {"20240401", 1}}, 3, "7"},
        // Raised from one to three months: February and March are new, May is read again.
        {"VA02", year{2024} / 5 / 17, 1, 3, {{"20240201", 5}, {"20240301", 1}, {"20240401", 1}, {"20240501", 1}}, 3,
         "8"},
    };
    for (const auto& c : cases) {
        // Only the database starts afresh. The usage stored in the landscape stays for the next
        // case, so each case uses its own transaction and the queries filter by its name.
        std::filesystem::remove(databaseFile());
        now = noonOf(c.today);
        for (const auto& [day, count] : c.uses)
            storeUse(day, c.transaction, "ALICE", count);
        if (c.earlierMonths > 0)
            update(c.earlierMonths);
        // The list of calls is not reset between the cases, so the failing call is counted from
        // those already made.
        const auto failing = static_cast<std::int64_t>(calls(kSt03Module).size()) + c.failingCall;
        landscape.image().addFault({kSt03Module, failing, 1, "error", 2, "SYSTEM_FAILURE", "short dump", 0});
        EXPECT_THROW(update(c.months), rfccpp::R3LibException) << c.transaction;

        update(c.months);

        const std::string name = c.transaction;
        EXPECT_THAT(query("SELECT COUNT FROM AppSum WHERE NAME = '" + name + "';"), ElementsAre(c.sum)) << name;
        EXPECT_THAT(query("SELECT COUNT FROM UserSum WHERE NAME = '" + name + "';"), ElementsAre(c.sum)) << name;
        // Each month has one use of the transaction, so a date with two raw rows means that it was
        // stored twice. This would show a duplicate even if the sums happened to agree.
        EXPECT_THAT(query("SELECT DATE, count(*) FROM AppRaw WHERE NAME = '" + name + "' GROUP BY DATE HAVING "
                          "count(*) > 1;"),
                    IsEmpty())
            << name;
    }
}

TEST_F(PhdataUpdate, ARawTableOfOtherColumnsFailsTheUpdate)
{
    storeUse("20240501", "VA01", "ALICE", 1);
    update(1);
    const auto sums = query("SELECT * FROM AppSum;");
    // The table keeps its name but not its columns, so the existence check passes and only the
    // comparison of the columns can stop the write.
    execute("DROP TABLE UserRaw; CREATE TABLE UserRaw (DATE nvarchar(8), OTHER int);");
    try {
        update(1);
        FAIL() << "no exception";
    } catch (const zl::abap::util::TableException& e) {
        EXPECT_THAT(e.what(), HasSubstr("Columns being written do not match existing table"));
    }
    // The error comes before the rebuild, so the previous sums are still there.
    EXPECT_EQ(query("SELECT * FROM AppSum;"), sums);
}

// A rebuild of the sums cut short (a full disk at the second table) leaves the
// previous sums and Info: an emptied AppSum would be read as no usage at all.
TEST_F(PhdataUpdate, ARebuildCutShortKeepsThePreviousSums)
{
    storeUse("20240501", "VA01", "ALICE", 1);
    update(1);
    const auto sums = query("SELECT * FROM AppSum;");
    // AppArch is filled before AppSum, so finding it unchanged shows that the finished first step
    // was undone too.
    const auto arch = query("SELECT * FROM AppArch;");
    const auto info = query("SELECT * FROM Info ORDER BY Attr, Value;");
    // With no sums to begin with, the comparison at the end would hold even if they had been lost.
    ASSERT_THAT(sums, Not(IsEmpty()));
    // AppSum is emptied and not dropped by the rebuild, so the trigger stays in place. It fires on
    // inserts only: the old rows are already deleted when the refresh fails.
    execute("CREATE TRIGGER refuse BEFORE INSERT ON AppSum BEGIN SELECT RAISE(ABORT, 'database or disk is full'); "
            "END;");

    EXPECT_THROW(update(1), zl::abap::util::TableException);

    EXPECT_EQ(query("SELECT * FROM AppSum;"), sums);
    EXPECT_EQ(query("SELECT * FROM AppArch;"), arch);
    EXPECT_EQ(query("SELECT * FROM Info ORDER BY Attr, Value;"), info);
}

TEST_F(PhdataUpdate, SuccessReplacesAFailedStatusAndTheStrayRawCountRows)
{
    storeUse("20240501", "VA01", "ALICE", 1);
    update(1);
    {
        // A failed run is recorded directly with a negative number of months. The block destroys
        // the object before the next statements change the same database.
        auto phdata = makePhdata();
        now = noonOf(year{2024} / 5 / 16);
        phdata->writeRunInfo(-1);
    }
    // These rows have the table name in Attr, so deleting the COUNT rows would not remove them.
    execute("INSERT INTO Info VALUES ('AppRaw', 'old', 1); INSERT INTO Info VALUES ('UserRaw', 'old', 1);");
    ASSERT_THAT(query("SELECT Attr, Value FROM Info WHERE Attr <> 'COUNT' ORDER BY rowid;"),
                ElementsAre("LAST_TIME_RUN|2024-05-16 12:00:00", "STATUS|FAILED", "AppRaw|old", "UserRaw|old"));

    now = noonOf(year{2024} / 5 / 17);
    update(1);
    EXPECT_THAT(query("SELECT Attr, Value FROM Info WHERE Attr <> 'COUNT' ORDER BY rowid;"),
                ElementsAre("LAST_TIME_RUN|2024-05-17 12:00:00", "STATUS|SUCCESS"));
    // Two refreshes and the failed run each wrote the counts, and still there is one row for each
    // of the six tables.
    EXPECT_EQ(query("SELECT count(*) FROM Info WHERE Attr = 'COUNT';"), std::vector<std::string>{"6"});
}

class PhdataCachedUsage : public PhdataFixture {};

TEST_F(PhdataCachedUsage, TheImportedTableReplacesTheRawRows)
{
    storeUse("20240401", "VA01", "ALICE", 5);
    update(3);
    // Without user rows from the first refresh, the later check that they are gone would prove
    // nothing.
    ASSERT_FALSE(query("SELECT * FROM UserRaw;").empty());
    // The entries cover a repeated name, a control character and a count above the 32-bit range.
    storeCachedUsage({{L"TCOD", L"VA01", 7}, {L"PROG", L"Z\x01REPORT", 5'000'000'000LL}, {L"TCOD", L"VA01", 1}});
    resetCalls();
    now = noonOf(year{2024} / 5 / 20);

    update(3, L"CachedUsage", {{"PROG", "Y*"}});

    EXPECT_THAT(calls(kSt03Module), IsEmpty());
    // The rows get the day of the import, 20240520, not the first of the month, and the control
    // character becomes #. The ifnull tells a missing account from an empty one.
    EXPECT_THAT(query("SELECT DATE, TYPE, NAME, ifnull(ACCOUNT, '-'), COUNT FROM AppRaw ORDER BY rowid;"),
                ElementsAre("20240520|TCOD|VA01|-|7", "20240520|PROG|Z#REPORT|-|5000000000", "20240520|TCOD|VA01|-|1"))
        << "no account, the type queries not applied, the 64-bit count kept";
    // The two VA01 rows have no account and still form one group, 7 + 1 = 8, because GROUP BY
    // treats NULL values as equal.
    EXPECT_THAT(query("SELECT TYPE, NAME, COUNT, DATE FROM AppArch ORDER BY NAME;"),
                ElementsAre("TCOD|VA01|8|20240520", "PROG|Z#REPORT|5000000000|20240520"));
    EXPECT_THAT(query("SELECT NAME, COUNT FROM AppSum ORDER BY NAME;"), ElementsAre("VA01|8", "Z#REPORT|5000000000"));
    // An import has no users, so the rows of the earlier refresh must not stay beside it.
    for (const char* table : {"UserRaw", "UserArch", "UserSum"})
        EXPECT_THAT(query(std::string("SELECT * FROM ") + table + ";"), IsEmpty()) << table;
    EXPECT_THAT(query("SELECT Value, Count FROM Info WHERE Attr = 'COUNT' ORDER BY rowid;"),
                ElementsAre("AppRaw|3", "AppArch|2", "AppSum|2", "UserRaw|0", "UserArch|0", "UserSum|0"));
    EXPECT_THAT(query("SELECT Value FROM Info WHERE Attr = 'STATUS';"), ElementsAre("SUCCESS"));
    EXPECT_TRUE(log.contains("debug|PHD source: CachedUsage"));
}

TEST_F(PhdataCachedUsage, AloneItLeavesTheUserLevelEmptyAndDayDatesCountAsTheirMonth)
{
    storeCachedUsage({{L"FUNC", L"Z_FM", 2}});
    update(6, L"CachedUsage");

    // UserRaw is missing because neither a statistics refresh nor the import created it. The
    // rebuild makes UserArch and UserSum regardless, and they stay empty.
    EXPECT_EQ(tables(), (std::vector<std::string>{"AppArch", "AppRaw", "AppSum", "AppVersion", "CachedUsage", "Info",
                                                  "UserArch", "UserSum"}));
    // A table that does not exist gets no count row at all, unlike the emptied UserRaw in the test
    // above, which is listed with 0.
    EXPECT_THAT(query("SELECT Value FROM Info WHERE Attr = 'COUNT' ORDER BY rowid;"),
                ElementsAre("AppRaw", "AppArch", "AppSum", "UserArch", "UserSum"));

    // The day date of the copy stands for May: May is the last stored month.
    auto phdata = makePhdata();
    phdata->openDb();
    // The import stored 20240517, and both the first and the last month come back as 20240501.
    EXPECT_EQ(phdata->readStoredMonths(), (std::pair<_bstr_t, _bstr_t>(L"20240501", L"20240501")));
    EXPECT_THAT(phdata->storedMonths(), ::testing::UnorderedElementsAre(_bstr_t(L"20240501")));
}

// More rows than the page cache of one connection holds: the copy must not
// wait for its own read whenever the insert batch spills pages.
TEST_F(PhdataCachedUsage, AnImportLargerThanThePageCacheIsCopiedWhole)
{
    constexpr int kRows = 25000;
    std::vector<std::tuple<std::wstring, std::wstring, std::int64_t>> rows;
    for (int i = 0; i < kRows; ++i) {
        std::wstring name = L"Z_" + std::to_wstring(i);
        // Padding each name to 120 characters gives three million characters of names. The X
        // follows the number, so Z_1 and Z_10 stay different.
        name.resize(120, L'X');
        rows.emplace_back(L"PROG", name, i);
    }
    storeCachedUsage(rows);
    update(3, L"CachedUsage");
    // The counts run from 0 to 24999 and add up to 312487500, so a lost or repeated row changes at
    // least one of the three values.
    EXPECT_THAT(query("SELECT count(*), sum(COUNT), count(DISTINCT NAME) FROM AppRaw;"),
                ElementsAre(fmt::format("{}|{}|{}", kRows, std::int64_t{kRows} * (kRows - 1) / 2, kRows)));
    EXPECT_THAT(query("SELECT count(*) FROM AppSum;"), ElementsAre(std::to_string(kRows)));
}

// More rows than one commit of a transaction's insert batch, refused near the
// end: none of them stays behind to be counted by a later refresh.
TEST_F(PhdataCachedUsage, ACopyThatFailsPartWayLeavesNoRowOfIt)
{
    storeUse("20240401", "VA01", "ALICE", 5);
    update(3);
    const auto sums = query("SELECT * FROM AppSum;");
    constexpr int kRows = 25000;
    std::vector<std::tuple<std::wstring, std::wstring, std::int64_t>> rows;
    for (int i = 0; i < kRows; ++i)
        rows.emplace_back(L"PROG", L"Z_" + std::to_wstring(i), 1);
    storeCachedUsage(rows);
    // The refused name is number 24001 of the 25000, so thousands of rows have been inserted by
    // then.
    execute("CREATE TRIGGER refuse BEFORE INSERT ON AppRaw WHEN NEW.NAME = 'Z_24000' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    EXPECT_THROW(update(3, L"CachedUsage"), zl::abap::util::TableException);

    // An underscore matches any character in LIKE, so it is escaped to find only the imported
    // names.
    EXPECT_THAT(query("SELECT count(*) FROM AppRaw WHERE NAME LIKE 'Z\\_%' ESCAPE '\\';"), ElementsAre("0"));
    EXPECT_EQ(query("SELECT * FROM AppSum;"), sums);
}

// Two imported names that become one once their control characters are
// replaced, with counts near the largest: their sums stay at it.
TEST_F(PhdataCachedUsage, SumsBeyondTheLargestCountAreHeldAtIt)
{
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // Both names turn into Z# and fall into one group, whose true sum is almost twice the largest
    // 64-bit value. VA01 shows that ordinary sums are not affected.
    storeCachedUsage({{L"PROG", L"Z\x01", kMax}, {L"PROG", L"Z\x02", kMax - 1}, {L"TCOD", L"VA01", 3}});
    update(3, L"CachedUsage");
    const std::string max = std::to_string(kMax);
    EXPECT_THAT(query("SELECT NAME, COUNT FROM AppSum ORDER BY NAME;"), ElementsAre("VA01|3", "Z#|" + max));
    EXPECT_THAT(query("SELECT NAME, COUNT FROM AppArch ORDER BY NAME;"), ElementsAre("VA01|3", "Z#|" + max));
}

TEST_F(PhdataCachedUsage, AMissingImportedTableGivesNoRows)
{
    // A missing source table counts as an import without rows, and the run still ends as SUCCESS.
    update(3, L"CachedUsage");
    EXPECT_THAT(query("SELECT * FROM AppRaw;"), IsEmpty());
    EXPECT_THAT(query("SELECT Value FROM Info WHERE Attr = 'STATUS';"), ElementsAre("SUCCESS"));
}

TEST_F(PhdataCachedUsage, TheStatisticsReaderRefusesTheImportedSourceAsAServiceError)
{
    auto phdata = makePhdata();
    // The source given here outlasts the call: ReadStatistics receives only the selections and a
    // date, and refuses because this object was last used with the import.
    phdata->updateData(std::chrono::months(1), L"CachedUsage", {});
    rfccpp::SelectList selections;
    try {
        phdata->ReadStatistics(selections, L"20240501");
        FAIL() << "no exception";
    } catch (const srvutil::SrvException& e) {
        EXPECT_STREQ(e.what(), "Bad source");
    }
}

} // namespace
