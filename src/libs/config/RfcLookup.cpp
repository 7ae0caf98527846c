#include "RfcLookup.h"

#include "ConfigExceptions.h"

#include <algorithm>
#include <fmt/format.h>
#include <utility>

namespace zl::abap::config {

const rfc& findRfc(std::string_view name, std::span<const rfc> destinations)
{
    const auto found = std::ranges::find(destinations, name, &rfc::name);
    if (found == destinations.end())
        throw ConfigException(fmt::format("Pipeline RFC not found: {}", name));
    return *found;
}

DecryptedRfc withSecrets(const rfc& destination, std::string username, std::string password)
{
    return DecryptedRfc{destination.name,     destination.hostname,   destination.sysnr,       destination.client,
                        destination.language, std::move(username),    std::move(password),     destination.router,
                        destination.cachedusage, destination.maxretries, destination.retrieswait};
}

} // namespace zl::abap::config
