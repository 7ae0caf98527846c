// The resource "zephlane" against the backend stand-in: agentctl as a program,
// the token typed on standard input.
#include "ZephlaneCommands.h"
#include "CheckReport.h"

#include "DocumentationLinks.h"
#include "backendsim/TokenMint.h"
#include "config/ConfigReader.h"
#include "config/G_Config.h"
#include "http/testing/BackendClientFixture.h"
#include "testing/BackendCommandRun.h"
#include "util/SecretFingerprint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zl::abap::cli {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using platform::backendsim::mintBackendToken;

// Written out a second time instead of taken from the program, so that a change to the help text
// has to be made in both places.
const std::string kZephlaneHelp = "zephlane <command> [args]:\n"
                                  "command:\n"
                                  "  help : zephlane command help\n"
                                  "  list : list zephlane connection\n"
                                  "  test : test zephlane connection\n"
                                  "  set  : define zephlane connection, token will have to be entered interactively\n"
                                  "         (automatically runs 'zephlane test' afterwards to verify the new token)\n";

// The terminal sequence for a 24-bit foreground colour, here red 0, green 128, blue 0.
const std::string kGreenOn = "\x1b[38;2;000;128;000m";

struct Zephlane : testing::BackendCommandFixture {
    // Nothing the program wrote holds the token.
    static void expectNoToken(const testing::ProgramRun& run, const std::string& token)
    {
        // Both streams are searched because the program's log lines are split between them: info
        // and debug go to standard output, errors to standard error.
        EXPECT_THAT(run.out, Not(HasSubstr(token)));
        EXPECT_THAT(run.err, Not(HasSubstr(token)));
    }
};

TEST_F(Zephlane, CommandWords)
{
    install(backend->token());
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
        std::string err;
    };
    const std::string listed = "Hostname: " + backend->hostPort() + "\n";
    // Resource and command words match in any case, as ZEPHLANE and LIST show, but help must be in
    // lower case. An unknown option fails in parsing, with its own message and a usage hint on
    // standard output.
    const std::vector<Case> cases{
        {{"zephlane", "help"}, 0, kZephlaneHelp, ""},
        {{"zephlane", "HELP"}, 1, "", "[error] Unknown zephlane command\n"},
        {{"zephlane", "Help"}, 1, "", "[error] Unknown zephlane command\n"},
        {{"zephlane", "nothing"}, 1, "", "[error] Unknown zephlane command\n"},
        {{"zephlane", "LIST"}, 0, listed, ""},
        {{"ZEPHLANE", "list", "--token", "abc"}, 0, listed, ""},
        {{"zephlane", "list", "--hostname", "somewhere", "-t", "abc"}, 0, listed, ""},
        {{"zephlane", "list", "--bogus"}, 1, "Run agentctl --help for usage information\n",
         "[error] Command line error: unrecognised option '--bogus'\n"},
    };
    for (const auto& c : cases) {
        const std::string words = ::testing::PrintToString(c.args);
        const auto run = this->run(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << words << run.err;
        // An empty expectation matches any output, so the failing cases leave standard output
        // open. Successful runs get the stricter check of standard error below.
        EXPECT_THAT(run.out, HasSubstr(c.out)) << words;
        EXPECT_THAT(run.err, HasSubstr(c.err)) << words;
        if (c.exitCode == 0) {
            EXPECT_EQ(run.err, "") << words;
        }
    }
}

TEST_F(Zephlane, HelpPrintsOnlyTheHelp)
{
    // Nothing is installed in this test, so help has to work on a machine that has no
    // configuration file yet.
    const auto run = this->run({"zephlane", "help"});
    EXPECT_EQ(run.exitCode, 0);
    // The leading line end makes the help start on a line of its own, and EndsWith allows nothing
    // after it.
    EXPECT_THAT(run.out, EndsWith("\n" + kZephlaneHelp));
}

