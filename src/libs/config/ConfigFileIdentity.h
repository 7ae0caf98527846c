#pragma once
// Which version of config.toml this process read last. The administration
// program reads the file, changes its copy and writes the whole file back; a
// write must not silently drop what another run wrote in between.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sys/types.h>

namespace zl::abap::config {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;

    bool operator==(const FileIdentity&) const = default;
};

// Identity of an open file. Throws std::system_error.
FileIdentity identityOfOpenFile(int fd, const std::filesystem::path& path);
// Identity of the file at `path` (links followed); none when there is no such file.
std::optional<FileIdentity> identityOfPath(const std::filesystem::path& path);

// Records what this process read from (or wrote to) the configuration file.
void rememberConfigIdentity(const std::filesystem::path& configPath, const FileIdentity& identity);

// Throws ConfigChangedException when this process read the file before and the file
// has changed (or gone) since. A file this process never read passes.
void checkConfigUnchangedSinceRead(const std::filesystem::path& configPath);

} // namespace zl::abap::config
