/*
 * Exercises the library's connection functions against a simulated landscape, through the C
 * interface that clients call. ConnectionTest supplies the landscape, a shared error structure and
 * helpers. A typical test scripts faults or answers into the image, logs on, makes calls and
 * compares return codes, error groups, keys and messages. Two parameterised suites run one body
 * over tables of logon failures and call faults. Scripts pick their target by call number, so
 * adding a call to a test can shift where a fault strikes.
 */
#include "sapnwrfc/sapnwrfc.h"
#include "sapsim/TestLandscape.h"
#include "win/FileVersion.h"
#include "win/Unicode.h"

#include <gtest/gtest.h>

#include <string>

using zl::platform::sapsim::Fault;
using zl::platform::sapsim::TestLandscape;

namespace {

// The defaults are a logon that succeeds, so a case names just the member it wants to break.
struct Logon {
    std::wstring ashost = L"sapqas", sysnr = L"00", client = L"100", user = L"tester", passwd = L"secret", lang = L"EN";
};

RFC_CONNECTION_HANDLE open(const Logon& l, RFC_ERROR_INFO& error)
{
    // ASHOST is in upper case and the rest in lower case, so each logon also relies on names
    // matching regardless of case. The array borrows its pointers from l, which outlives the call.
    const RFC_CONNECTION_PARAMETER params[] = {{L"ASHOST", l.ashost.c_str()}, {L"sysnr", l.sysnr.c_str()},
                                               {L"client", l.client.c_str()}, {L"user", l.user.c_str()},
                                               {L"passwd", l.passwd.c_str()}, {L"lang", l.lang.c_str()}};
    return RfcOpenConnection(params, 6, &error);
}

class ConnectionTest : public ::testing::Test {
protected:
    TestLandscape landscape;
    // Overwritten by the calls it is passed to, so it has to be examined before the next one.
    RFC_ERROR_INFO error{};

    // Uses EXPECT, not ASSERT, because the method returns a value; after a failed logon the test
    // goes on with a null handle.
    RFC_CONNECTION_HANDLE connect()
    {
        RFC_CONNECTION_HANDLE c = open(Logon{}, error);
        EXPECT_NE(c, nullptr) << std::wstring(error.message);
        return c;
    }

    // The call under test is usually written as the first argument, so it has already filled error
    // when the body runs. Where a function returns a handle, tests pass error.code itself, and the
    // first two checks then compare the same value.
    void expectFailure(RFC_RC rc, RFC_RC expectedRc, RFC_ERROR_GROUP expectedGroup)
    {
        EXPECT_EQ(rc, expectedRc);
        EXPECT_EQ(error.code, expectedRc);
        EXPECT_EQ(error.group, expectedGroup);
        EXPECT_NE(std::wstring(error.key), L"");
        EXPECT_NE(std::wstring(error.message), L"");
    }

