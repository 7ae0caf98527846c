/*
 * Runs RfcConn against a simulated SAP landscape and judges it from outside: by the system's
 * counts of logons and calls, the captured log lines, the recorded waits and the exceptions. Many
 * tests plant a fault or an attribute in the landscape's image, then log on or probe, and compare
 * the counts. The fixture's sleeper records the pauses, so the retry schedule is checked without
 * waiting. The keep-alive and the null logger are tested in processes of their own, as the one is
 * set once per process and the other ends it.
 */
#include "rfccpp/RfcConn.h"

#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/testing/QasParams.h"
#include "sapsim/TestLandscape.h"
#include "util/AgentExceptions.h"
#include "util/TextConversion.h"
#include "util/testing/CapturedLog.h"
#include "win/MemoryResource.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

using namespace zl::abap::rfccpp;
using namespace std::chrono_literals;
using zl::abap::testing::CapturedLog;
using zl::abap::testing::qasParams;
using zl::platform::sapsim::Fault;
using zl::platform::sapsim::TestLandscape;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Waits = std::vector<std::chrono::seconds>;

namespace {

const char* const kRefusal = "Only SAP Releases 46 and greater are supported.";

// The default of 100 failures outlasts the longest schedule tested here, 11 attempts, so a logon
// cannot recover by accident.
Fault failingEvery(const std::string& event, int group, std::int64_t times = 100)
{
    return {event, 0, times, "error", group, "", "", 0};
}

class RfcConnTest : public ::testing::Test {
protected:
    TestLandscape landscape;
    CapturedLog log;
    Waits waits;
    // Declared last because makeConnection uses the log and the waits above. It is also destroyed
    // first, so the connection closes while the landscape still exists.
    std::unique_ptr<RfcConn> conn = makeConnection();

    std::unique_ptr<RfcConn> makeConnection()
    {
        auto c = std::make_unique<RfcConn>(log.logger());
        c->setSleeper([this](std::chrono::milliseconds d) { waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(d)); });
        return c;
    }

    // How often the system saw a logon (or another session event).
    std::int64_t events(const std::string& event = "@LOGON") const
    {
        auto image = landscape.image();
        auto query = image.database().prepare("SELECT calls FROM call_counts WHERE module = ?1");
        query.bind(1, event);
        // An event without a row has not happened yet and counts as 0.
        return query.step() ? query.integer(0) : 0;
    }

    std::int64_t systemInfoCalls() const
    {
        const auto calls = landscape.image().callLog();
        return std::ranges::count_if(calls, [](const auto& c) { return c.module == "RFC_SYSTEM_INFO"; });
    }

    std::vector<std::string> retryLines() const
    {
        // A retry logs two error lines; the first of them is picked here, so the count equals the
        // number of retries.
        std::vector<std::string> lines;
        for (const auto& l : log.lines("error"))
            if (l.starts_with("CONN LOGON FAILED"))
                lines.push_back(l);
        return lines;
    }

    // Breaks the connection on the system side, as a lost network would.
    void dropConnection()
    {
        landscape.image().addFault({"RFC_SYSTEM_INFO", 0, 1, "drop", 0, "", "", 0});
        RFC_ERROR_INFO error{};
        // The description comes from the connection's cache, filled during the logon, so a test
        // has to log on before it drops the connection.
        RFC_FUNCTION_HANDLE f = RfcCreateFunction(conn->getFunctionDesc(L"RFC_SYSTEM_INFO"), &error);
        // RfcConn does not learn of this failure: its handle stays set, so the next lookup is the
        // one that meets the dead connection.
        ASSERT_EQ(RfcInvoke(conn->connectionHandle(), f, &error), RFC_COMMUNICATION_FAILURE);
        RfcDestroyFunction(f, &error);
    }
};

// --- releases ---------------------------------------------------------------

struct ReleaseCase {
    const char* release;
    bool accepted;
};

