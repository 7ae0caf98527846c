#pragma once
// Reading config.toml at program start: parse under the shared configuration
// lock, check the version, publish once (getG_Config in G_Config.h).
#include <filesystem>
#include <toml.hpp>

namespace zl::abap::config {

// <folder of the file>/locks/<file name>.lock. Creates the lock folder (2770) and
// the empty lock file (0660) when they are missing. Throws ConfigException when
// configPath names a directory, std::filesystem::filesystem_error when the lock
// folder cannot be created; a lock file that cannot be created fails when locked.
std::filesystem::path configLockPath(const std::filesystem::path& configPath);

// The parsed document, read while holding the configuration lock shared (waiting
// as long as a writer holds it exclusively). Throws ConfigException for a missing
// file or text that is not UTF-8, std::system_error when the lock or the read
// fails, toml11's errors for bad syntax. Remembers which file was read, so that
// a later write refuses to overwrite another program's change.
toml::value parseConfig(const std::filesystem::path& configPath);

// The top-level "version", 0 when absent.
int getConfigVersion(const toml::value& document);

// Converts the document and publishes it process-wide. Only the first successful
// call has an effect; a call that throws publishes nothing and may be repeated.
void initG_Config(const toml::value& document);

} // namespace zl::abap::config
