/*
 * Searches destinations by name and builds the decrypted form of one from secrets the caller has
 * already decrypted; no cryptography happens here.
 */
#include "RfcLookup.h"

#include "ConfigExceptions.h"

#include <algorithm>
#include <fmt/format.h>
#include <utility>

namespace zl::abap::config {

// The result refers into the caller's array, so it is valid only as long as that array is neither
// destroyed nor reallocated.
const rfc& findRfc(std::string_view name, std::span<const rfc> destinations)
{
    // Linear search that stops at the first match, so with duplicate names the earlier entry hides
    // the later one.
    const auto found = std::ranges::find(destinations, name, &rfc::name);
    if (found == destinations.end())
        throw ConfigException(fmt::format("Pipeline RFC not found: {}", name));
    return *found;
}

DecryptedRfc withSecrets(const rfc& destination, std::string username, std::string password)
{
    // Every member named: one added to both structs and left out here is a warning.
    return DecryptedRfc{.name = destination.name,
                        .hostname = destination.hostname,
                        .sysnr = destination.sysnr,
                        .client = destination.client,
                        .language = destination.language,
                        .username = std::move(username),
                        .password = std::move(password),
                        .router = destination.router,
                        .cachedusage = destination.cachedusage,
                        .maxretries = destination.maxretries,
                        .retrieswait = destination.retrieswait};
}

} // namespace zl::abap::config
