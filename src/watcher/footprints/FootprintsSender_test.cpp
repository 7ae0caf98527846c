/*
 * Runs the sender against a simulated backend and checks the recorded requests, pauses and log
 * lines. A test writes Footprints.json into the pipeline's folder, or lets the processor produce
 * it, then calls Send() on a sender from makeSender(). The fixture owns the configuration the
 * sender points to, so a test can change the number of tries before sending. Pauses are recorded
 * instead of slept, which keeps the retry tests fast.
 */
#include "footprints/FootprintsSender.h"

#include "config/StoredSecrets.h"
#include "http/HttpExceptions.h"
#include "footprints/FootprintsProcessor.h"
#include "footprints/testing/FootprintsDbFixture.h"

#include "http/testing/BackendClientFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace zl::abap {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
namespace footprint = http::footprint;
namespace fs = std::filesystem;

// Builds a document whose ids all differ from the ones makeSender() supplies, so an id that was
// not stamped shows up in the comparison.
footprint::Footprint documentWithMethods(std::vector<std::string> methods)
{
    footprint::Footprint document;
    document.agentId = "ZL.ABAP";
    document.labId = "lab-on-file";
    document.timedFootprintsCollectionIntervalSeconds = 60;
    document.formatVersion = "6.0";
    document.methods = std::move(methods);
    // Hits refer to methods by index, so a document without methods gets an empty list instead of
    // a 0 that points nowhere. The parameter has been moved from by now, hence the look at
    // document.methods.
    const std::vector<int> numbers = document.methods.empty() ? std::vector<int>{} : std::vector<int>{0};
    // Two executions, one of them without hits, show that stamping covers the whole list and does
    // not depend on hits.
    document.executions = {
        {.executionId = "0b3c1a52-4a7e-4c1e-9d55-6a3cfb0c0a11",
         .hits = {{.start = 1'709'287'200, .end = 1'709'287'500, .context = "VA01", .contextType = "TCOD",
                   .methods = numbers}}},
        {.executionId = "second-random-id", .hits = {}}};
    return document;
}

class FootprintsSenderTest : public testing::BackendClientTest {
protected:
    void SetUp() override
    {
        // The base class goes first because the token below comes from its backend.
        testing::BackendClientTest::SetUp();
        testing::publishRepositoryConfig();
        // This points into the published configuration, so publishing another one during a test
        // would leave it dangling.
        pipeline = &config::getG_Config().pipeline.at(0);
        // A copy, so the token and the attempts can be changed without touching the published
        // configuration.
        configuration = config::getG_Config();
        // Encrypted with the copy's own settings, because the sender decrypts with the settings of
        // the configuration it is given.
        configuration.zephlane.token = config::encryptSecret(backend->token(), configuration.settings);
        testing::clearFootprintsFolder(pipeline->name);
    }

    fs::path jsonPath() const { return testing::footprintsFolder(pipeline->name) / "Footprints.json"; }

    void writeDocument(const footprint::Footprint& document) const
    {
        std::ofstream(jsonPath()) << footprint::toFileText(document);
    }

    // The sender keeps the address of the fixture's configuration and its sleeper captures the
    // fixture, so neither may be replaced while a sender is in use. The sleeper notes the
    // requested pause and returns at once.
    FootprintsSender makeSender()
    {
        return FootprintsSender(
            pipeline, "exec-build-session", agent, "execution-42", "Regression", log.iLogger(),
            {.configuration = &configuration,
             .client = {util::Sleeper([this](std::chrono::milliseconds pause) { pauses.push_back(pause); }), {}}});
    }

    // Filters by endpoint so that other backend calls cannot disturb the counts; the recorded
    // order is kept.
    std::vector<platform::backendsim::RecordedRequest> footprintRequests()
    {
        std::vector<platform::backendsim::RecordedRequest> found;
        for (auto& request : backend->control().requests())
            if (request.endpoint == "createFootprints")
                found.push_back(std::move(request));
        return found;
    }

    const config::pipeline* pipeline = nullptr;
    config::G_Config configuration;
    http::AgentEventParams agent{.agentId = "agent-7", .appName = "App", .buildSessionId = "agent-build-session",
                                 .labId = "lab-9"};
};

