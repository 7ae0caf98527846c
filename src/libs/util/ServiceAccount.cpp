/*
 * Looks up the account name in the environment at each call and falls back to a built-in default.
 */
#include "ServiceAccount.h"

#include <cstdlib>

namespace zl::abap::util {

std::string serviceAccountName()
{
    // getenv needs a terminated string, which a string_view does not promise.
    const char* name = std::getenv(std::string(kServiceAccountVariable).c_str());
    return name != nullptr && *name != '\0' ? std::string(name) : std::string(kDefaultServiceAccount);
}

} // namespace zl::abap::util
