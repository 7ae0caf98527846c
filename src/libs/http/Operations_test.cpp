/*
 * Runs the client's operations against a simulated backend and checks three things: the request
 * that arrived, the value or problem the call returned, and the log line it wrote.
 * operationCases() is the shared table, and four tests walk it to apply one rule to each row:
 * request shape, wrong status, no connection, and lost answer. The other tests follow single
 * operations through the state the backend keeps, so there a build or test execution must be
 * opened before it can be closed or found. Faults and recorded requests live in the backend's
 * control object between calls, so the loops clear what they count before each call.
 */
#include "http/AgentEvents.h"
#include "http/BuildMap.h"
#include "http/Footprint.h"
#include "http/testing/BackendClientFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>

namespace zl::abap::http {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using platform::backendsim::Fault;
using platform::backendsim::RecordedRequest;
using testing::closedPort;
using testing::headerOf;
using testing::someTime;

using Operation = std::function<bool(Client&)>;

// One row of the table. `name` must equal the endpoint name the simulated backend uses, because it
// is both compared with the recorded endpoint and passed to setFault; a row with a different name
// would inject its fault elsewhere.
struct OperationCase {
    const char* name;
    // Reduces the differing result types of the operations to whether there was a value, so one
    // loop can run them all.
    Operation call;
    std::string method;
    // Path and query in encoded form, compared as text and not decoded first.
    std::string target;
    // Empty: no body and no content type.
    std::string body;
    // The start of the log line for a failed call; the tests append ". Http status: 404" or ".
    // Http error: ..." to it.
    const char* context;
    // The one status the operation accepts. Rows that leave it out mean 200; opening a test
    // execution takes 201 and closing one takes 202.
    int successStatus = 200;
};

// Called twice per row, once for the call and once for the expected body, so it must return equal
// values each time. The expected body comes from toJsonText, so the row proves that this text is
// sent, not how it is formatted.
footprint::Footprint someFootprint()
{
    footprint::Footprint footprint;
    footprint.agentId = "agent-1";
    footprint.labId = "SID host";
    footprint.timedFootprintsCollectionIntervalSeconds = 60;
    footprint.formatVersion = "6.0";
    footprint.methods = {"CLAS:ZCL_A:M1"};
    footprint.executions = {{"te-9", {}}};
    return footprint;
}

// The event time is a fixed number, not the current time, so the events sent and the events
// expected serialize to the same text.
json::AgentEvents someEvents()
{
    json::AgentEvents events{"agent-1", "app", "bs-1", {json::pingEvent("SID host", 1700000000000)}};
    return events;
}

BuildMap someBuildMap()
{
    BuildMap map;
    map.meta.buildSessionId = "bs-1";
    map.meta.appName = "app";
    return map;
}

BuildMods someBuildMods()
{
    BuildMods mods;
    mods.meta.buildSessionId = "bs-1";
    return mods;
}

// Its fields are checksum, app, build name and branch, as the expected bodies show. The space in
// "SID host" makes encoding visible wherever the name enters a URL.
const BuildSessionParams session{"sum", "app", "Initial build", "SID host"};

// Every operation once: its request as the stand-in received it, and its texts.
std::vector<OperationCase> operationCases()
{
    // Encoding differs by row: the space becomes "+" in the slim-builds query but %20 in paths and
    // in the closeTestExecution query, where "te 1&x=2" turns into te%201%26x%3D2 so that it
    // cannot start a new parameter. The build end's duration is a literal, so that row matches
    // only while the client from makeClient reports 1700000000123. getLatestBuilds passes 0 and
    // expects the limit raised to 1.
    return {
        {"openBuildSession", [](Client& c) { return c.openBuildSession(session).has_value(); }, "POST",
         "/api/v3/agents/build-sessions",
         R"({"appName":"app","branchName":"SID host","buildName":"Initial build","checksum":"sum"})",
         "Failed to open build session"},
        {"closeBuildSession", [](Client& c) { return c.closeBuildSession(session).has_value(); }, "POST",
         "/api/v3/agents/buildend",
         R"({"appName":"app","branch":"SID host","build":"Initial build","status":{"duration":1700000000123,"message":"Build completed successfully","success":true}})",
         "Failed to close build session"},
        {"createBuildMap", [](Client& c) { return c.createBuildMap(someBuildMap()).has_value(); }, "POST",
         "/api/v5/agents/buildmapping", toJsonText(someBuildMap()), "Failed to create build map"},
        {"createBuildMods", [](Client& c) { return c.createBuildMods(someBuildMods()).has_value(); }, "POST",
         "/api/v5/agents/buildmodifications", toJsonText(someBuildMods()), "Failed to create build mods"},
        {"getLatestBuilds", [](Client& c) { return c.getLatestBuilds("app", "SID host", 0).has_value(); }, "GET",
         "/zl-api/v1/slim-builds?appName=app&branchName=SID+host&limit=1&sortDirection=DESC", "",
         "Failed to get latest 1 builds for app: app, branch: SID host"},
        {"getTestExecutions", [](Client& c) { return c.getTestExecutions("SID host").has_value(); }, "GET",
         "/api/v4/testExecution/SID%20host", "", "Failed to get test executions"},
        {"createFootprints",
         [](Client& c) { return c.createFootprints(someFootprint(), "bs-9", "system test", "bs-1").has_value(); },
         "POST", "/api/v6/agents/bs-9/footprints/system%20test/bs-1", toJsonText(someFootprint()),
         "Failed to create footprints"},
        {"getClockSync", [](Client& c) { return c.getClockSync(someTime).has_value(); }, "GET",
         "/clock/sync?time=1700000000123", "", "Failed to get clock"},
        {"setReferenceBuild", [](Client& c) { return c.setReferenceBuild("bs-1").has_value(); }, "POST",
         "/zl-api/v1/agent-apis/build-sessions/bs-1/reference", "", "Failed to set reference build"},
        {"submitAgentEvents", [](Client& c) { return c.submitAgentEvents(someEvents()).has_value(); }, "POST",
         "/api/v3/agents/agent-events", json::toJsonText(someEvents()), "Failed to submit agent events"},
        {"validateAgentToken", [](Client& c) { return c.validateAgentToken().has_value(); }, "GET",
         "/api/v1/token/agent/validate", "", "Failed to validate agent token"},
        {"openTestExecution",
         [](Client& c) {
             // The positional order is lab, stage, app, agent, branch, build, while the keys of
             // the expected body are in alphabetical order.
             return c.openTestExecution({"SID host", "stage", "app", "agent-1", "SID host", "Initial build"})
                 .has_value();
         },
         "POST", "/api/v3/testExecution",
         R"({"agentId":"agent-1","appName":"app","branchName":"SID host","buildName":"Initial build","labId":"SID host","testStage":"stage"})",
         "Failed to open test execution", 201},
        {"closeTestExecution", [](Client& c) { return c.closeTestExecution("acme", "SID host", "te 1&x=2").has_value(); },
         "DELETE", "/api/v3/testExecution?customerId=acme&labId=SID%20host&executionId=te%201%26x%3D2", "",
         "Failed to close test execution", 202},
    };
}

class BackendOperationsTest : public testing::BackendClientTest {};

// Looks only at what was sent. The result of the call is discarded, since the request is recorded
// whether or not the backend accepts it.
TEST_F(BackendOperationsTest, EachRequestAsTheBackendReceivesIt)
{
    // Headers the HTTP library adds by itself; of ours only these two.
    const std::set<std::string> libraryHeaders{"Accept", "Accept-Encoding", "Connection", "Content-Length", "Host",
                                               "User-Agent"};
    auto client = makeClient();
    for (const OperationCase& operation : operationCases()) {
        // Without this the count below would include the requests of earlier rows.
        backend->control().clearRequests();
        (void)operation.call(*client);
        const auto requests = backend->control().requests();
        // Stops the test here, because indexing an empty list on the next line would be undefined.
        ASSERT_EQ(requests.size(), 1u) << operation.name;
        const RecordedRequest& request = requests[0];
        EXPECT_EQ(request.endpoint, operation.name);
        EXPECT_EQ(request.method, operation.method) << operation.name;
        EXPECT_EQ(request.target, operation.target) << operation.name;
        EXPECT_EQ(request.body, operation.body) << operation.name;
        EXPECT_EQ(headerOf(request, "Authorization"), "Bearer " + backend->token()) << operation.name;
        // A row without a body expects no content type either; HttplibSSLClient passes an empty
        // type string for its Post without a body.
        EXPECT_EQ(headerOf(request, "Content-Type"), operation.body.empty() ? "<none>" : "application/json")
            << operation.name;
        // Fails on any header outside the list, so one added by accident, such as proxy
        // credentials, is noticed. The set lookup is case-sensitive.
        for (const auto& [name, value] : request.headers)
            EXPECT_TRUE(libraryHeaders.contains(name) || name == "Authorization" || name == "Content-Type")
                << operation.name << " sent " << name << ": " << value;
    }
}

// Success is an exact status, not the 2xx range: another 2xx answer is a failure like 404 or 500.
TEST_F(BackendOperationsTest, AnyOtherStatusIsAProblemWithTheStatusAndTheBody)
{
    auto client = makeClient();
    for (const OperationCase& operation : operationCases()) {
        // The first value is a 2xx status that is wrong for this row: 201 where 200 is expected,
        // and 200 where 201 or 202 is.
        for (const int status : {operation.successStatus == 200 ? 201 : 200, 404, 500}) {
            backend->control().setFault(operation.name, Fault{.status = status, .body = "no: " + std::to_string(status)});
            // A fresh log for each status, because ElementsAre below accepts exactly one warning.
            // For getClockSync and 404 that is "Failed to get clock. Http status: 404"; the body
            // is not part of the line.
            testing::CapturedLog operationLog;
            Client logged(backend->hostPort(), backend->token(), config, operationLog.logger());
            EXPECT_FALSE(operation.call(logged)) << operation.name << " " << status;
            EXPECT_THAT(operationLog.lines("warning"),
                        ElementsAre(std::string(operation.context) + ". Http status: " + std::to_string(status)))
                << operation.name;
        }
        backend->control().clearFaults();
    }
    backend->control().setFault("openTestExecution", Fault{.status = 200, .body = "created?"});
    const auto opened = client->openTestExecution({"lab", "stage", "app", "agent", "branch", "build"});
    EXPECT_EQ(opened.error(), (ConnectionProblem{200, "created?"}));
    // A fault without a body leaves the problem's text empty; the log wording is not put in its
    // place.
    backend->control().setFault("getTestExecutions", Fault{.status = 404});
    EXPECT_EQ(client->getTestExecutions("lab").error(), (ConnectionProblem{404, ""}));
}

// With no answer there is no status to report, so the line names the transport's error and is
// logged as an error, where a wrong status gives a warning.
TEST_F(BackendOperationsTest, NoResponseNamesTheOperation)
{
    for (const OperationCase& operation : operationCases()) {
        testing::CapturedLog operationLog;
        Client unreachable("127.0.0.1:" + std::to_string(closedPort()), backend->token(), config,
                           operationLog.logger());
        EXPECT_FALSE(operation.call(unreachable));
        EXPECT_THAT(operationLog.lines("error"),
                    ElementsAre(std::string(operation.context) + ". Http error: Could not establish connection"))
            << operation.name;
    }
}

// The backend did the work and the answer was lost on the kept connection (a
// reset instead of the answer): the call fails and its request went once, so
// a build end is never sent a second time.
TEST_F(BackendOperationsTest, AnAnswerLostAfterTheWorkFailsTheCallWhoseRequestWentOnce)
{
    auto client = makeClient();
    for (const OperationCase& operation : operationCases()) {
        // Opens the connection that the operation below then reuses; the previous row's lost
        // answer ended the one before. The transport reuses it only if it was idle for at most
        // keptConnectionMaxIdle (2 s). It runs before the fault is set, so in the getClockSync row
        // the fault hits the second call.
        ASSERT_TRUE(client->getClockSync(someTime)) << "the connection is kept from here";
        backend->control().clearRequests();
        // The fault applies once, so a request sent again would be answered normally: the call
        // would succeed and two requests would be recorded. Both checks below would then fail.
        backend->control().setFault(operation.name, Fault{.dropAnswer = true, .times = 1});
        log.clear();
        EXPECT_FALSE(operation.call(*client)) << operation.name;
        const auto requests = backend->control().requests();
        ASSERT_EQ(requests.size(), 1u) << operation.name;
        EXPECT_EQ(requests[0].endpoint, operation.name);
        // This text, unlike "Could not establish connection", shows that the failure came after
        // connecting, while waiting for the answer.
        EXPECT_THAT(log.lines("error"),
                    ElementsAre(std::string(operation.context) + ". Http error: Failed to read connection"))
            << operation.name;
    }
    // No row added a pause, as expected of calls that fail at once and do not wait to try again.
    EXPECT_TRUE(pauses.empty());
}

// Checks the backend's side of a lost answer: the client sees a failure although the build was
// ended, which is why a caller cannot read this failure as "not done".
TEST_F(BackendOperationsTest, ABuildEndWhoseAnswerWasLostWentOnceAndWasTaken)
{
    auto client = makeClient();
    const BuildSessionParams lost{"c1", "lost app", "lost end", "SID host"};
    const auto id = client->openBuildSession(lost);
    ASSERT_TRUE(id) << id.error().message;
    backend->control().clearRequests();
    backend->control().setFault("closeBuildSession", Fault{.dropAnswer = true, .times = 1});
    const auto closed = client->closeBuildSession(lost);
    ASSERT_FALSE(closed);
    // The status is nullopt because no answer arrived, and the message is the whole log line,
    // whereas a wrong status puts the answer's body there.
    EXPECT_EQ(closed.error(),
              (ConnectionProblem{std::nullopt, "Failed to close build session. Http error: Failed to read connection"}));
    const auto requests = backend->control().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].endpoint, "closeBuildSession");
    const auto builds = client->getLatestBuilds("lost app", "SID host", 1);
    ASSERT_TRUE(builds) << builds.error().message;
    EXPECT_EQ(builds->builds.at(0).bsid, *id);
    // "Completed" proves that the backend handled the build end before the answer was dropped; a
    // build still open is listed as "Started".
    EXPECT_EQ(builds->builds.at(0).buildScanStatus, "Completed");
}

