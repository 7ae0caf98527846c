#include "rfccpp/RfcScanSource.h"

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

constexpr const char* kRfcScanSourceModule = "/CORVA/RFC_SCAN_SOURCE";

class ScanSourceTest : public zl::abap::testing::ContractFixture {
protected:
    void SetUp() override
    {
        ContractFixture::SetUp();
        auto image = landscape.image();
        image.defineTable(zl::platform::sapsim::sourceStoreTable());
        auto source = image.rowWriter(L"ZSIM_SOURCE");
        source.add({"ZPROG", "000001", "REPORT zprog."});
        source.add({"ZPROG", "000002", "INCLUDE zinc."});
        source.add({"ZPROG", "000003", "CALL FUNCTION 'Z_FUNC'."});
        source.add({"ZINC", "000001", "FORM inner. ENDFORM."});
    }

    static std::vector<std::string> statements(RfcCallTable& rows)
    {
        std::vector<std::string> out;
        for (unsigned i = 0; i < rows.getRowCount(); ++i) {
            rows.moveTo(i);
            out.push_back(zl::abap::util::toUtf8(rows.getCharField(L"NAME") + L" " + rows.getCharField(L"PARAMETER")));
        }
        return out;
    }
};

} // namespace

TEST_F(ScanSourceTest, StatementsInSourceOrder)
{
    RfcScanSource call(*conn, log.iLogger());
    EXPECT_EQ(call.getFunctionHandle(), nullptr);
    EXPECT_EQ(call.criticalStatements, nullptr);
    call.programName = "zprog";
    EXPECT_EQ(call.call(), 0);
    ASSERT_NE(call.criticalStatements, nullptr);
    EXPECT_THAT(statements(*call.criticalStatements),
                ElementsAre("REPORT ZPROG", "INCLUDE ZINC", "FORM INNER", "ENDFORM ", "END_INCLUDE ",
                            "CALL FUNCTION"));
    EXPECT_THAT(landscape.image().callLog().back().params, HasSubstr("PROGRAM_NAME=zprog"));
}

TEST_F(ScanSourceTest, ProgramWithoutSourceHasNoStatements)
{
    RfcScanSource call(conn.get(), log.logger());
    call.programName = "ZNONE";
    EXPECT_EQ(call.call(), 0);
    ASSERT_NE(call.criticalStatements, nullptr);
    EXPECT_EQ(call.criticalStatements->getRowCount(), 0u);
}

TEST_F(ScanSourceTest, SecondAttemptAfterALostConnectionUsesAFreshFunction)
{
    failNext(kRfcScanSourceModule, 4, "CONNECTION_LOST");
    RfcScanSource call(conn.get(), log.logger());
    call.programName = "ZPROG";
    EXPECT_EQ(call.call(), 0);
    EXPECT_EQ(count(kRfcScanSourceModule), 2);
    ASSERT_NE(call.criticalStatements, nullptr);
    EXPECT_EQ(call.criticalStatements->getRowCount(), 6u);
    EXPECT_THAT(landscape.image().callLog().back().params, HasSubstr("PROGRAM_NAME=ZPROG"));
}

TEST_F(ScanSourceTest, FailuresOfTheModuleAreThrown)
{
    failNext(kRfcScanSourceModule, 1, "NO_AUTHORITY");
    RfcScanSource call(conn.get(), log.logger());
    call.programName = "ZPROG";
    EXPECT_THROW(call.call(), R3LibUserException);
    EXPECT_EQ(call.criticalStatements, nullptr);
}

TEST_F(ScanSourceTest, MissingModuleFailsOnTheProgramName)
{
    landscape.image().setModule(kRfcScanSourceModule, false);
    RfcScanSource missing(conn.get(), log.logger());
    EXPECT_THAT(r3Text([&] { missing.call(); }), HasSubstr("GenericCall::addImportChars"));
    EXPECT_EQ(count(kRfcScanSourceModule), 0);
}
