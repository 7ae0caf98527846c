#pragma once
// The user-data paths that come from the published configuration. They belong
// with the agent directories (util/AgentDirectories.h) but need getG_Config, so
// they are built here, above the configuration.
#include "util/AgentDirectories.h"

#include <filesystem>
#include <string_view>

namespace zl::abap::util {

// [settings] "userdata" of the published configuration, in normal form.
// Throws G_ConfigException before publication.
std::filesystem::path getUserDataDir();

// lockFilePathUnder(getUserDataDir(), category, name): the lock file of a lock
// name, created (with its folders) when missing.
std::filesystem::path getLockFilePath(std::string_view category, std::string_view name);

} // namespace zl::abap::util
