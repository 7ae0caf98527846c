#include "sapsim/Authority.h"

#include "sapsim/SelectOptions.h"
#include "win/Unicode.h"

namespace zl::platform::sapsim {

bool hasAuthority(const CallContext& call, const std::string& object, const std::string& field,
                  const std::string& value)
{
    const auto granted = call.image.authorizations(call.logon.client, call.logon.user);
    if (granted.empty())
        return true;
    for (const auto& a : granted)
        if (a.object == object && a.field == field && matchesPattern(utf8ToWide(value), utf8ToWide(a.value)))
            return true;
    return false;
}

} // namespace zl::platform::sapsim
