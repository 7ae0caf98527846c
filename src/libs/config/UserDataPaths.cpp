/*
 * Builds the user-data folder and the lock file paths from the published configuration, which is
 * looked up again on each call.
 */
#include "UserDataPaths.h"

#include "G_Config.h"

namespace zl::abap::util {

std::filesystem::path getUserDataDir() { return toNormalForm(config::getG_Config().settings.userdata); }

std::filesystem::path getLockFilePath(std::string_view category, std::string_view name)
{
    return lockFilePathUnder(getUserDataDir(), category, name);
}

} // namespace zl::abap::util
