#include "rfccpp/RfcScmonCollector.h"

#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/testing/ContractFixture.h"
#include "rfccpp/testing/R3Text.h"

#include <gmock/gmock.h>

using namespace zl::abap::rfccpp;
using zl::abap::testing::r3Text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

using ScmonTest = zl::abap::testing::ContractFixture;

} // namespace

TEST_F(ScmonTest, LogsTheNumberOfRecords)
{
    RfcScmonCollector first(*conn, log.iLogger());
    EXPECT_EQ(first.call(), 0);

    auto image = landscape.image();
    image.defineTable({L"SCMON_VDATA", false, {{L"TRIGID", true, L'N', L"NUMC", 10}}});
    auto writer = image.rowWriter(L"SCMON_VDATA");
    writer.add({"1"});
    writer.add({"2"});
    RfcScmonCollector second(conn.get(), log.logger());
    EXPECT_EQ(second.call(), 0);
    EXPECT_THAT(log.lines("info"),
                ElementsAre("SCMON_COLLECT: Number of records: 0", "SCMON_COLLECT: Number of records: 2"));
}

TEST_F(ScmonTest, FailuresOfTheModuleAreThrown)
{
    failNext("SCMON_COLLECT", 1, "NO_AUTHORITY");
    RfcScmonCollector call(conn.get(), log.logger());
    EXPECT_THROW(call.call(), R3LibUserException);
}

TEST_F(ScmonTest, MissingModuleFailsOnTheRecordCount)
{
    landscape.image().setModule("SCMON_COLLECT", false);
    RfcScmonCollector call(conn.get(), log.logger());
    EXPECT_THAT(r3Text([&] { call.call(); }), HasSubstr("GenericCall::getExportInt"));
    EXPECT_EQ(count("SCMON_COLLECT"), 0);
}