TEST_F(FootprintsSenderTest, PostsTheDocumentStampedWithTheExecutionAndTheAgentInstance)
{
    writeDocument(documentWithMethods({"FUNC|Z_PRICE", "METH|ZCL_ORDER|RUN"}));

    makeSender().Send();

    const auto requests = footprintRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    // The path starts with the build session of the test execution and ends with that of the agent
    // instance, which is why the fixture gives them different values.
    EXPECT_EQ(requests[0].target, "/api/v6/agents/exec-build-session/footprints/Regression/agent-build-session");
    auto expected = documentWithMethods({"FUNC|Z_PRICE", "METH|ZCL_ORDER|RUN"});
    expected.agentId = "agent-7";
    expected.labId = "lab-9";
    for (auto& execution : expected.executions)
        execution.executionId = "execution-42";
    // Comparing the whole text also proves that the fields the sender does not stamp, such as the
    // interval and the hits, arrive unchanged.
    EXPECT_EQ(requests[0].body, footprint::toJsonText(expected));
    EXPECT_THAT(log.lines("info"), Contains("Methods count: 2"));
    const auto debug = log.lines("debug");
    EXPECT_THAT(debug, Contains("Start footprints sender"));
    EXPECT_THAT(debug, Contains("Start send footprints"));
    EXPECT_THAT(debug, Contains(::testing::MatchesRegex(R"(Done footprints sender\. Time taken=[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3})")));
    // The first try succeeded, so no pause was requested.
    EXPECT_TRUE(pauses.empty());
    // The file stays for the next batch to overwrite.
    EXPECT_TRUE(fs::exists(jsonPath()));
}

TEST_F(FootprintsSenderTest, DocumentWithoutMethodsIsNotSent)
{
    // The executions and the hit are still there; the empty method list alone stops the upload.
    writeDocument(documentWithMethods({}));

    makeSender().Send();

    EXPECT_TRUE(footprintRequests().empty());
    EXPECT_THAT(log.lines("warning"), ElementsAre("No methods found in footprints file. Nothing to send."));
    EXPECT_THAT(log.lines("info"), Contains("Methods count: 0"));
}

TEST_F(FootprintsSenderTest, UnreadableDocumentEndsTheSendBeforeAnyBackendCall)
{
    struct Case {
        const char* what;
        std::function<void()> prepare;
        bool parseError;
    };
    // The first three cases fail while the text is parsed. The last is valid JSON that lacks a
    // key, so it fails later, at the lookup, with a different exception type.
    for (const Case& c : {
             Case{"missing file", [&] { fs::remove(jsonPath()); }, true},
             Case{"empty file", [&] { std::ofstream empty(jsonPath()); }, true},
             Case{"truncated file",
                  [&] {
                      // Half of the text leaves the outermost object unclosed, so it cannot parse.
                      const std::string text = footprint::toFileText(documentWithMethods({"FUNC|Z_A"}));
                      std::ofstream(jsonPath()) << text.substr(0, text.size() / 2);
                  },
                  true},
             Case{"document without lines",
                  [&] {
                      auto j = nlohmann::json::parse(footprint::toFileText(documentWithMethods({"FUNC|Z_A"})));
                      j.erase("lines");
                      std::ofstream(jsonPath()) << j.dump();
                  },
                  false},
         }) {
        // Each case removes or overwrites the file left by the one before, so the cases do not
        // depend on their order.
        c.prepare();
        auto sender = makeSender();
        if (c.parseError)
            EXPECT_THROW(sender.Send(), nlohmann::json::parse_error) << c.what;
        else
            EXPECT_THROW(sender.Send(), nlohmann::json::out_of_range) << c.what;
    }
    // Checked after the loop, so it covers all four cases together.
    EXPECT_TRUE(footprintRequests().empty());
}

