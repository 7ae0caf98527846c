#pragma once
// The backend host and the customer id come from the header of the backend
// token. The token is only decoded, never verified.
#include <stdexcept>
#include <string>

namespace zl::abap::config {

// A field the token's header lacks; the text is "claim not found".
class ClaimNotFoundException : public std::out_of_range {
public:
    ClaimNotFoundException() : std::out_of_range("claim not found") {}
};

// Host (with its port, if any) of the "x-zl-server" URL, which must be followed
// directly by /api. Fewer than two dots: std::invalid_argument "invalid token
// supplied"; field absent: ClaimNotFoundException; not a string: std::bad_cast;
// no host: ConfigException "Hostname not found in token".
std::string getHostname(const std::string& token);

// "subject" up to its last "@"; "Zephlane" when it has none.
std::string getCustomerId(const std::string& token);

// The development clock host when the backend host lies in a .dev. domain,
// else the backend host.
std::string getClockSyncHost(const std::string& token);

} // namespace zl::abap::config
