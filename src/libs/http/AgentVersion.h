#pragma once
// The version the agent reports to the backend in its events and build documents.
#include <string_view>

namespace zl::abap::http {

inline constexpr std::string_view agentVersion = "1.3.1.123";

} // namespace zl::abap::http