    // Calls RFC_SYSTEM_INFO once and returns the return code.
    RFC_RC callSystemInfo(RFC_CONNECTION_HANDLE c)
    {
        RFC_FUNCTION_DESC_HANDLE d = RfcGetFunctionDesc(c, L"RFC_SYSTEM_INFO", &error);
        // After a dropped connection the lookup is what fails, so its code is returned in place of
        // one from RfcInvoke.
        if (!d)
            return error.code;
        RFC_FUNCTION_HANDLE f = RfcCreateFunction(d, &error);
        const RFC_RC rc = RfcInvoke(c, f, &error);
        // Destroying the function gets its own error structure, so that the error from RfcInvoke
        // survives for the caller to examine.
        RFC_ERROR_INFO ignored;
        RfcDestroyFunction(f, &ignored);
        return rc;
    }
};

// One way to break the logon, with the code and group it must produce; what labels the case in
// failure output.
struct LogonCase {
    const char* what;
    Logon logon;
    RFC_RC rc;
    RFC_ERROR_GROUP group;
};

class LogonFailures : public ConnectionTest, public ::testing::WithParamInterface<LogonCase> {};

// The handle must be null as well as the error set, since RfcOpenConnection has no return code of
// its own.
TEST_P(LogonFailures, ReportTheirGroup)
{
    const auto& c = GetParam();
    EXPECT_EQ(open(c.logon, error), nullptr) << c.what;
    expectFailure(error.code, c.rc, c.group);
}

// Each case changes one member of the working logon. "Secret" differs from the right password only
// in case, and the empty host is turned down by the parameter check before any logon is tried.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogonFailures,
    ::testing::Values(LogonCase{"wrong password", {.passwd = L"Secret"}, RFC_LOGON_FAILURE, LOGON_FAILURE},
                    LogonCase{"unknown user", {.user = L"nobody"}, RFC_LOGON_FAILURE, LOGON_FAILURE},
                    LogonCase{"wrong client", {.client = L"200"}, RFC_LOGON_FAILURE, LOGON_FAILURE},
                    LogonCase{"unknown host", {.ashost = L"sapprd"}, RFC_COMMUNICATION_FAILURE, COMMUNICATION_FAILURE},
                    LogonCase{"wrong system number", {.sysnr = L"01"}, RFC_COMMUNICATION_FAILURE,
                              COMMUNICATION_FAILURE},
                    LogonCase{"no host", {.ashost = L""}, RFC_INVALID_PARAMETER, EXTERNAL_RUNTIME_FAILURE}));

TEST_F(ConnectionTest, LogonSucceedsAndReportsThePartnersAttributes)
{
    RFC_CONNECTION_HANDLE c = connect();
    RFC_ATTRIBUTES a;
    ASSERT_EQ(RfcGetConnectionAttributes(c, &a, &error), RFC_OK);
    EXPECT_EQ(error.group, OK);
    EXPECT_EQ(std::wstring(a.sysId), L"QAS");
    EXPECT_EQ(std::wstring(a.partnerRel), L"750");
    EXPECT_EQ(std::wstring(a.partnerCodepage), L"4103");
    EXPECT_EQ(std::wstring(a.partnerBytesPerChar), L"2");
    // The language is reported twice, as a one-letter key and as the two-letter ISO code: EN gives
    // E, and DE below gives D.
    EXPECT_EQ(std::wstring(a.language), L"E");
    EXPECT_EQ(std::wstring(a.isoLanguage), L"EN");
    EXPECT_EQ(RfcCloseConnection(c, &error), RFC_OK);

    // The attributes report the logon language, not the system's default.
    RFC_CONNECTION_HANDLE german = open(Logon{.lang = L"DE"}, error);
    ASSERT_NE(german, nullptr) << std::wstring(error.message);
    ASSERT_EQ(RfcGetConnectionAttributes(german, &a, &error), RFC_OK);
    EXPECT_EQ(std::wstring(a.language), L"D");
    EXPECT_EQ(std::wstring(a.isoLanguage), L"DE");
    EXPECT_EQ(RfcCloseConnection(german, &error), RFC_OK);
}

TEST_F(ConnectionTest, WithoutALandscapeEveryHostIsUnreachable)
{
    // The fixture has already set up its landscape, so this works only because the variable is
    // consulted at logon. The failure is a communication one, unlike that of a missing host name.
    unsetenv("ZL_SAP_LANDSCAPE");
    EXPECT_EQ(open(Logon{}, error), nullptr);
    expectFailure(error.code, RFC_COMMUNICATION_FAILURE, COMMUNICATION_FAILURE);
}

TEST_F(ConnectionTest, RefusedLogonsAreRefusedTheScriptedNumberOfTimes)
{
    // The 2 is the number of logons to refuse: the first two attempts fail and the third, in
    // connect(), succeeds.
    landscape.image().addFault({"@LOGON", 0, 2, "error", 3, "", "", 0});
    EXPECT_EQ(open(Logon{}, error), nullptr);
    EXPECT_EQ(error.group, LOGON_FAILURE);
    EXPECT_EQ(open(Logon{}, error), nullptr);
    RFC_CONNECTION_HANDLE c = connect();
    RfcCloseConnection(c, &error);
}

