#include "config/ConfigPrecedence.h"
#include "config/StoredSecrets.h"
#include "crypto/testing/TestKeys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>
#include <cstdlib>
#include <optional>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sstream>

namespace zl::abap::config {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace ts = crypto::testing;

constexpr const char* kVariables[] = {"ZL_PROXY_SERVER", "ZL_PROXY", "ZL_PROXY_USERNAME", "ZL_PROXY_PASSWORD"};

class ProxyPrecedenceTest : public ::testing::Test {
protected:
    void SetUp() override { clearEnvironment(); }
    void TearDown() override { clearEnvironment(); }
    static void clearEnvironment()
    {
        for (const char* name : kVariables)
            ::unsetenv(name);
    }
    static void setEnvironment(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    std::string takeLog()
    {
        logger->flush();
        std::string text = log.str();
        log.str("");
        return text;
    }

    std::ostringstream log;
    std::shared_ptr<spdlog::logger> logger = [this] {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
        sink->set_pattern("[%l] %v");
        auto created = std::make_shared<spdlog::logger>("proxy-test", sink);
        created->set_level(spdlog::level::trace);
        return created;
    }();
};

TEST(ParseProxyUrl, NeedsSchemeAndAuthority)
{
    const struct {
        const char* text;
        const char* host; // null: a parse error
        const char* port;
    } cases[] = {
        {"http://proxy.example:3128", "proxy.example", "3128"},
        {"https://proxy.example", "proxy.example", ""},
        {"http://user:pw@proxy:8080", "proxy", "8080"},
        {"http://[::1]:3128", "[::1]", "3128"},
        {"proxy.example:3128", nullptr, nullptr},
        {"proxy.example", nullptr, nullptr},
        {"http://", nullptr, nullptr},
        {"http://proxy:port", nullptr, nullptr},
        {"http://proxy:", nullptr, nullptr},
        {"http://proxy:0", nullptr, nullptr},
        {"http://proxy:65536", nullptr, nullptr},
        {"http://proxy:65535/", "proxy", "65535"},
        {"", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const auto url = parseProxyUrl(c.text);
        if (!c.host) {
            EXPECT_FALSE(url) << c.text;
            continue;
        }
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->encoded_host(), c.host) << c.text;
        EXPECT_EQ(url->port(), c.port) << c.text;
    }
}

TEST_F(ProxyPrecedenceTest, TableOfUrlSources)
{
    const struct {
        const char* name;
        std::optional<std::string> server;
        std::optional<std::string> proxy;
        std::optional<Proxy> configured;
        std::optional<std::string> expected;
        std::vector<std::string> logLines;
    } cases[] = {
        {"bad ZL_PROXY_SERVER falls back to the configuration, not to ZL_PROXY", "proxy.env:3128",
         "http://other.env:80", Proxy("http://cfg:1", std::nullopt, std::nullopt), "http://cfg:1",
         {"[warning] Error parsing proxy from environment var: ", "[debug] Falling back to proxy from config",
          "[debug] Using proxy from config: http://cfg:1"}},
        {"bad ZL_PROXY_SERVER and no configuration", "proxy.env:3128", "http://other.env:80", std::nullopt,
         std::nullopt, {"[warning] Error parsing proxy from environment var: ", "[debug] No proxy configured"}},
        {"ZL_PROXY beats the configuration", std::nullopt, "http://env:8080",
         Proxy("http://cfg:1", std::nullopt, std::nullopt), "http://env:8080",
         {"[debug] Using proxy from environment var: http://env:8080"}},
        {"ZL_PROXY_SERVER beats ZL_PROXY", "https://first:1", "http://second:2", std::nullopt, "https://first:1",
         {"[debug] Using proxy from environment var: https://first:1"}},
        {"nothing anywhere", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         {"[debug] No proxy configured"}},
        {"an empty ZL_PROXY_SERVER counts as unset", "", "http://second:2", std::nullopt, "http://second:2",
         {"[debug] Using proxy from environment var: http://second:2"}},
        {"both empty: the configuration", "", "", Proxy("http://cfg:1", std::nullopt, std::nullopt), "http://cfg:1",
         {"[debug] Using proxy from config: http://cfg:1"}},
        {"credentials in the environment URL stay out of the log", "http://envuser:envsecret@env:3128",
         std::nullopt, std::nullopt, "http://envuser:envsecret@env:3128",
         {"[debug] Using proxy from environment var: http://env:3128"}},
        {"credentials in the configured URL stay out of the log", std::nullopt, std::nullopt,
         Proxy("http://cfguser:cfgsecret@cfg:3128", std::nullopt, std::nullopt),
         "http://cfguser:cfgsecret@cfg:3128", {"[debug] Using proxy from config: http://cfg:3128"}},
    };
    for (const auto& c : cases) {
        setEnvironment("ZL_PROXY_SERVER", c.server);
        setEnvironment("ZL_PROXY", c.proxy);
        const auto url = getProxyHostPort(c.configured, logger);
        ASSERT_EQ(url.has_value(), c.expected.has_value()) << c.name;
        if (url) {
            EXPECT_EQ(url->buffer(), *c.expected) << c.name;
        }
        const std::string text = takeLog();
        std::size_t at = 0;
        for (const auto& line : c.logLines) {
            const auto found = text.find(line, at);
            ASSERT_NE(found, std::string::npos) << c.name << ": " << line << "\nin:\n" << text;
            at = found + line.size();
        }
        for (const char* secret : {"envuser", "envsecret", "cfguser", "cfgsecret"})
            EXPECT_THAT(text, Not(HasSubstr(secret))) << c.name;
    }
}

TEST_F(ProxyPrecedenceTest, UnparsableConfiguredServerRaisesTheUrlError)
{
    EXPECT_THROW(getProxyHostPort(Proxy("cfg:3128", std::nullopt, std::nullopt), logger),
                 boost::system::system_error);
}

TEST_F(ProxyPrecedenceTest, CredentialsAreDecidedEachOnTheirOwnAndNeverLogged)
{
    const ts::TempMachineKey machineKey;
    const ts::KeySettings keys = ts::newKeySettings();
    G_Config encrypted;
    encrypted.settings = {"/i", "/u", {keys.key}, keys.iv};
    encrypted.proxy.emplace("http://cfg:1", encryptSecret("cfg-user", encrypted.settings),
                            encryptSecret("cfg-pass", encrypted.settings));
    G_Config plainStored;
    plainStored.proxy.emplace("http://cfg:1", "plain-user", "plain-pass");
    const G_Config noProxy;

    const struct {
        const char* name;
        const G_Config& config;
        std::optional<std::string> envUser;
        std::optional<std::string> envPassword;
        std::optional<std::string> user;
        std::optional<std::string> password;
        std::vector<std::string> logLines;
    } cases[] = {
        {"password from the environment only", noProxy, std::nullopt, "env-pass", std::nullopt, "env-pass",
         {"[debug] No proxy username configured", "[debug] Using proxy password from environment var"}},
        {"configured pair decrypted", encrypted, std::nullopt, std::nullopt, "cfg-user", "cfg-pass", {}},
        {"environment user with configured password", encrypted, "env-user", std::nullopt, "env-user", "cfg-pass",
         {"[debug] Using proxy username from environment var"}},
        {"no key: stored as written", plainStored, std::nullopt, std::nullopt, "plain-user", "plain-pass", {}},
        {"nothing", noProxy, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         {"[debug] No proxy username configured", "[debug] No proxy password configured"}},
        {"empty variables count as unset", encrypted, "", "", "cfg-user", "cfg-pass", {}},
        {"empty variables and nothing configured", noProxy, "", "", std::nullopt, std::nullopt,
         {"[debug] No proxy username configured", "[debug] No proxy password configured"}},
    };
    for (const auto& c : cases) {
        setEnvironment("ZL_PROXY_USERNAME", c.envUser);
        setEnvironment("ZL_PROXY_PASSWORD", c.envPassword);
        EXPECT_EQ(getProxyUsername(logger, c.config), c.user) << c.name;
        EXPECT_EQ(getProxyPassword(logger, c.config), c.password) << c.name;
        const std::string text = takeLog();
        for (const auto& line : c.logLines)
            EXPECT_THAT(text, HasSubstr(line)) << c.name;
        if (c.logLines.empty()) {
            EXPECT_EQ(text, "") << c.name;
        }
        for (const char* secret : {"env-user", "env-pass", "cfg-user", "cfg-pass", "plain-user", "plain-pass"})
            EXPECT_THAT(text, Not(HasSubstr(secret))) << c.name;
    }
}

} // namespace
} // namespace zl::abap::config
