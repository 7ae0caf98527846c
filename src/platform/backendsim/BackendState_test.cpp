/*
 * Drives BackendState directly with JSON bodies and query maps and checks status codes, replies
 * and the snapshot. The fixture gives each test a fresh state and a clock that moves only when the
 * test changes it, and its helpers send well-formed requests so that a test spells out just what
 * it varies. Facts that no other reply shows, such as stored pings or upload counts, are read from
 * snapshotJson.
 */
#include "backendsim/BackendState.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zl::platform::backendsim {
namespace {

using nlohmann::json;

class BackendStateTest : public ::testing::Test {
protected:
    // The state's time function reads this member on each call, so adding to it moves the
    // backend's clock at once.
    std::int64_t now = 1'700'000'000'000;
    BackendState state{[this] { return now; }};

    // EXPECT is used because ASSERT needs a function returning void. If opening failed, the error
    // body has no "data" and at() throws, which ends the test.
    std::string openBuild(const std::string& app, const std::string& branch, const std::string& build)
    {
        const Reply reply = state.openBuildSession(
            json{{"appName", app}, {"branchName", branch}, {"buildName", build}, {"checksum", "c"}}.dump());
        EXPECT_EQ(reply.status, 200) << reply.body;
        return json::parse(reply.body).at("data").at("buildSessionId");
    }

    // Hands back the raw reply, since tests expect 404 as well as 200. The duration is just some
    // integer; the state stores it without using it.
    Reply closeBuild(const std::string& app, const std::string& branch, const std::string& build, bool success)
    {
        return state.closeBuildSession(json{{"appName", app},
                                            {"branch", branch},
                                            {"build", build},
                                            {"status", {{"duration", now}, {"message", "m"}, {"success", success}}}}
                                           .dump());
    }

    // The limit is a string because query values are text. Status 200 is expected here, so tests
    // of refused queries call getLatestBuilds themselves.
    json latest(const std::string& app, const std::string& branch, const std::string& limit,
                const std::string& direction = "DESC")
    {
        const Reply reply = state.getLatestBuilds(
            {{"appName", app}, {"branchName", branch}, {"limit", limit}, {"sortDirection", direction}});
        EXPECT_EQ(reply.status, 200) << reply.body;
        return json::parse(reply.body).at("data");
    }

    // Application and branch are fixed, so the execution links to a build session only if the test
    // opened one for "app" on "QAS host" under the same build name.
    Reply openExecution(const std::string& lab, const std::string& build = "b1")
    {
        return state.openTestExecution("acme", json{{"labId", lab},
                                                    {"testStage", "stage"},
                                                    {"appName", "app"},
                                                    {"agentId", "agent"},
                                                    {"branchName", "QAS host"},
                                                    {"buildName", build}}
                                                   .dump());
    }

