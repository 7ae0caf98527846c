/*
 * Implements the testexecution commands, which list, open and close test executions of a lab
 * through the backend. The entry point parses the options, looks the command name up in a table
 * and turns exceptions into text on standard error and exit code 1. Each command checks its
 * required options first, then starts a backend session from the configured token, and sends its
 * calls with the configured number of attempts. Listing and opening both fetch the newest builds
 * before they touch executions, while closing needs only the lab and execution ids.
 */
#include "TestExecutionCommands.h"

#include "BackendCommandSupport.h"
#include "ExpectedValue.h"
#include "CliLogger.h"
#include "CliState.h"
#include "config/G_Config.h"
#include "config/TokenClaims.h"
#include "util/ILogger.h"

#include <array>
#include <chrono>
#include <fmt/format.h>
#include <iostream>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace zl::abap::cli {

namespace po = boost::program_options;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kAgentId = "ZL.ABAP";
constexpr int kBuildsAsked = 50;
// First pause handed to the repeated backend calls; reading back a just opened execution starts
// with the shorter one below.
constexpr std::chrono::milliseconds kFirstPause = 1000ms;
constexpr std::chrono::milliseconds kReadBackFirstPause = 100ms;
constexpr std::chrono::minutes kCloseWait{1};

// The size is written out, so it must follow the lines: one line too many does not compile, one
// too few leaves an empty entry that would be printed.
constexpr std::array<std::string_view, 16> kTestExecutionHelp{
    "testexecution <command> [args]:",
    "command:",
    "  help : testexecution command help",
    "  list : list testexecutions",
    "    --app <app name>",
    "    --branch <branch name>",
    "    --labid <lab id>",
    "  open : open testexecution",
    "    --app <app name>",
    "    --branch <branch name>",
    "    --teststage <test stage name>",
    "    --labid <lab id>",
    "  close: close testexecution",
    "    --labid <lab id>",
    "    --eid <execution id>",
    "    [--wait] wait for testexecution to close",
};

// These names must match the long names in testExecutionOptions, because the parsed options are
// looked up by them.
constexpr std::array<std::string_view, 3> kListRequired{"app", "branch", "labid"};
constexpr std::array<std::string_view, 4> kOpenRequired{"app", "branch", "teststage", "labid"};
constexpr std::array<std::string_view, 2> kCloseRequired{"eid", "labid"};

// The table is built on the first call and lives until the program ends, so the row pointer that
// findCommand returns stays valid. The help command is absent because it is answered before the
// lookup.
const std::vector<CommandRow>& testExecutionCommands()
{
    static const std::vector<CommandRow> rows{
        {"list", cmd_testexecution_list},
        {"open", cmd_testexecution_open},
        {"close", cmd_testexecution_close},
    };
    return rows;
}

std::string missingArgumentsText(const std::vector<std::string>& missing)
{
    return fmt::format("Missing required argument(s): {}", quotedNameList(missing));
}

// Prints the line naming the absent options to standard error; true when any is absent.
bool printedMissingArguments(const CommandOptions& options, std::span<const std::string_view> required)
{
    const auto missing = missingArguments(options, required);
    if (!missing.empty())
        std::cerr << missingArgumentsText(missing) << '\n';
    return !missing.empty();
}

// Throws when the option was not given, so callers must check their required options beforehand.
std::string text(const CommandOptions& options, const char* name) { return options[name].as<std::string>(); }

// What every command starts with once its options are complete.
struct BackendSession {
    // Kept next to the client because closing an execution also reads the customer id from it.
    std::string token;
    std::unique_ptr<http::Client> client;
};

BackendSession startBackendSession()
{
    const auto& config = config::getG_Config();
    std::string token = configuredToken(config);
    // The host name comes out of the token itself. The client must be built before the token is
    // moved into the result, since the move leaves the local string unspecified.
    auto client = makeBackendClient(config::getHostname(token), token, config);
    return {std::move(token), std::move(client)};
}

