#pragma once
// The proxy server URI an operator gives "proxy set", and how it is shown.
#include <optional>
#include <string>
#include <string_view>

namespace zl::abap::cli {

// Why `server` cannot be stored as the proxy, as the message for the operator,
// or nothing. Accepted: an absolute URI with the scheme "http" or "https"
// (exactly), a host that is not empty once percent-decoded, and no user
// information: credentials belong in the encrypted fields, not in the URI.
std::optional<std::string> proxyServerProblem(std::string_view server);

// `server` without its user information when it is an absolute URI that has
// some, else unchanged.
std::string displayableProxyServer(std::string_view server);

} // namespace zl::abap::cli
