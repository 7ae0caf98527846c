#include "config/ConfigModel.h"
#include "http/HttpExceptions.h"
#include "http/HttpTexts.h"
#include "http/HttplibSSLClient.h"
#include "http/ProxySettings.h"
#include "http/UrlEncoding.h"
#include "util/testing/CapturedLog.h"
#include "util/testing/ScopedEnv.h"

#include <gtest/gtest.h>

namespace zl::abap::http {
namespace {

TEST(ErrorText, OurTextForEveryKindOfTheLibrary)
{
    using httplib::Error;
    const std::pair<Error, std::string_view> cases[] = {
        {Error::Connection, "Could not establish connection"},
        {Error::Read, "Failed to read connection"},
        {Error::Write, "Failed to write connection"},
        {Error::SSLConnection, "SSL connection failed"},
        {Error::SSLLoadingCerts, "SSL certificate loading failed"},
        {Error::SSLServerVerification, "SSL server verification failed"},
        {Error::ConnectionTimeout, "Connection timed out"},
        {Error::Canceled, "Connection handling canceled"},
        {Error::Unknown, "Unknown"},
        {proxyConnectionError, "Proxy connection failed"},
        {sslServerHostnameVerificationError, "SSL server hostname verification failed"},
        {static_cast<Error>(77), "Invalid"},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(errorText(error), text) << static_cast<int>(error);
}

TEST(ReasonPhrase, RegistryPhrasesWithTheLibrarysDifferences)
{
    const std::pair<int, std::string_view> cases[] = {
        {200, "OK"},           {201, "Created"},
        {202, "Accepted"},     {204, "No Content"},
        {101, "Switching Protocol"}, {306, "unused"},
        {413, "Payload Too Large"},  {418, "I'm a teapot"},
        {404, "Not Found"},    {511, "Network Authentication Required"},
        {500, "Internal Server Error"}, {599, "Internal Server Error"},
        {0, "Internal Server Error"},
    };
    for (const auto& [status, phrase] : cases)
        EXPECT_EQ(reasonPhrase(status), phrase) << status;
}

TEST(UrlEncoding, PathSegmentsAndQueryComponents)
{
    const struct {
        std::string text;
        std::string segment;
        std::string query;
    } cases[] = {
        {"SID host", "SID%20host", "SID+host"},
        {"lab-1.e_2~x", "lab-1.e_2~x", "lab-1.e_2~x"},
        {"a+b&c=d/e?f#g%", "a%2Bb%26c%3Dd%2Fe%3Ff%23g%25", "a%2Bb%26c%3Dd%2Fe%3Ff%23g%25"},
        {"\xc3\xa9", "%C3%A9", "%C3%A9"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodePathSegment(c.text), c.segment) << c.text;
        EXPECT_EQ(encodeQueryComponent(c.text, true), c.query) << c.text;
    }
}

TEST(UrlEncoding, QueryInNameOrder)
{
    EXPECT_EQ(withQuery("/p", {}), "/p");
    EXPECT_EQ(withQuery("/p", {{"sortDirection", "DESC"}, {"appName", "my app"}, {"limit", "5"}}),
              "/p?appName=my+app&limit=5&sortDirection=DESC");
    EXPECT_EQ(withQuery("/p?x=1", {{"a b", "c"}}), "/p?x=1&a+b=c");
}

class ProxySettingsTest : public ::testing::Test {
protected:
    testing::ScopedEnv env{{{"ZL_PROXY_SERVER", std::nullopt},
                            {"ZL_PROXY", std::nullopt},
                            {"ZL_PROXY_USERNAME", std::nullopt},
                            {"ZL_PROXY_PASSWORD", std::nullopt}}};
    testing::CapturedLog log;
    config::G_Config config;

    std::optional<ProxySettings> settingsFor(const std::string& url)
    {
        config.proxy = config::Proxy(url, std::nullopt, std::nullopt);
        return makeProxySettings(config, log.logger());
    }
};

TEST_F(ProxySettingsTest, HostAndPortByScheme)
{
    const struct {
        std::string url;
        std::string host;
        int port;
    } cases[] = {
        {"http://proxy.example:3128", "proxy.example", 3128},
        {"http://proxy.example", "proxy.example", 80},
        {"https://proxy.example", "proxy.example", 443},
        {"socks5://proxy.example:1080", "proxy.example", 1080},
        {"http://pro%78y.example:8080", "proxy.example", 8080},
        {"http://user:secret@proxy.example:3128", "proxy.example", 3128},
        {"http://[::1]:3128", "::1", 3128},
    };
    for (const auto& c : cases) {
        const auto settings = settingsFor(c.url);
        ASSERT_TRUE(settings) << c.url;
        EXPECT_EQ(*settings, (ProxySettings{c.host, c.port, std::nullopt, std::nullopt})) << c.url;
    }
}

TEST_F(ProxySettingsTest, SchemeWithoutDefaultPortThrows)
{
    try {
        settingsFor("socks5://proxy.example");
        FAIL() << "no exception";
    } catch (const ProxyException& e) {
        EXPECT_STREQ(e.what(), "No port specified in proxy URL for the scheme: socks5");
    }
}

TEST_F(ProxySettingsTest, NoProxyAnywhereGivesNone)
{
    EXPECT_EQ(makeProxySettings(config, log.logger()), std::nullopt);
}

TEST_F(ProxySettingsTest, CredentialsComeOnlyFromTheirSettings)
{
    config.proxy = config::Proxy("http://urluser:urlpass@proxy.example:3128", "cfguser", "cfgpass");
    EXPECT_EQ(makeProxySettings(config, log.logger()), (ProxySettings{"proxy.example", 3128, "cfguser", "cfgpass"}));

    env.set("ZL_PROXY", "http://env.example:8080");
    env.set("ZL_PROXY_USERNAME", "envuser");
    config.proxy.reset();
    EXPECT_EQ(makeProxySettings(config, log.logger()),
              (ProxySettings{"env.example", 8080, "envuser", std::nullopt}))
        << "a user name without a password";
}

} // namespace
} // namespace zl::abap::http