// Logs the application and branch, then takes their newest builds (newest
// first, retried as configured); says so when there are none.
std::vector<http::build::Build> latestBuilds(http::Client& client, const std::string& app, const std::string& branch)
{
    const auto log = cliLogger();
    log->info("App/branch: {}/{}", app, branch);
    auto builds = takeValue(client.repeatCall(configuredClientAttempts(), kFirstPause, &http::Client::getLatestBuilds,
                                              app, branch, kBuildsAsked),
                            "get the latest builds")
                      .builds;
    if (builds.empty())
        log->info("No builds found for app/branch: {}/{}", app, branch);
    return builds;
}

// Joins the builds with a comma and a line break between them and none at the end: two builds give
// ("b2", "1.1"), on one line and ("b1", "1.0") on the next.
std::string buildPairs(const std::vector<http::build::Build>& builds)
{
    std::string text;
    for (const auto& build : builds) {
        if (!text.empty())
            text += ",\n";
        text += fmt::format("(\"{}\", \"{}\")", build.bsid, build.buildName);
    }
    return text;
}

// Until `span` has passed on the sleeper's steady clock.
void waitFor(const util::Sleeper& sleeper, std::chrono::milliseconds span)
{
    // The deadline is fixed once, so time lost between sleeps does not lengthen the wait.
    const auto deadline = sleeper.now() + span;
    // The clock is read again after each sleep, so a sleep that returns early is followed by
    // another for the remainder. Rounding up matters at the end: 0.4 ms left becomes 1 ms, whereas
    // rounding down would give sleeps of zero and a busy loop. A span of zero does not sleep at
    // all.
    for (auto now = sleeper.now(); now < deadline; now = sleeper.now())
        sleeper.sleep(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
}

} // namespace

po::options_description testExecutionOptions()
{
    po::options_description options("testexecution options", 80, 40);
    // The text options have no default, so one that was not given can be told apart as missing.
    // The wait switch is false unless given, so it can be read without a check.
    options.add_options()("app,a", po::value<std::string>(), "app name")("branch,b", po::value<std::string>(),
                                                                          "branch name")(
        "teststage,t", po::value<std::string>(), "test stage name")("labid,s", po::value<std::string>(), "lab id")(
        "eid,i", po::value<std::string>(), "execution id")("wait,w", po::bool_switch(), "wait");
    return options;
}

