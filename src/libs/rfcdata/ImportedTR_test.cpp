#include "rfcdata/ImportedTR.h"

#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/testing/ContractFixture.h"
#include "sapsim/ModuleStores.h"
#include "util/AgentExceptions.h"
#include "util/TextConversion.h"
#include "util/testing/ProcessTimeZone.h"

#include <gmock/gmock.h>

#include <ctime>

using namespace zl::abap::rfcdata;
using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace sim = zl::platform::sapsim;

namespace {

constexpr const char* kModule = "/CORVA/RFC_GET_IMPORTED_TRS";

std::vector<std::string> texts(const std::vector<_bstr_t>& values)
{
    std::vector<std::string> result;
    for (const auto& value : values)
        result.push_back(zl::abap::util::toUtf8(value));
    return result;
}

class ImportedTRTest : public zl::abap::testing::ContractFixture {
protected:
    void SetUp() override
    {
        auto image = landscape.image();
        image.setAttribute("time_zone", systemZone());
        ContractFixture::SetUp();
        image.setModule(kModule, true);
        image.defineTable(sim::transportImportStoreTable());
        image.defineTable(sim::transportObjectStoreTable());
    }

    virtual std::string systemZone() const { return "UTC"; }

    // One import of the request at the system's local time.
    void imported(const std::string& request, const std::string& localTime, const std::string& user = "DEVELOPER")
    {
        landscape.image().rowWriter(L"ZSIM_TR_IMPORTS").add({localTime, request, user});
    }

    void carries(const std::string& request, const std::string& object, const std::string& name,
                 const std::string& masterType = "", const std::string& masterName = "",
                 const std::string& function = "")
    {
        auto image = landscape.image();
        const auto position = std::to_string(image.rowCount(L"ZSIM_TR_OBJECTS") + 1);
        image.rowWriter(L"ZSIM_TR_OBJECTS").add({request, position, object, name, masterType, masterName, function});
    }

    std::string lastParams() const { return landscape.image().callLog().back().params; }

    void read(ImportedTR& reader) { reader.ReadData(conn.get(), log.iLogger()); }
};

class ImportedTRBerlinTest : public ImportedTRTest {
protected:
    std::string systemZone() const override { return "Europe/Berlin"; }
    // The test process runs in a zone of its own, neither UTC nor the system's.
    zl::abap::testing::ProcessTimeZone processZone{"America/New_York"};
};

std::string padded(const std::string& className, const std::string& suffix)
{
    return className + std::string(30 - className.size(), '=') + suffix;
}

} // namespace

