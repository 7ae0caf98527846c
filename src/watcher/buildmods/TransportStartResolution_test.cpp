// The start of a "BUILD_MODS" run: the command line's choice, or the newest
// completed build the backend stand-in (its own process) holds.
#include "TransportStartResolution.h"

#include "http/Client.h"
#include "http/testing/BackendClientFixture.h"
#include "util/AgentExceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using namespace zl::abap;
using namespace zl::abap::testing;
using namespace std::chrono;
using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

sys_seconds utc(int y, unsigned m, unsigned d, int hh, int mm, int ss)
{
    return sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss);
}

// Each name is searched for the forms in a fixed order, and a form that matches but does not read
// as a time gives way to the next.
TEST(ExtractBuildNameTimestamp, FormsInOrder)
{
    struct Case {
        std::string name;
        std::optional<sys_seconds> expected;
    };
    // The time may follow a later bar, as in the "Initial QAS|sapqas|" name. 30 February matches
    // the first pattern but is no date, and neither other pattern fits that text, so the result is
    // empty.
    const std::vector<Case> cases{
        // A: the names both build actions write; a fraction is dropped.
        {"QASK900001|2024-05-01T10:15:30Z", utc(2024, 5, 1, 10, 15, 30)},
        {"Initial QAS|sapqas|2024-05-01T10:15:30.123456Z", utc(2024, 5, 1, 10, 15, 30)},
        {"x|2024-05-01T10:15:30.123Z", utc(2024, 5, 1, 10, 15, 30)},
        // A wins over an earlier B.
        {"x|20230101000000 and 2024-05-01T10:15:30Z", utc(2024, 5, 1, 10, 15, 30)},
        // B: fourteen digits.
        {"build|20240501101530", utc(2024, 5, 1, 10, 15, 30)},
        {"build|no Z 2024-05-01T10:15:30 but 20240501101531", utc(2024, 5, 1, 10, 15, 31)},
        // C: date, blank, time.
        {"build|2024-05-01 10:15:30", utc(2024, 5, 1, 10, 15, 30)},
        // A time that does not read in A falls to the next form.
        {"x|2024-13-01T10:15:30Z 2024-05-01 10:15:30", utc(2024, 5, 1, 10, 15, 30)},
        // No "|" before the time.
        {"2024-05-01T10:15:30Z|", std::nullopt},
        {"QASK900001 2024-05-01T10:15:30Z", std::nullopt},
        {"x|not a time", std::nullopt},
        {"", std::nullopt},
        // "." matches no line end: the time must be on the line of the "|".
        {"x|\n2024-05-01T10:15:30Z", std::nullopt},
        {"x|2024-02-30T10:15:30Z", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extractBuildNameTimestamp(c.name), c.expected) << c.name;
}

TEST(ExtractBuildNameTimestamp, LongNamesAreNotSearched)
{
    const std::string time = "2024-05-01T10:15:30Z";
    // One bar, 1003 digits and the 20 characters of the time make exactly 1024, the longest name
    // that is still searched.
    std::string longest = "|" + std::string(kMaxTimedBuildNameLength - 1 - time.size(), '1') + time;
    EXPECT_EQ(extractBuildNameTimestamp(longest), utc(2024, 5, 1, 10, 15, 30));
    // One more character makes 1025. Bar and time are still there, so the length alone decides.
    EXPECT_EQ(extractBuildNameTimestamp("1" + longest), std::nullopt);
    // A backend answer of any length ends without exhausting the stack.
    EXPECT_EQ(extractBuildNameTimestamp("|" + std::string(1'000'000, '1')), std::nullopt);
}

class TransportStartResolutionTest : public BackendClientTest {
protected:
    void SetUp() override
    {
        BackendClientTest::SetUp();
        static std::atomic<int> counter{0};
        // Builds are listed per application, so a name of its own keeps a test from seeing the
        // builds of others: the process id separates processes, the counter the tests within one.
        appName = "app-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        client = makeClient();
    }

    // A build of the stand-in as an agent leaves it: open, or closed completed or failed.
    void addBuild(const std::string& name, std::optional<bool> success)
    {
        const http::BuildSessionParams params{"1", appName, name, kBranch};
        client->openBuildSession(params).value();
        // Without a value the session stays open; otherwise it is closed, with an error text only
        // for a failed build.
        if (success)
            client->closeBuildSession(params, *success ? std::nullopt : std::optional<std::string>("failed"))
                .value();
        // Drops the requests made while preparing, so that tests count only those of the call they
        // check.
        backend->control().clearRequests();
    }

    // By default this asks for the latest completed build, the only selection that contacts the
    // backend.
    TransportStart resolve(const TransportSelection& selection = mods::detail::UseLatestCompletedBuild{},
                           std::uint64_t tries = 2)
    {
        return resolveTransportSelection(selection, *client, appName, kBranch, tries, log.iLogger());
    }

    // Returns the message of an expected exception. One of another type passes through and fails
    // the test, and the marker text matches no expected message.
    template <class Exception> std::string failureOf(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const Exception& failure) {
            return failure.what();
        }
        return "<nothing thrown>";
    }

    static constexpr const char* kBranch = "QAS sapqas";
    std::string appName;
    std::unique_ptr<Client> client;
};

