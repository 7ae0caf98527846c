// Reads arbitrary bytes as the server URI an operator gives "proxy set". An
// accepted URI is shown as typed; a URI that parses is shown, and named in a
// refusal, without its user information and otherwise unchanged.
#include "agentctl/ProxyServerUri.h"

#include <boost/url/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view server(reinterpret_cast<const char*>(data), size);
    const auto problem = zl::abap::cli::proxyServerProblem(server);
    const std::string shown = zl::abap::cli::displayableProxyServer(server);
    if (!problem && shown != server)
        std::abort();
    const auto parsed = boost::urls::parse_absolute_uri(server);
    if (!parsed)
        return 0;
    // Exactly the user information and its "@" are taken out, nothing else.
    std::string expected(server);
    if (parsed->has_userinfo()) {
        const auto userinfo = parsed->encoded_userinfo();
        expected.erase(static_cast<std::size_t>(userinfo.data() - server.data()), userinfo.size() + 1);
    }
    if (shown != expected)
        std::abort();
    if (problem && !problem->ends_with(": " + shown))
        std::abort();
    return 0;
}