TEST_F(ConnectionTest, ScriptedAttributeFaultsFailOneReadEach)
{
    // The second field is the number of the call to hit and the third how many calls it lasts. The
    // first read therefore fails, the second works and the third drops the connection.
    landscape.image().addFault({"@ATTRIBUTES", 1, 1, "error", 2, "SYSTEM_FAILURE", "attributes lost", 0});
    landscape.image().addFault({"@ATTRIBUTES", 3, 1, "drop", 0, "", "", 0});
    RFC_CONNECTION_HANDLE c = connect();
    RFC_ATTRIBUTES a;
    expectFailure(RfcGetConnectionAttributes(c, &a, &error), RFC_ABAP_RUNTIME_FAILURE, ABAP_RUNTIME_FAILURE);
    EXPECT_EQ(std::wstring(error.message), L"attributes lost");
    EXPECT_EQ(RfcGetConnectionAttributes(c, &a, &error), RFC_OK);
    expectFailure(RfcGetConnectionAttributes(c, &a, &error), RFC_COMMUNICATION_FAILURE, COMMUNICATION_FAILURE);
    // No fault is scripted for the ping; it fails because the drop before it is permanent for this
    // connection.
    expectFailure(RfcPing(c, &error), RFC_COMMUNICATION_FAILURE, COMMUNICATION_FAILURE);
    RfcCloseConnection(c, &error);
}

TEST_F(ConnectionTest, ScriptedMetadataFaultsFailOneLookupEach)
{
    // Only the first lookup fails. The type lookup and the repeated function lookup after it both
    // succeed on the same connection.
    landscape.image().addFault({"@METADATA", 1, 1, "error", 3, "", "", 0});
    RFC_CONNECTION_HANDLE c = connect();
    EXPECT_EQ(RfcGetFunctionDesc(c, L"RFC_SYSTEM_INFO", &error), nullptr);
    EXPECT_EQ(error.group, LOGON_FAILURE);
    EXPECT_NE(RfcGetTypeDesc(c, L"RFCSI", &error), nullptr);
    EXPECT_NE(RfcGetFunctionDesc(c, L"RFC_SYSTEM_INFO", &error), nullptr);
    RfcCloseConnection(c, &error);
}

TEST_F(ConnectionTest, RfcSystemInfoDeliversTheImagesValues)
{
    landscape.image().setSystemInfo("RFCDBHOST", "qasdb01");
    RFC_CONNECTION_HANDLE c = connect();
    RFC_FUNCTION_HANDLE f = RfcCreateFunction(RfcGetFunctionDesc(c, L"RFC_SYSTEM_INFO", &error), &error);
    ASSERT_EQ(RfcInvoke(c, f, &error), RFC_OK);
    RFC_STRUCTURE_HANDLE s = nullptr;
    ASSERT_EQ(RfcGetStructure(f, L"RFCSI_EXPORT", &s, &error), RFC_OK);
    // The type comes from the structure handle itself, so the loop needs no field names and covers
    // whatever the structure holds.
    RFC_TYPE_DESC_HANDLE type = RfcDescribeType(s, &error);
    unsigned count = 0;
    ASSERT_EQ(RfcGetFieldCount(type, &count, &error), RFC_OK);
    std::map<std::wstring, std::wstring> values;
    for (unsigned i = 0; i < count; ++i) {
        RFC_FIELD_DESC field;
        ASSERT_EQ(RfcGetFieldDescByIndex(type, i, &field, &error), RFC_OK);
        // Prefilled with question marks so that characters the call leaves unwritten would show up
        // in the comparison.
        std::wstring value(field.nucLength, L'?');
        ASSERT_EQ(RfcGetCharsByIndex(s, i, value.data(), field.nucLength, &error), RFC_OK);
        // Values arrive padded with blanks: for "QAS     " the last other character is at 2, so
        // erasing starts at 3. For an all-blank field the search returns npos, npos + 1 wraps to 0
        // and the value becomes empty.
        value.erase(value.find_last_not_of(L' ') + 1);
        values[field.name] = value;
    }
    EXPECT_EQ(values[L"RFCSYSID"], L"QAS");
    EXPECT_EQ(values[L"RFCSAPRL"], L"750");
    EXPECT_EQ(values[L"RFCKERNRL"], L"753");
    EXPECT_EQ(values[L"RFCDBHOST"], L"qasdb01");
    EXPECT_EQ(values[L"RFCIPADDR"], L"127.0.0.1");
    EXPECT_EQ(values[L"RFCHOST"], L"sapqas");
    RFC_INT resources = 0;
    // CURRENT_RESOURCES is read from the function handle directly, as it is a parameter of its own
    // and not a field of RFCSI_EXPORT.
    EXPECT_EQ(RfcGetInt(f, L"CURRENT_RESOURCES", &resources, &error), RFC_OK);
    EXPECT_EQ(resources, 10);
    RfcDestroyFunction(f, &error);
    RfcCloseConnection(c, &error);
}