    // Gives a null json value when the lab has no open execution, which the tests use to see that
    // one is gone.
    json executionOf(const std::string& lab)
    {
        const Reply reply = state.getTestExecutions(lab);
        EXPECT_EQ(reply.status, 200);
        return json::parse(reply.body).at("execution");
    }
};

TEST_F(BackendStateTest, LatestBuildsListOpenedAndClosedBuildsNewestFirstPerApplicationAndBranch)
{
    const std::string first = openBuild("app", "QAS host", "b1");
    // Distinct stamps make the order depend on time: b1 is opened at the start value, b2 at 1000
    // and b3 at 2000 milliseconds after it.
    now += 1000;
    const std::string second = openBuild("app", "QAS host", "b2");
    now += 1000;
    const std::string third = openBuild("app", "QAS host", "b3");
    // One of these shares only the application and the other only the branch, so the count of
    // three below fails if either filter is dropped.
    openBuild("app", "other branch", "x");
    openBuild("other app", "QAS host", "y");
    // One success and one failure cover both end states, and b3 stays open, so the list must show
    // three different statuses.
    EXPECT_EQ(closeBuild("app", "QAS host", "b1", true).status, 200);
    EXPECT_EQ(closeBuild("app", "QAS host", "b2", false).status, 200);

    const json data = latest("app", "QAS host", "50");
    EXPECT_EQ(data.at("appName"), "app");
    EXPECT_EQ(data.at("branchName"), "QAS host");
    ASSERT_EQ(data.at("builds").size(), 3u);
    EXPECT_EQ(data["builds"][0]["bsid"], third);
    EXPECT_EQ(data["builds"][0]["buildScanStatus"], "Started");
    EXPECT_EQ(data["builds"][1]["bsid"], second);
    EXPECT_EQ(data["builds"][1]["buildScanStatus"], "Failed");
    EXPECT_EQ(data["builds"][2]["bsid"], first);
    EXPECT_EQ(data["builds"][2]["buildScanStatus"], "Completed");
    // The clock has moved by 2000 and the build was closed since, yet the stamp must still be that
    // of its opening.
    EXPECT_EQ(data["builds"][2]["generated"], 1'700'000'000'000);

    EXPECT_EQ(latest("app", "QAS host", "1")["builds"].size(), 1u);
    // The cut must come after the ordering: taking the newest two and then turning them round
    // would put b2 first.
    EXPECT_EQ(latest("app", "QAS host", "2", "ASC")["builds"][0]["bsid"], first);
    // An unknown branch is not an error; the helper has already checked for status 200.
    EXPECT_TRUE(latest("app", "no such branch", "5")["builds"].empty());
}

TEST_F(BackendStateTest, ClosingABuildNobodyOpenedIsNotFound)
{
    openBuild("app", "branch", "b1");
    // The open b1 must not be closed by a request for b2; the next line succeeds only if it is
    // still open.
    EXPECT_EQ(closeBuild("app", "branch", "b2", true).status, 404);
    EXPECT_EQ(closeBuild("app", "branch", "b1", true).status, 200);
    // The session exists but is no longer "Started", so a repeated close finds nothing.
    EXPECT_EQ(closeBuild("app", "branch", "b1", true).status, 404);
}

TEST_F(BackendStateTest, BodiesAndQueriesMissingARequiredMemberAreBadRequests)
{
    // With a real session id, the upload rows below would get 200 if the member check were lost,
    // so their 400 can only come from that check.
    const std::string bsid = openBuild("app", "branch", "b1");
    // Replies are computed while the table is built, top to bottom on the same state. Rows such as
    // "no checksum" leave out one member and keep the rest valid, which ties the refusal to that
    // member.
    const struct {
        const char* name;
        Reply reply;
    } cases[] = {
        {"not JSON", state.openBuildSession("{")},
        {"not an object", state.openBuildSession("[]")},
        {"no checksum", state.openBuildSession(R"({"appName":"a","branchName":"b","buildName":"c"})")},
        {"number for a text", state.openBuildSession(R"({"appName":1,"branchName":"b","buildName":"c","checksum":"d"})")},
        {"build end without status", state.closeBuildSession(R"({"appName":"app","branch":"branch","build":"b1"})")},
        {"build end status without success",
         state.closeBuildSession(
             R"({"appName":"app","branch":"branch","build":"b1","status":{"duration":1,"message":"m"}})")},
        {"build map without files",
         state.createBuildMap(json{{"meta", {{"buildSessionId", bsid}}}, {"dependencies", json::array()}}.dump())},
        {"build mods without techSpecificInfo",
         state.createBuildMods(json{{"meta", {{"buildSessionId", bsid}}},
                                    {"dependencies", json::array()},
                                    {"modifications", json::array()}}
                                   .dump())},
        {"latest builds without limit", state.getLatestBuilds({{"appName", "a"}, {"branchName", "b"}, {"sortDirection", "DESC"}})},
        {"latest builds with a limit that is no number",
         state.getLatestBuilds({{"appName", "a"}, {"branchName", "b"}, {"limit", "5x"}, {"sortDirection", "DESC"}})},
        {"latest builds with limit 0",
         state.getLatestBuilds({{"appName", "a"}, {"branchName", "b"}, {"limit", "0"}, {"sortDirection", "DESC"}})},
        {"clock without time", state.getClockSync({})},
        {"clock with a fraction", state.getClockSync({{"time", "1.5"}})},
        {"agent events without events", state.submitAgentEvents(R"({"agentId":"a","appName":"b","buildSessionId":"c"})")},
        {"agent event without timestamp",
         state.submitAgentEvents(R"({"agentId":"a","appName":"b","buildSessionId":"c","events":[{"type":1003}]})")},
        {"test execution without labId",
         state.openTestExecution("acme", R"({"testStage":"s","appName":"a","agentId":"g","branchName":"b","buildName":"c"})")},
        {"close without executionId", state.closeTestExecution("acme", {{"customerId", "acme"}, {"labId", "l"}})},
        {"footprints without meta", state.createFootprints("a", "b", "c", R"({"formatVersion":"6.0"})")},
    };
    // EXPECT lets the loop go on after a failing row, and the streamed name tells which one it
    // was.
    for (const auto& c : cases) {
        EXPECT_EQ(c.reply.status, 400) << c.name;
        EXPECT_TRUE(json::parse(c.reply.body).contains("error")) << c.name;
    }
}

TEST_F(BackendStateTest, TestExecutionIsOpenedFoundClosedAndGone)
{
    // The build must be opened before the execution, because the link between them is made once,
    // when the execution opens.
    const std::string bsid = openBuild("app", "QAS host", "b1");
    EXPECT_TRUE(executionOf("SID host").is_null());
    const Reply opened = openExecution("SID host");
    // The rest of the test needs this execution, so a failure stops it here and prints the reply.
    ASSERT_EQ(opened.status, 201) << opened.body;
    EXPECT_EQ(openExecution("SID host").status, 409);

    const json execution = executionOf("SID host");
    EXPECT_EQ(execution.at("status"), "created");
    EXPECT_EQ(execution.at("testStage"), "stage");
    EXPECT_EQ(execution.at("appName"), "app");
    EXPECT_EQ(execution.at("buildSessionId"), bsid);
    EXPECT_EQ(execution.at("continuousTestStage"), false);
    // The id is taken from the lookup, not from the opening reply, so the closes below also show
    // that the lookup returns a usable id.
    const std::string id = execution.at("executionId");
    EXPECT_TRUE(executionOf("other lab").is_null());

    // One query serves two refusals. With token customer "acme" the names differ, giving 403; with
    // "other" they agree, but the execution belongs to "acme", giving 404.
    const Query other{{"customerId", "other"}, {"labId", "SID host"}, {"executionId", id}};
    EXPECT_EQ(state.closeTestExecution("acme", other).status, 403) << "a customer that is not the token's";
    EXPECT_EQ(state.closeTestExecution("other", other).status, 404) << "another customer's execution";
    // Customer and lab are right here and only the id is wrong, so the lab alone is not enough to
    // close an execution.
    EXPECT_EQ(state.closeTestExecution("acme", {{"customerId", "acme"}, {"labId", "SID host"}, {"executionId", "x"}}).status,
              404);
    EXPECT_EQ(state.closeTestExecution("acme", {{"customerId", "acme"}, {"labId", "SID host"}, {"executionId", id}}).status,
              202);
    // The earlier refusals left the execution open, and only the accepted close makes the lookup
    // return null. Repeating that same close then gets 404.
    EXPECT_TRUE(executionOf("SID host").is_null());
    EXPECT_EQ(state.closeTestExecution("acme", {{"customerId", "acme"}, {"labId", "SID host"}, {"executionId", id}}).status,
              404);
    EXPECT_EQ(openExecution("SID host").status, 201) << "a new one after the close";
}

TEST_F(BackendStateTest, ReferenceBuildsEventsPingsAndFootprintsAreKeptPerExecution)
{
    const std::string b1 = openBuild("app", "QAS host", "b1");
    // The clock does not move between the two openings, so both builds carry the same stamp. In
    // descending order the later one comes first, which makes builds[0] b2 in the checks below.
    const std::string b2 = openBuild("app", "QAS host", "b2");
    ASSERT_EQ(openExecution("lab").status, 201);
    const std::string executionId = executionOf("lab").at("executionId");

    // The execution has to be open already, since a reference build is passed on only to
    // executions open at that moment.
    EXPECT_EQ(state.setReferenceBuild(b1).status, 200);
    EXPECT_EQ(state.setReferenceBuild(b2).status, 200);
    // The unknown id must also leave no trace: the reference list checked later holds exactly b1
    // and b2.
    EXPECT_EQ(state.setReferenceBuild("bs-unknown").status, 404);
    const json builds = latest("app", "QAS host", "5")["builds"];
    EXPECT_EQ(builds[0]["isReference"], true);
    EXPECT_EQ(builds[1]["isReference"], false);

    // The three events cover the three destinations: type 1003 with a lab is a ping, type 1002
    // with a lab is an agent event, and the one without data matches no execution. Timestamps 5, 6
    // and 7 tell them apart afterwards.
    const json events{{"agentId", "agent"},
                      {"appName", "app"},
                      {"buildSessionId", b2},
                      {"events",
                       {{{"type", 1003}, {"utcTimestamp_ms", 5}, {"data", {{"agentInfo", {{"labId", "lab"}}}}}},
                        {{"type", 1002}, {"utcTimestamp_ms", 6}, {"data", {{"agentInfo", {{"labId", "lab"}}}}}},
                        {{"type", 1002}, {"utcTimestamp_ms", 7}}}}};
    EXPECT_EQ(state.submitAgentEvents(events.dump()).status, 200);

    // Naming the execution's id is what attaches this document to it; the lab in meta is only
    // checked for presence. "lines" is an extra member that the state does not require.
    const json footprints{{"formatVersion", "6.0"},
                          {"meta",
                           {{"agentId", "agent"},
                            {"labId", "lab"},
                            {"intervals", {{"timedFootprintsCollectionIntervalSeconds", 60}}}}},
                          {"methods", json::array()},
                          {"branches", json::array()},
                          {"lines", json::array()},
                          {"executions", {{{"executionId", executionId}, {"hits", json::array()}}}}};
    // The two build sessions differ on purpose, so swapped arguments would show in the last two
    // checks.
    EXPECT_EQ(state.createFootprints(b2, "stage", b1, footprints.dump()).status, 200);

    const json snapshot = json::parse(state.snapshotJson());
    const json& execution = snapshot.at("testExecutions").at(0);
    // Both ids remain, in the order set, although only b2 is still marked as reference in the
    // build list.
    EXPECT_EQ(execution.at("referenceBuilds"), json({b1, b2}));
    ASSERT_EQ(execution.at("pings").size(), 1u);
    EXPECT_EQ(execution["pings"][0]["utcTimestamp_ms"], 5);
    ASSERT_EQ(execution.at("agentEvents").size(), 1u);
    EXPECT_EQ(execution["agentEvents"][0]["utcTimestamp_ms"], 6);
    ASSERT_EQ(snapshot.at("agentEvents").size(), 1u) << "an event without a lab belongs to no execution";
    ASSERT_EQ(execution.at("footprints").size(), 1u);
    EXPECT_EQ(execution["footprints"][0]["executionBuildSession"], b2);
    EXPECT_EQ(execution["footprints"][0]["agentBuildSession"], b1);
}

TEST_F(BackendStateTest, BuildMapsAndModificationsNeedAKnownBuildSession)
{
    const std::string bsid = openBuild("app", "branch", "b1");
    // Empty arrays are enough, because only the presence and type of the members are checked.
    const auto map = [](const std::string& id) {
        return json{{"meta", {{"buildSessionId", id}}}, {"files", json::array()}, {"dependencies", json::array()}}.dump();
    };
    const auto mods = [](const std::string& id) {
        return json{{"meta", {{"buildSessionId", id}}},
                    {"modifications", json::array()},
                    {"dependencies", json::array()},
                    {"techSpecificInfo", json::object()}}
            .dump();
    };
    EXPECT_EQ(state.createBuildMap(map(bsid)).status, 200);
    // The document is well formed, so the 404 comes from the session lookup and not from the
    // member check.
    EXPECT_EQ(state.createBuildMap(map("bs-none")).status, 404);
    EXPECT_EQ(state.createBuildMods(mods(bsid)).status, 200);
    EXPECT_EQ(state.createBuildMods(mods("bs-none")).status, 404);
    const json build = json::parse(state.snapshotJson()).at("builds").at(0);
    // One accepted upload of each kind gives 1 and 1: the refused ones were not counted, and the
    // two counters do not mix.
    EXPECT_EQ(build.at("buildMaps"), 1);
    EXPECT_EQ(build.at("buildMods"), 1);
}

TEST_F(BackendStateTest, ClockAnswersWithTheSettableOffset)
{
    state.setClockOffsetMs(-2000);
    // A negative time must parse. With the offset of -2000 the backend stands at 1699999998000,
    // and subtracting -5 gives an offset of 1699999998005.
    const json clock = json::parse(state.getClockSync({{"time", "-5"}}).body);
    EXPECT_EQ(clock.at("your_time"), -5);
    EXPECT_EQ(clock.at("current_time"), now - 2000);
    EXPECT_EQ(clock.at("offset"), now - 2000 + 5);
}

TEST_F(BackendStateTest, TokenValidationNamesTheTokensCustomer)
{
    const json validation = json::parse(state.validateAgentToken("acme", 42).body);
    // Comparing whole objects also fails on an additional member, not just on a wrong value.
    EXPECT_EQ(validation, json({{"customerId", "acme"}, {"validUntil", 42}}));
}

} // namespace
} // namespace zl::platform::backendsim
