/*
 * Checks how host, port, customer id and clock host are read from backend tokens. Each table row
 * is minted into a token or put together from encoded parts, passed to the function under test and
 * compared with one expected string. Refusals are compared the same way, because claimOutcome
 * turns the expected exceptions into text. The exact error wording is therefore part of what these
 * tests fix.
 */
#include "config/ConfigExceptions.h"
#include "config/TokenClaims.h"

#include "backendsim/TokenMint.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <typeinfo>

namespace zl::abap::config {
namespace {

using platform::backendsim::base64Url;
using platform::backendsim::mintToken;

// The server text goes into the header unchanged, so a row can hold any string, not just a valid
// URL. The subject is only there to make the header look complete.
std::string tokenWithServer(const std::string& server)
{
    return mintToken({{"alg", "none"}, {"x-zl-server", server}, {"subject", "acme@zephlane"}});
}

// The error as "<kind>: <text>", so one table covers every outcome.
std::string claimOutcome(const std::function<std::string()>& call)
{
    // Only the listed exception types become text. Any other type leaves this function and fails
    // the running test, so a new kind of error needs its own handler here before a table can
    // expect it.
    try {
        return call();
    } catch (const ConfigException& e) {
        return std::string("ConfigException: ") + e.what();
    } catch (const ClaimNotFoundException& e) {
        return std::string("ClaimNotFound: ") + e.what();
    } catch (const std::bad_cast&) {
        // The text of a bad_cast depends on the standard library, so only the kind is compared.
        return "bad_cast";
    } catch (const std::invalid_argument& e) {
        return std::string("invalid_argument: ") + e.what();
    } catch (const nlohmann::json::exception&) {
        // The library's own message is left out, so the rows do not depend on its wording.
        return "json error";
    }
}

TEST(TokenHostname, TableOfServerValues)
{
    const struct {
        std::string server;
        std::string expected;
    } cases[] = {
        {"https://backend.zephlane.example/api", "backend.zephlane.example"},
        {"HTTPS://Backend.Zephlane.Example:8443/API/v1/x", "Backend.Zephlane.Example:8443"},
        {"http://10.0.0.5:8080/api", "10.0.0.5:8080"},
        {"https://backend.zephlane.example/tenant/api", "ConfigException: Hostname not found in token"},
        {"backend.zephlane.example/api", "ConfigException: Hostname not found in token"},
        {"ftp://backend/api", "ConfigException: Hostname not found in token"},
        {"see https://inner.example/api here", "inner.example"},
        {"https://a/b then http://c.example/api", "c.example"},
        {"http:/x https//y httpS://z/ApI", "z"},
        // Long claims are matched without recursion (std::regex overflowed the stack).
        {std::string(30000, 'x') + "https://h/api", "h"},
        {"https://" + std::string(30000, 'h') + "/api", std::string(30000, 'h')},
        {std::string(30000, '/'), "ConfigException: Hostname not found in token"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(claimOutcome([&] { return getHostname(tokenWithServer(c.server)); }), c.expected) << c.server;
}

// A port is 1 to 65535 in digits; anything else is a configuration error that
// names the claim, never a bare conversion error or a colon kept in the host.
TEST(TokenHostname, PortsAndIpv6Forms)
{
    // Both texts are compared in full, prefix included, so a reworded message in splitBackendHost
    // has to be changed here too.
    const std::string badPort = "ConfigException: The token's server claim \"x-zl-server\" names a port that is not "
                                "1 to 65535 written in digits";
    const std::string noHost = "ConfigException: The token's server claim \"x-zl-server\" names no host";
    // The value alone does not decide about a port: "h:00443" is read as 443, but "host:000443"
    // with its six digits is refused. An unbracketed "::1" is taken whole as an address, so its
    // last colon does not start a port.
    const struct {
        std::string host;
        std::string expected; // the host and port split, or the refusal
    } cases[] = {
        {"backend.example", "backend.example 443"},
        {"backend.example:8443", "backend.example 8443"},
        {"127.0.0.1:1", "127.0.0.1 1"},
        {"h:65535", "h 65535"},
        {"h:00443", "h 443"},
        {"[::1]:8443", "::1 8443"},
        {"[::1]", "::1 443"},
        {"::1", "::1 443"},
        {"[fe80::1%25eth0]:443", "fe80::1%25eth0 443"},
        {"host:", badPort},
        {"host:port", badPort},
        {"host:0", badPort},
        {"host:65536", badPort},
        {"host:99999", badPort},
        {"host:-1", badPort},
        {"host:+443", badPort},
        {"host: 443", badPort},
        {"host:000443", badPort},
        {"[::1]:", badPort},
        {"[::1]:abc", badPort},
        {"[::1]:99999999999", badPort},
        {"[::1]:0", badPort},
        {"[::1]x", "ConfigException: The token's server claim \"x-zl-server\" has text after its IPv6 address that "
                   "is no port"},
        {"[::1", "ConfigException: The token's server claim \"x-zl-server\" has an IPv6 address without its closing "
                 "bracket"},
        {"[]:443", noHost},
        {":443", noHost},
    };
    for (const auto& c : cases) {
        // Host and port are joined with a space, so "[::1]:8443" has to come out as "::1 8443",
        // with the brackets gone.
        EXPECT_EQ(claimOutcome([&] {
                      const BackendAddress address = splitBackendHost(c.host);
                      return address.host + " " + std::to_string(address.port);
                  }),
                  c.expected)
            << c.host;
        // The same text then goes through a whole token, which shows that getHostname applies the
        // checks of splitBackendHost as well.
        const std::string fromToken =
            claimOutcome([&] { return getHostname(tokenWithServer("https://" + c.host + "/api")); });
        // An accepted host comes back from getHostname as written, not split: "h:00443" stays
        // "h:00443" although the split above gives "h 443". For a refused host both functions must
        // report the same error.
        EXPECT_EQ(fromToken, c.expected.starts_with("ConfigException") ? c.expected : c.host) << c.host;
    }
}

// The last "@" counts within one line, not across the whole subject. "a@b\rc@d" gives "a" because
// the carriage return ends the line, and "first line\nacme@x" gives "acme" because the first line
// has no "@". An "@" at the very start gives an empty id, not the default.
TEST(TokenCustomerId, TableOfSubjects)
{
    const struct {
        std::string subject;
        std::string expected;
    } cases[] = {
        {"acme@zephlane.example", "acme"},
        {"a@b@c", "a@b"},
        {"@zephlane", ""},
        {"no-at-sign", "Zephlane"},
        {"", "Zephlane"},
        {"first line\nacme@x", "acme"},
        {"a@b\rc@d", "a"},
        {std::string(30000, 'c') + "@x", std::string(30000, 'c')},
        {std::string(30000, 'c'), "Zephlane"},
    };
    for (const auto& c : cases) {
        // The header holds nothing but the subject, so the customer id must be readable without a
        // server claim.
        const auto token = mintToken({{"subject", c.subject}});
        EXPECT_EQ(claimOutcome([&] { return getCustomerId(token); }), c.expected) << c.subject;
    }
}

TEST(TokenDecoding, MalformedTokensAndFields)
{
    const std::string header = base64Url(R"({"x-zl-server":"https://h/api"})");
    const std::string payload = base64Url(R"({"sub":"x"})");
    const struct {
        const char* name;
        std::string token;
        std::string expected;
    } cases[] = {
        {"no dot", header, "invalid_argument: invalid token supplied"},
        {"single dot", header + "." + payload, "invalid_argument: invalid token supplied"},
        {"single dot before garbage", "!!!.???", "invalid_argument: invalid token supplied"},
        {"claim only in the payload",
         mintToken({{"alg", "none"}}, {{"x-zl-server", "https://h/api"}}), "ClaimNotFound: claim not found"},
        {"claim not a string", mintToken({{"x-zl-server", 42}}), "bad_cast"},
        {"header not base64url", "a*b." + payload + ".", "invalid_argument: invalid base64url character in token"},
        {"non-ASCII byte in header", "\xc3\xa9" + header + "." + payload + ".",
         "invalid_argument: invalid base64url character in token"},
        {"header not JSON", base64Url("not json") + "." + payload + ".", "json error"},
        {"header not an object", base64Url("[1]") + "." + payload + ".",
         "invalid_argument: token part is not a JSON object"},
        {"payload not JSON", header + "." + base64Url("{") + ".", "json error"},
        {"signature ignored", header + "." + payload + ".c2lnbmF0dXJl", "h"},
        {"padded parts", base64Url(R"({"x-zl-server":"https://h/api"})") + "==." + payload + ".", "h"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(claimOutcome([&] { return getHostname(c.token); }), c.expected) << c.name;
}

// The match needs a dot on both sides of "dev" and ignores case. "backend.DEV.zephlane.example"
// therefore counts as a development host, while a leading "dev." or a label such as "devops" does
// not. ZL_DEV_CLOCK_SYNC_HOST must be defined by the build.
TEST(TokenClockSyncHost, DevelopmentHostsUseTheBuildsClockHost)
{
    const struct {
        std::string server;
        std::string expected;
    } cases[] = {
        {"https://backend.DEV.zephlane.example/api", ZL_DEV_CLOCK_SYNC_HOST},
        {"https://a.dev.b/api", ZL_DEV_CLOCK_SYNC_HOST},
        {"https://backend.zephlane.example/api", "backend.zephlane.example"},
        {"https://dev.zephlane.example/api", "dev.zephlane.example"},
        {"https://backend.devops.example/api", "backend.devops.example"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getClockSyncHost(tokenWithServer(c.server)), c.expected) << c.server;
    // A host that cannot be read is an error here as well; it does not fall back to the
    // development clock host.
    EXPECT_EQ(claimOutcome([] { return getClockSyncHost(tokenWithServer("https://x/y/api")); }),
              "ConfigException: Hostname not found in token");
}

} // namespace
} // namespace zl::abap::config