// A success status with an unusable body does not become a ConnectionProblem: the JSON library's
// exception leaves the client, so callers have to expect both.
TEST_F(BackendOperationsTest, MalformedSuccessBodiesThrowTheJsonLibrarysErrors)
{
    auto client = makeClient();
    // Serves `body` once with status 200 and requires `call` to throw. The kind is found in
    // what(), which nlohmann starts with a prefix such as "[json.exception.type_error.302]". An
    // exception of another type is not caught here and fails the test.
    const auto expectThrow = [&](const char* endpoint, const char* body, const std::function<void()>& call,
                                 const char* kind) {
        backend->control().setFault(endpoint, Fault{.status = 200, .body = body, .times = 1});
        try {
            call();
            ADD_FAILURE() << endpoint << " did not throw";
        } catch (const nlohmann::json::exception& e) {
            EXPECT_THAT(e.what(), HasSubstr(kind)) << endpoint;
        }
    };
    // A missing member gives out_of_range, while a member of the wrong type, as in the next case,
    // gives type_error.
    expectThrow("openBuildSession", "{}", [&] { (void)client->openBuildSession(session); }, "out_of_range");
    expectThrow("openBuildSession", R"({"data":{"buildSessionId":1}})", [&] { (void)client->openBuildSession(session); },
                "type_error");
    // An object where the list of builds belongs.
    expectThrow("getLatestBuilds", R"({"data":{"appName":"a","branchName":"b","builds":{}}})",
                [&] { (void)client->getLatestBuilds("a", "b", 1); }, "type_error");
    // Only the id and status are given, so a required member is missing.
    expectThrow("getTestExecutions", R"({"execution":{"executionId":"e","status":"s"}})",
                [&] { (void)client->getTestExecutions("lab"); }, "out_of_range");
    expectThrow("validateAgentToken", R"({"customerId":"acme","validUntil":"soon"})",
                [&] { (void)client->validateAgentToken(); }, "type_error");
    expectThrow("getClockSync", "not json", [&] { (void)client->getClockSync(someTime); }, "parse_error");

    // Uses 201, the success status of this operation; with 200 the call would fail before the body
    // mattered.
    backend->control().setFault("openTestExecution", Fault{.status = 201, .body = "not json either", .times = 1});
    EXPECT_TRUE(client->openTestExecution({"body lab", "stage", "app", "agent", "branch", "build"}))
        << "bodies of operations without a result are not read";
}