TEST_F(TransportStartResolutionTest, ChosenStartOrTransportPassesThroughWithoutBackend)
{
    const auto start = utc(2025, 1, 2, 3, 4, 5);
    const auto fromTime = resolve(mods::detail::ImportStartTime{start});
    EXPECT_EQ(fromTime.selection, ResolvedTransportSelection(ImportStartTime{start}));
    // No value at all, rather than an empty set, tells the caller that there is nothing to filter
    // by.
    EXPECT_FALSE(fromTime.reported) << "nothing is left out of a chosen start";
    const auto one = resolve(mods::detail::TransportNumber{"QASK900001"});
    EXPECT_EQ(one.selection, ResolvedTransportSelection(TransportNumber{"QASK900001"}));
    EXPECT_FALSE(one.reported);
    // Holds for both calls above: a choice from the command line needs no build list.
    EXPECT_TRUE(backend->control().requests().empty());
}

TEST_F(TransportStartResolutionTest, StartsAtTheOldestListedTimeAndLeavesOutWhatCompletedBuildsReported)
{
    // Two completed builds, one left open and one failed. The oldest time, 30 April 08:00, becomes
    // the start, and only the first two numbers count as reported.
    addBuild("QASK900001|2024-04-30T08:00:00Z", true);
    addBuild("QASK900002|2024-05-01T10:15:30.123Z", true);
    addBuild("QASK900003|2024-05-02T09:00:00Z", std::nullopt);
    addBuild("QASK900004|2024-05-03T09:00:00Z", false);

    const auto start = resolve();
    EXPECT_EQ(start.selection, ResolvedTransportSelection(ImportStartTime{utc(2024, 4, 30, 8, 0, 0)}));
    ASSERT_TRUE(start.reported);
    // The import time equals the time in the build name, which still counts as reported.
    EXPECT_TRUE(start.reported->contains("QASK900001", utc(2024, 4, 30, 8, 0, 0)));
    EXPECT_TRUE(start.reported->contains("QASK900002", utc(2024, 5, 1, 10, 15, 30)));
    // One second past the time the build carries, so this is a new import of the same number and
    // must be read again.
    EXPECT_FALSE(start.reported->contains("QASK900002", utc(2024, 5, 1, 10, 15, 31))) << "a later import";
    EXPECT_FALSE(start.reported->contains("QASK900003", utc(2024, 5, 2, 9, 0, 0))) << "never closed";
    EXPECT_FALSE(start.reported->contains("QASK900004", utc(2024, 5, 3, 9, 0, 0))) << "closed as failed";

    const auto requests = backend->control().requests();
    // One list answers both questions, the start and the reported transports.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].endpoint, "getLatestBuilds");
    EXPECT_THAT(requests[0].target, HasSubstr("limit=50"));
    EXPECT_THAT(requests[0].target, HasSubstr("sortDirection=DESC"));
    EXPECT_THAT(log.lines("debug"),
                Contains("No transport override provided. Resolving transport start timestamp from latest completed "
                         "backend build for " +
                         appName + "/" + kBranch));
    EXPECT_THAT(log.lines("info"), Contains("Using backend build 'QASK900001|2024-04-30T08:00:00Z' datetime "
                                            "'2024-04-30 08:00:00' as transport start timestamp; transports that a "
                                            "completed build already reported are left out"));
}

