/*
 * Opens the agent's directories to the service account by changing group and mode bits on open
 * descriptors. The main entry point picks the account, checks the install directory, then creates
 * and walks each remaining directory, and handles the machine key last. Since the install check
 * precedes every change, a refusal there leaves the disk as it was, while a failure later keeps
 * what was already granted. The walk compares files by device and inode to leave out directories
 * that get their own walk and to keep some files read-only for the group.
 */
#include "DirectoryGrant.h"

#include "win/UniqueFd.h"
#include "win/Win32Error.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/logger.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace zl::abap::util {
namespace {

using platform::UniqueFd;

// Identifies an object however its path is spelled. The device belongs to it because inode numbers
// repeat across file systems.
struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> fileIdOf(const std::filesystem::path& path)
{
    struct stat status {};
    // A link yields its own identity, not its target's. A path that cannot be examined, such as a
    // user-data directory not created yet, gives no id and drops out of the list.
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return FileId{status.st_dev, status.st_ino};
}

std::vector<FileId> fileIdsOf(const std::vector<std::filesystem::path>& paths)
{
    std::vector<FileId> ids;
    for (const auto& path : paths)
        if (auto id = fileIdOf(path))
            ids.push_back(*id);
    return ids;
}

bool contains(const std::vector<FileId>& ids, const struct stat& status)
{
    return std::ranges::find(ids, FileId{status.st_dev, status.st_ino}) != ids.end();
}

[[noreturn]] void throwErrno(int err, const std::string& text)
{
    throw std::system_error(
        std::error_code(static_cast<int>(platform::win32ErrorFromErrno(err)), platform::win32Category()), text);
}

// Walks one tree. directory() changes a directory and hands each entry to entryOf(), which calls
// directory() again for subdirectories. The identities to skip or restrict are looked up once, at
// construction, so objects created later under those paths are not recognized.
class TreeGrant {
public:
    TreeGrant(gid_t gid, const GrantScope& scope)
        : gid_(gid), otherRoots_(fileIdsOf(scope.otherRoots)), readOnlyFiles_(fileIdsOf(scope.groupReadOnlyFiles))
    {
    }

