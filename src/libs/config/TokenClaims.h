#pragma once
// The backend host and the customer id come from the header of the backend
// token. The token is only decoded, never verified.
#include <stdexcept>
#include <string>
#include <string_view>

namespace zl::abap::config {

// A field the token's header lacks; the text is "claim not found".
class ClaimNotFoundException : public std::out_of_range {
public:
    ClaimNotFoundException() : std::out_of_range("claim not found") {}
};

// Host (with its port, if any) of the "x-zl-server" URL, which must be followed
// directly by /api. Fewer than two dots: std::invalid_argument "invalid token
// supplied"; field absent: ClaimNotFoundException; not a string: std::bad_cast;
// no host: ConfigException "Hostname not found in token"; a host text that
// splitBackendHost refuses: its ConfigException.
std::string getHostname(const std::string& token);

// A backend host text split into host and port: "host", "host:8443",
// "[::1]", "[::1]:8443", or a bare IPv6 address ("::1"); 443 when no port is
// written. A port that is not 1 to 65535 written in digits, an empty host or an
// unclosed bracket: ConfigException naming the token's server claim.
struct BackendAddress {
    std::string host;
    int port = 443;
};
BackendAddress splitBackendHost(std::string_view hostText);

// "subject" up to its last "@"; "Zephlane" when it has none.
std::string getCustomerId(const std::string& token);

// The development clock host when the backend host lies in a .dev. domain,
// else the backend host.
std::string getClockSyncHost(const std::string& token);

} // namespace zl::abap::config
