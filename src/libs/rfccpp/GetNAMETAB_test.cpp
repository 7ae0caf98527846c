#include "rfccpp/GetNAMETAB.h"

#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/testing/ContractFixture.h"
#include "rfccpp/testing/R3Text.h"

#include <gmock/gmock.h>

using namespace zl::abap::rfccpp;
using zl::abap::testing::r3Text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

constexpr const char* kGetNAMETABModule = "/CORVA/RFC_GET_NAMETAB";

class NametabTest : public zl::abap::testing::ContractFixture {
protected:
    void SetUp() override
    {
        ContractFixture::SetUp();
        landscape.image().defineTable({L"ZORDERS",
                                       true,
                                       {{L"MANDT", true, L'C', L"CLNT", 3},
                                        {L"ORDERNO", true, L'C', L"CHAR", 10},
                                        {L"QTY", false, L'I', L"INT4", 10},
                                        {L"DAY", false, L'D', L"DATS", 8}}});
    }

    // The connection-check events the image will count next, from 1.
    std::int64_t nextAttributeRead(std::int64_t n) const { return count("@ATTRIBUTES") + n; }

    void failAttributeRead(std::int64_t n, int group)
    {
        landscape.image().addFault(
            {"@ATTRIBUTES", nextAttributeRead(n), 1, "error", group, "ATTR_FAILED", "attributes lost", 0});
    }
};

std::vector<std::string> texts(const std::vector<_bstr_t>& names)
{
    std::vector<std::string> out;
    for (const auto& name : names)
        out.push_back(zl::abap::util::toUtf8(name));
    return out;
}

} // namespace

TEST_F(NametabTest, RowLengthAndFieldNamesOfATable)
{
    GetNAMETAB call(*conn, log.iLogger());
    // Unicode layout: MANDT 6 bytes, ORDERNO 20, QTY aligned to 28, DAY 16 bytes.
    EXPECT_EQ(call.getLength(L"ZORDERS"), 48);
    EXPECT_THAT(texts(call.fieldNames),
                ElementsAre("ZORDERS|MANDT", "ZORDERS|ORDERNO", "ZORDERS|QTY", "ZORDERS|DAY"));
    EXPECT_THAT(landscape.image().callLog().back().params, HasSubstr("TABLE_VIEW_NAME=ZORDERS"));
}

TEST_F(NametabTest, UnknownTableIsZeroWithoutAskingTheModule)
{
    GetNAMETAB call(conn.get(), log.logger());
    EXPECT_EQ(call.getLength(L"ZMISSING"), 0);
    EXPECT_TRUE(call.fieldNames.empty());
    EXPECT_EQ(count(kGetNAMETABModule), 0);
}

TEST_F(NametabTest, MissingModuleGivesZero)
{
    landscape.image().setModule(kGetNAMETABModule, false);
    GetNAMETAB call(conn.get(), log.logger());
    EXPECT_EQ(call.getLength(L"ZORDERS"), 0);
}

TEST_F(NametabTest, LengthComesFromTheHeaderAlone)
{
    landscape.image().addAnswer({kGetNAMETABModule, 0, "clear", "GT_NAMTAB", ""});
    GetNAMETAB call(conn.get(), log.logger());
    EXPECT_EQ(call.getLength(L"ZORDERS"), 48);
    EXPECT_TRUE(call.fieldNames.empty());
}

TEST_F(NametabTest, NoHeaderRowIsAnError)
{
    landscape.image().addAnswer({kGetNAMETABModule, 0, "clear", "GT_HEADER", ""});
    GetNAMETAB call(conn.get(), log.logger());
    EXPECT_EQ(r3Text([&] { call.getLength(L"ZORDERS"); }), "GetNAMETAB returned no rows in table: ZORDERS");
}

TEST_F(NametabTest, LostConnectionIsReopenedBeforeTheCall)
{
    failAttributeRead(1, 4);
    GetNAMETAB call(conn.get(), log.logger());
    EXPECT_EQ(call.getLength(L"ZORDERS"), 48);
    EXPECT_THAT(log.lines("error"),
                ElementsAre(::testing::StartsWith("RfcGetConnectionAttributes failed for 'ZORDERS'. group=4")));
    EXPECT_THAT(log.lines("debug"),
                ::testing::Contains("RfcGetConnectionAttributes succeeded for 'ZORDERS' after reconnect"));
}

TEST_F(NametabTest, ConnectionLostAgainAfterReconnectIsThrown)
{
    // Read 1 is the check, read 2 the logon's own, read 3 the check again.
    failAttributeRead(1, 3);
    failAttributeRead(3, 3);
    GetNAMETAB call(conn.get(), log.logger());
    EXPECT_THAT(r3Text([&] { call.getLength(L"ZORDERS"); }),
                HasSubstr("RfcGetConnectionAttributes failed after retry"));
    EXPECT_THAT(log.lines("error"), ::testing::Contains(::testing::StartsWith(
                                        "RfcGetConnectionAttributes retry failed for 'ZORDERS'. group=3")));
    EXPECT_EQ(count(kGetNAMETABModule), 0);
}

TEST_F(NametabTest, OtherConnectionCheckFailuresAreThrownAtOnce)
{
    failAttributeRead(1, 2);
    GetNAMETAB call(conn.get(), log.logger());
    const std::string text = r3Text([&] { call.getLength(L"ZORDERS"); });
    EXPECT_THAT(text, HasSubstr("RfcGetConnectionAttributes failed"));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("after retry")));
    EXPECT_TRUE(log.lines("error").empty());
}
