#include "clocksync/ClockSynchronizer.h"

#include "http/ClockSyncException.h"
#include "config/ConfigReader.h"
#include "config/testing/ConfigPerTest.h"
#include "http/HttpExceptions.h"
#include "config/testing/ConfigText.h"
#include "http/testing/BackendClientFixture.h"
#include "rfccpp/RfcConn.h"
#include "rfccpp/testing/QasParams.h"
#include "sapsim/Dictionary.h"
#include "sapsim/SimClock.h"
#include "sapsim/TestLandscape.h"
#include "util/testing/TempDir.h"

#include <gtest/gtest.h>

using zl::abap::testing::someTime;
using namespace zl::abap::http;
using namespace std::chrono;
namespace sim = zl::platform::sapsim;

namespace {

sys_seconds utc(int y, int m, int d, int h, int min)
{
    return sys_days{year{y} / m / d} + hours(h) + minutes(min);
}

nanoseconds distance(nanoseconds a, nanoseconds b)
{
    return a > b ? a - b : b - a;
}

// SAP tables are read under the published configuration: its user-data folder
// holds the dataset locks and the tables-to-ignore files.
void publishConfiguration()
{
    static const zl::abap::testing::TempDir userData;
    zl::abap::testing::republishG_Config(zl::abap::testing::parseConfigText(zl::abap::testing::configText(
        {{"settings", "[settings]\ninstall = '/opt/agent'\nuserdata = '" + userData.path().string() +
                          "'\nkey = ''\niv = ''\n"}})));
}

class ClockSyncTest : public zl::abap::testing::BackendClientTest {
protected:
    void SetUp() override
    {
        publishConfiguration();
        zl::abap::testing::BackendClientTest::SetUp();
        conn = std::make_unique<zl::abap::rfccpp::RfcConn>(log.logger());
        conn->setConnectionParams(zl::abap::testing::qasParams());
    }
    void TearDown() override
    {
        sim::setSimClock({});
        backend->control().setClockOffsetMs(0);
    }

    // The system's clock runs in `clockZone`; its TTZCU says `ttzcu`.
    void setSapZone(const std::string& clockZone, const std::string& ttzcu, int clockOffsetSeconds = 0)
    {
        landscape.setTimeZone(clockZone, ttzcu, clockOffsetSeconds);
        conn->close(); // the next logon sees the clock's zone and offset
    }

    // Both the SAP system and the agent see `when`.
    SystemClockFunction frozenAt(sys_seconds when)
    {
        sim::setSimClock([when] { return system_clock::time_point(when); });
        return [when] { return system_clock::time_point(when); };
    }

    sim::TestLandscape landscape;
    std::unique_ptr<zl::abap::rfccpp::RfcConn> conn;
};

} // namespace

// The backend stamps its time somewhere within the exchange, in whole
// milliseconds, and the offset takes the exchange's middle: off by at most half
// of it and a millisecond, however long a busy machine makes the exchange.
TEST_F(ClockSyncTest, BackendTwoSecondsBehindGivesPlusTwoSeconds)
{
    backend->control().setClockOffsetMs(-2000);
    auto started = system_clock::now();
    Zl2WatcherClockSync sync(makeClient(), &config, log.iLogger());
    auto exchange = system_clock::now() - started;
    EXPECT_LE(distance(sync.getOffset(), seconds(2)), exchange / 2 + milliseconds(1)) << sync.getOffset().count();
    backend->control().setClockOffsetMs(0);
    started = system_clock::now();
    sync.synchronize();
    exchange = system_clock::now() - started;
    EXPECT_LE(distance(sync.getOffset(), seconds(0)), exchange / 2 + milliseconds(1)) << sync.getOffset().count();
}

TEST_F(ClockSyncTest, RetriesSendTheSameTimeAndTheDelayIsHalfTheExchange)
{
    backend->control().setFault("getClockSync", zl::platform::backendsim::Fault{.status = 503, .times = 2});
    const sys_time<nanoseconds> t0(1'700'000'000'123'456'789ns);
    int reads = 0;
    Zl2WatcherClockSync sync(makeClient(), &config, log.iLogger(),
                             [&] { return system_clock::time_point(t0 + milliseconds(300) * reads++); });
    const auto requests = backend->control().requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests)
        EXPECT_EQ(request.target, "/clock/sync?time=1700000000123");
    EXPECT_EQ(pauses, (std::vector<milliseconds>{1000ms, 2000ms}));
    const auto lines = log.lines("debug");
    EXPECT_NE(std::ranges::find(lines, "Average delay of Clock Sync connection: 00:00:00.150000000"), lines.end());
}

TEST_F(ClockSyncTest, NullClientThrows)
{
    try {
        Zl2WatcherClockSync sync(nullptr, &config, log.iLogger());
        FAIL() << "no exception";
    } catch (const ClockSyncException& e) {
        EXPECT_STREQ(e.what(), "Clock sync client cannot be null.");
    }
    EXPECT_TRUE(backend->control().requests().empty());
}

