#pragma once
// Finding a configured SAP destination by the name an operator typed.
#include "config/ConfigModel.h"

#include <span>
#include <string_view>

namespace zl::abap::cli {

// The first [[rfc]] entry named exactly `name` (case matters), or null. Each
// command reports a missing destination in its own words.
const config::rfc* findDestination(std::string_view name, std::span<const config::rfc> destinations);

} // namespace zl::abap::cli
