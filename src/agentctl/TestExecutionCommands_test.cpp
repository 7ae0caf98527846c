// The resource "testexecution" against the backend stand-in, run in forked
// children of the test so that retry pauses and the close wait are recorded
// instead of slept.
#include "TestExecutionCommands.h"

#include "backendsim/TokenMint.h"
#include "http/testing/BackendClientFixture.h"
#include "testing/BackendCommandRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zl::abap::cli {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using platform::backendsim::RecordedRequest;

// CommandWords looks for this whole block inside the child's output, so spacing and line breaks
// must match the printed help exactly, while text before or after it is tolerated.
const std::string kTestExecutionHelp = "testexecution <command> [args]:\n"
                                       "command:\n"
                                       "  help : testexecution command help\n"
                                       "  list : list testexecutions\n"
                                       "    --app <app name>\n"
                                       "    --branch <branch name>\n"
                                       "    --labid <lab id>\n"
                                       "  open : open testexecution\n"
                                       "    --app <app name>\n"
                                       "    --branch <branch name>\n"
                                       "    --teststage <test stage name>\n"
                                       "    --labid <lab id>\n"
                                       "  close: close testexecution\n"
                                       "    --labid <lab id>\n"
                                       "    --eid <execution id>\n"
                                       "    [--wait] wait for testexecution to close\n";

