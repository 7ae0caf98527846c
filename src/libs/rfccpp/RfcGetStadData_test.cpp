#include "rfccpp/RfcGetStadData.h"
#include "rfccpp/RfcSTADCollector.h"

#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/testing/ContractFixture.h"
#include "rfccpp/testing/R3Text.h"
#include "sapsim/ModuleStores.h"

#include <gmock/gmock.h>

using namespace zl::abap::rfccpp;
using zl::abap::testing::r3Text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

constexpr const char* kRfcGetStadDataModule = "/CORVA/RFC_GET_STAD_DATA";

class StadTest : public zl::abap::testing::ContractFixture {
protected:
    void SetUp() override
    {
        ContractFixture::SetUp();
        auto image = landscape.image();
        for (const auto& table : zl::platform::sapsim::stadResultTables())
            image.defineTable(zl::platform::sapsim::stadStoreTable(table));
        auto all = image.rowWriter(L"ZSIM_STAD_ALL");
        all.add({"20240229", "235958", "app1", "T0", "1"});
        all.add({"20240229", "235959", "app1", "T1", "1", "20240301", "000001", "VA01", "SAPMV45A", "D", "0100",
                 "ALICE", "100"});
        all.add({"20240301", "000003", "app1", "T2", "1"});
        all.add({"20240301", "000004", "app1", "T9", "1"}); // the window's end is excluded
        image.rowWriter(L"ZSIM_STAD_RFC")
            .add({"20240301", "000000", "app1", "T3", "1", "", "", "", "", "R", "", "BOB", "100", "Z_FUNC", "SAPLZFG",
                  "C1", "NONE", "20240301000000"});
    }

    // The window from 29 Feb 2024 23:59:59, five seconds long.
    std::unique_ptr<RfcGetStadData> windowCall(const wchar_t* date = L"20240229")
    {
        conn->initIfNeeded();
        auto call = std::make_unique<RfcGetStadData>(*conn, log.iLogger());
        call->addImportChars(L"READ_START_DATE", date);
        call->addImportChars(L"READ_START_TIME", L"235959");
        call->addImportChars(L"READ_TIME", L"000005");
        return call;
    }

    static std::vector<std::string> column(GenericCall& call, const wchar_t* table, const wchar_t* field)
    {
        std::vector<std::string> values;
        RfcCallTable* rows = call.getRfcCallTable(table);
        for (unsigned i = 0; i < rows->getRowCount(); ++i) {
            rows->moveTo(i);
            values.push_back(zl::abap::util::toUtf8(rows->getCharField(field)));
        }
        return values;
    }
};

} // namespace

TEST_F(StadTest, RecordsOfTheWindowAcrossTheLeapDay)
{
    auto call = windowCall();
    EXPECT_EQ(call->call(), 0);
    EXPECT_THAT(column(*call, L"ALL_STATS", L"TRANSID"), ElementsAre("T1", "T2"));
    EXPECT_THAT(column(*call, L"ALL_STATS", L"TCODE"), ElementsAre("VA01", ""));
    EXPECT_THAT(column(*call, L"RFC_STATS", L"FUNCTION_NAME"), ElementsAre("Z_FUNC"));
    EXPECT_THAT(column(*call, L"WEB_STATS", L"TRANSID"), ::testing::IsEmpty());
}

TEST_F(StadTest, ResultTablesCarryTheStagingColumns)
{
    const std::vector<std::wstring> all{L"SERVER",  L"TRANSID", L"STARTDATE", L"STARTTIME", L"ENDDATE", L"ENDTIME",
                                        L"TCODE",   L"REPORT",  L"TASKTYPE",  L"DYNPRONR",  L"ACCOUNT", L"MANDT"};
    const std::vector<std::pair<const wchar_t*, std::vector<std::wstring>>> extra{
        {L"ALL_STATS", {}},
        {L"RFC_STATS", {L"FUNCTION_NAME", L"PROGRAM_NAME", L"CONNECTION_ID", L"DESTINATION_NAME", L"TIMESTAMP"}},
        {L"WEB_STATS", {L"CONNECTION_ID", L"DESTINATION_NAME", L"HOST", L"METHOD", L"PATH"}}};
    auto call = windowCall();
    ASSERT_EQ(call->call(), 0);
    for (const auto& [table, own] : extra) {
        const auto& fields = call->getRfcCallTable(table)->fieldNames();
        for (const auto* names : {&all, &own})
            for (const auto& name : *names)
                EXPECT_THAT(fields, ::testing::Contains(name)) << zl::abap::util::toUtf8(table);
    }
}

TEST_F(StadTest, InvalidWindowAndMissingAuthorityAreThrown)
{
    EXPECT_THAT(r3Text([&] { windowCall(L"20241301")->call(); }), HasSubstr("INVALID_PERIOD"));

    restrictTo("S_TABU_NAM", "TABLE", "*");
    try {
        windowCall()->call();
        ADD_FAILURE();
    } catch (const R3LibUserException& e) {
        EXPECT_THAT(e.what(), HasSubstr("NO_AUTHORITY"));
    }
    restrictTo("S_TOOLS_EX", "AUTH", "S_TOOLS_EX_A");
    EXPECT_EQ(windowCall()->call(), 0);
}

TEST_F(StadTest, MissingModulesAnswerZeroWithoutCallingSap)
{
    landscape.image().setModule(kRfcGetStadDataModule, false);
    landscape.image().setModule("SWNC_COLLECTOR_STARTER", false);
    RfcGetStadData data(conn.get(), log.logger());
    RfcSTADCollector collector(conn.get(), log.logger());
    EXPECT_EQ(data.call(), 0);
    EXPECT_EQ(collector.call(), 0);
    EXPECT_EQ(count(kRfcGetStadDataModule), 0);
    EXPECT_EQ(count("SWNC_COLLECTOR_STARTER"), 0);
}

TEST_F(StadTest, CollectorStarterRunsTheModule)
{
    RfcSTADCollector collector(*conn, log.iLogger());
    EXPECT_EQ(collector.call(), 0);
    EXPECT_EQ(count("SWNC_COLLECTOR_STARTER"), 1);

    failNext("SWNC_COLLECTOR_STARTER", 1, "NO_AUTHORITY");
    EXPECT_THROW(collector.call(), R3LibUserException);
}
