/*
 * Picks a configured destination by exact name and copies it with user name and password decrypted
 * under the given settings; the two pipeline forms differ only in which of the pipeline's names
 * they look up.
 */
#include "DecryptedRfcLookup.h"

#include "StoredSecrets.h"

namespace zl::abap::config {

DecryptedRfc getDecryptedRfc(std::string_view name, std::span<const rfc> destinations, const settings& settings)
{
    const rfc& destination = findRfc(name, destinations);
    return withSecrets(destination, decryptValue(destination.username, settings),
                       decryptValue(destination.password, settings));
}

DecryptedRfc getDecryptedQasRfc(const pipeline& p, const G_Config& config)
{
    return getDecryptedRfc(p.qas, config.rfc, config.settings);
}

DecryptedRfc getDecryptedPrdRfc(const pipeline& p, const G_Config& config)
{
    return getDecryptedRfc(p.prd, config.rfc, config.settings);
}

} // namespace zl::abap::config