// The cases the old start (the newest completed build plus one second) lost.
TEST_F(TransportStartResolutionTest, StartSeesFailedImportsOfTheSameSecondAndImportsBeforeAChosenTransport)
{
    // The start must lie early enough that no unreported import is skipped, but not before a
    // completed initial build.
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::optional<bool>>> builds;
        sys_seconds start;
    };
    // In the second case the newest completed build names 9 May, yet the start is 1 May, so
    // imports between the two are still read. In the third the oldest time is also 1 May, but the
    // initial build completed on 3 May moves the start up to 08:00 that day; the failed one of 2
    // May does not.
    const std::vector<Case> cases{
        {"the second of one second failed",
         {{"Initial QAS|sapqas|2024-05-01T08:00:00.5Z", true},
          {"QASK900007|2024-05-01T10:00:00Z", true},
          {"QASK900008|2024-05-01T10:00:00Z", false}},
         utc(2024, 5, 1, 8, 0, 0)},
        {"a chosen transport reported with SAP's time",
         {{"QASK900001|2024-05-01T10:00:00Z", true}, {"QASK900003|2024-05-09T00:00:00Z", true}},
         utc(2024, 5, 1, 10, 0, 0)},
        {"nothing before the newest completed initial build map",
         {{"QASK900001|2024-05-01T10:00:00Z", true},
          {"Initial QAS|sapqas|2024-05-02T08:00:00.5Z", false},
          {"Initial QAS|sapqas|2024-05-03T08:00:00.5Z", true},
          {"QASK900002|2024-05-04T10:00:00Z", true}},
         utc(2024, 5, 3, 8, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Changes the application name for each case, so the builds of the previous case are not
        // listed.
        appName += "+";
        for (const auto& [name, success] : c.builds)
            addBuild(name, success);
        EXPECT_EQ(resolve().selection, ResolvedTransportSelection(ImportStartTime{c.start}));
    }
}

TEST_F(TransportStartResolutionTest, InitialBuildMapNameGivesItsTime)
{
    // With a single build, its time is both the oldest one and the lower bound; the fraction is
    // dropped.
    addBuild("Initial QAS|sapqas|2025-03-04T05:06:07.123457Z", true);
    const auto start = resolve();
    EXPECT_EQ(start.selection, ResolvedTransportSelection(ImportStartTime{utc(2025, 3, 4, 5, 6, 7)}));
    // The text before the bar is no transport number here, so an initial build must not enter the
    // reported set.
    EXPECT_FALSE(start.reported->contains("Initial QAS", utc(2025, 3, 4, 5, 6, 7)));
}

TEST_F(TransportStartResolutionTest, NoCompletedBuildFails)
{
    // Both names carry a readable time, so it is only the status that rules them out.
    addBuild("QASK900003|2024-05-02T09:00:00Z", std::nullopt);
    addBuild("QASK900004|2024-05-03T09:00:00Z", false);

    EXPECT_EQ(failureOf<util::AgentException>([&] { resolve(); }),
              "No completed backend build found for " + appName + "/" + kBranch + ".");
}

TEST_F(TransportStartResolutionTest, CompletedBuildWithoutTimeAfterBarFails)
{
    // The name has a valid time but no bar, and every pattern starts at one. The build is
    // completed, so the failure concerns its name and not a missing build.
    addBuild("2024-05-01T10:15:30Z QASK900001", true);

    EXPECT_EQ(failureOf<util::AgentException>([&] { resolve(); }),
              "Completed backend build '2024-05-01T10:15:30Z QASK900001' has an invalid datetime format.");
}

TEST_F(TransportStartResolutionTest, EveryTryFailingThrowsTheProblem)
{
    // Every request is answered with 503, so the tries run out.
    backend->control().setFault("getLatestBuilds", {.status = 503, .body = "down"});

    EXPECT_THROW(resolve(mods::detail::UseLatestCompletedBuild{}, 3),
                 std::bad_expected_access<http::ConnectionProblem>);
    EXPECT_EQ(backend->control().requests().size(), 3u);
    // Three tries have two pauses between them, the second twice as long as the first; no pause
    // follows the last try.
    EXPECT_EQ(pauses, (std::vector<milliseconds>{1000ms, 2000ms}));
}

} // namespace
