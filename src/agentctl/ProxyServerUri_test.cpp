// Which proxy server URIs "proxy set" stores, and how a server is shown.
#include "ProxyServerUri.h"

#include <gtest/gtest.h>

namespace zl::abap::cli {
namespace {

TEST(ProxyServerUri, AcceptsHttpAndHttpsWithAHostAndNoUserInformation)
{
    struct Case {
        const char* server;
        std::optional<std::string> problem;
    };
    const std::vector<Case> cases{
        {"http://proxy.example:3128", std::nullopt},
        {"https://proxy.example", std::nullopt},
        {"http://[::1]:3128", std::nullopt},
        {"http://10.0.0.1:3128/", std::nullopt},
        // The port is the backend client's to check.
        {"http://proxy:99999", std::nullopt},
        {"http://%70roxy:3128", std::nullopt},
        {"name:3128", "Invalid server URI (unsupported scheme 'name'): name:3128"},
        {"10.0.0.1:3128", "Invalid server URI (parse failed): 10.0.0.1:3128"},
        {"HTTP://proxy:3128", "Invalid server URI (unsupported scheme 'HTTP'): HTTP://proxy:3128"},
        {"socks5://proxy:1080", "Invalid server URI (unsupported scheme 'socks5'): socks5://proxy:1080"},
        {"http://:3128", "Invalid server URI (missing host): http://:3128"},
        {"http:proxy", "Invalid server URI (missing host): http:proxy"},
        {"http://proxy:3128#top", "Invalid server URI (parse failed): http://proxy:3128#top"},
        {"", "Invalid server URI (parse failed): "},
        {"http://u:s3cr3t@proxy:3128",
         "Invalid server URI (user information not allowed, use --auth): http://proxy:3128"},
        {"http://u@proxy:3128", "Invalid server URI (user information not allowed, use --auth): http://proxy:3128"},
        {"http://@proxy:3128", "Invalid server URI (user information not allowed, use --auth): http://proxy:3128"},
        // Whatever the refusal, a password in the URI is not repeated.
        {"ftp://u:s3cr3t@proxy", "Invalid server URI (unsupported scheme 'ftp'): ftp://proxy"},
        {"http://u:s3cr3t@:3128", "Invalid server URI (missing host): http://:3128"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        EXPECT_EQ(proxyServerProblem(c.server), c.problem);
    }
}

TEST(ProxyServerUri, IsShownWithoutUserInformation)
{
    EXPECT_EQ(displayableProxyServer("http://u:s3cr3t@proxy:3128/x"), "http://proxy:3128/x");
    EXPECT_EQ(displayableProxyServer("http://proxy:3128"), "http://proxy:3128");
    EXPECT_EQ(displayableProxyServer("not a uri"), "not a uri");
}

} // namespace
} // namespace zl::abap::cli