    void directory(const UniqueFd& fd, const std::filesystem::path& path)
    {
        const struct stat status = statOf(fd, path);
        // Bits are only added: 0755 becomes 02775 and 0700 becomes 02770. The directory is changed
        // before it is listed, so entries created during the walk already take the group.
        change(fd, path, status.st_mode | S_ISGID | S_IRGRP | S_IWGRP | S_IXGRP);

        // closedir closes the descriptor given to fdopendir, but `fd` must stay open for the
        // lookups in entryOf(), so the stream gets a duplicate. Duplicates share one read
        // position, hence the rewind before reading.
        UniqueFd listing(::dup(fd.get()));
        DIR* dir = listing.get() < 0 ? nullptr : ::fdopendir(listing.get());
        if (dir == nullptr)
            throwErrno(errno, fmt::format("Failed to get security info for '{}'", path.string()));
        // From here the stream owns the descriptor; without the release it would be closed twice.
        // If fdopendir failed, `listing` still closes it.
        listing.release();
        std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
        ::rewinddir(dir);
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // Following "." would recurse without end, and ".." would climb out of the tree.
            if (name == "." || name == "..")
                continue;
            entryOf(fd, name, path / name);
        }
    }

private:
    void entryOf(const UniqueFd& parent, const std::string& name, const std::filesystem::path& path)
    {
        struct stat status {};
        // Links are reported as links here, so they match neither branch below and are never
        // opened.
        if (::fstatat(parent.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            throwErrno(errno, fmt::format("Failed to get security info for '{}'", path.string()));
        if (S_ISDIR(status.st_mode)) {
            // Such a directory gets a walk of its own, so entering it here would only repeat the
            // work.
            if (contains(otherRoots_, status))
                return;
            // Opening relative to the parent's descriptor keeps the walk in place even if a
            // directory above is renamed. If the name has become a link since the check above, the
            // open fails instead of following it.
            UniqueFd child(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.get() < 0)
                throwErrno(errno, fmt::format("Failed to get security info for '{}'", path.string()));
            // The descriptors of each level stay open while the deeper ones are handled, so their
            // number grows with the depth of the tree.
            directory(child, path);
        } else if (S_ISREG(status.st_mode)) {
            // O_NONBLOCK keeps the open from waiting for a writer if the name has turned into a
            // FIFO since it was examined.
            UniqueFd file(::openat(parent.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (file.get() < 0)
                throwErrno(errno, fmt::format("Failed to get security info for '{}'", path.string()));
            // The name may refer to another object by now, so type, identity and mode are taken
            // again from the descriptor that will be changed.
            const struct stat opened = statOf(file, path);
            if (!S_ISREG(opened.st_mode))
                return;
            // An ordinary file goes from 0600 to 0660. A read-only one ends at 0640, whether it
            // began as 0600 or 0660, because group write is removed as well. Execute bits are left
            // as found.
            const mode_t mode = contains(readOnlyFiles_, opened) ? ((opened.st_mode & ~S_IWGRP) | S_IRGRP)
                                                                  : (opened.st_mode | S_IRGRP | S_IWGRP);
            change(file, path, mode);
        }
        // Links, FIFOs, sockets and devices are left as they are.
    }

    static struct stat statOf(const UniqueFd& fd, const std::filesystem::path& path)
    {
        struct stat status {};
        if (::fstat(fd.get(), &status) != 0)
            throwErrno(errno, fmt::format("Failed to get security info for '{}'", path.string()));
        return status;
    }

    void change(const UniqueFd& fd, const std::filesystem::path& path, mode_t mode) const
    {
        // The group changes first: chown may clear the setuid and setgid bits, which the mode then
        // restores, and the old group never receives the new rights. An owner of -1 leaves the
        // owner alone, and the mask strips the file type from the mode.
        if (::fchown(fd.get(), static_cast<uid_t>(-1), gid_) != 0 || ::fchmod(fd.get(), mode & 07777) != 0)
            throwErrno(errno, fmt::format("Failed to set security info for '{}'", path.string()));
    }

    gid_t gid_;
    std::vector<FileId> otherRoots_;
    std::vector<FileId> readOnlyFiles_;
};

const ServiceAccount& serviceAccountOf(const Sid& sid, const std::filesystem::path& path)
{
    // The other alternatives are refused, including the users group, although it carries a gid.
    const auto* account = std::get_if<ServiceAccount>(&sid);
    if (account == nullptr)
        throw std::system_error(std::error_code(static_cast<int>(ERROR_INVALID_SID), platform::win32Category()),
                                fmt::format("Failed to create new ACL for '{}'", path.string()));
    return *account;
}

// Creates the missing directories of `path` with mode 0755, whatever the umask.
void createDirectories(const std::filesystem::path& path)
{
    std::filesystem::path current;
    for (const auto& part : path) {
        current /= part;
        // Tries each prefix in turn: for "/data/u" that is "/", "/data" and "/data/u". Prefixes
        // that exist report EEXIST and keep their mode; only new ones get the chmod, without which
        // a umask of 077 would leave 0700. A plain file in the middle also reports EEXIST, and the
        // next mkdir then fails.
        if (::mkdir(current.c_str(), 0755) == 0) {
            if (::chmod(current.c_str(), 0755) != 0)
                throwErrno(errno, fmt::format("Failed to create directory: '{}'", path.string()));
        } else if (errno != EEXIST) {
            throwErrno(errno, fmt::format("Failed to create directory: '{}'", path.string()));
        }
    }
}

void grantMachineKey(const std::filesystem::path& key, gid_t gid)
{
    // A link in place of the key makes this open fail, and that is thrown. Only a key that does
    // not exist is passed over silently.
    UniqueFd file(::open(key.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT)
            return;
        throwErrno(errno, fmt::format("Failed to get security info for '{}'", key.string()));
    }
    struct stat keyStatus {};
    if (::fstat(file.get(), &keyStatus) != 0)
        throwErrno(errno, fmt::format("Failed to get security info for '{}'", key.string()));
    if (!S_ISREG(keyStatus.st_mode))
        throwErrno(EINVAL, fmt::format("Failed to get security info for '{}'", key.string()));

    // A bare file name has an empty parent path, which open would reject, so the current directory
    // stands in.
    const auto folder = key.parent_path().empty() ? std::filesystem::path(".") : key.parent_path();
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (dir.get() < 0 || ::fstat(dir.get(), &status) != 0)
        throwErrno(errno, fmt::format("Failed to get security info for '{}'", folder.string()));
    // A folder that already has the group skips both the test and the chown, so repeating the
    // grant succeeds.
    if (status.st_gid != gid) {
        // Taking over a folder whose group holds more than everybody else would hand
        // those rights to the agent's group and take them from the folder's own.
        const mode_t groupBits = (status.st_mode >> 3) & 07;
        const mode_t otherBits = status.st_mode & 07;
        // For 0750 the group holds 5 and others 0, so 5 remains and the folder is refused. For
        // 0755 nothing remains (5 & ~5), and for 0700 the group has nothing to lose; both are
        // taken over.
        if ((groupBits & ~otherBits) != 0)
            throw std::system_error(
                std::error_code(static_cast<int>(ERROR_ACCESS_DENIED), platform::win32Category()),
                fmt::format("Failed to set security info for '{}'", folder.string()));
        if (::fchown(dir.get(), static_cast<uid_t>(-1), gid) != 0)
            throwErrno(errno, fmt::format("Failed to set security info for '{}'", folder.string()));
    }
    // Search alone lets the account open the key by name without listing the folder: 0700 becomes
    // 0710. The key itself is changed after the folder, so a refused folder leaves it untouched.
    if (::fchmod(dir.get(), (status.st_mode & 07777) | S_IXGRP) != 0)
        throwErrno(errno, fmt::format("Failed to set security info for '{}'", folder.string()));
    // The mode is set outright, not added to, so any rights others had on the key are removed.
    if (::fchown(file.get(), static_cast<uid_t>(-1), gid) != 0 || ::fchmod(file.get(), 0640) != 0)
        throwErrno(errno, fmt::format("Failed to set security info for '{}'", key.string()));
}

// Every entry of the install tree must be readable and searchable, not writable, by the account.
void checkInstallEntry(const std::filesystem::path& install, const std::filesystem::path& path, const Sid& sid)
{
    const auto descriptor = getDirectoryDacl(path);
    const bool isDirectory = S_ISDIR(descriptor.status.st_mode);
    const bool readable = sidHasAccess(descriptor, sid, kFileGenericRead);
    // Execute is demanded of directories only; a plain data file passes without it.
    const bool searchable = !isDirectory || sidHasAccess(descriptor, sid, kFileGenericExecute);
    // Write to a directory lets the account replace its entries; an owner may change the modes.
    const auto* account = std::get_if<ServiceAccount>(&sid);
    const bool owned = account != nullptr && account->uid == descriptor.status.st_uid;
    // A root-owned 0755 program passes for an account in the "other" class, which holds 5. With
    // 0777 the write bit makes it fail, and ownership fails whatever the mode is.
    const bool writable = owned || sidHasAccess(descriptor, sid, kFileGenericWrite);
    if (!readable || !searchable || writable)
        throw std::invalid_argument(
            fmt::format("Install directory '{}' must be readable and searchable but not writable by the task "
                        "account: '{}'",
                        install.string(), path.string()));
}

} // namespace

void setDirectoryPermissions(const std::filesystem::path& path, const Sid& sid,
                             const std::shared_ptr<spdlog::logger>& logger, const GrantScope& scope)
{
    if (logger)
        logger->info("Setting directory permissions for '{}'", path.string());
    const auto& account = serviceAccountOf(sid, path);
    UniqueFd root(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.get() < 0)
        throwErrno(errno, fmt::format("Failed to get security info for '{}'", path.string()));
    TreeGrant(account.gid, scope).directory(root, path);
}

void createDirectoriesWithPermissions(std::span<const std::filesystem::path> paths, const Sid& sid,
                                      const std::shared_ptr<spdlog::logger>& logger, const GrantScope& scope)
{
    for (const auto& path : paths) {
        // A dangling link counts as present here, so nothing is created through it. The status
        // call below follows links, finds no target, and the path is skipped.
        if (!std::filesystem::exists(std::filesystem::symlink_status(path))) {
            if (logger)
                logger->info("Creating directory '{}'", path.string());
            createDirectories(path);
        }
        const auto status = std::filesystem::status(path);
        if (std::filesystem::is_directory(status))
            setDirectoryPermissions(path.lexically_normal(), sid, logger, scope);
    }
}

std::vector<std::filesystem::path> collectAgentDirectories(const std::filesystem::path& path,
                                                           const std::filesystem::path& userdata,
                                                           const std::filesystem::path& install)
{
    std::vector<std::filesystem::path> directories;
    if (!path.empty()) {
        // A path that is a file, or does not exist yet, contributes its parent. A bare file name
        // has no parent part and contributes nothing.
        const auto directory = std::filesystem::is_directory(path) ? path : path.parent_path();
        if (!directory.empty())
            directories.push_back(directory.lexically_normal());
    }
    if (!userdata.empty())
        directories.push_back(userdata.lexically_normal());
    if (!install.empty())
        directories.push_back(install.lexically_normal());
    return directories;
}

void checkInstallDirectory(const std::filesystem::path& install, const Sid& sid)
{
    requireDirectory(install);
    checkInstallEntry(install, install, sid);
    for (const auto& entry : std::filesystem::directory_iterator(install))
        if (!entry.is_symlink())
            checkInstallEntry(install, entry.path(), sid);
}

void grantAgentDirectoriesAccess(const AgentDirectories& directories, std::span<const std::wstring> accountNames,
                                 const std::shared_ptr<spdlog::logger>& logger)
{
    // Only the prefix is tested here. A text such as "S-1-5-18" is chosen too and is rejected
    // later by sidFromString.
    const auto chosen = std::ranges::find_if(accountNames, [](const std::wstring& name) {
        return name.size() > 3 && name.starts_with(L"S-1-");
    });
    if (chosen == accountNames.end())
        throw std::invalid_argument("No valid SID found in account candidates");
    if (logger)
        logger->info("Granting read/write access to agent directories for scheduled task account");

    // Normalized the same way as the collected directories, because it is compared with them below
    // to keep it out of the grant.
    const auto install = directories.install.lexically_normal();
    const auto all = collectAgentDirectories(directories.configPath, directories.userdata, install);
    // An unknown or missing account throws here, before the install check and before any directory
    // is created.
    const Sid sid = sidFromString(*chosen);
    if (!install.empty())
        checkInstallDirectory(install, sid);

    std::vector<std::filesystem::path> granted;
    for (const auto& directory : all)
        if (install.empty() || directory != install)
            granted.push_back(directory);
    // With configuration in "/srv/a" and user data in "/srv/a/data", the first walk stops at
    // "data" and the second one covers it.
    for (const auto& directory : granted) {
        GrantScope scope;
        for (const auto& other : granted)
            if (other != directory)
                scope.otherRoots.push_back(other);
        // Passed to every walk, since the configuration file may lie below the user-data directory
        // as well.
        if (!directories.configPath.empty())
            scope.groupReadOnlyFiles.push_back(directories.configPath);
        createDirectoriesWithPermissions(std::span(&directory, 1), sid, logger, scope);
    }
    // Runs after the walks on purpose: a key inside a granted tree has just received group write
    // there, and this step brings it back to 0640.
    if (!directories.machineKey.empty())
        grantMachineKey(directories.machineKey, serviceAccountOf(sid, directories.machineKey).gid);
}

} // namespace zl::abap::util
