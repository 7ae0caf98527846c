// The resource "proxy" run as a process, credentials typed on standard input.
#include "config/ConfigWriter.h"
#include "testing/AgentCtlRun.h"
#include "util/SecretFingerprint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>

namespace zl::abap::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kPassword = "Pr0xy-Pa55";
constexpr const char* kServer = "http://proxy.example:3128";

struct ProxyResource : testing::AgentCtlFixture {
    void install(bool secured)
    {
        std::vector<std::string> args{"setup", "install"};
        if (!secured)
            args.emplace_back("--unsecured");
        ASSERT_EQ(agentctl(args).exitCode, 0);
    }

    std::optional<config::Proxy> storedProxy() const { return config::loadConfig(defaultConfig()).proxy; }

    // Sets the proxy with credentials typed once each (the password twice).
    void setWithCredentials()
    {
        const auto run = agentctl({"-l", "warning", "proxy", "set", "--server", kServer, "--auth"},
                                  std::string("proxyuser\n") + kPassword + "\n" + kPassword + "\n");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_THAT(run.out, HasSubstr("Password accepted (" + util::secretFingerprint(kPassword) + ").\n"));
        EXPECT_THAT(run.out, Not(HasSubstr(kPassword)));
        EXPECT_EQ(run.err, "");
    }
};

TEST_F(ProxyResource, SetWithoutAuthenticationStoresTheServerOnlyAndPrintsNothing)
{
    install(false);
    EXPECT_EQ(agentctl({"-l", "warning", "proxy", "list"}).out, "Proxy configuration:\n  No proxy configured.\n");

    const auto run = agentctl({"-l", "warning", "proxy", "set", "-s", kServer});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(storedProxy(), config::Proxy(kServer, std::nullopt, std::nullopt));
    EXPECT_THAT(readFile(defaultConfig()), HasSubstr("\n[proxy]\nserver = 'http://proxy.example:3128'\n"));

    EXPECT_EQ(agentctl({"-l", "warning", "proxy", "list"}).out,
              "Proxy configuration:\n  Server: http://proxy.example:3128\n  Authentication: disabled\n");
}

TEST_F(ProxyResource, RefusedServersWriteNothing)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases{
        {{}, "Missing required argument(s): [\"server\"]"},
        {{"--server", "name:3128"}, "Invalid server URI (unsupported scheme 'name'): name:3128"},
        {{"--server", "10.0.0.1:3128"}, "Invalid server URI (parse failed): 10.0.0.1:3128"},
        {{"--server", "HTTP://proxy:3128"}, "Invalid server URI (unsupported scheme 'HTTP'): HTTP://proxy:3128"},
        {{"--server", "http://:3128"}, "Invalid server URI (missing host): http://:3128"},
        {{"--server", "http://u:s3cr3t@proxy:3128", "--auth"},
         "Invalid server URI (user information not allowed, use --auth): http://proxy:3128"},
    };
    install(false);
    const std::string before = readFile(defaultConfig());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        std::vector<std::string> args{"proxy", "set"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = agentctl(args, "user\npw\npw\n");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_THAT(run.err, HasSubstr("[error] " + c.err + "\n"));
        // Refused before anything is asked for.
        EXPECT_THAT(run.out, Not(HasSubstr("Enter username")));
        EXPECT_THAT(run.err + run.out, Not(HasSubstr("s3cr3t")));
        EXPECT_EQ(readFile(defaultConfig()), before);
    }
}

TEST_F(ProxyResource, AnUnconfirmedPasswordWritesNothing)
{
    install(true);
    const std::string before = readFile(defaultConfig());
    const auto run = agentctl({"proxy", "set", "--server", kServer, "-a"}, "proxyuser\na1\nb1\na2\nb2\na3\nb3\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("[error] Password entry aborted after 3 attempt(s).\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("Password accepted")));
    EXPECT_EQ(readFile(defaultConfig()), before);
}

TEST_F(ProxyResource, CredentialsAreStoredEncryptedAndListedWithoutThePassword)
{
    install(true);
    setWithCredentials();
    const std::string text = readFile(defaultConfig());
    EXPECT_THAT(text, Not(HasSubstr(kPassword)));
    EXPECT_THAT(text, Not(HasSubstr("proxyuser")));
    const auto stored = storedProxy();
    ASSERT_TRUE(stored && stored->username && stored->password);

    const auto list = agentctl({"-l", "warning", "proxy", "list"});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_EQ(list.out, "Proxy configuration:\n"
                        "  Server: http://proxy.example:3128\n"
                        "  Authentication: enabled\n"
                        "    Username: proxyuser\n"
                        "    Password: ****** (Encrypted)\n");

    // A set without --auth drops the stored credentials.
    ASSERT_EQ(agentctl({"proxy", "set", "--server", "https://other.example"}).exitCode, 0);
    EXPECT_EQ(storedProxy(), config::Proxy("https://other.example", std::nullopt, std::nullopt));
    EXPECT_THAT(readFile(defaultConfig()), Not(HasSubstr("username")));
}

TEST_F(ProxyResource, WithoutAKeyTheListShowsTheFingerprint)
{
    install(false);
    setWithCredentials();
    const auto list = agentctl({"-l", "warning", "proxy", "list"});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_THAT(list.out, HasSubstr("    Username: proxyuser\n"));
    const std::string expected = "    Password: " + util::secretFingerprint(kPassword) + "\n";
    EXPECT_THAT(list.out, HasSubstr(expected));
    EXPECT_TRUE(std::regex_search(list.out, std::regex("\n    Password: sha1 [0-9a-f]{8}\n$")));
    EXPECT_THAT(list.out, Not(HasSubstr(kPassword)));
}

TEST_F(ProxyResource, AServerEditedByHandIsListedWithoutItsUserInformation)
{
    install(false);
    writeDefaultConfig(readFile(defaultConfig()) + "\n[proxy]\nserver = 'http://u:s3cr3t@proxy:3128'\n");
    const auto list = agentctl({"-l", "warning", "proxy", "list"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.out, "Proxy configuration:\n  Server: http://proxy:3128\n  Authentication: disabled\n");
}

TEST_F(ProxyResource, HelpIsExactAndTheCommandWordIsCaseSensitive)
{
    install(false);
    const auto help = agentctl({"-l", "warning", "proxy", "help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out, "Proxy resource\n"
                        "Tools for handling proxy configuration.\n"
                        "\n"
                        "proxy <command> [options]\n"
                        "commands:\n"
                        "  set : Set proxy configuration.\n"
                        "    --server <uri> : Valid uniform resource identifier, URI.\n"
                        "    [--auth] : Optional authentication. Username and password are entered interactively.\n"
                        "  list : List current proxy configuration.\n");
    const auto upper = agentctl({"proxy", "LIST"});
    EXPECT_EQ(upper.exitCode, 1);
    EXPECT_THAT(upper.err, HasSubstr("[error] std::exception thrown: Unknown proxy command\n"));
    EXPECT_THAT(upper.out, Not(HasSubstr("Proxy configuration")));
}

} // namespace
} // namespace zl::abap::cli
