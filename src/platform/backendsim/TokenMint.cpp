/*
 * Builds unsigned tokens: the header and payload are dumped as JSON, encoded with base64Url and
 * joined with dots.
 */
#include "backendsim/TokenMint.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace zl::platform::backendsim {

std::string base64Url(std::string_view bytes)
{
    // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock appends:
    // 4 bytes need 4 * 2 + 1 = 9.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    // Base64url here goes unpadded: 4 bytes give 8 characters, of which 6 remain.
    while (!out.empty() && out.back() == '=')
        out.pop_back();
    for (char& c : out)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}

std::string mintToken(const nlohmann::json& header) { return mintToken(header, {{"sub", "agent"}}); }

std::string mintToken(const nlohmann::json& header, const nlohmann::json& payload)
{
    return base64Url(header.dump()) + "." + base64Url(payload.dump()) + ".";
}

std::string mintBackendToken(std::string_view hostPort, std::string_view customer)
{
    return mintToken({{"alg", "none"},
                      {"x-zl-server", "https://" + std::string(hostPort) + "/api"},
                      {"subject", std::string(customer) + "@zephlane"}});
}

} // namespace zl::platform::backendsim