TEST_F(ConnectionTest, DescriptionsOutliveTheirCallsAndTheirRemoval)
{
    RFC_CONNECTION_HANDLE c = connect();
    RFC_FUNCTION_DESC_HANDLE d = RfcGetFunctionDesc(c, L"RFC_SYSTEM_INFO", &error);
    RFC_TYPE_DESC_HANDLE t = RfcGetTypeDesc(c, L"DD03L", &error);
    ASSERT_NE(t, nullptr);
    // The second round is the one that matters: it creates and invokes a function from a
    // description that the first round removed.
    for (int round = 0; round < 2; ++round) {
        RFC_FUNCTION_HANDLE f = RfcCreateFunction(d, &error);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(RfcInvoke(c, f, &error), RFC_OK);
        EXPECT_EQ(RfcDestroyFunction(f, &error), RFC_OK);
        EXPECT_EQ(RfcRemoveFunctionDesc(nullptr, L"RFC_SYSTEM_INFO", &error), RFC_OK);
        EXPECT_EQ(RfcRemoveTypeDesc(nullptr, L"DD03L", &error), RFC_OK);
    }
    RfcCloseConnection(c, &error);
    // Both descriptions are read after the connection is closed, which shows that they do not
    // depend on it.
    unsigned count = 0;
    EXPECT_EQ(RfcGetParameterCount(d, &count, &error), RFC_OK);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(RfcGetFieldCount(t, &count, &error), RFC_OK);
    EXPECT_EQ(count, 30u);
}

TEST_F(ConnectionTest, CallsOnAClosedOrNullHandleFailAsAnInvalidHandle)
{
    RFC_CONNECTION_HANDLE c = connect();
    RFC_FUNCTION_DESC_HANDLE d = RfcGetFunctionDesc(c, L"RFC_SYSTEM_INFO", &error);
    // Created while the connection is open, so that the later failures can only come from the
    // connection handle.
    RFC_FUNCTION_HANDLE f = RfcCreateFunction(d, &error);
    ASSERT_EQ(RfcCloseConnection(c, &error), RFC_OK);
    expectFailure(RfcInvoke(c, f, &error), RFC_INVALID_HANDLE, EXTERNAL_RUNTIME_FAILURE);
    RFC_ATTRIBUTES a;
    expectFailure(RfcGetConnectionAttributes(c, &a, &error), RFC_INVALID_HANDLE, EXTERNAL_RUNTIME_FAILURE);
    expectFailure(RfcCloseConnection(c, &error), RFC_INVALID_HANDLE, EXTERNAL_RUNTIME_FAILURE);
    expectFailure(RfcInvoke(nullptr, f, &error), RFC_INVALID_HANDLE, EXTERNAL_RUNTIME_FAILURE);
    EXPECT_EQ(RfcGetFunctionDesc(nullptr, L"RFC_SYSTEM_INFO", &error), nullptr);
    EXPECT_EQ(error.code, RFC_INVALID_HANDLE);
    RfcDestroyFunction(f, &error);
    // A destroyed function handle must be refused, not freed a second time.
    expectFailure(RfcDestroyFunction(f, &error), RFC_INVALID_HANDLE, EXTERNAL_RUNTIME_FAILURE);
}