TEST_F(ImportedTRTest, ObjectsAreNormalisedFilteredAndCounted)
{
    struct Case {
        std::string object, name, masterType, masterName, function;
        // Recorded as: type, name, original type, original name, deleted flag; no type: skipped.
        std::string type, recordedName, origType, origName, deleted;
    };
    const std::string include = padded("ZCL_ORDER", "CCIMP");
    const std::string longInclude = "ZCL_A_VERY_LONG_CLASS_NAME_WITH_SUFFIX_X";
    const std::string method = padded("ZCL_ORDER", "RELEASE");
    const std::vector<Case> cases{
        {"CINC", include, "", "", "", "CLAS", "ZCL_ORDER", "CINC", include, " "},
        {"CINC", longInclude, "", "", "", "CLAS", longInclude.substr(0, 30), "CINC", longInclude, " "},
        {"CINC", "==============================CCIMP", "", "", ""}, // no class name: not even counted
        {"REPS", "ZREPORT_TOP", "", "", "", "PROG", "ZREPORT_TOP", "REPS", "ZREPORT_TOP", " "},
        {"PROG", "ZREPORT", "", "", "D", "PROG", "ZREPORT", "PROG", "ZREPORT", "X"},
        {"CLSD", "ZCL_ORDER", "", "", "", "CLAS", "ZCL_ORDER", "CLSD", "ZCL_ORDER", " "},
        {"CPUB", "ZCL_ORDER", "", "", "", "CLAS", "ZCL_ORDER", "CPUB", "ZCL_ORDER", " "},
        {"CPRI", "ZCL_ORDER", "", "", "", "CLAS", "ZCL_ORDER", "CPRI", "ZCL_ORDER", " "},
        {"CPRO", "ZCL_ORDER", "", "", "K", "CLAS", "ZCL_ORDER", "CPRO", "ZCL_ORDER", " "},
        {"CLAS", "ZCL_BILLING", "", "", "", "CLAS", "ZCL_BILLING", "CLAS", "ZCL_BILLING", " "},
        {"METH", method, "", "", "D", "METH", method, "METH", method, "X"},
        {"FUNC", "Z_RELEASE_ORDER", "", "", "", "FUNC", "Z_RELEASE_ORDER", "FUNC", "Z_RELEASE_ORDER", " "},
        {"FUGR", "ZORDERS", "", "", "", "FUGR", "ZORDERS", "FUGR", "ZORDERS", " "},
        // Table contents carry the object they belong to.
        {"TABU", "ZCONFIG", "VDAT", "ZV_CONFIG", "", "TABL", "ZCONFIG", "VDAT", "ZV_CONFIG", " "},
        {"TABU", "T000", "TABU", "T000", "", "TABL", "T000", "TABU", "T000", " "},
        {"VDAT", "ZV_CONFIG", "", "", "", "TABL", "ZV_CONFIG", "VDAT", "ZV_CONFIG", " "},
        {"TDAT", "ZCLUSTER", "", "", "", "TDAT", "ZCLUSTER", "TDAT", "ZCLUSTER", " "},
        {"ENHO", "ZENH_ORDER", "", "", "", "ENHO", "ZENH_ORDER", "ENHO", "ZENH_ORDER", " "},
        {"IWSV", "ZORDER_SRV 0001", "", "", "", "IWSV", "ZORDER_SRV 0001", "IWSV", "ZORDER_SRV 0001", " "},
        {"WAPA", "ZORDER_APP", "", "", "", "WAPA", "ZORDER_APP", "WAPA", "ZORDER_APP", " "},
        {"WAPA", "ZORDER_APP=MAIN.HTM", "", "", ""}, // counted, not recorded
        {"TRAN", "ZORDER", "", "", ""},              // not relevant: no TCOD ever
        {"DOMA", "ZORDER_STATUS", "", "", ""},
        {"PROG", "", "", "", ""}, // no name: neither counted nor recorded
    };
    imported("QASK900001", "20240715120000");
    for (const auto& c : cases)
        carries("QASK900001", c.object, c.name, c.masterType, c.masterName, c.function);

    ImportedTR reader(conn.get(), sys_days{2024y / 7 / 15});
    read(reader);

    std::vector<std::string> types, names, origTypes, origNames, deleted;
    for (const auto& c : cases)
        if (!c.type.empty()) {
            types.push_back(c.type);
            names.push_back(c.recordedName);
            origTypes.push_back(c.origType);
            origNames.push_back(c.origName);
            deleted.push_back(c.deleted);
        }
    EXPECT_EQ(texts(reader.objTypes), types);
    EXPECT_EQ(texts(reader.objNames), names);
    EXPECT_EQ(texts(reader.objOrigTypes), origTypes);
    EXPECT_EQ(texts(reader.objOrigNames), origNames);
    EXPECT_EQ(texts(reader.objDeleted), deleted);
    EXPECT_EQ(texts(reader.objTransports), std::vector<std::string>(types.size(), "QASK900001"));

    const TransportObjs& n = reader.objectCounts;
    EXPECT_EQ(n.tcodCount, 0);
    EXPECT_EQ(n.progCount, 2);
    EXPECT_EQ(n.funcCount, 1);
    EXPECT_EQ(n.fugrCount, 1);
    EXPECT_EQ(n.wapaCount, 2);
    EXPECT_EQ(n.clasCount, 7);
    EXPECT_EQ(n.methCount, 1);
    EXPECT_EQ(n.odataCount, 1);
    EXPECT_EQ(n.othersCount, 5);
    EXPECT_THAT(log.lines("debug"),
                ::testing::Contains("Objects read summary. TCOD 0. PROG 2. FUNC 1. WAPA 2. CLAS 7. METH 1. FUGR 1. "
                                  "ODATA 1, Others 5"));
    EXPECT_THAT(log.lines("debug"), ::testing::Contains("Transport Data count: " + std::to_string(cases.size())));
    EXPECT_THAT(log.lines("debug"), ::testing::Contains("QASK900001,TRAN,ZORDER"));
}

TEST_F(ImportedTRTest, TransportsComeWithTimeAndOwnerInImportOrder)
{
    imported("QASK900002", "20240301080000", "ALICE");
    imported("QASK900001", "20240229235959", "BOB");
    imported("QASK900000", "20240229235958", "CAROL"); // before the start
    carries("QASK900001", "PROG", "ZLEAP");

    ImportedTR reader(conn.get(), sys_days{2024y / 2 / 29} + 23h + 59min + 59s);
    read(reader);

    EXPECT_THAT(lastParams(), HasSubstr("IN_TRTIME=20240229235959"));
    EXPECT_THAT(texts(reader.trNumbers), ElementsAre("QASK900001", "QASK900002"));
    EXPECT_THAT(texts(reader.trTimes), ElementsAre("20240229235959", "20240301080000"));
    EXPECT_THAT(texts(reader.trUsers), ElementsAre("BOB", "ALICE"));
    EXPECT_THAT(texts(reader.objNames), ElementsAre("ZLEAP"));
    EXPECT_THAT(log.lines("debug"), ::testing::Contains("TrNum: QASK900001, TrTime: 20240229235959"));
    EXPECT_THAT(log.lines("debug"),
                ::testing::Contains("---------- Start ImportedTR::ReadData(), Start Date: 20240229235959"));
}

