#pragma once
// Authority checks of the simulated modules against the image's
// authorisation data. A user without any authorisation data is unrestricted
// (a stand-in for SAP_ALL); a user with data has exactly what it grants.
#include "sapsim/ModuleRegistry.h"

#include <string>

namespace zl::platform::sapsim {

// True when a granted value of `field` in `object` matches `value` ('*' wildcards).
bool hasAuthority(const CallContext& call, const std::string& object, const std::string& field,
                  const std::string& value);

} // namespace zl::platform::sapsim
