#include "ProxyServerUri.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

namespace zl::abap::cli {

namespace {

std::string withoutUserInfo(boost::urls::url_view uri)
{
    if (!uri.has_userinfo())
        return std::string(uri.buffer());
    boost::urls::url copy(uri);
    copy.remove_userinfo();
    return std::string(copy.buffer());
}

} // namespace

std::optional<std::string> proxyServerProblem(std::string_view server)
{
    const auto parsed = boost::urls::parse_absolute_uri(server);
    if (!parsed)
        return fmt::format("Invalid server URI (parse failed): {}", server);
    // Every later message shows the URI without a password it may carry.
    const std::string shown = withoutUserInfo(*parsed);
    const std::string_view scheme = parsed->scheme();
    if (scheme != "http" && scheme != "https")
        return fmt::format("Invalid server URI (unsupported scheme '{}'): {}", scheme, shown);
    if (parsed->host().empty())
        return fmt::format("Invalid server URI (missing host): {}", shown);
    if (parsed->has_userinfo())
        return fmt::format("Invalid server URI (user information not allowed, use --auth): {}", shown);
    return std::nullopt;
}

std::string displayableProxyServer(std::string_view server)
{
    const auto parsed = boost::urls::parse_absolute_uri(server);
    return parsed ? withoutUserInfo(*parsed) : std::string(server);
}

} // namespace zl::abap::cli