int cmd_testexecution(ParsedOptions& parsed)
{
    // Parsing stands outside the try block, so its exceptions go to the caller and are not printed
    // here.
    auto options = parseResourceOptions(parsed, testExecutionOptions());
    try {
        po::notify(options);
        if (commandName == "help") {
            printLines(kTestExecutionHelp);
            return 0;
        }
        // A name without a row gives a null pointer, which becomes an ordinary error message and
        // exit code 1.
        const auto* row = findCommand(testExecutionCommands(), commandName);
        if (row == nullptr)
            throw std::runtime_error("Unknown testexecution command");
        return row->run(options);
    } catch (const BadExpectedAccess& e) {
        // The description of the failed call, when there is one, gets its own line ahead of the
        // error text.
        if (!e.failure().empty())
            std::cerr << e.failure() << '\n';
        std::cerr << e.what() << '\n';
        return 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}

// Shows the newest builds of an app and branch, then the lab's execution. Missing options are
// reported through the log here, where open and close write them to standard error. No builds is a
// valid answer for a listing, so it ends with 0.
int cmd_testexecution_list(const CommandOptions& options)
{
    const auto log = cliLogger();
    if (const auto missing = missingArguments(options, kListRequired); !missing.empty()) {
        log->error("{}", missingArgumentsText(missing));
        return 1;
    }
    const std::string app = text(options, "app");
    const std::string branch = text(options, "branch");
    const std::string labId = text(options, "labid");
    const auto session = startBackendSession();
    const auto builds = latestBuilds(*session.client, app, branch);
    if (builds.empty())
        return 0;
    // The number is how many builds were asked for; fewer lines follow when the branch has fewer.
    log->info("Get last {} builds (\"bsid\": \"build_name\"):", kBuildsAsked);
    for (const auto& build : builds)
        log->info("(\"{}\": \"{}\")", build.bsid, build.buildName);

    // Asked by lab id alone; the app and branch only select the builds above.
    const auto answer = takeValue(session.client->repeatCall(configuredClientAttempts(), kFirstPause,
                                                           &http::Client::getTestExecutions, labId),
                                  "get the test executions");
    // The answer holds at most one execution, and an empty one is a normal result for a lab with
    // nothing open.
    if (const auto& execution = answer.execution)
        log->info("    Execution id: {}\n    Test stage  : {}\n    Status      : {}", execution->executionId,
                  execution->testStage, execution->status);
    else
        log->info("    No test executions");
    return 0;
}

// Opens an execution for the newest build of the branch and logs its id. Without a build there is
// no build name to send, so an empty list ends with 1 here, unlike in the listing.
int cmd_testexecution_open(const CommandOptions& options)
{
    if (printedMissingArguments(options, kOpenRequired))
        return 1;
    const auto log = cliLogger();
    const std::string app = text(options, "app");
    const std::string branch = text(options, "branch");
    const std::string testStage = text(options, "teststage");
    const std::string labId = text(options, "labid");
    const auto session = startBackendSession();
    const auto builds = latestBuilds(*session.client, app, branch);
    if (builds.empty())
        return 1;
    log->info("Get last {} builds (bsid: build_name):\n{}", kBuildsAsked, buildPairs(builds));
    log->info("Selected lab id: {}", labId);

    const http::TestExecutionParams params{
        .labId = labId,
        .testStage = testStage,
        .appName = app,
        .agentId = std::string(kAgentId),
        .branchName = branch,
        // The backend lists the newest build first.
        .buildName = builds.front().buildName,
    };
    takeValue(session.client->repeatCall(configuredClientAttempts(), kFirstPause, &http::Client::openTestExecution,
                                       params),
              "open the test execution");

    // The id that is logged comes from this second call, not from the opening one, so a failure
    // here gives exit code 1 although the open request has already succeeded.
    const auto readBack = session.client->repeatCall(configuredClientAttempts(), kReadBackFirstPause,
                                                     &http::Client::getTestExecutions, labId);
    // Two cases with separate messages: the call itself failed after its attempts, or it succeeded
    // but the lab has no execution in the answer.
    if (!readBack)
        throw std::runtime_error("Failed to get test executions");
    if (!readBack->execution)
        throw std::runtime_error("Failed to get test execution");
    log->info("Execution id: {}", readBack->execution->executionId);
    return 0;
}

// Closes one execution, named by lab id and execution id, for the customer found in the token; no
// builds are fetched.
int cmd_testexecution_close(const CommandOptions& options)
{
    if (printedMissingArguments(options, kCloseRequired))
        return 1;
    const auto log = cliLogger();
    const std::string labId = text(options, "labid");
    const std::string executionId = text(options, "eid");
    const bool wait = options["wait"].as<bool>();
    const auto session = startBackendSession();
    // Read from the session's token, so the user does not supply it and it always belongs to the
    // same login as the client.
    const std::string customerId = config::getCustomerId(session.token);

    takeValue(session.client->repeatCall(configuredClientAttempts(), kFirstPause, &http::Client::closeTestExecution,
                                       customerId, labId, executionId),
              "close the test execution");
    if (wait) {
        // Written as the standard duration format writes minutes ("1min").
        log->info("Waiting {}min for test execution to close", kCloseWait.count());
        // The minute converts implicitly to 60000 ms. Time comes from the shared command sleeper,
        // so the wait follows whatever clock that sleeper supplies.
        waitFor(backendCommandSleeper(), kCloseWait);
        log->info("Done waiting");
    }
    return 0;
}

} // namespace zl::abap::cli
