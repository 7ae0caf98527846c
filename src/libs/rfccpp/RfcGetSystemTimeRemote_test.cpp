#include "rfccpp/RfcGetSystemTimeRemote.h"

#include "rfccpp/R3LibExceptions.h"

#include "rfccpp/testing/ContractFixture.h"
#include "sapsim/SimClock.h"

#include <gtest/gtest.h>

#include <optional>

using namespace zl::abap::rfccpp;
using namespace std::chrono;
using zl::platform::sapsim::setSimClock;

namespace {

constexpr const char* kRfcGetSystemTimeRemoteModule = "GET_SYSTEM_TIME_REMOTE";

const sys_seconds kLeapDayEnd = sys_days{year{2024} / 2 / 29} + hours(23) + minutes(59) + seconds(59);

class SystemTimeTest : public zl::abap::testing::ContractFixture {
protected:
    void SetUp() override
    {
        ContractFixture::SetUp();
        setSimClock([] { return system_clock::time_point(kLeapDayEnd - hours(1)); });
        landscape.image().setAttribute("clock_offset", "3600");
        conn->close(); // the next logon sees the offset
    }
    void TearDown() override { setSimClock({}); }
};

} // namespace

TEST_F(SystemTimeTest, ReadsTheLastSecondOfTheLeapDay)
{
    RfcGetSystemTimeRemote call(*conn, log.iLogger());
    EXPECT_EQ(call.call(), 0);
    EXPECT_EQ(call.systemTime, kLeapDayEnd);
    EXPECT_EQ(call.localTime, kLeapDayEnd);
}

TEST_F(SystemTimeTest, TimesStayInTheSystemsZone)
{
    landscape.image().setAttribute("time_zone", "CET");
    RfcGetSystemTimeRemote call(conn.get(), log.logger());
    EXPECT_EQ(call.call(), 0);
    EXPECT_EQ(call.systemTime, kLeapDayEnd + hours(1));
}

TEST_F(SystemTimeTest, TextsThatAreNoTimeAreRefused)
{
    struct Case {
        const char* param;
        const char* value;
    };
    for (const Case c : {Case{"K_DATE", "00000000"}, {"K_TIME", "240000"}, {"L_DATE", "20241301"}}) {
        landscape.image().database().exec("DELETE FROM answers");
        answer(kRfcGetSystemTimeRemoteModule, c.param, c.value);
        RfcGetSystemTimeRemote call(conn.get(), log.logger());
        EXPECT_THROW(call.call(), std::bad_optional_access) << c.param << "=" << c.value;
    }
}

TEST_F(SystemTimeTest, MissingModuleFailsOnTheFirstExport)
{
    landscape.image().setModule(kRfcGetSystemTimeRemoteModule, false);
    RfcGetSystemTimeRemote call(conn.get(), log.logger());
    EXPECT_THROW(call.call(), R3LibException);
}