class Releases : public RfcConnTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(Releases, BelowFortySixAreRefusedAfterOneAttemptAndStayLimitedToOne)
{
    const auto& c = GetParam();
    landscape.image().setAttribute("release", c.release);
    if (c.accepted) {
        conn->setConnectionParams(qasParams());
        EXPECT_NE(conn->connectionHandle(), nullptr);
        EXPECT_EQ(conn->partnerRelease(), c.release);
        EXPECT_EQ(conn->maxRetries(), 10);
        return;
    }
    try {
        conn->setConnectionParams(qasParams());
        FAIL() << "release " << c.release << " accepted";
    } catch (const R3LibConnException& e) {
        EXPECT_STREQ(e.what(), kRefusal);
    }
    EXPECT_EQ(conn->connectionHandle(), nullptr);
    // The logon itself succeeds and is counted; the refusal follows from the attributes read after
    // it, and limit 0 then stops the retry loop.
    EXPECT_EQ(events(), 1);
    EXPECT_EQ(conn->maxRetries(), 0);
    EXPECT_TRUE(waits.empty());
    EXPECT_TRUE(retryLines().empty());

    // The limit stays 0 because no new retry settings arrived, so the second call adds exactly one
    // logon.
    EXPECT_THROW(conn->initIfNeeded(), R3LibConnException);
    EXPECT_EQ(events(), 2);
    EXPECT_EQ(systemInfoCalls(), 0);
}

// "45B" and "46C" mark the border: the first two characters are compared as text with "46".
INSTANTIATE_TEST_SUITE_P(Cases, Releases,
                         ::testing::Values(ReleaseCase{"45B", false}, ReleaseCase{"31I", false}, ReleaseCase{"", false},
                                         ReleaseCase{"46C", true}, ReleaseCase{"620", true},
                                         ReleaseCase{"700", true}, ReleaseCase{"750", true}),
                         [](const auto& info) { return "release_" + std::string(info.param.release); });

// --- logon retries ----------------------------------------------------------

TEST_F(RfcConnTest, AWrongPasswordFailsOnceWithoutRetries)
{
    auto p = qasParams();
    // The retry loop catches R3LibConnException; a rejected password arrives as R3LibUserException
    // and leaves after the first attempt without a log line.
    p.passwd = L"wrong";
    EXPECT_THROW(conn->setConnectionParams(p), R3LibUserException);
    EXPECT_EQ(events(), 1);
    EXPECT_TRUE(waits.empty());
    EXPECT_TRUE(log.lines("error").empty());
    EXPECT_EQ(conn->connectionHandle(), nullptr);
}

TEST_F(RfcConnTest, AnUnreachableHostIsTriedMaxRetriesPlusOneTimesWithGrowingWaits)
{
    auto p = qasParams();
    p.ashost = L"sapgone";
    p.maxRetries = 4;
    p.pause = 5s;
    try {
        conn->setConnectionParams(p);
        FAIL() << "logged on to an unknown host";
    } catch (const R3LibConnException& e) {
        EXPECT_THAT(e.what(), HasSubstr("RFC error. rc='0' group='4' Description='Opening RFC connection QAS_100'"));
    }
    // The wait before retry k is (k - 1) / 2 pauses, rounded down: 0, 0, 1 and 1 times 5 s. The
    // fifth failure is thrown without a wait.
    EXPECT_EQ(waits, (Waits{0s, 0s, 5s, 5s}));
    const auto lines = retryLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "CONN LOGON FAILED or TIME_OUT. maxRetries=4 Pause=5s retries=1  ");
    EXPECT_EQ(lines[3], "CONN LOGON FAILED or TIME_OUT. maxRetries=4 Pause=5s retries=4  ");
    EXPECT_EQ(log.lines("error").size(), 8u) << "each retry also logs the failure";
}

// One limit setting with its outcome: attempts is the effective limit plus one, and there is one
// wait less than attempts.
struct RetryCase {
    const char* what;
    std::optional<int> maxRetries;
    bool retryOnce;
    std::int64_t attempts;
    Waits waits;
};

