#pragma once
// Stand-in for the known-folder lookup of the shell.
#include <filesystem>

namespace zl::platform {

// The ProgramData folder: $PROGRAMDATA when set and not empty, else /var/lib.
std::filesystem::path programDataFolder();

} // namespace zl::platform
