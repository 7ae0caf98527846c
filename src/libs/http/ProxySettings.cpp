/*
 * Turns the configured proxy URL into connection settings. The port is settled before the
 * credentials are looked up, so a missing URL or a scheme without a default port ends the work
 * first.
 */
#include "http/ProxySettings.h"

#include "config/ConfigPrecedence.h"
#include "http/HttpExceptions.h"

#include <fmt/format.h>

namespace zl::abap::http {

std::optional<ProxySettings> makeProxySettings(const config::G_Config& config,
                                               gsl::not_null<std::shared_ptr<spdlog::logger>> logger)
{
    const std::optional<boost::urls::url> url = config::getProxyHostPort(config.proxy, logger);
    if (!url)
        return std::nullopt;
    ProxySettings settings;
    if (url->has_port())
        settings.port = url->port_number();
    else if (url->scheme() == "https")
        settings.port = 443;
    else if (url->scheme() == "http")
        settings.port = 80;
    else
        throw ProxyException(fmt::format("No port specified in proxy URL for the scheme: {}", url->scheme()));
    settings.host = url->host_address();
    settings.username = config::getProxyUsername(logger, config);
    settings.password = config::getProxyPassword(logger, config);
    return settings;
}

} // namespace zl::abap::http