// The limit is held between 1 and 50 before it is used, so the query and the log text show the
// same number: 0 and -3 become 1, and 100 becomes 50.
TEST_F(BackendOperationsTest, LatestBuildsLimitIsClampedInQueryAndText)
{
    // Stays in force for the whole loop, since each call has to fail to write the warning that is
    // checked.
    backend->control().setFault("getLatestBuilds", Fault{.status = 503});
    auto client = makeClient();
    for (const auto& [limit, sent] : {std::pair{0, 1}, std::pair{-3, 1}, std::pair{1, 1}, std::pair{50, 50},
                                      std::pair{100, 50}}) {
        backend->control().clearRequests();
        (void)client->getLatestBuilds("app", "branch", limit);
        EXPECT_EQ(backend->control().requests().at(0).target,
                  "/zl-api/v1/slim-builds?appName=app&branchName=branch&limit=" + std::to_string(sent) +
                      "&sortDirection=DESC");
        // The log is not cleared between rounds, so the last warning is the one of this call.
        EXPECT_THAT(log.lines("warning").back(),
                    HasSubstr("Failed to get latest " + std::to_string(sent) + " builds for app: app, branch: branch"));
    }
}

// Leaves one build in each state: the first ended normally, the second ended with an error
// message, the third still open.
TEST_F(BackendOperationsTest, BuildOpenedClosedAndListed)
{
    auto client = makeClient();
    const BuildSessionParams first{"c1", "state app", "first", "SID host"};
    const BuildSessionParams second{"c2", "state app", "second", "SID host"};
    const auto firstId = client->openBuildSession(first);
    ASSERT_TRUE(firstId) << firstId.error().message;
    ASSERT_TRUE(client->closeBuildSession(first));
    const auto secondId = client->openBuildSession(second);
    ASSERT_TRUE(secondId);
    // The message turns the build end into a failed one, which is listed as "Failed"; without it
    // the build is "Completed".
    ASSERT_TRUE(client->closeBuildSession(second, std::string("RFC logon failed")));
    const auto third = client->openBuildSession({"c3", "state app", "third", "SID host"});
    ASSERT_TRUE(third);

    const auto builds = client->getLatestBuilds("state app", "SID host", 50);
    ASSERT_TRUE(builds) << builds.error().message;
    EXPECT_EQ(builds->appName, "state app");
    EXPECT_EQ(builds->branchName, "SID host");
    ASSERT_EQ(builds->builds.size(), 3u);
    // The list runs from newest to oldest, so the third build opened is at index 0 and the first
    // at index 2.
    EXPECT_EQ(builds->builds[0].bsid, *third);
    EXPECT_EQ(builds->builds[0].buildScanStatus, "Started");
    EXPECT_EQ(builds->builds[1].bsid, *secondId);
    EXPECT_EQ(builds->builds[1].buildScanStatus, "Failed");
    EXPECT_EQ(builds->builds[2].bsid, *firstId);
    EXPECT_EQ(builds->builds[2].buildName, "first");
    EXPECT_EQ(builds->builds[2].buildScanStatus, "Completed");
    EXPECT_EQ(client->getLatestBuilds("state app", "SID host", 1)->builds.size(), 1u);

    ASSERT_TRUE(client->setReferenceBuild(*firstId));
    // Index 2 is still the first build: marking it as reference does not change the order.
    EXPECT_TRUE(client->getLatestBuilds("state app", "SID host", 50)->builds[2].isReference);
    const auto unknown = client->setReferenceBuild("bs-unknown");
    EXPECT_EQ(unknown.error().status, 404);

    // Reads the backend's own state to confirm that the failure message arrived with the build
    // end.
    const auto state = nlohmann::json::parse(backend->control().stateJson());
    for (const auto& build : state.at("builds")) {
        if (build.at("bsid") == *secondId) {
            EXPECT_EQ(build.at("endMessage"), "RFC logon failed");
        }
    }
}

