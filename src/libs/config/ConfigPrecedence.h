#pragma once
// Which proxy the backend client uses: the environment variables
// ZL_PROXY_SERVER, ZL_PROXY, ZL_PROXY_USERNAME and ZL_PROXY_PASSWORD take
// precedence over [proxy]; each of URL, user name and password is decided on
// its own. User name and password never reach the log.
#include "ConfigModel.h"

#include <boost/system/result.hpp>
#include <boost/url/url.hpp>
#include <gsl/pointers>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
}

namespace zl::abap::config {

using ProxyLogger = gsl::not_null<std::shared_ptr<spdlog::logger>>;

// A proxy URL: scheme, "://", host and optionally a port (and user info). Text
// without an authority, such as "host:3128", is an error, and so is a port that
// is not a number from 1 to 65535.
boost::system::result<boost::urls::url> parseProxyUrl(std::string_view text);

// The URL of ZL_PROXY_SERVER, else of ZL_PROXY (the second is not consulted
// when the first is set, even if it does not parse); an empty URL when neither is set.
boost::system::result<boost::urls::url> getProxyFromEnvironment();

// The proxy URL to use, or none. A configured server that does not parse
// throws boost::system::system_error.
std::optional<boost::urls::url> getProxyHostPort(const std::optional<Proxy>& proxy, ProxyLogger logger);

// Plain-text proxy credentials: the environment's, else the configured ones decrypted.
std::optional<std::string> getProxyUsername(ProxyLogger logger, const G_Config& config);
std::optional<std::string> getProxyPassword(ProxyLogger logger, const G_Config& config);

} // namespace zl::abap::config
