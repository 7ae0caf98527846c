#pragma once
// Gives the service account what the scheduled programs need of the agent's
// directories: its group, group read and write, on directories search and
// setgid (so new entries keep the group). Owners and other bits stay; no ACL is
// written. The trees are walked by descriptors and symbolic links are never followed.
#include "DirectoryAccess.h"

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace spdlog {
class logger;
}

namespace zl::abap::util {

// What a grant covers besides the tree itself.
struct GrantScope {
    // Directories granted on their own: a walk does not enter them.
    std::vector<std::filesystem::path> otherRoots;
    // Files that get group read only (the configuration file).
    std::vector<std::filesystem::path> groupReadOnlyFiles;
};

// Logs "Setting directory permissions for '{}'" (with a logger), then grants the
// directory and everything below it. `sid` must name the service account.
// Throws std::system_error "Failed to get security info for '{}'", "Failed to
// create new ACL for '{}'" (not the service account) or "Failed to set security
// info for '{}'" (a change that failed, named by the object's path).
void setDirectoryPermissions(const std::filesystem::path& path, const Sid& sid,
                             const std::shared_ptr<spdlog::logger>& logger, const GrantScope& scope = {});

// For each path: creates it and its missing parents (mode 0755; "Creating
// directory '{}'"; std::system_error "Failed to create directory: '{}'"), then
// grants it when it is a directory. A file at a path is left alone.
void createDirectoriesWithPermissions(std::span<const std::filesystem::path> paths, const Sid& sid,
                                      const std::shared_ptr<spdlog::logger>& logger, const GrantScope& scope = {});

// The configuration file's directory (or `path` itself when it is a directory),
// the user-data and the install directory, each when given, lexically normal.
std::vector<std::filesystem::path> collectAgentDirectories(const std::filesystem::path& path,
                                                           const std::filesystem::path& userdata,
                                                           const std::filesystem::path& install);

struct AgentDirectories {
    std::filesystem::path configPath;
    std::filesystem::path userdata;
    std::filesystem::path install;
    // The machine master key: group read, its folder group search. Empty: none.
    std::filesystem::path machineKey;
};

// Throws std::invalid_argument "Install directory '{}' must be readable and
// searchable but not writable by the task account: '{}'" naming the offending path.
void checkInstallDirectory(const std::filesystem::path& install, const Sid& sid);

// The grant made before a task is registered. The first account name beginning
// with "S-1-" chooses the account (else std::invalid_argument "No valid SID found
// in account candidates", before anything is logged or changed). The install
// directory only gets checked, before any change: programs root runs stay out of
// the account's reach. Configuration and user-data directories are created when
// missing and granted; the configuration file gets group read only.
void grantAgentDirectoriesAccess(const AgentDirectories& directories, std::span<const std::wstring> accountNames,
                                 const std::shared_ptr<spdlog::logger>& logger);

} // namespace zl::abap::util
