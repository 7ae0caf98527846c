#pragma once
// The proxy the backend client goes through, from the environment or [proxy].
#include <gsl/pointers>
#include <memory>
#include <optional>
#include <string>

namespace spdlog {
class logger;
}
namespace zl::abap::config {
struct G_Config;
}

namespace zl::abap::http {

struct ProxySettings {
    // The proxy URL's host, percent-decoded (an IPv6 address without brackets).
    std::string host;
    std::int32_t port = 0;
    std::optional<std::string> username;
    std::optional<std::string> password;

    bool operator==(const ProxySettings&) const = default;
};

// None when no proxy is configured. The port is the URL's, else 443 for "https"
// and 80 for "http"; another scheme without a port throws ProxyException "No port
// specified in proxy URL for the scheme: {}". User info inside the URL is never
// used: the credentials come from the user-name and password settings.
std::optional<ProxySettings> makeProxySettings(const config::G_Config& config,
                                               gsl::not_null<std::shared_ptr<spdlog::logger>> logger);

} // namespace zl::abap::http
