#include "DatabaseKey.h"

#include "config/G_Config.h"
#include "util/AgentExceptions.h"

namespace zl::abap::table {

// Unprotecting a stored key needs the machine-protected key functions, which
// are not linked here yet: only the empty key (no encryption) is served.
std::vector<std::byte> configuredDatabaseKey()
{
    if (!config::getG_Config().settings.key.empty())
        throw util::TableException(L"The configured database key cannot be unprotected here");
    return {};
}

} // namespace zl::abap::table
