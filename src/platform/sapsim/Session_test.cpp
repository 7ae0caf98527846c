#include "sapsim/RfcFailure.h"
#include "sapsim/Session.h"
#include "sapsim/TestLandscape.h"

#include <gtest/gtest.h>

using namespace zl::platform::sapsim;

namespace {

TypeRef lineType()
{
    return std::make_shared<const TypeDescription>(L"ZLINE", std::vector<FieldSpec>{{L"LINE", RfcType::Char, 72}});
}

// An add-on module in two variants: the newer one declares MAX_ROWS.
ModuleRegistry addOnRegistry()
{
    ModuleRegistry registry;
    const auto echo = [](CallContext& call) {
        Table& out = call.data.table(L"RESULT");
        for (int i = 0; i < 3; ++i)
            out.appendRow().setText(L"LINE", call.data.importText(L"TABLE_NAME"));
        call.data.setExportInt(L"RCODE", 0);
    };
    std::vector<ParameterSpec> params{{L"TABLE_NAME", Direction::Import, FieldSpec{L"", RfcType::Char, 30}},
                                      {L"RCODE", Direction::Export, FieldSpec{L"", RfcType::Int}},
                                      {L"WHERE_CLAUSE_TAB", Direction::Tables, lineType()},
                                      {L"RESULT", Direction::Tables, lineType()}};
    registry.add({std::make_shared<const FunctionDescription>(L"/CORVA/ECHO", params), echo, true, "", L"WHERE_CLAUSE_TAB"});
    params.push_back({L"MAX_ROWS", Direction::Import, FieldSpec{L"", RfcType::Int}, true});
    registry.add({std::make_shared<const FunctionDescription>(L"/CORVA/ECHO", params), echo, true, "v2", L"WHERE_CLAUSE_TAB"});
    return registry;
}

LogonRequest request()
{
    return {"sapqas", "00", TestLandscape::kClient, TestLandscape::kUser, TestLandscape::kPassword, ""};
}

class SessionTest : public ::testing::Test {
protected:
    TestLandscape landscape;
    ModuleRegistry registry = addOnRegistry();

    std::unique_ptr<Session> logon() { return Session::logon(request(), registry); }

    FunctionData echoCall(Session& session)
    {
        FunctionData data(session.functionDescription(L"/CORVA/ECHO"));
        data.scalars().setText(L"TABLE_NAME", L"TADIR");
        data.markSupplied(L"TABLE_NAME");
        data.table(L"WHERE_CLAUSE_TAB").appendRow().setText(L"LINE", L"( OBJECT EQ 'PROG' )");
        data.table(L"WHERE_CLAUSE_TAB").appendRow().setText(L"LINE", L" AND ( OBJ_NAME LIKE 'Z%' )");
        return data;
    }
};

TEST_F(SessionTest, AnAddOnModuleExistsOnlyWhereTheImageInstallsIt)
{
    auto session = logon();
    try {
        session->functionDescription(L"/CORVA/ECHO");
        FAIL();
    } catch (const RfcFailure& f) {
        EXPECT_EQ(f.key(), L"FU_NOT_FOUND");
        EXPECT_EQ(f.group(), ErrorGroup::AbapApplicationFailure);
    }
    landscape.image().setModule("/CORVA/ECHO", true);
    EXPECT_FALSE(session->functionDescription(L"/CORVA/ECHO")->parameterIndex(L"MAX_ROWS"));
    landscape.image().setModule("/CORVA/ECHO", true, "v2");
    EXPECT_TRUE(session->functionDescription(L"/CORVA/ECHO")->parameterIndex(L"MAX_ROWS"));
}

TEST_F(SessionTest, TheCallLogRecordsImportsTablesAndWhereLines)
{
    landscape.image().setModule("/CORVA/ECHO", true);
    auto session = logon();
    FunctionData data = echoCall(*session);
    session->invoke(data);
    EXPECT_EQ(data.table(L"RESULT").rowCount(), 3u);
    const auto log = landscape.image().callLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].module, "/CORVA/ECHO");
    EXPECT_EQ(log[0].callNo, 1);
    EXPECT_EQ(log[0].result, "OK");
    EXPECT_NE(log[0].params.find("TABLE_NAME=TADIR\n"), std::string::npos) << log[0].params;
    EXPECT_EQ(log[0].whereLines, "( OBJECT EQ 'PROG' )\n AND ( OBJ_NAME LIKE 'Z%' )");
}

TEST_F(SessionTest, ScriptedAnswersPlayBackOnTheChosenCall)
{
    auto image = landscape.image();
    image.setModule("/CORVA/ECHO", true);
    image.addAnswer({"/CORVA/ECHO", 2, "set", "RCODE", "9"});
    image.addAnswer({"/CORVA/ECHO", 2, "clear", "RESULT", ""});
    auto session = logon();
    for (int call = 1; call <= 3; ++call) {
        FunctionData data = echoCall(*session);
        session->invoke(data);
        EXPECT_EQ(data.scalars().getInt(L"RCODE"), call == 2 ? 9 : 0) << call;
        EXPECT_EQ(data.table(L"RESULT").rowCount(), call == 2 ? 0u : 3u) << call;
    }
}