// Read as unsigned, a negative count was 2^64-1 tries on the event loop.
TEST_F(ClockSyncTest, NegativeClientAttemptsMakeNoTry)
{
    config.zephlane.clientattempts = -1;
    backend->control().setFault("getClockSync", zl::platform::backendsim::Fault{.status = 503, .times = 3});
    try {
        Zl2WatcherClockSync sync(makeClient(), &config, log.iLogger());
        ADD_FAILURE() << "synchronised";
    } catch (const ConnectionException& e) {
        EXPECT_STREQ(e.what(), "Failed to call function. Max tries: 0.");
    }
    EXPECT_TRUE(backend->control().requests().empty());
    EXPECT_TRUE(pauses.empty());
}

TEST_F(ClockSyncTest, UnreachableBackendKeepsTheOffset)
{
    backend->control().setClockOffsetMs(-2000);
    Zl2WatcherClockSync sync(makeClient(), &config, log.iLogger());
    const auto before = sync.getOffset();
    backend->control().setFault("getClockSync", zl::platform::backendsim::Fault{.status = 500});
    EXPECT_THROW(sync.synchronize(), std::bad_expected_access<ConnectionProblem>);
    EXPECT_EQ(sync.getOffset(), before);
}

TEST_F(ClockSyncTest, CetInSummerWithAKnownClockOffset)
{
    setSapZone("Europe/Berlin", "CET", 3600);
    ClockSync sync(makeClient(), conn.get(), &config, log.iLogger(), frozenAt(utc(2026, 7, 1, 12, 0)));
    EXPECT_EQ(sync.getSapTimeZone().zone->name(), "Europe/Berlin");
    // The SAP clock runs an hour ahead of the agent's.
    EXPECT_EQ(sync.getRfcOffset(), -hours(1));
    EXPECT_EQ(backend->control().requests().size(), 2u); // once for the backend sync, once in synchronize
    // A transport imported at 14:00 SAP time in July is 12:00 UTC.
    EXPECT_EQ(sync.toUtc(utc(2026, 7, 1, 14, 0)), utc(2026, 7, 1, 12, 0));
}

TEST_F(ClockSyncTest, EstInJulyIsNewYorkTimeNotAFixedOffset)
{
    setSapZone("America/New_York", "EST");
    ClockSync sync(makeClient(), conn.get(), &config, log.iLogger(), frozenAt(utc(2026, 7, 1, 12, 0)));
    EXPECT_EQ(sync.getRfcOffset(), nanoseconds(0));
    const auto lines = log.lines("debug");
    EXPECT_NE(std::ranges::find(lines, "Current RFC K_Datetime UTC offset: -04:00:00"), lines.end());
}

TEST_F(ClockSyncTest, OffsetOnlyZone)
{
    setSapZone("Etc/GMT+5", "UTC-5");
    ClockSync sync(makeClient(), conn.get(), &config, log.iLogger(), frozenAt(utc(2026, 7, 1, 12, 0)));
    EXPECT_EQ(sync.getSapTimeZone().zone, nullptr);
    EXPECT_EQ(sync.getRfcOffset(), nanoseconds(0));
    EXPECT_EQ(sync.toUtc(utc(2026, 7, 1, 10, 0)), utc(2026, 7, 1, 15, 0));
    const auto lines = log.lines("debug");
    EXPECT_NE(std::ranges::find(lines, "Current RFC K_Datetime UTC offset: -05:00:00"), lines.end());
}

TEST_F(ClockSyncTest, OverlapHourTakesTheCandidateNearTheAgentsClock)
{
    setSapZone("Europe/Berlin", "CET");
    // 01:30 UTC on 25 October is the second 02:30 in Berlin.
    ClockSync sync(makeClient(), conn.get(), &config, log.iLogger(), frozenAt(utc(2026, 10, 25, 1, 30)));
    EXPECT_EQ(sync.getRfcOffset(), nanoseconds(0));
    // A transport time in that hour is the earlier instant.
    EXPECT_EQ(sync.toUtc(utc(2026, 10, 25, 2, 30)), utc(2026, 10, 25, 0, 30));
}

TEST_F(ClockSyncTest, SapTimeInAGapThrows)
{
    // The SAP clock runs in UTC while TTZCU says CET: 02:30 on 29 March is no Berlin time.
    setSapZone("UTC", "CET");
    EXPECT_THROW(ClockSync(makeClient(), conn.get(), &config, log.iLogger(), frozenAt(utc(2026, 3, 29, 2, 30))),
                 date::nonexistent_local_time);
}

TEST_F(ClockSyncTest, TimeZoneTableProblems)
{
    setSapZone("UTC", "XYZ");
    EXPECT_THROW(ClockSync(makeClient(), conn.get(), &config, log.iLogger()), ClockSyncException);
    landscape.image().clearTable(L"TTZCU");
    EXPECT_THROW(ClockSync(makeClient(), conn.get(), &config, log.iLogger()), std::out_of_range);
}