class LogonRetries : public RfcConnTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(LogonRetries, FollowTheLimitAndPauseSchedule)
{
    const auto& c = GetParam();
    landscape.image().addFault(failingEvery("@LOGON", COMMUNICATION_FAILURE));
    auto p = qasParams();
    p.maxRetries = c.maxRetries;
    conn->retryOnce = c.retryOnce;
    EXPECT_THROW(conn->setConnectionParams(p), R3LibConnException);
    EXPECT_EQ(events(), c.attempts);
    EXPECT_EQ(waits, c.waits);
}

// With the default limit 10 the failures i = 0 to 9 wait i / 2 seconds each, and the eleventh is
// thrown. The retryOnce cases end at limit 1 whatever maxRetries holds, even -1, which alone would
// allow no attempt.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogonRetries,
    ::testing::Values(RetryCase{"defaults", std::nullopt, false, 11, {0s, 0s, 1s, 1s, 2s, 2s, 3s, 3s, 4s, 4s}},
                    RetryCase{"no retries", 0, false, 1, {}},
                    RetryCase{"retry once", std::nullopt, true, 2, {0s}},
                    RetryCase{"retry once replaces a configured 0", 0, true, 2, {0s}},
                    RetryCase{"retry once replaces a negative limit", -1, true, 2, {0s}}),
    [](const auto& info) {
        std::string name = info.param.what;
        // GoogleTest takes letters, digits and underscores in a parameter name, so blanks are
        // replaced.
        std::ranges::replace(name, ' ', '_');
        return name;
    });

TEST_F(RfcConnTest, ALogonThatRecoversReadsTheSystemInformationOnce)
{
    // Two failures lead to a third, successful attempt; both waits are 0 because i / 2 is 0 for i
    // = 0 and i = 1.
    landscape.image().addFault(failingEvery("@LOGON", COMMUNICATION_FAILURE, 2));
    conn->setConnectionParams(qasParams());
    EXPECT_EQ(events(), 3);
    EXPECT_EQ(waits, (Waits{0s, 0s}));
    EXPECT_EQ(systemInfoCalls(), 1);
    EXPECT_EQ(conn->getDestinationName(), L"QAS_100");
}

TEST_F(RfcConnTest, ANegativeLimitMakesNoAttemptAndFailsReadingTheSystemInformation)
{
    auto p = qasParams();
    // The loop condition 0 <= -1 is false at once, so readSystemInfo runs without a handle: the
    // description lookup yields null, and RfcCreateFunction is the step that reports the failure.
    p.maxRetries = -1;
    try {
        conn->setConnectionParams(p);
        FAIL() << "logged on without an attempt";
    } catch (const R3LibException& e) {
        EXPECT_THAT(e.what(), HasSubstr("Description='RfcCreateFunction'"));
    }
    EXPECT_EQ(events(), 0);
    EXPECT_EQ(conn->connectionHandle(), nullptr);
}

TEST_F(RfcConnTest, LowMemoryEndsTheLogonBeforeAnAttempt)
{
    auto& notification = zl::platform::LowMemoryNotification::instance();
    notification.setSource([] { return zl::platform::MemoryFigures{64ull << 30, 0}; }, 0ms);
    EXPECT_THROW(conn->setConnectionParams(qasParams()), zl::abap::util::LowMemoryException);
    // The notification is shared by the whole process, so the source has to be removed again, or
    // later tests would run into low memory too.
    notification.setSource(nullptr);
    EXPECT_EQ(events(), 0);
}

TEST_F(RfcConnTest, RetryOnceAppliesToCallsAndNeverRaisesARefusedLimit)
{
    conn->retryOnce = true;
    conn->setConnectionParams(qasParams());
    EXPECT_EQ(conn->maxRetries(), 10);
    EXPECT_EQ(conn->retryLimit(), 1);

    landscape.image().setAttribute("release", "45B");
    conn->close();
    // The refusal sets maxRetries_ to 0 and marks it, and the mark outranks retryOnce.
    EXPECT_THROW(conn->initIfNeeded(), R3LibConnException);
    EXPECT_EQ(conn->retryLimit(), 0);
}

