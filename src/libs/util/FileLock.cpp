/*
 * Takes advisory locks between processes with flock and creates the folders and files they need.
 * The lock belongs to the open file, not to the process, so two FileLock objects on one path
 * exclude each other even within a process. Folder and file must exist first, since the
 * constructor opens but does not create. Blocking, single-try and timed locking share one helper
 * that repeats calls interrupted by a signal.
 */
#include "FileLock.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zl::abap::util {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kLockFolderMode = 02770;
constexpr mode_t kLockFileMode = 0660;

[[noreturn]] void throwFolderError(const char* what, const fs::path& folder, int error)
{
    throw fs::filesystem_error(what, folder, std::error_code(error, std::generic_category()));
}

[[noreturn]] void throwLockError(const char* what, const fs::path& file, int error)
{
    throw std::system_error(error, std::generic_category(), fmt::format("{} '{}'", what, file.string()));
}

void createOneLockFolder(const fs::path& folder)
{
    // Closed to group and others until fchmod below sets the final mode, which the umask does not
    // narrow.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        if (errno == EEXIST)
            return; // created meanwhile by another process; checked below
        throwFolderError("Cannot create lock folder", folder, errno);
    }
    // chmod on the opened folder, not on the name, so a swapped-in link is never followed.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throwFolderError("Cannot open lock folder", folder, errno);
    const int rc = ::fchmod(fd, kLockFolderMode);
    // Saved before close, which may change errno.
    const int error = errno;
    ::close(fd);
    if (rc != 0)
        throwFolderError("Cannot set the mode of lock folder", folder, error);
}

int flockRetryingInterrupts(int fd, int operation)
{
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

int flockOperation(LockMode mode) { return mode == LockMode::Shared ? LOCK_SH : LOCK_EX; }

} // namespace

void createLockFolders(const fs::path& folder)
{
    std::vector<fs::path> missing;
    std::error_code ignored;
    // Looks at the path itself, not through links, so a dangling link counts as present. For a/b/c
    // with nothing there, the list becomes a/b/c, a/b, a and is worked off backwards, parents
    // first.
    for (fs::path p = folder; !p.empty() && !fs::exists(fs::symlink_status(p, ignored)); p = p.parent_path()) {
        missing.push_back(p);
        // The root is its own parent, so a root that seems missing would loop for ever.
        if (p == p.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        createOneLockFolder(*it);
    if (!fs::is_directory(folder))
        throwFolderError("Lock folder is not a directory", folder, ENOTDIR);
}

bool createLockFile(const fs::path& file) noexcept
{
    // O_EXCL: an existing file (or a link planted in its place) is never touched.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kLockFileMode);
    if (fd < 0)
        return false;
    ::fchmod(fd, kLockFileMode); // the umask narrowed the mode given to open
    ::close(fd);
    return true;
}

FileLock::FileLock(fs::path file) : path_(std::move(file))
{
    // O_NONBLOCK keeps a FIFO planted in the folder from blocking the open.
    fd_.reset(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd_.valid())
        throwLockError("Cannot open lock file", path_, errno);
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) {
        const int error = errno;
        fd_.reset();
        throwLockError("Cannot inspect lock file", path_, error);
    }
    if (!S_ISREG(info.st_mode)) {
        fd_.reset();
        throwLockError("Lock file is not a regular file", path_, EINVAL);
    }
}

// On an object that already holds a lock this changes the mode; flock may drop the old lock before
// it gets the new one, so protected state can change in between.
void FileLock::lock(LockMode mode)
{
    if (flockRetryingInterrupts(fd_.get(), flockOperation(mode)) != 0)
        throwLockError("Cannot lock", path_, errno);
}

bool FileLock::tryLock(LockMode mode)
{
    if (flockRetryingInterrupts(fd_.get(), flockOperation(mode) | LOCK_NB) == 0)
        return true;
    if (errno == EWOULDBLOCK)
        return false;
    throwLockError("Cannot lock", path_, errno);
}

bool FileLock::tryLockFor(LockMode mode, std::chrono::milliseconds timeout, const LockPolling& polling)
{
    const Sleeper& sleeper = polling.sleeper;
    const auto start = sleeper.now();
    // A timeout beyond the clock's range (milliseconds::max() for "for good") must not overflow.
    const auto room = std::chrono::floor<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - start);
    const auto deadline = timeout >= room ? std::chrono::steady_clock::time_point::max() : start + timeout;
    for (;;) {
        // Tried before the clock is read, so a zero timeout gets one attempt and the last pause is
        // followed by one more.
        if (tryLock(mode))
            return true;
        const auto current = sleeper.now();
        if (current >= deadline)
            return false;
        // Rounded up: 0.4 ms left becomes a pause of 1 ms, where rounding down would give 0 and a
        // busy loop.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - current);
        sleeper.sleep(std::min(polling.interval, left));
    }
}

void FileLock::unlock()
{
    if (flockRetryingInterrupts(fd_.get(), LOCK_UN) != 0)
        throwLockError("Cannot unlock", path_, errno);
}

} // namespace zl::abap::util