TEST_F(SessionTest, ADelayFaultSleepsAndTheCallStillRuns)
{
    auto image = landscape.image();
    image.setModule("/CORVA/ECHO", true);
    image.addFault({"/CORVA/ECHO", 1, 1, "delay", 0, "", "", 2500});
    std::vector<std::chrono::milliseconds> slept;
    setSleeper([&](std::chrono::milliseconds d) { slept.push_back(d); });
    auto session = logon();
    FunctionData data = echoCall(*session);
    session->invoke(data);
    EXPECT_EQ(slept, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2500)});
    EXPECT_EQ(data.table(L"RESULT").rowCount(), 3u);
}

TEST_F(SessionTest, AFaultForAnyModuleCountsAllCalls)
{
    auto image = landscape.image();
    image.setModule("/CORVA/ECHO", true);
    image.addFault({"*", 2, 1, "drop", 0, "", "", 0});
    auto session = logon();
    FunctionData info(Session::logon(request())->functionDescription(L"RFC_SYSTEM_INFO"));
    Session::logon(request())->invoke(info); // call 1 of all modules
    FunctionData second = echoCall(*session);
    EXPECT_THROW(session->invoke(second), RfcFailure);
    EXPECT_TRUE(session->dropped());
    EXPECT_THROW(session->functionDescription(L"/CORVA/ECHO"), RfcFailure);
    EXPECT_EQ(landscape.image().callLog().back().result, "RFC_ERROR_COMMUNICATION");
}

// Faults are scripted from another connection (the sapsim tool) while a session is open.
TEST_F(SessionTest, AFaultAddedAfterLogonFiresOnTheNextCall)
{
    landscape.image().setModule("/CORVA/ECHO", true);
    auto session = logon();
    FunctionData first = echoCall(*session);
    session->invoke(first);
    landscape.image().addFault({"/CORVA/ECHO", 0, 1, "error", 2, "TIME_OUT", "too long", 0});
    FunctionData second = echoCall(*session);
    EXPECT_THROW(session->invoke(second), RfcFailure);
    FunctionData third = echoCall(*session);
    session->invoke(third);
    const auto log = landscape.image().callLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].result, "TIME_OUT");
    EXPECT_EQ(log[2].result, "OK");
    EXPECT_EQ(log[2].callNo, 3);
}

TEST_F(SessionTest, TypesOfTablesAndOfModuleParametersAreKnown)
{
    auto session = Session::logon(request());
    EXPECT_EQ(session->typeDescription(L"DD03L")->fields().front().name, L"TABNAME");
    EXPECT_EQ(session->typeDescription(L"RFCSI")->fields().size(), 20u);
    EXPECT_THROW(session->typeDescription(L"NO_SUCH_TABLE"), RfcFailure);
}

TEST(Landscape, AnImageIsFoundByAnyOfItsHostsIgnoringCase)
{
    auto attributes = TestLandscape::defaultAttributes();
    attributes.hosts = {"sapqas", "sapqas.example.com"};
    TestLandscape landscape(attributes);
    EXPECT_EQ(findImage(landscape.directory().string(), "SAPQAS.example.com", "00"), landscape.imagePath());
    EXPECT_EQ(findImage(landscape.directory().string(), "sapprd", "00"), std::nullopt);
    EXPECT_EQ(findImage(landscape.directory().string(), "sapqas", "01"), std::nullopt);
}

TEST(Landscape, SystemsSharingAHostAreReachedByTheirNumber)
{
    TestLandscape landscape; // QAS, sapqas, 00
    auto second = TestLandscape::defaultAttributes();
    second.sysId = "AAA"; // sorts before QAS.db: the number decides, not the file order
    second.sysnr = "01";
    const std::string path = (landscape.directory() / "AAA.db").string();
    {
        SystemImage image = SystemImage::create(path, second);
        image.addUser(TestLandscape::kClient, TestLandscape::kUser, TestLandscape::kPassword);
    }
    EXPECT_EQ(Session::logon(request())->attributes().sysId, "QAS");
    LogonRequest toSecond = request();
    toSecond.sysnr = "01";
    EXPECT_EQ(Session::logon(toSecond)->attributes().sysId, "AAA");
    toSecond.sysnr = "02";
    try {
        Session::logon(toSecond);
        FAIL() << "logon to a number no system has";
    } catch (const RfcFailure& f) {
        EXPECT_EQ(f.group(), ErrorGroup::CommunicationFailure);
    }
}

TEST(Landscape, TheLogonLanguageIsTheDestinationsOrTheSystemsDefault)
{
    TestLandscape landscape; // default language E
    struct Case {
        const char* requested;
        const char* key;
        const char* iso;
    };
    for (const auto& c : {Case{"", "E", "EN"}, Case{"D", "D", "DE"}, Case{"de", "D", "DE"}, Case{"FR", "F", "FR"}}) {
        LogonRequest r = request();
        r.language = c.requested;
        const auto session = Session::logon(r);
        EXPECT_EQ(session->logonData().language, c.key) << c.requested;
        EXPECT_EQ(session->logonData().isoLanguage, c.iso) << c.requested;
    }
    LogonRequest unknown = request();
    unknown.language = "QQ";
    try {
        Session::logon(unknown);
        FAIL() << "unknown language accepted";
    } catch (const RfcFailure& f) {
        EXPECT_EQ(f.group(), ErrorGroup::LogonFailure);
    }
}

} // namespace