TEST_F(ConnectionTest, AfterADroppedConnectionEveryCallOnItIsACommunicationFailure)
{
    // The second invocation drops the connection. The third attempt then fails already at the
    // description lookup inside callSystemInfo.
    landscape.image().addFault({"RFC_SYSTEM_INFO", 2, 1, "drop", 0, "", "", 0});
    RFC_CONNECTION_HANDLE c = connect();
    EXPECT_EQ(callSystemInfo(c), RFC_OK);
    expectFailure(callSystemInfo(c), RFC_COMMUNICATION_FAILURE, COMMUNICATION_FAILURE);
    expectFailure(callSystemInfo(c), RFC_COMMUNICATION_FAILURE, COMMUNICATION_FAILURE);
    RFC_ATTRIBUTES a;
    expectFailure(RfcGetConnectionAttributes(c, &a, &error), RFC_COMMUNICATION_FAILURE, COMMUNICATION_FAILURE);
    EXPECT_EQ(RfcGetTypeDesc(c, L"TADIR", &error), nullptr);
    EXPECT_EQ(error.group, COMMUNICATION_FAILURE);
    // Starts at 1, so the 0 expected below proves that the call wrote its output although it
    // failed.
    int valid = 1;
    RfcIsConnectionHandleValid(c, &valid, &error);
    EXPECT_EQ(valid, 0);
    // Closing must still succeed, since otherwise a client could not release the handle of a lost
    // connection.
    EXPECT_EQ(RfcCloseConnection(c, &error), RFC_OK);
    // A new logon works again.
    RFC_CONNECTION_HANDLE again = connect();
    EXPECT_EQ(callSystemInfo(again), RFC_OK);
    RfcCloseConnection(again, &error);
}

TEST_F(ConnectionTest, AModuleMissingFromTheImageIsNotFound)
{
    // Takes away a module the image normally has, so the lookup fails although the logon and the
    // connection are fine.
    landscape.image().setModule("RFC_SYSTEM_INFO", false);
    RFC_CONNECTION_HANDLE c = connect();
    EXPECT_EQ(RfcGetFunctionDesc(c, L"RFC_SYSTEM_INFO", &error), nullptr);
    EXPECT_EQ(error.group, ABAP_APPLICATION_FAILURE);
    EXPECT_EQ(std::wstring(error.key), L"FU_NOT_FOUND");
    EXPECT_EQ(RfcGetFunctionDesc(c, L"/CORVA/RFC_GET_TABLE_DATA2", &error), nullptr);
    EXPECT_EQ(error.code, RFC_NOT_FOUND);
    EXPECT_EQ(RfcGetTypeDesc(c, L"NO_SUCH_TABLE", &error), nullptr);
    EXPECT_EQ(error.code, RFC_NOT_FOUND);
    // The connection stays usable.
    RFC_ATTRIBUTES a;
    EXPECT_EQ(RfcGetConnectionAttributes(c, &a, &error), RFC_OK);
    RfcCloseConnection(c, &error);
}

// A scripted fault and the error it must surface as; key is compared both with the error structure
// and with the call log.
struct FaultCase {
    const char* what;
    Fault fault;
    RFC_RC rc;
    RFC_ERROR_GROUP group;
    const wchar_t* key;
};

class ScriptedFaults : public ConnectionTest, public ::testing::WithParamInterface<FaultCase> {};

