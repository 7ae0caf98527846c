#pragma once
// Unsigned backend tokens: three base64url parts (header, payload, empty
// signature). The agent reads the server URL and the customer from the header,
// so the stand-in mints tokens whose header names it.
#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace zl::platform::backendsim {

std::string base64Url(std::string_view bytes);

// A token with these header and payload objects (the payload defaults to a subject).
std::string mintToken(const nlohmann::json& header);
std::string mintToken(const nlohmann::json& header, const nlohmann::json& payload);

// A token whose header names the backend at `hostPort` ("127.0.0.1:8443") through
// "x-zl-server" and the customer through "subject" ("<customer>@zephlane").
std::string mintBackendToken(std::string_view hostPort, std::string_view customer);

} // namespace zl::platform::backendsim