// --- the half-opened connection ------------------------------------------------

TEST_F(RfcConnTest, AFailedAttributeReadClosesSoTheNextLogonChecksTheRelease)
{
    // The old release serves as a detector: if the failed attribute read left the handle set, the
    // second initIfNeeded would return at once and nothing would check the release.
    landscape.image().setAttribute("release", "45B");
    landscape.image().addFault({"@ATTRIBUTES", 1, 1, "error", ABAP_RUNTIME_FAILURE, "SYSTEM_FAILURE", "lost", 0});
    try {
        conn->setConnectionParams(qasParams());
        FAIL() << "logged on without attributes";
    } catch (const R3LibUserException& e) {
        EXPECT_THAT(e.what(), HasSubstr("Description='Get Conn Attributes'"));
    }
    EXPECT_EQ(conn->connectionHandle(), nullptr);

    try {
        conn->initIfNeeded();
        FAIL() << "release 45B accepted";
    } catch (const R3LibConnException& e) {
        EXPECT_STREQ(e.what(), kRefusal);
    }
    EXPECT_EQ(events(), 2);
    EXPECT_EQ(events("@ATTRIBUTES"), 2);
}

TEST_F(RfcConnTest, AFailedSystemInformationReadClosesSoTheNextLogonIsComplete)
{
    landscape.image().addFault({"RFC_SYSTEM_INFO", 1, 1, "error", ABAP_RUNTIME_FAILURE, "DUMP", "short dump", 0});
    try {
        conn->setConnectionParams(qasParams());
        FAIL() << "logged on without system information";
    } catch (const R3LibUserException& e) {
        EXPECT_THAT(e.what(), HasSubstr("Description='RfcInvoke' Key='DUMP'"));
    }
    EXPECT_EQ(conn->connectionHandle(), nullptr);
    // The name is stored as the last step of readSystemInfo, so a failed first read leaves it
    // empty.
    EXPECT_EQ(conn->getDestinationName().length(), 0u);

    conn->initIfNeeded();
    EXPECT_EQ(events(), 2);
    EXPECT_EQ(conn->systemInfo().at(L"RFCSYSID"), L"QAS");
    EXPECT_EQ(conn->getDestinationName(), L"QAS_100");
}

TEST_F(RfcConnTest, AnSdkFailureWithoutAnErrorGroupStillFailsTheLogon)
{
    // Group 0 is the case in which throwRfcError returns and throwSdkFailure falls back to the
    // base exception.
    landscape.image().addFault({"RFC_SYSTEM_INFO", 1, 1, "error", 0, "ODD", "failed without a group", 0});
    try {
        conn->setConnectionParams(qasParams());
        FAIL() << "logon succeeded over a failed call";
    } catch (const R3LibException& e) {
        // The handler would also catch derived types, so typeid checks that it is exactly the base
        // class.
        EXPECT_EQ(typeid(e), typeid(R3LibException));
        EXPECT_THAT(e.what(), HasSubstr("group='0' Description='RfcInvoke' Key='ODD'"));
    }
    EXPECT_EQ(conn->connectionHandle(), nullptr);
    EXPECT_TRUE(conn->systemInfo().empty());
}

// --- attributes and system information -----------------------------------------

TEST_F(RfcConnTest, KeepsThePartnersAttributes)
{
    conn->setConnectionParams(qasParams());
    EXPECT_EQ(conn->sysId(), L"QAS");
    EXPECT_EQ(conn->ashost(), L"sapqas");
    EXPECT_EQ(conn->partnerRelease(), L"750");
    EXPECT_EQ(conn->language(), L"E");
    EXPECT_EQ(conn->isoLanguage(), L"EN");
    EXPECT_EQ(conn->partnerCodepage(), L"4103");
    EXPECT_TRUE(conn->unicodePartner());
    EXPECT_FALSE(conn->codepage0120());
    EXPECT_EQ(conn->systemInfo().at(L"RFCSAPRL"), L"750");
}

