#pragma once
// Where the agent keeps its files. Paths come back in normal form: lexically
// normal with "/" separators. Only the lock-file functions touch the disk.
//
// The functions that read the user-data directory from the published
// configuration (getUserDataDir, getLockFilePath(category, name)) live with the
// configuration: config/UserDataPaths.h.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zl::abap::util {

std::filesystem::path toNormalForm(const std::filesystem::path& path);

// <ProgramData>/Corvanta/Zephlane/ABAP Agent; ProgramData is the environment
// variable PROGRAMDATA when set and not empty, else /var/lib.
std::filesystem::path getSystemAppDataDir();
// dir/config
std::filesystem::path getConfigDir(const std::filesystem::path& dir);
// <system application-data directory>/config/config.toml
std::filesystem::path getDefaultConfigFilePath();
// dir/public/Logs, for the system application-data directory
std::filesystem::path getSystemLogsDir(const std::filesystem::path& dir);
// dir/public
std::filesystem::path getPublicDir(const std::filesystem::path& dir);
// dir/public/Logs, for the user-data directory
std::filesystem::path getLogsDir(const std::filesystem::path& dir);
// dir/private
std::filesystem::path getPrivateDir(const std::filesystem::path& dir);

// A lock name as a file name: 0-9, A-Z, a-z, "-" and "." stay; every other byte
// becomes "_" and two lower-case hex digits, so "_" always marks an escape and
// distinct names stay distinct. The empty name becomes "_".
std::string escapeLockName(std::string_view name);

// userDataDir/private/locks/<category>/<escaped name>.lock. Creates the folders
// (2770) and the empty lock file (0660) when missing; an existing file is kept as
// it is. A folder that cannot be created throws std::filesystem::filesystem_error.
std::filesystem::path lockFilePathUnder(const std::filesystem::path& userDataDir, std::string_view category,
                                        std::string_view name);

// Gives the lock file of (category, name), created when missing. The programs pass
// getLockFilePath (config/UserDataPaths.h), which reads the user-data directory from
// the published configuration; the locks themselves stay below the configuration.
using LockFileResolver = std::function<std::filesystem::path(std::string_view category, std::string_view name)>;

} // namespace zl::abap::util