TEST_F(ImportedTRTest, NothingImportedIsAnEmptyResult)
{
    imported("QASK900001", "20240101000000");
    ImportedTR reader(conn.get(), sys_days{2024y / 6 / 1});
    read(reader);
    EXPECT_THAT(reader.trNumbers, IsEmpty());
    EXPECT_THAT(reader.objTypes, IsEmpty());
    EXPECT_THAT(log.lines("debug"), ::testing::Contains("No imported transports for start timestamp: 20240601000000"));
    EXPECT_THAT(log.lines("debug"), ::testing::Contains("---------- Finished ImportedTR::ReadData()"));
}

TEST_F(ImportedTRTest, ObjectsWithoutTransportsAreNotRead)
{
    imported("QASK900001", "20240715120000");
    carries("QASK900001", "PROG", "ZREPORT");
    landscape.image().addAnswer({kModule, 0, "clear", "OUT_TRS", ""});

    ImportedTR reader(conn.get(), sys_days{2024y / 7 / 1});
    read(reader);
    EXPECT_THAT(reader.objTypes, IsEmpty());
    EXPECT_EQ(reader.objectCounts.progCount, 0);
    EXPECT_THAT(log.lines("debug"), ::testing::Contains("Objects read summary. TCOD 0. PROG 0. FUNC 0. WAPA 0. CLAS 0. "
                                                      "METH 0. FUGR 0. ODATA 0, Others 0"));
}

TEST_F(ImportedTRTest, OneRequestGivesItsLastImport)
{
    imported("QASK900007", "20240102090000", "ALICE");
    imported("QASK900008", "20240103090000");
    imported("QASK900007", "20240104090000", "BOB"); // imported again
    carries("QASK900007", "FUNC", "Z_AGAIN");
    carries("QASK900008", "FUNC", "Z_OTHER");

    ImportedTR reader(conn.get(), std::string_view("QASK900007"));
    EXPECT_EQ(reader.startTime.length(), 0u);
    ASSERT_FALSE(!reader.startTime);
    read(reader);

    EXPECT_THAT(lastParams(), HasSubstr("IN_TRNUM=QASK900007"));
    EXPECT_THAT(texts(reader.trNumbers), ElementsAre("QASK900007"));
    EXPECT_THAT(texts(reader.trTimes), ElementsAre("20240104090000"));
    EXPECT_THAT(texts(reader.trUsers), ElementsAre("BOB"));
    EXPECT_THAT(texts(reader.objNames), ElementsAre("Z_AGAIN"));

    ImportedTR unknown(conn.get(), std::string_view("QASK999999"));
    read(unknown);
    EXPECT_THAT(unknown.trNumbers, IsEmpty());
    EXPECT_THAT(log.lines("debug"), ::testing::Contains("No imported transports for start timestamp: "));
}

TEST_F(ImportedTRTest, RequestImportedTwiceSinceTheStartComesOnceAtItsLastImport)
{
    imported("QASK900001", "20240102090000");
    imported("QASK900002", "20240103090000");
    imported("QASK900001", "20240104090000");
    carries("QASK900001", "PROG", "ZTWICE");

    ImportedTR reader(conn.get(), sys_days{2024y / 1 / 1});
    read(reader);
    EXPECT_THAT(texts(reader.trNumbers), ElementsAre("QASK900002", "QASK900001"));
    EXPECT_THAT(texts(reader.trTimes), ElementsAre("20240103090000", "20240104090000"));
    EXPECT_THAT(texts(reader.objNames), ElementsAre("ZTWICE"));
}

TEST_F(ImportedTRBerlinTest, StartIsSentInUtcAndComparedWithTheSystemsLocalImportTimes)
{
    // The process zone really differs from UTC, so local formatting would show.
    const std::time_t probe = 1721037600; // 2024-07-15 10:00:00 UTC
    ASSERT_TRUE(zl::abap::testing::ProcessTimeZone::localDiffersFromUtc(probe));

    // Berlin keeps summer time (UTC+2) in July.
    imported("QASK900001", "20240715115959"); // 09:59:59 UTC
    imported("QASK900002", "20240715120000"); // 10:00:00 UTC
    imported("QASK900003", "20240715123000"); // 10:30:00 UTC
    const sys_seconds start{seconds{probe}};

    ImportedTR reader(conn.get(), start);
    read(reader);
    EXPECT_THAT(lastParams(), HasSubstr("IN_TRTIME=20240715100000"));
    EXPECT_THAT(texts(reader.trNumbers), ElementsAre("QASK900002", "QASK900003"));
    EXPECT_THAT(texts(reader.trTimes), ElementsAre("20240715120000", "20240715123000"));

    // 10:30:01 UTC is 12:30:01 in Berlin: later than every import.
    ImportedTR later(conn.get(), start + 30min + 1s);
    read(later);
    EXPECT_THAT(later.trNumbers, IsEmpty());
    EXPECT_THAT(log.lines("debug"), ::testing::Contains("No imported transports for start timestamp: 20240715103001"));

    ImportedTR single(conn.get(), std::string_view("QASK900001"));
    read(single);
    EXPECT_THAT(texts(single.trTimes), ElementsAre("20240715115959"));
}