struct CodepageCase {
    const char* codepage;
    const wchar_t* unicodeParam;
    bool unicodePartner;
    bool codepage0120;
};

class Codepages : public RfcConnTest, public ::testing::WithParamInterface<CodepageCase> {};

TEST_P(Codepages, SetTheConversionFlags)
{
    const auto& c = GetParam();
    landscape.image().setAttribute("codepage", c.codepage);
    auto p = qasParams();
    p.unicode = c.unicodeParam;
    conn->setConnectionParams(p);
    EXPECT_EQ(conn->unicodePartner(), c.unicodePartner);
    EXPECT_EQ(conn->codepage0120(), c.codepage0120);
}

// The first two rows show the parameter overriding the partner in both directions; "auto" is
// neither "true" nor "false", so the partner's two bytes per character decide. The 0120 flag
// depends on the code page alone.
INSTANTIATE_TEST_SUITE_P(Cases, Codepages,
                         ::testing::Values(CodepageCase{"4103", L"false", false, false},
                                         CodepageCase{"1100", L"true", true, false},
                                         CodepageCase{"1100", L"", false, false},
                                         CodepageCase{"4103", L"auto", true, false},
                                         CodepageCase{"0120", L"", false, true}),
                         [](const auto& info) {
                             return "codepage_" + std::string(info.param.codepage) + "_unicode_" +
                                    zl::abap::util::toUtf8(info.param.unicodeParam);
                         });

TEST_F(RfcConnTest, ASecondLogonKeepsTheFirstSystemInformation)
{
    landscape.image().setSystemInfo("RFCDBHOST", "dbfirst");
    conn->setConnectionParams(qasParams());
    landscape.image().setSystemInfo("RFCDBHOST", "dbsecond");
    conn->close();
    conn->initIfNeeded();
    // The second call shows that the module was asked again and offered the new host name;
    // try_emplace kept the entry of the first logon all the same.
    EXPECT_EQ(systemInfoCalls(), 2);
    EXPECT_EQ(conn->systemInfo().at(L"RFCDBHOST"), L"dbfirst");
}

// --- probes -------------------------------------------------------------------

TEST_F(RfcConnTest, AMissingFunctionModuleIsReportedWithoutReconnecting)
{
    conn->setConnectionParams(qasParams());
    const auto result = conn->tryRfcFUNCExist(L"Z_NOT_THERE");
    EXPECT_FALSE(result.found);
    // An application failure is an answer from the partner, not a lost connection, so it is logged
    // at debug level and no second logon follows.
    EXPECT_EQ(result.group, ABAP_APPLICATION_FAILURE);
    EXPECT_EQ(result.key, L"FU_NOT_FOUND");
    EXPECT_NE(result.code, RFC_OK);
    EXPECT_NE(conn->connectionHandle(), nullptr);
    EXPECT_TRUE(log.lines("error").empty());
    EXPECT_THAT(log.lines("debug"),
                ::testing::Contains(HasSubstr("RfcGetFunctionDesc failed for 'Z_NOT_THERE'. group=1")));
    EXPECT_EQ(events(), 1);

    // Answered from the cache, since the logon has already fetched this description.
    EXPECT_TRUE(conn->tryRfcFUNCExist(L"RFC_SYSTEM_INFO").found);
}

TEST_F(RfcConnTest, AProbeOnALostConnectionReconnectsOnce)
{
    conn->setConnectionParams(qasParams());
    dropConnection();
    // The text is cut at the first blank, so "RFCSI" is looked up and logged. The logon does not
    // cache this type; a cached one would be answered without meeting the dead connection.
    EXPECT_TRUE(conn->doesRfcTABLExist(L"RFCSI and more text"));
    EXPECT_EQ(events(), 2);
    EXPECT_THAT(log.lines("error"), ElementsAre(HasSubstr("RfcGetTypeDesc failed for 'RFCSI'. group=4")));
    EXPECT_THAT(log.lines("debug"), ::testing::Contains("RfcGetTypeDesc succeeded for 'RFCSI' after reconnect"));
    EXPECT_NE(conn->connectionHandle(), nullptr);
}