// Each fault is set for the second call, so the first proves that the connection worked and the
// third that it recovered.
TEST_P(ScriptedFaults, PlayBackAtTheChosenCall)
{
    const auto& c = GetParam();
    landscape.image().addFault(c.fault);
    RFC_CONNECTION_HANDLE connection = connect();
    EXPECT_EQ(callSystemInfo(connection), RFC_OK) << c.what;
    expectFailure(callSystemInfo(connection), c.rc, c.group);
    EXPECT_EQ(std::wstring(error.key), c.key) << c.what;
    // A communication failure ends the connection, so only the other groups are expected to answer
    // again.
    if (c.group != COMMUNICATION_FAILURE) {
        EXPECT_EQ(callSystemInfo(connection), RFC_OK) << c.what;
    }
    RfcCloseConnection(connection, &error);
    const auto log = landscape.image().callLog();
    // Without this check log[1] could be read out of range. The index counts from zero and callNo
    // from one, so entry 1 is call 2.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1].callNo, 2);
    EXPECT_EQ(log[1].result, zl::platform::wideToUtf8(c.key));
}

// Some cases leave the key or the message empty. expectFailure insists on non-empty texts, so
// these also cover the defaults: the last one scripts no key and expects RFC_ERROR_COMMUNICATION.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptedFaults,
    ::testing::Values(
        FaultCase{"TIME_OUT", {"RFC_SYSTEM_INFO", 2, 1, "error", 2, "TIME_OUT", "Time limit exceeded.", 0},
                  RFC_ABAP_RUNTIME_FAILURE, ABAP_RUNTIME_FAILURE, L"TIME_OUT"},
        FaultCase{"LOCK_ERROR", {"RFC_SYSTEM_INFO", 2, 1, "error", 1, "LOCK_ERROR", "", 0}, RFC_ABAP_EXCEPTION,
                  ABAP_APPLICATION_FAILURE, L"LOCK_ERROR"},
        FaultCase{"ABAP exception", {"RFC_SYSTEM_INFO", 2, 1, "error", 1, "NOT_FOUND", "", 0}, RFC_ABAP_EXCEPTION,
                  ABAP_APPLICATION_FAILURE, L"NOT_FOUND"},
        FaultCase{"communication failure", {"RFC_SYSTEM_INFO", 2, 1, "error", 4, "", "partner gone", 0},
                  RFC_COMMUNICATION_FAILURE, COMMUNICATION_FAILURE, L"RFC_ERROR_COMMUNICATION"}));

TEST_F(ConnectionTest, ScriptedAnswersReplaceExportsOnTheChosenCall)
{
    // Replaces one field of the exported structure on call 2 alone, which is why the release
    // returns to 750 on the third call.
    landscape.image().addAnswer({"RFC_SYSTEM_INFO", 2, "set", "RFCSI_EXPORT-RFCSAPRL", "46C"});
    RFC_CONNECTION_HANDLE c = connect();
    RFC_FUNCTION_DESC_HANDLE d = RfcGetFunctionDesc(c, L"RFC_SYSTEM_INFO", &error);
    for (const wchar_t* expected : {L"750 ", L"46C ", L"750 "}) {
        RFC_FUNCTION_HANDLE f = RfcCreateFunction(d, &error);
        ASSERT_EQ(RfcInvoke(c, f, &error), RFC_OK);
        RFC_STRUCTURE_HANDLE s = nullptr;
        RfcGetStructure(f, L"RFCSI_EXPORT", &s, &error);
        SAP_UC release[4];
        ASSERT_EQ(RfcGetChars(s, L"RFCSAPRL", release, 4, &error), RFC_OK);
        // The four characters are blank-padded and not terminated, so the length has to be given:
        // "46C" is read as "46C ".
        EXPECT_EQ(std::wstring(release, 4), expected);
        RfcDestroyFunction(f, &error);
    }
    RfcCloseConnection(c, &error);
}