TEST_F(ImportedTRTest, MissingAddOnAuthorizationIsLoggedAndRaised)
{
    std::vector<sim::Authorization> rights;
    for (const auto& right : sim::TestLandscape::callingRights())
        if (right.object != "/CORVA/OBJ")
            rights.push_back(right);
    landscape.restrict(sim::TestLandscape::kUser, rights);
    imported("QASK900001", "20240715120000");
    carries("QASK900001", "PROG", "ZREPORT");

    ImportedTR reader(conn.get(), sys_days{2024y / 7 / 1});
    try {
        read(reader);
        ADD_FAILURE() << "no exception";
    } catch (const zl::abap::rfccpp::R3LibUserException& e) {
        EXPECT_THAT(e.what(), HasSubstr("NO_ZEPHLANE_AUTHORIZATION"));
    }
    EXPECT_THAT(log.lines("error"), ElementsAre("NO_ZEPHLANE_AUTHORIZATIONS FOR RFC /CORVA/RFC_GET_IMPORTED_TRS "));
    EXPECT_THAT(reader.trNumbers, IsEmpty());
    EXPECT_EQ(reader.objectCounts.progCount, 0);
}

TEST_F(ImportedTRTest, CommunicationFailureOnEveryRetryReachesTheCaller)
{
    imported("QASK900001", "20240715120000");
    failNext(kModule, 4, "RFC_COMMUNICATION_FAILURE", 100);

    ImportedTR reader(conn.get(), sys_days{2024y / 7 / 1});
    EXPECT_THROW(read(reader), zl::abap::rfccpp::R3LibUserException);
    EXPECT_EQ(count(kModule), conn->retryLimit() + 1);
    EXPECT_EQ(waits.size(), static_cast<std::size_t>(conn->retryLimit()));
    EXPECT_THAT(log.lines("error"), IsEmpty());
    EXPECT_THAT(reader.trNumbers, IsEmpty());
}

TEST_F(ImportedTRTest, AbapExceptionsAreRaisedAndOnlyTheAuthorizationKeyIsLogged)
{
    const std::vector<std::pair<std::string, std::size_t>> cases{
        {"NO_ZEPHLANE_DATA", 0}, {"NO_ZEPHLANE_AUTHORIZATIONS", 1}, {"NO_ZEPHLANE_AUTHORIZATION", 1}};
    for (const auto& [key, errorLines] : cases) {
        zl::abap::testing::CapturedLog own;
        failNext(kModule, 1, key);
        ImportedTR reader(conn.get(), sys_days{2024y / 7 / 1});
        EXPECT_THROW(reader.ReadData(conn.get(), own.iLogger()), zl::abap::rfccpp::R3LibUserException) << key;
        EXPECT_EQ(own.lines("error").size(), errorLines) << key;
    }
}

TEST_F(ImportedTRTest, NoConnectionFailsBeforeTheCall)
{
    ImportedTR reader(nullptr, sys_days{2024y / 7 / 1});
    EXPECT_THROW(reader.ReadData(nullptr, log.iLogger()), zl::abap::rfccpp::R3LibException);
    EXPECT_EQ(count(kModule), 0);
}

TEST_F(ImportedTRTest, SystemWithoutTheAddOnModuleFailsBeforeTheCall)
{
    landscape.image().setModule(kModule, false);
    ImportedTR reader(conn.get(), sys_days{2024y / 7 / 1});
    EXPECT_THROW(read(reader), zl::abap::rfccpp::R3LibException);
    EXPECT_EQ(count(kModule), 0);
}

TEST_F(ImportedTRTest, AbortStopsTheTableWalk)
{
    imported("QASK900001", "20240715120000");
    auto logger = log.iLogger();
    logger->setAbort(true);
    ImportedTR reader(conn.get(), sys_days{2024y / 7 / 1});
    EXPECT_THROW(reader.ReadData(conn.get(), logger), zl::abap::util::ILoggerAbortException);
    EXPECT_THAT(reader.trNumbers, IsEmpty());
}
