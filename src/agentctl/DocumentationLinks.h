#pragma once
// Pages of the product documentation that messages point operators to.
#include <string_view>

namespace zl::abap::cli {

// Troubleshooting the connection to the backend.
inline constexpr std::string_view kBackendConnectionDocLink =
    "https://docs.example.com/zephlane/abap-agent/troubleshooting/backend-connection";

} // namespace zl::abap::cli
