#pragma once
// Replacing config.toml as a whole, atomically: the old file stays byte for
// byte until the new one is complete on disk.
#include <filesystem>
#include <functional>
#include <string>

namespace zl::abap::config {

// The caller holds the exclusive configuration lock. Refuses (ConfigException)
// when the file changed since this process read it. Writes `text` to a new
// temporary file beside the target (mode and group set before any content),
// syncs it, renames it over the target and syncs the folder. Temporary files of
// writers killed before their rename are removed first. A replaced file
// keeps its group and its mode without access for others; a new file gets 0600.
// A symbolic link is followed: the file it names is replaced. Every failure
// removes the temporary file and throws std::system_error.
void replaceConfigText(const std::filesystem::path& configPath, const std::string& text);

// Runs `action` while holding the exclusive configuration lock (waiting as long
// as it takes); the lock is released on every way out.
void withExclusiveConfigLock(const std::filesystem::path& configPath, const std::function<void()>& action);

} // namespace zl::abap::config