struct TestExecutionCommands : testing::BackendCommandFixture {
    // Names no other test of the suite uses: the stand-in keeps its state.
    std::string app = std::string("app-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string branch = "QAS qas.example.com";
    // The space matters: CloseSendsTheEncodedQueryAndWaitsOnlyWhenAsked expects it as %20 in the
    // request target.
    std::string lab = "QAS " + app;

    // A client of the test itself, to prepare the stand-in's state as agents would.
    std::unique_ptr<http::Client> seeder()
    {
        // This guard ends when the function returns, so the callers below hold one of their own
        // for as long as they send requests through the client.
        testing::ScopedEnv trust{{{"SSL_CERT_FILE", backend->certFile().string()}}};
        return std::make_unique<http::Client>(backend->hostPort(), backend->token(), config::G_Config{},
                                              seedLog.logger());
    }

    // The order of the names is the age of the builds: the last one opened is the newest, which is
    // the one "open" is expected to choose. A failed ASSERT leaves only this helper, not the test
    // that called it.
    void addBuilds(const std::vector<std::string>& names)
    {
        testing::ScopedEnv trust{{{"SSL_CERT_FILE", backend->certFile().string()}}};
        const auto client = seeder();
        for (const auto& name : names)
            ASSERT_TRUE(client->openBuildSession({"sum", app, name, branch}).has_value());
    }

    std::string openExecution(const std::string& buildName)
    {
        testing::ScopedEnv trust{{{"SSL_CERT_FILE", backend->certFile().string()}}};
        const auto client = seeder();
        EXPECT_TRUE(client->openTestExecution({lab, "Regression", app, "seed", branch, buildName}).has_value());
        const auto answer = client->getTestExecutions(lab);
        return answer && answer->execution ? answer->execution->executionId : std::string("<none>");
    }

    std::optional<http::TestExecution> openExecutionOfLab()
    {
        testing::ScopedEnv trust{{{"SSL_CERT_FILE", backend->certFile().string()}}};
        const auto answer = seeder()->getTestExecutions(lab);
        return answer ? answer->execution : std::nullopt;
    }

    // Uses the short option names while open() uses the long ones, so both spellings are
    // exercised. Both read the members at the time of the call, so a test may change lab between
    // runs.
    testing::ChildRun list() { return runInChild({"testexecution", "list", "-a", app, "-b", branch, "-s", lab}); }
    testing::ChildRun open()
    {
        return runInChild({"testexecution", "open", "--app", app, "--branch", branch, "--teststage", "Smoke",
                           "--labid", lab});
    }

    // Takes the log of the seeding client, which keeps it apart from the output captured from the
    // child.
    testing::CapturedLog seedLog;
};

// The cases pin that "LIST" is accepted in capitals while "Help" is refused as an unknown command.
// The capitalised list has no builds to show and still succeeds.
TEST_F(TestExecutionCommands, CommandWords)
{
    install(backend->token());
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases{
        {{"testexecution", "help"}, 0, kTestExecutionHelp, ""},
        {{"testexecution", "Help"}, 1, "", "Unknown testexecution command\n"},
        {{"testexecution", "nothing"}, 1, "", "Unknown testexecution command\n"},
        {{"testexecution", "LIST", "-a", app, "-b", branch, "-s", lab}, 0,
         "[info] No builds found for app/branch: " + app + "/" + branch + "\n", ""},
        {{"testexecution", "list", "--bogus"}, 1, "", "[error] Command line error: unrecognised option '--bogus'\n"},
    };
    for (const auto& c : cases) {
        const std::string words = ::testing::PrintToString(c.args);
        const auto run = runInChild(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << words << run.err;
        EXPECT_THAT(run.out, HasSubstr(c.out)) << words;
        EXPECT_THAT(run.err, HasSubstr(c.err)) << words;
        // HasSubstr with an empty string matches any text, so the empty err of a successful case
        // proves nothing above; silence on stderr needs this exact comparison.
        if (c.exitCode == 0) {
            EXPECT_EQ(run.err, "") << words;
        }
    }
}

// Missing names are reported together and in the command's own order, not in the order typed:
// "open -t Smoke -b ..." still lacks app and labid, and "close" names eid before labid.
TEST_F(TestExecutionCommands, MissingOptions)
{
    install(backend->token());
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases{
        // "list" logs the error, "open" and "close" print it.
        {{"testexecution", "list", "--app", app},
         "[error] Missing required argument(s): [\"branch\", \"labid\"]\n"},
        {{"testexecution", "open"}, "Missing required argument(s): [\"app\", \"branch\", \"teststage\", \"labid\"]\n"},
        {{"testexecution", "open", "-t", "Smoke", "-b", branch},
         "Missing required argument(s): [\"app\", \"labid\"]\n"},
        {{"testexecution", "close", "-w"}, "Missing required argument(s): [\"eid\", \"labid\"]\n"},
        {{"testexecution", "close", "-s", lab}, "Missing required argument(s): [\"eid\"]\n"},
    };
    for (const auto& c : cases) {
        const std::string words = ::testing::PrintToString(c.args);
        const auto run = runInChild(c.args);
        EXPECT_EQ(run.exitCode, 1) << words;
        EXPECT_THAT(run.err, HasSubstr(c.err)) << words;
        // The expected text without a prefix would also be found inside a logged "[error] Missing
        // ..." line, so the printed form has to be told apart by the absence of that prefix.
        if (c.args[1] != "list") {
            EXPECT_THAT(run.err, Not(HasSubstr("[error] Missing"))) << words;
        }
    }
    // The requests of all the runs above have accumulated here, so an empty list shows that
    // options are checked before the backend is contacted.
    EXPECT_THAT(backend->control().requests(), IsEmpty());
}

// Both commands print the same message when there are no builds, but for "list" that is a valid
// answer with exit code 0, while "open" has nothing to open on and exits with 1.
TEST_F(TestExecutionCommands, WithoutBuildsListSucceedsAndOpenFailsWithoutOpening)
{
    install(backend->token());
    const std::string noBuilds = "[info] No builds found for app/branch: " + app + "/" + branch + "\n";
    const auto listed = list();
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_THAT(listed.out, HasSubstr("[info] App/branch: " + app + "/" + branch + "\n"));
    EXPECT_THAT(listed.out, HasSubstr(noBuilds));
    const auto opened = open();
    EXPECT_EQ(opened.exitCode, 1);
    EXPECT_THAT(opened.out, HasSubstr(noBuilds));
    EXPECT_THAT(requestsTo("openTestExecution"), IsEmpty());
    // Checked after both runs, so it also shows that "list" does not ask for the lab's execution
    // once it has found no builds.
    EXPECT_THAT(requestsTo("getTestExecutions"), IsEmpty());
}

TEST_F(TestExecutionCommands, ListShowsTheBuildsAndTheOpenExecution)
{
    install(backend->token());
    addBuilds({"b1", "b2", "b3"});
    const auto before = list();
    EXPECT_EQ(before.exitCode, 0) << before.err;
    EXPECT_THAT(before.out, HasSubstr("[info] Get last 50 builds (\"bsid\": \"build_name\"):\n"));
    // Builds come newest first, the reverse of the seeding order. The ids are assigned by the
    // backend and matched only by shape, and [^\n]* lets each log line carry a prefix before
    // "[info]".
    EXPECT_TRUE(testing::containsPattern(before.out, R"(\[info\] \("bs-[0-9]+": "b3"\)\n[^\n]*)"
                                                     R"(\[info\] \("bs-[0-9]+": "b2"\)\n[^\n]*)"
                                                     R"(\[info\] \("bs-[0-9]+": "b1"\)\n)"))
        << before.out;
    EXPECT_THAT(before.out, HasSubstr("[info]     No test executions\n"));
    const auto builds = requestsTo("getLatestBuilds");
    ASSERT_EQ(builds.size(), 1U);
    // The closing ampersand keeps a larger number such as 500 from matching. The 50 must agree
    // with the one in the heading checked above.
    EXPECT_THAT(builds[0].target, HasSubstr("&limit=50&"));

    // Opened on b2 rather than the newest build, so the listing has to show the lab's execution
    // whichever build it belongs to.
    const std::string id = openExecution("b2");
    const auto after = list();
    EXPECT_EQ(after.exitCode, 0) << after.err;
    // The three lines are matched as one piece of text in which only the first carries "[info]",
    // so logging them separately would break this match.
    EXPECT_THAT(after.out, HasSubstr("[info]     Execution id: " + id + "\n    Test stage  : Regression\n"
                                     "    Status      : created\n"));
    EXPECT_THAT(after.pauses, IsEmpty());
}

TEST_F(TestExecutionCommands, OpenUsesTheNewestBuildAndReadsTheExecutionBack)
{
    install(backend->token());
    addBuilds({"older", "newest"});
    const auto run = open();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The layout differs from that of "list": the rows follow the heading directly, without
    // "[info]", with a comma between id and name and another between rows.
    EXPECT_TRUE(testing::containsPattern(run.out, R"(\[info\] Get last 50 builds \(bsid: build_name\):\n)"
                                                  R"(\("bs-[0-9]+", "newest"\),\n\("bs-[0-9]+", "older"\)\n)"))
        << run.out;
    EXPECT_THAT(run.out, HasSubstr("[info] Selected lab id: " + lab + "\n"));
    const auto posts = requestsTo("openTestExecution");
    ASSERT_EQ(posts.size(), 1U);
    // Comparing parsed JSON ignores the order of members but fails on a missing or additional one.
    // The build name was never passed on the command line, so "newest" here comes from the
    // command's own choice.
    EXPECT_EQ(nlohmann::json::parse(posts[0].body),
              (nlohmann::json{{"agentId", "ZL.ABAP"},
                              {"appName", app},
                              {"branchName", branch},
                              {"buildName", "newest"},
                              {"labId", lab},
                              {"testStage", "Smoke"}}));
    const auto execution = openExecutionOfLab();
    ASSERT_TRUE(execution.has_value());
    EXPECT_EQ(execution->buildName, "newest");
    EXPECT_THAT(run.out, HasSubstr("[info] Execution id: " + execution->executionId + "\n"));
    EXPECT_EQ(requestsTo("getTestExecutions").size(), 2U); // ours above and the command's read-back
}

TEST_F(TestExecutionCommands, RefusedOpenSaysWhatFailedAndTheBackendsAnswer)
{
    // The last argument is the number of tries; with 1 the refusal is final at once. The build is
    // still needed, since without one "open" stops before it sends the request that is to be
    // refused.
    install(backend->token(), false, 1);
    addBuilds({"b1"});
    backend->control().setFault("openTestExecution", {.status = 404, .body = "no such lab"});
    const auto run = open();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err,
                ::testing::EndsWith("\nCould not open the test execution: HTTP 404 no such lab\nBad expected access\n"));
}

// The opening itself succeeds in both cases and only the request that reads the execution back
// goes wrong, so the command exits with 1 although an execution now exists.
TEST_F(TestExecutionCommands, OpenReadBackFailures)
{
    install(backend->token(), false, 3);
    addBuilds({"b1"});
    struct Case {
        const char* name;
        platform::backendsim::Fault fault;
        std::string err;
        std::vector<std::chrono::milliseconds> pauses;
    };
    // A 503 is retried: three tries give two pauses, 100ms and 200ms. A 200 with a null execution
    // is a complete answer, so it fails without another try and leaves no pauses.
    const std::vector<Case> cases{
        {"read-back fails", {.status = 503, .body = "down"}, "Failed to get test executions\n", {100ms, 200ms}},
        {"read-back finds nothing", {.status = 200, .body = R"({"execution":null})"},
         "Failed to get test execution\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lab = std::string("QAS ") + c.name;
        backend->control().setFault("getTestExecutions", c.fault);
        const auto run = open();
        // Must come before openExecutionOfLab(), which uses the same operation as the command's
        // read-back and would otherwise receive the fault too.
        backend->control().clearFaults();
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_THAT(run.err, ::testing::EndsWith(c.err));
        EXPECT_EQ(run.pauses, c.pauses);
        // The execution was opened all the same.
        EXPECT_TRUE(openExecutionOfLab().has_value());
    }
}

TEST_F(TestExecutionCommands, CloseSendsTheEncodedQueryAndWaitsOnlyWhenAsked)
{
    install(backend->token());
    addBuilds({"b1"});
    // Both passes use the same lab. The second can open a new execution there because the first
    // pass has closed its own.
    for (const bool wait : {false, true}) {
        SCOPED_TRACE(wait ? "--wait" : "no wait");
        const std::string id = openExecution("b1");
        // Drops the requests of the seeding and of the previous pass, so that exactly one close
        // request is expected below in either pass.
        backend->control().clearRequests();
        std::vector<std::string> args{"testexecution", "close", "--labid", lab, "--eid", id};
        if (wait)
            args.emplace_back("-w");
        const auto run = runInChild(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const auto deletes = requestsTo("closeTestExecution");
        ASSERT_EQ(deletes.size(), 1U);
        EXPECT_EQ(deletes[0].target, "/api/v3/testExecution?customerId=acme&labId=QAS%20app-" +
                                         std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                                         "&executionId=" + id);
        EXPECT_FALSE(openExecutionOfLab().has_value());
        if (wait) {
            EXPECT_THAT(run.out, HasSubstr("[info] Waiting 1min for test execution to close\n"));
            EXPECT_THAT(run.out, HasSubstr("[info] Done waiting\n"));
            // The pause is recorded and not slept; 60000ms is the "1min" announced in the output.
            EXPECT_THAT(run.pauses, ElementsAre(60000ms));
        } else {
            EXPECT_THAT(run.out, Not(HasSubstr("Waiting")));
            EXPECT_THAT(run.pauses, IsEmpty());
        }
    }
}

// A 200 looks like success but is treated as a failure and retried like one, since only 202 tells
// the command that the close was accepted.
TEST_F(TestExecutionCommands, CloseAcceptsOnly202)
{
    install(backend->token(), false, 3);
    backend->control().setFault("closeTestExecution", {.status = 200, .body = "{}"});
    const auto run = runInChild({"testexecution", "close", "-s", lab, "-i", "te-1", "--wait"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(requestsTo("closeTestExecution").size(), 3U);
    // Three tries have two gaps, with the pause doubling from one second to two, and none follows
    // the last try. These pauses are ten times those of the read-back in OpenReadBackFailures.
    EXPECT_THAT(run.pauses, ElementsAre(1000ms, 2000ms));
    EXPECT_THAT(run.err, HasSubstr("[warning] Failed to close test execution. Http status: 200\n"));
    EXPECT_THAT(run.err, HasSubstr("[warning] Failed to call function. Repeating... Attempt: 3/3\n"));
    EXPECT_THAT(run.err, ::testing::EndsWith("\nCould not close the test execution: HTTP 200 {}\nBad expected access\n"));
    // The option --wait was given, yet a close that failed must not lead to the minute of waiting.
    EXPECT_THAT(run.out, Not(HasSubstr("Waiting")));
}

TEST_F(TestExecutionCommands, EveryStepTriesAsConfiguredWhenTheBackendIsDown)
{
    const std::string down = "127.0.0.1:" + std::to_string(testing::closedPort());
    install(platform::backendsim::mintBackendToken(down, "acme"), false, 3);
    const std::vector<std::vector<std::string>> commands{
        {"testexecution", "list", "-a", app, "-b", branch, "-s", lab},
        {"testexecution", "open", "-a", app, "-b", branch, "-t", "Smoke", "-s", lab},
        {"testexecution", "close", "-s", lab, "-i", "te-1"},
    };
    // Matched to commands by index. The first two are equal because "open" also begins by fetching
    // the builds and gets no further when that fails.
    const std::vector<std::string> operations{"get the latest builds", "get the latest builds",
                                              "close the test execution"};
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const auto& args = commands[i];
        SCOPED_TRACE(args[1]);
        const auto run = runInChild(args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_THAT(run.pauses, ElementsAre(1000ms, 2000ms));
        EXPECT_THAT(run.err, HasSubstr("Attempt: 2/3\n"));
        EXPECT_THAT(run.err, HasSubstr("Attempt: 3/3\n"));
        EXPECT_THAT(run.err, HasSubstr("[error] Failed to call function.\n"));
        EXPECT_THAT(run.err, HasSubstr("\nCould not " + operations[i] + ": "));
        EXPECT_THAT(run.err, HasSubstr("Http error: Could not establish connection\nBad expected access\n"));
        EXPECT_THAT(run.err, ::testing::EndsWith("\nBad expected access\n"));
    }
}

TEST_F(TestExecutionCommands, NoTriesConfigured)
{
    install(backend->token(), false, 0);
    const auto run = list();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, ::testing::EndsWith("Failed to call function. Max tries: 0.\n"));
    EXPECT_THAT(backend->control().requests(), IsEmpty());
}

// The options are complete, so the run gets past their check and ends on the token, with exit code
// 1 and a plain message as the last output.
TEST_F(TestExecutionCommands, ATokenThatIsNoTokenEndsTheCommand)
{
    install("not-a-token");
    const auto run = runInChild({"testexecution", "close", "-s", lab, "-i", "te-1"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, ::testing::EndsWith("invalid token supplied\n"));
}

} // namespace
} // namespace zl::abap::cli
