#pragma once
// security decrypt runs alone with the installation: it re-keys every database
// and rewrites config.toml, so no other administrator's command may change
// either meanwhile, nor may it start while one of them runs. It holds the
// installation lock exclusively for its whole run; every command that changes
// config.toml or a file under the private folder holds it shared for its run.
// Nobody waits: the later command is refused at once, having changed nothing.
// Watchers are kept off by their own instance locks.
#include "util/FileLock.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace zl::abap::cli {

enum class InstallationUse {
    ReadsOnly, // no lock
    Changes,   // shared
    Creates,   // shared; config.toml's folders are made first (setup install on a new machine)
    RunsAlone, // exclusive
};

// The lock file in the lock folder beside config.toml, where the configuration
// lock lies too; the folder and the file are made when missing.
std::filesystem::path installationLockPath(const std::filesystem::path& configPath);

// The lock that `use` needs, held until it is destroyed: none for ReadsOnly, nor
// for a command that changes an installation whose configuration folder does
// not exist (there is nothing to change). When the lock is held elsewhere, the
// sentence that says what runs and what to do.
std::expected<std::optional<util::FileLock>, std::string> holdInstallation(const std::filesystem::path& configPath,
                                                                           InstallationUse use);

// The folders on the way to config.toml, each one made here with mode 0755 so
// the service account can pass through it.
void createConfigFolders(const std::filesystem::path& configPath);

} // namespace zl::abap::cli
