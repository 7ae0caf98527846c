// Reads arbitrary bytes as the server URI an operator gives "proxy set". An
// accepted URI is shown as typed; whatever is refused or shown never repeats
// user information that parsed as such.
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
    if (parsed && parsed->has_password() && !parsed->password().empty()) {
        const std::string userinfo(parsed->encoded_userinfo());
        if (shown.find(userinfo + "@") != std::string::npos ||
            (problem && problem->find(userinfo + "@") != std::string::npos))
            std::abort();
    }
    return 0;
}