// A lab holds at most one open test execution: a second open for the same lab is refused with 409
// until the first is closed.
TEST_F(BackendOperationsTest, TestExecutionOpenedFoundClosedAndGone)
{
    auto client = makeClient();
    const std::string lab = "QAS state-host";
    // Having no execution is a successful answer with an empty optional, not a problem.
    EXPECT_EQ(client->getTestExecutions(lab)->execution, std::nullopt);
    ASSERT_TRUE(client->openTestExecution({lab, "stage", "app", "agent-1", "SID host", "b"}));
    const auto opened = client->openTestExecution({lab, "stage", "app", "agent-1", "SID host", "b"});
    EXPECT_EQ(opened.error().status, 409);

    const auto found = client->getTestExecutions(lab);
    // Two conditions: the call succeeded, and the lab has an execution.
    ASSERT_TRUE(found && found->execution);
    EXPECT_EQ(found->execution->status, "created");
    EXPECT_EQ(found->execution->testStage, "stage");
    EXPECT_EQ(found->execution->appName, "app");

    // Closing needs the customer id, which the client learns from validating its token.
    const auto validation = client->validateAgentToken();
    ASSERT_TRUE(validation);
    EXPECT_EQ(validation->customerId, "acme");
    ASSERT_TRUE(client->closeTestExecution(validation->customerId, lab, found->execution->executionId));
    EXPECT_EQ(client->getTestExecutions(lab)->execution, std::nullopt);
    // The execution is gone after the first close, so closing it again gives 404 and not a second
    // success.
    const auto again = client->closeTestExecution(validation->customerId, lab, found->execution->executionId);
    EXPECT_EQ(again.error().status, 404);
}

TEST_F(BackendOperationsTest, TraceLinesOnlyAtTraceLevel)
{
    auto client = makeClient();
    ASSERT_TRUE(client->openBuildSession(session));
    const auto traced = log.lines("trace");
    // The message spans several lines because its JSON is indented. Only its first line counts as
    // a trace line here; the rest, such as the checksum, is found in the unfiltered lines.
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0], "Opening build session: {");
    EXPECT_THAT(log.lines(), ::testing::Contains("  \"checksum\": \"sum\""));

    // The client writes to this same logger, so raising the level takes effect at once. The count
    // below stays at 1, the line from the first call, because the log was not cleared.
    log.logger()->set_level(spdlog::level::debug);
    ASSERT_TRUE(client->openTestExecution({"trace lab", "stage", "app", "agent", "branch", "build"}));
    EXPECT_EQ(log.lines("trace").size(), 1u);
}

} // namespace
} // namespace zl::abap::http
