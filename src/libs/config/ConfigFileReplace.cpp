/*
 * Replaces the configuration file by renaming a finished temporary file over it, so a reader finds
 * either the old text or the new one. The caller must hold the exclusive lock, as
 * withExclusiveConfigLock does, because a write by another program between the identity check and
 * the rename would be lost.
 */
#include "ConfigFileReplace.h"

#include "ConfigFileIdentity.h"
#include "ConfigReader.h"
#include "util/FileLock.h"
#include "util/FolderSync.h"
#include "util/SiblingTemporaryFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zl::abap::config {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwErrno(int error, const std::string& what, const fs::path& path)
{
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

void setMode(const util::SiblingTemporaryFile& file, mode_t mode)
{
    if (::fchmod(file.fd(), mode) != 0)
        throwErrno(errno, "Cannot set the mode of", file.path());
}

// Group and mode of the file it replaces, without access for others.
void takeAccessOf(const util::SiblingTemporaryFile& file, const struct stat& replaced)
{
    // A user id of -1 leaves the owner as it is. The group comes before the mode, so that group
    // access is granted only to the right group.
    if (::fchown(file.fd(), static_cast<uid_t>(-1), replaced.st_gid) != 0)
        throwErrno(errno, "Cannot set the group of", file.path());
    // For example, 0644 becomes 0640.
    setMode(file, replaced.st_mode & 0770);
}

} // namespace

void replaceConfigText(const fs::path& configPath, const std::string& text)
{
    checkConfigUnchangedSinceRead(configPath);
    // Renaming over a symbolic link would replace the link itself, so the file it points to is the
    // target.
    const fs::path target = fs::is_symlink(configPath) ? fs::canonical(configPath) : configPath;
    // A writer killed before its rename left its temporary file (secrets included).
    util::SiblingTemporaryFile::removeLeftovers(target);
    util::SiblingTemporaryFile temporary(target, util::SiblingTemporaryFile::throwingSystemError(target));
    struct stat replaced {};
    if (::stat(target.c_str(), &replaced) == 0)
        takeAccessOf(temporary, replaced);
    else if (errno == ENOENT)
        setMode(temporary, 0600); // it may hold plain secrets
    else
        throwErrno(errno, "Cannot inspect", target);
    // Written only after group and mode are set, so the text is never readable under wider access.
    temporary.writeAndSync(text);
    // Taken from the open file: the rename keeps these values, while the path could by then lead
    // to a newer file.
    const FileIdentity written = identityOfOpenFile(temporary.fd(), temporary.path());
    temporary.renameOverTarget();
    rememberConfigIdentity(configPath, written);
    // The rename survives a power failure only once the folder is synced. A bare file name has an
    // empty parent path, hence absolute.
    util::syncFolder(fs::absolute(target).parent_path());
}

void withExclusiveConfigLock(const fs::path& configPath, const std::function<void()>& action)
{
    util::FileLock lock(configLockPath(configPath));
    lock.lock(util::LockMode::Exclusive);
    action();
}

} // namespace zl::abap::config