struct ProbeCase {
    const char* what;
    RFC_ERROR_GROUP group;
    // Lookups that fail with `group` in a row: 1 fails the first lookup only.
    int failures;
    bool found;
    bool openAfter;
};

class ProbeReconnects : public RfcConnTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeReconnects, OnLogonAndCommunicationFailures)
{
    const auto& c = GetParam();
    conn->setConnectionParams(qasParams());
    // The module name must be one the logon did not cache, so that the lookup reaches the fault.
    // The logon inside a reconnect uses the cached RFC_SYSTEM_INFO description and takes none of
    // the planted failures.
    landscape.image().addFault(failingEvery("@METADATA", c.group, c.failures));
    const auto result = conn->tryRfcFUNCExist(L"RFC_SYSTEM_INFO_X");
    const bool typeFound = [&] {
        // Planted anew because the first probe has used up its failures.
        landscape.image().addFault(failingEvery("@METADATA", c.group, c.failures));
        return conn->doesRfcTABLExist(L"RFCSI");
    }();
    EXPECT_EQ(typeFound, c.found);
    EXPECT_FALSE(result.found) << "no such function module";
    // After one failure the repeated lookup gets through and reports the unknown module; after two
    // it still reports the planted group.
    EXPECT_EQ(result.group, c.failures == 1 ? ABAP_APPLICATION_FAILURE : c.group);
    // A retry that meets a connection failure again leaves the connection closed. That adds a
    // logon: 1 + 1 + 1 = 3 with one failure, 1 + 1 + 2 = 4 with two, as the second probe first has
    // to open the connection.
    EXPECT_EQ(conn->connectionHandle() != nullptr, c.openAfter);
    // A closed connection logs on again before the second probe.
    EXPECT_EQ(events(), c.failures == 1 ? 3 : 4) << "one reconnect per probe";
    const std::string group = "group=" + std::to_string(static_cast<int>(c.group));
    const auto errors = log.lines("error");
    // The function probe logs two errors in either case, as the module does not exist; the table
    // probe logs one when its retry succeeds and two when it fails.
    ASSERT_EQ(errors.size(), c.failures == 1 ? 3u : 4u);
    EXPECT_THAT(errors[0], HasSubstr("RfcGetFunctionDesc failed for 'RFC_SYSTEM_INFO_X'. " + group));
    EXPECT_THAT(errors[1], HasSubstr("RfcGetFunctionDesc retry failed for 'RFC_SYSTEM_INFO_X'."));
    EXPECT_THAT(errors[2], HasSubstr("RfcGetTypeDesc failed for 'RFCSI'. " + group));
    if (c.found)
        EXPECT_THAT(log.lines("debug"), ::testing::Contains("RfcGetTypeDesc succeeded for 'RFCSI' after reconnect"));
    else
        EXPECT_THAT(errors[3], HasSubstr("RfcGetTypeDesc retry failed for 'RFCSI'. " + group));
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeReconnects,
                         ::testing::Values(ProbeCase{"logon_failure_once", LOGON_FAILURE, 1, true, true},
                                         ProbeCase{"communication_failure_once", COMMUNICATION_FAILURE, 1, true, true},
                                         ProbeCase{"logon_failure_twice", LOGON_FAILURE, 2, false, false},
                                         ProbeCase{"communication_failure_twice", COMMUNICATION_FAILURE, 2, false,
                                                   false}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(RfcConnTest, AProbeThatStillFindsNothingAfterReconnectingLogsTheRetry)
{
    conn->setConnectionParams(qasParams());
    dropConnection();
    const auto result = conn->tryRfcFUNCExist(L"Z_NOT_THERE");
    EXPECT_FALSE(result.found);
    EXPECT_EQ(result.group, ABAP_APPLICATION_FAILURE);
    EXPECT_THAT(log.lines("error"),
                ElementsAre(HasSubstr("RfcGetFunctionDesc failed for 'Z_NOT_THERE'. group=4"),
                            HasSubstr("RfcGetFunctionDesc retry failed for 'Z_NOT_THERE'. group=1")));
    // Group 1 on the retry is no connection failure, so the fresh connection stays open.
    EXPECT_NE(conn->connectionHandle(), nullptr);
}

TEST_F(RfcConnTest, AProbeWhoseReconnectIsRefusedThrowsTheLogonFailure)
{
    conn->setConnectionParams(qasParams());
    dropConnection();
    // A logon failure during the reconnect is not retried by initIfNeeded and passes through the
    // probe to the caller.
    landscape.image().addFault(failingEvery("@LOGON", LOGON_FAILURE, 1));
    EXPECT_THROW(conn->doesRfcTABLExist(L"RFCSI"), R3LibUserException);
    EXPECT_EQ(conn->connectionHandle(), nullptr);
}

TEST_F(RfcConnTest, AMissingTableIsNotFound)
{
    conn->setConnectionParams(qasParams());
    EXPECT_FALSE(conn->doesRfcTABLExist(L"ZNOTABLE"));
    EXPECT_TRUE(log.lines("error").empty());
}

TEST_F(RfcConnTest, DescriptionsAreCachedAcrossReconnects)
{
    conn->setConnectionParams(qasParams());
    RFC_FUNCTION_DESC_HANDLE first = conn->getFunctionDesc(L"RFC_SYSTEM_INFO");
    ASSERT_NE(first, nullptr);
    conn->close();
    // Served from the cache: a closed connection could not describe it.
    EXPECT_EQ(conn->getFunctionDesc(L"RFC_SYSTEM_INFO"), first);

    RFC_ERROR_INFO error{};
    // Without a handle the lookup fails and stores null for the name. The stored null is no hit,
    // so the same name reaches the SDK again after the logon.
    EXPECT_EQ(conn->getTypeDesc(L"RFCSI", &error), nullptr);
    EXPECT_NE(error.group, OK);
    conn->initIfNeeded();
    EXPECT_NE(conn->getTypeDesc(L"RFCSI", &error), nullptr) << "a null answer is asked again";
}

// --- keep-alive -----------------------------------------------------------------

// Ends the process with 0 when of six threads and a later connection exactly one
// logged setting the keep-alive.
[[noreturn]] void exitWithKeepaliveCount()
{
    // One log per thread, so the line can come from whichever thread gets there first.
    std::vector<std::unique_ptr<CapturedLog>> logs;
    for (int i = 0; i < 6; ++i)
        logs.push_back(std::make_unique<CapturedLog>());
    {
        // The jthreads join at the end of this block, so all six constructors have finished before
        // the lines are gathered.
        std::vector<std::jthread> threads;
        for (auto& l : logs)
            threads.emplace_back([&l] { RfcConn c(l->logger()); });
    }
    RfcConn later(logs.front()->logger());
    std::vector<std::string> lines;
    for (const auto& l : logs)
        for (const auto& line : l->lines())
            lines.push_back(line);
    // Comparing the whole list fails on a second line as well as on none.
    const bool once = lines == std::vector<std::string>{"debug|CPIC keepalive initialized with 60 seconds interval"};
    for (const auto& line : lines)
        std::fprintf(stderr, "%s\n", line.c_str());
    // The exit status carries the result to the death test.
    std::exit(once ? 0 : 1);
}

// Set once per process: counted in a process of its own (the thread-safe death
// test style runs the statement in a freshly started copy of the test program).
TEST(RfcConnKeepalive, IsSetOnceForTheProcessWhicheverThreadComesFirst)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWithKeepaliveCount(), ::testing::ExitedWithCode(0), "");
}

TEST(RfcConnDeathTest, ANullLoggerEndsTheProcess)
{
    EXPECT_DEATH(RfcConn c(nullptr), "null logger");
}

} // namespace