TEST_F(Zephlane, ListShowsWhatTheTokenNamesButNeverTheToken)
{
    struct Case {
        const char* name;
        std::string host;
        bool unsecured;
        std::string clockHost;
    };
    // The clock host equals the token's host, port included, unless the name has dev as a label of
    // its own. Capitals count as well, but zldev does not.
    const std::vector<Case> cases{
        {"secured", "zl.acme.zephlane.example", false, "zl.acme.zephlane.example"},
        {"unsecured", "zl.acme.zephlane.example:8443", true, "zl.acme.zephlane.example:8443"},
        {"development host", "zl.dev.zephlane.example", false, ZL_DEV_CLOCK_SYNC_HOST},
        {"development host in capitals", "ZL.DEV.ZEPHLANE.EXAMPLE", true, ZL_DEV_CLOCK_SYNC_HOST},
        {"dev without dots is not development", "zldev.zephlane.example", false, "zldev.zephlane.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case installs afresh, so that neither the token nor the key setting of the case
        // before is carried over.
        std::filesystem::remove_all(appDataDir());
        const std::string token = mintBackendToken(c.host, "globex");
        install(token, c.unsecured);
        const auto run = this->run({"zephlane", "list"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // With a key the listing shows a fixed text; without one it shows a fingerprint, which
        // must be sha1 and eight hex digits and nothing longer.
        const std::string shown = c.unsecured ? util::secretFingerprint(token) : "****** (Encrypted)";
        EXPECT_THAT(run.out, HasSubstr("Hostname: " + c.host + "\nClock sync hostname: " + c.clockHost +
                                       "\nToken   : " + shown + "\nCustomer id: globex\n"));
        if (c.unsecured) {
            EXPECT_THAT(shown, ::testing::MatchesRegex("sha1 [0-9a-f]{8}"));
        }
        expectNoToken(run, token);
    }
}

TEST_F(Zephlane, StoredTokensThatCannotBeUsedEndEveryCommand)
{
    struct Case {
        const char* name;
        std::string stored; // as it stands in the file
        std::string error;
    };
    const std::vector<Case> cases{
        {"not a token", "", "[error] invalid token supplied\n"},
        {"not hex under a key", "zz", "[error] Error: Invalid hex string. Reason: "},
        {"no host in the token", "", "[error] Hostname not found in token\n"},
    };
    // The index is needed because the first case gets its token by position: moving the rows means
    // changing the install call too.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(appDataDir());
        // The minted token is well formed, but its server claim yields no host name, which is what
        // the last case relies on.
        install(i == 0 ? "not-a-token" : platform::backendsim::mintToken({{"x-zl-server", "https://nowhere"}}));
        // The value goes into the file as it is, without encryptSecret, so the program finds text
        // where it expects hex digits under a key.
        if (!c.stored.empty()) {
            auto config = config::loadConfig(defaultConfig());
            config.zephlane.token = c.stored;
            config::writeConfig(config::toToml(config), defaultConfig());
        }
        for (const char* command : {"list", "test"}) {
            const auto run = this->run({"zephlane", command});
            EXPECT_EQ(run.exitCode, 1) << command;
            EXPECT_THAT(run.err, HasSubstr(c.error)) << command;
            EXPECT_THAT(run.out, Not(HasSubstr("Hostname:"))) << command;
        }
    }
    // Nothing clears the recorded requests inside the loop, so this covers every case and both
    // commands: all of them fail before anything is sent.
    EXPECT_TRUE(requestsTo("validateAgentToken").empty());
}

TEST_F(Zephlane, TestOfAnAcceptedTokenSendsOneRequest)
{
    install(backend->token());
    // The debug level is needed for the line with the time taken, which is checked below down to
    // its three decimals.
    const auto run = this->run({"zephlane", "test", "--log_level", "debug"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("[info] Test Zephlane: " + backend->hostPort() + "\n"));
    EXPECT_TRUE(testing::containsPattern(run.out, R"(\[debug\] Time taken: 00:00:[0-9]{2}\.[0-9]{3}\n)")) << run.out;
    // Standard output is no terminal here: no colour.
    EXPECT_THAT(run.out, HasSubstr("\nAgent token is valid.\nZephlane connectivity check succeeded.\n"));
    EXPECT_EQ(requestsTo("validateAgentToken").size(), 1U);
    expectNoToken(run, backend->token());
}

TEST_F(Zephlane, TheStatusReportIndentsBothSuccessLines)
{
    install(backend->token());
    // The indent cannot be given on the command line, so the function is called directly. The
    // forked child keeps the configuration and colour setting out of the test process.
    const auto run = inChild([this] {
        config::initG_Config(config::parseConfig(defaultConfig()));
        // Output is captured in a file, where colours would be off, so they are switched on by
        // hand.
        setReportColours(true);
        return test_zephlane_connection(config::getG_Config(), "  ");
    });
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Only the second line is coloured. Its line end is part of the coloured text, so the reset
    // comes after it.
    EXPECT_THAT(run.out, HasSubstr("\n  Agent token is valid.\n" + kGreenOn +
                                   "  Zephlane connectivity check succeeded.\n\x1b[0m"));
}

TEST_F(Zephlane, TestFailures)
{
    const std::string link(kBackendConnectionDocLink);
    const std::string rejected = mintBackendToken(backend->hostPort(), "intruder");
    const std::string unreachable = mintBackendToken("127.0.0.1:" + std::to_string(testing::closedPort()), "acme");
    struct Case {
        const char* name;
        std::string token;
        std::string errorLine;
        std::size_t requests;
    };
    const std::vector<Case> cases{
        {"rejected token", rejected,
         "[error] Agent token validation failed. Http status: 401. Body: {\"error\":\"invalid token\"}. "
         "Troubleshooting: " + link + "\n",
         1},
        {"refused connection", unreachable,
         "[error] Agent token validation failed: Failed to validate agent token. Http error: Could not establish "
         "connection. Troubleshooting: " + link + "\n",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(appDataDir());
        // The count below is per case. Without this the refused connection would still see the one
        // request of the rejected token.
        backend->control().clearRequests();
        install(c.token);
        const auto run = this->run({"zephlane", "test"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_THAT(run.err, HasSubstr(c.errorLine));
        EXPECT_THAT(run.out, Not(HasSubstr("Agent token is valid.")));
        EXPECT_EQ(requestsTo("validateAgentToken").size(), c.requests);
        expectNoToken(run, c.token);
    }
}

TEST_F(Zephlane, UnexpectedAnswers)
{
    install(backend->token());
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string error;
    };
    // The 503 comes back as a problem with a status. The two 200 answers throw while their JSON is
    // read, so the logged text is the library's own: 101 for a syntax error, 403 for a missing
    // key.
    const std::vector<Case> cases{
        {"another status", 503, "maintenance", "Agent token validation failed. Http status: 503. Body: maintenance. "},
        {"success without JSON", 200, "maintenance", "[error] [json.exception.parse_error.101] "},
        {"success without the customer", 200, R"({"validUntil":1})", "[error] [json.exception.out_of_range.403] "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend->control().clearRequests();
        // Each case replaces the fault of the one before, and the base SetUp removes the last one
        // before the next test.
        backend->control().setFault("validateAgentToken", {.status = c.status, .body = c.body});
        const auto run = this->run({"zephlane", "test"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_THAT(run.err, HasSubstr(c.error));
        EXPECT_THAT(run.out, Not(HasSubstr("Agent token is valid.")));
        // One request even after a 503: the validation is not repeated.
        EXPECT_EQ(requestsTo("validateAgentToken").size(), 1U);
    }
}

TEST_F(Zephlane, SetGivesUpAfterThreeMismatchedRoundsAndLeavesTheFile)
{
    install(backend->token());
    const std::string before = readFile(defaultConfig());
    // Six different lines make three rounds of entry and confirmation: one/two, three/four and
    // five/six. None of them match, so the entry is given up.
    const auto run = this->run({"zephlane", "set"}, "one\ntwo\nthree\nfour\nfive\nsix\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("[error] Token entry aborted after 3 attempt(s).\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("Token accepted")));
    EXPECT_EQ(readFile(defaultConfig()), before);
    EXPECT_TRUE(requestsTo("validateAgentToken").empty());
}

TEST_F(Zephlane, SetStoresTheTokenEncryptedAndTestsTheFileReadBack)
{
    install(mintBackendToken("old.zephlane.example", "acme"));
    const std::string token = backend->control().mintToken("initech");
    // The first round reads mismatch and the token, which differ; the second reads the token twice
    // and is accepted.
    const std::string typed = "mismatch\n" + token + "\n" + token + "\n" + token + "\n";
    // The trace level brings out the most log output, which makes the search for the token at the
    // end as strict as it can be.
    const auto run = this->run({"zephlane", "set", "--log_level", "trace"}, typed);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Token accepted (" + util::secretFingerprint(token) + ").\n"
                                   "Running 'zephlane test' to verify the new token...\n"));
    EXPECT_THAT(run.out, HasSubstr("Agent token is valid.\n"));
    // These two belong together: the file does not hold the token in clear, yet decrypting the
    // stored value gives back exactly what was typed.
    EXPECT_THAT(readFile(defaultConfig()), Not(HasSubstr(token)));
    EXPECT_EQ(storedToken(), token);
    EXPECT_EQ(requestsTo("validateAgentToken").size(), 1U);
    expectNoToken(run, token);

    // A new process reads the file again and shows the new host and customer.
    const auto listed = this->run({"zephlane", "list"});
    EXPECT_THAT(listed.out, HasSubstr("Hostname: " + backend->hostPort() + "\n"));
    EXPECT_THAT(listed.out, HasSubstr("Customer id: initech\n"));
}

TEST_F(Zephlane, SetKeepsATokenTheBackendRejects)
{
    install(backend->token());
    const std::string rejected = mintBackendToken(backend->hostPort(), "intruder");
    const auto run = this->run({"zephlane", "set", "--log_level", "trace"}, rejected + "\n" + rejected + "\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("[error] Agent token validation failed. Http status: 401. "));
    EXPECT_THAT(readFile(defaultConfig()), Not(HasSubstr(rejected)));
    // The token is stored before it is tested and is not rolled back, so the exit code 1 speaks of
    // the test and not of the storing.
    EXPECT_EQ(storedToken(), rejected);
    expectNoToken(run, rejected);
}

TEST_F(Zephlane, SetWithoutAKeyStoresWhatWasTyped)
{
    install(backend->token(), true);
    const std::string token = backend->control().mintToken("initech");
    const auto run = this->run({"zephlane", "set"}, token + "\n" + token + "\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(storedToken(), token);
    // Even without a key the output may name the token only by its fingerprint.
    expectNoToken(run, token);
}

} // namespace
} // namespace zl::abap::cli
