#include "ServiceAccount.h"

#include <cstdlib>
#include <pwd.h>
#include <vector>

namespace zl::abap::util {

std::string serviceAccountName()
{
    const char* value = std::getenv("ZL_SERVICE_ACCOUNT");
    return value != nullptr && *value != '\0' ? std::string(value) : std::string("zephlane");
}

std::optional<ServiceAccount> lookupServiceAccount()
{
    const std::string name = serviceAccountName();
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    if (found->pw_uid == 0)
        return std::nullopt;
    return ServiceAccount{name, found->pw_uid, found->pw_gid};
}

} // namespace zl::abap::util
