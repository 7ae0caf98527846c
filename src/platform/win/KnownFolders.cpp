/*
 * Reads the environment anew on each call, so a change to the variable takes effect from the next
 * call.
 */
#include "KnownFolders.h"

#include <cstdlib>

namespace zl::platform {

std::filesystem::path programDataFolder()
{
    const char* programData = std::getenv("PROGRAMDATA");
    return programData != nullptr && *programData != '\0' ? std::filesystem::path(programData)
                                                          : std::filesystem::path("/var/lib");
}

} // namespace zl::platform