TEST_F(FootprintsSenderTest, FailedPostsAreRepeatedWithDoublingPauses)
{
    writeDocument(documentWithMethods({"FUNC|Z_A"}));
    // The fault wears off after two answers: tries one and two get 503 and the third succeeds,
    // giving three requests and two pauses.
    backend->control().setFault("createFootprints", {.status = 503, .body = "busy", .times = 2});

    makeSender().Send();

    EXPECT_EQ(footprintRequests().size(), 3u);
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{1000ms, 2000ms}));
    // The attempt number names the try about to start, so the first failure announces 2/5.
    EXPECT_THAT(log.lines("warning"), ElementsAre("Failed to create footprints. Http status: 503",
                                                  "Failed to call function. Repeating... Attempt: 2/5",
                                                  "Failed to create footprints. Http status: 503",
                                                  "Failed to call function. Repeating... Attempt: 3/5"));
}

TEST_F(FootprintsSenderTest, BackendThatAlwaysFailsGetsFiveTriesThenTheSendFails)
{
    writeDocument(documentWithMethods({"FUNC|Z_A"}));
    // Without a count the fault stays in place for all tries.
    backend->control().setFault("createFootprints", {.status = 500, .body = "down"});

    auto sender = makeSender();
    try {
        sender.Send();
        FAIL() << "no exception";
    } catch (const std::bad_expected_access<http::ConnectionProblem>& e) {
        EXPECT_EQ(e.error().status, 500);
    }

    EXPECT_EQ(footprintRequests().size(), 5u);
    // Four pauses for five tries: nothing is waited for after the last failure.
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{1000ms, 2000ms, 4000ms, 8000ms}));
    EXPECT_THAT(log.lines("error"), Contains("Failed to call function."));
    // The exception leaves SendFootprints() before Send() reaches its "Done" line.
    EXPECT_THAT(log.lines("debug"), ::testing::Not(Contains(::testing::StartsWith("Done send footprints"))));
}

TEST_F(FootprintsSenderTest, ConfiguredAttemptsAreUsed)
{
    writeDocument(documentWithMethods({"FUNC|Z_A"}));
    backend->control().setFault("createFootprints", {.status = 500, .body = "down"});

    configuration.zephlane.clientattempts = 2;
    EXPECT_THROW(makeSender().Send(), std::bad_expected_access<http::ConnectionProblem>);
    EXPECT_EQ(footprintRequests().size(), 2u);

    // Forgets the two requests from above, so the final check sees just those made with zero
    // attempts.
    backend->control().clearRequests();
    // Zero means no try at all. With no backend answer to report, the failure is a
    // ConnectionException instead of a ConnectionProblem with a status.
    configuration.zephlane.clientattempts = 0;
    try {
        makeSender().Send();
        FAIL() << "no exception";
    } catch (const http::ConnectionException& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("Failed to call function. Max tries: 0."));
    }
    EXPECT_TRUE(footprintRequests().empty());
}

TEST_F(FootprintsSenderTest, ProcessorsDocumentReachesTheBackendStamped)
{
    // Both rows share the interval and the transaction and differ in the object called.
    testing::writeFootprintsDb(
        pipeline->name,
        {{"CALL_OBJS_TCODs",
          {{"2024-03-01", "10:00:00", "2024-03-01", "10:05:00", "TCOD", "VA01", "METH", "RUN", "ZCL_ORDER", ""},
           {"2024-03-01", "10:00:00", "2024-03-01", "10:05:00", "TCOD", "VA01", "FUNC", "Z_PRICE", "", ""}}}});
    FootprintsProcessor processor(pipeline, log.iLogger(), -1500ms, 300s);
    // Process() writes the file that the sender reads next, so the two agree on its location and
    // format without help from the test.
    processor.Process();

    makeSender().Send();

    const auto requests = footprintRequests();
    ASSERT_EQ(requests.size(), 1u);
    auto expected = processor.document();
    expected.agentId = "agent-7";
    expected.labId = "lab-9";
    // The sender stamps all executions but the expectation just the first, so a second one with
    // another id would fail the comparison.
    expected.executions.at(0).executionId = "execution-42";
    EXPECT_EQ(footprint::footprintFromText(requests[0].body), expected);
}

} // namespace
} // namespace zl::abap
