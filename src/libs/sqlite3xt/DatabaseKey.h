#pragma once
// The key of the agent's databases: [settings] "key" of the published configuration.
#include <cstddef>
#include <vector>

namespace zl::abap::table {

// The unprotected key bytes; the caller zeroes them when done. Throws what
// reading the configuration or unprotecting the key throws.
std::vector<std::byte> configuredDatabaseKey();

} // namespace zl::abap::table
