#pragma once
// What main publishes before a resource handler runs: written once, read-only
// after.
#include <filesystem>
#include <string>

namespace zl::abap::cli {

// The configuration file in use.
extern std::filesystem::path configPath;
// The resource word as typed.
extern std::string resourceName;
// The command word as typed; empty when absent.
extern std::string commandName;

} // namespace zl::abap::cli
