#pragma once
// The system account the scheduled programs run as (the agent's group has the
// same name). One setting for every part of the agent that needs it.
#include <string>
#include <string_view>

namespace zl::abap::util {

inline constexpr std::string_view kServiceAccountVariable = "ZL_SERVICE_ACCOUNT";
inline constexpr std::string_view kDefaultServiceAccount = "zephlane";

// $ZL_SERVICE_ACCOUNT when set and not empty, else "zephlane".
std::string serviceAccountName();

} // namespace zl::abap::util