TEST_F(ConnectionTest, TheCallLogShowsTheImportsSent)
{
    RFC_CONNECTION_HANDLE c = connect();
    RFC_FUNCTION_HANDLE f = RfcCreateFunction(RfcGetFunctionDesc(c, L"RFC_SYSTEM_INFO", &error), &error);
    // The length counts characters without a terminator.
    ASSERT_EQ(RfcSetChars(f, L"DESTINATION", L"NONE", 4, &error), RFC_OK);
    ASSERT_EQ(RfcInvoke(c, f, &error), RFC_OK);
    RfcDestroyFunction(f, &error);
    RfcCloseConnection(c, &error);
    const auto log = landscape.image().callLog();
    // One entry, although a description was looked up too: the log records invocations, not
    // metadata lookups.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].module, "RFC_SYSTEM_INFO");
    EXPECT_EQ(log[0].params, "DESTINATION=NONE\n");
}

TEST_F(ConnectionTest, AStructureCloneOutlivesItsFunctionAndConnection)
{
    RFC_CONNECTION_HANDLE c = connect();
    RFC_FUNCTION_HANDLE f = RfcCreateFunction(RfcGetFunctionDesc(c, L"RFC_SYSTEM_INFO", &error), &error);
    ASSERT_EQ(RfcInvoke(c, f, &error), RFC_OK);
    RFC_STRUCTURE_HANDLE s = nullptr;
    RfcGetStructure(f, L"RFCSI_EXPORT", &s, &error);
    RFC_STRUCTURE_HANDLE clone = RfcCloneStructure(s, &error);
    ASSERT_NE(clone, nullptr);
    RfcDestroyFunction(f, &error);
    SAP_UC sysId[8];
    // The handle s refers to data inside the function, so it became invalid when f was destroyed,
    // while the clone has its own copy.
    expectFailure(RfcGetChars(s, L"RFCSYSID", sysId, 8, &error), RFC_INVALID_HANDLE, EXTERNAL_RUNTIME_FAILURE);
    RfcCloseConnection(c, &error);
    // A new connection is opened before the clone is read, so the test also covers handles being
    // handed out in between.
    RFC_CONNECTION_HANDLE again = connect();
    ASSERT_EQ(RfcGetChars(clone, L"RFCSYSID", sysId, 8, &error), RFC_OK);
    EXPECT_EQ(std::wstring(sysId, 8), L"QAS     ");
    EXPECT_EQ(RfcDestroyStructure(clone, &error), RFC_OK);
    RfcCloseConnection(again, &error);
}

TEST(Version, CarriesTheSdkVersion)
{
    unsigned major = 0, minor = 0, patch = 0;
    const std::wstring text = RfcGetVersion(&major, &minor, &patch);
    EXPECT_EQ(major, 7540u);
    EXPECT_EQ(minor, 627u);
    EXPECT_EQ(patch, 40u);
    // rfind limited to position 0 is a prefix test, so the words after the number may change
    // freely.
    EXPECT_EQ(text.rfind(L"7540.627.40.0", 0), 0u);
    RFC_ERROR_INFO error;
    EXPECT_EQ(RfcSetCpicKeepalive(60, &error), RFC_OK);
}

TEST(Version, TheSharedLibraryCarriesItInItsVersionNote)
{
    const auto version = zl::platform::readFileVersion(ZL_BINARY_DIR "/src/platform/sapnwrfc/libsapnwrfc.so");
    // The result is nested in two optionals, and both must hold a value before the double
    // dereference below.
    ASSERT_TRUE(version.has_value());
    ASSERT_TRUE(version->has_value());
    // Each word packs two 16-bit numbers, the higher one first: 7540 and 627 give 7540 * 65536 +
    // 627 = 494142067, and the second word holds 40 and 0.
    EXPECT_EQ(**version, (zl::platform::FileVersionWords{7540u << 16 | 627u, 40u << 16}));
}

} // namespace
