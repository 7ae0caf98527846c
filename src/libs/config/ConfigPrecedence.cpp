#include "ConfigPrecedence.h"

#include "StoredSecrets.h"
#include "util/SystemInfo.h"

#include <boost/system/system_error.hpp>
#include <boost/url/grammar/error.hpp>
#include <boost/url/parse.hpp>
#include <string_view>
#include <spdlog/logger.h>

namespace zl::abap::config {
namespace {

// A variable whose lookup fails counts as unset, and so does an empty one:
// Windows keeps no empty variables.
std::optional<std::string> environmentValue(const char* name)
{
    auto value = util::getEnvVariable(name);
    return value && !value->empty() ? std::optional(std::move(*value)) : std::nullopt;
}

// The URL as it may be logged: without user name and password.
std::string loggable(boost::urls::url url)
{
    url.remove_userinfo();
    return std::string(url.buffer());
}

struct CredentialSource {
    const char* variable;
    std::optional<std::string> Proxy::*member;
    const char* fromEnvironment;
    const char* notConfigured;
};

std::optional<std::string> proxyCredential(ProxyLogger logger, const G_Config& config, const CredentialSource& source)
{
    if (auto value = environmentValue(source.variable)) {
        logger->debug(source.fromEnvironment);
        return value;
    }
    if (config.proxy && (*config.proxy).*source.member)
        return decryptValue(*((*config.proxy).*source.member), config.settings);
    logger->debug(source.notConfigured);
    return std::nullopt;
}

} // namespace

boost::system::result<boost::urls::url> parseProxyUrl(std::string_view text)
{
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed)
        return parsed.error();
    // Boost accepts "host:3128" as a scheme with a path, and any text as a
    // port; neither names a proxy to connect to.
    const bool validPort = !parsed->has_port() || (!parsed->port().empty() && parsed->port_number() != 0 &&
                                                   parsed->port().find_first_not_of("0123456789") == std::string_view::npos);
    if (!parsed->has_authority() || parsed->encoded_host().empty() || !validPort)
        return boost::system::error_code(boost::urls::grammar::error::mismatch);
    return boost::urls::url(*parsed);
}

boost::system::result<boost::urls::url> getProxyFromEnvironment()
{
    for (const char* variable : {"ZL_PROXY_SERVER", "ZL_PROXY"})
        if (const auto value = environmentValue(variable))
            return parseProxyUrl(*value);
    return boost::urls::url();
}

std::optional<boost::urls::url> getProxyHostPort(const std::optional<Proxy>& proxy, ProxyLogger logger)
{
    const auto fromEnvironment = getProxyFromEnvironment();
    if (fromEnvironment && !fromEnvironment->empty()) {
        logger->debug("Using proxy from environment var: {}", loggable(*fromEnvironment));
        return *fromEnvironment;
    }
    if (!fromEnvironment) {
        logger->warn("Error parsing proxy from environment var: {}", fromEnvironment.error().message());
        logger->debug("Falling back to proxy from config");
    }
    if (proxy) {
        auto configured = parseProxyUrl(proxy->server);
        if (!configured)
            throw boost::system::system_error(configured.error());
        logger->debug("Using proxy from config: {}", loggable(*configured));
        return *configured;
    }
    logger->debug("No proxy configured");
    return std::nullopt;
}

std::optional<std::string> getProxyUsername(ProxyLogger logger, const G_Config& config)
{
    return proxyCredential(logger, config,
                           {"ZL_PROXY_USERNAME", &Proxy::username, "Using proxy username from environment var",
                            "No proxy username configured"});
}

std::optional<std::string> getProxyPassword(ProxyLogger logger, const G_Config& config)
{
    return proxyCredential(logger, config,
                           {"ZL_PROXY_PASSWORD", &Proxy::password, "Using proxy password from environment var",
                            "No proxy password configured"});
}

} // namespace zl::abap::config
