/*
 * Remembers for the life of the process which version of each configuration file it last read or
 * wrote, and compares that with the disk on request. rememberConfigIdentity stores an identity,
 * and checkConfigUnchangedSinceRead inspects the path afresh and throws on a difference. Both go
 * through one map guarded by one mutex.
 */
#include "ConfigFileIdentity.h"

#include "ConfigExceptions.h"

#include <cerrno>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <system_error>

namespace zl::abap::config {

namespace fs = std::filesystem;

namespace {

FileIdentity identityOf(const struct stat& info)
{
    // Widened before multiplying, so the product is computed in 64 bits; 2 s and 5 ns give
    // 2000000005.
    return {info.st_dev, info.st_ino, info.st_size,
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// One entry per configuration path this process has read or written.
struct RememberedIdentities {
    std::mutex mutex;
    std::map<fs::path, FileIdentity> byPath;
};

RememberedIdentities& remembered()
{
    static RememberedIdentities instance;
    return instance;
}

// Makes 'config.toml' and './config.toml' share one entry. Links are not resolved, so a link and
// its target have separate entries.
fs::path keyOf(const fs::path& configPath) { return fs::absolute(configPath).lexically_normal(); }

} // namespace

FileIdentity identityOfOpenFile(int fd, const fs::path& path)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot inspect " + path.string());
    return identityOf(info);
}

std::optional<FileIdentity> identityOfPath(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist
        // either.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw std::system_error(errno, std::generic_category(), "Cannot inspect " + path.string());
    }
    return identityOf(info);
}

void rememberConfigIdentity(const fs::path& configPath, const FileIdentity& identity)
{
    auto& state = remembered();
    const std::lock_guard lock(state.mutex);
    // Overwriting the entry after our own write lets the next write of this process pass the
    // check.
    state.byPath.insert_or_assign(keyOf(configPath), identity);
}

void checkConfigUnchangedSinceRead(const fs::path& configPath)
{
    std::optional<FileIdentity> known;
    {
        auto& state = remembered();
        const std::lock_guard lock(state.mutex);
        if (const auto found = state.byPath.find(keyOf(configPath)); found != state.byPath.end())
            known = found->second;
    }
    // A file that has gone gives no identity, which differs from the known one and throws as well.
    if (known && identityOfPath(configPath) != known)
        throw ConfigChangedException(fmt::format("Config file {} was changed by another program after this command "
                                                 "read it; nothing was written. Please run the command again.",
                                                 configPath.string()));
}

} // namespace zl::abap::config
