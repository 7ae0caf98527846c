#pragma once
// Cross-process file locks: flock(2) on a descriptor held for the lock's life.
// The agent's programs run under different accounts that share the lock
// folders, so folders are setgid and group-writable (2770) and lock files
// group-readable and -writable (0660), whatever the umask.
#include "Sleeper.h"
#include "win/UniqueFd.h"

#include <chrono>
#include <filesystem>

namespace zl::abap::util {

enum class LockMode { Shared, Exclusive };

// Creates `folder` and any missing parents; each folder created here gets mode 2770.
// Existing folders are left as they are. Throws std::filesystem::filesystem_error.
void createLockFolders(const std::filesystem::path& folder);

// Creates the empty lock file with mode 0660 when it is missing; an existing file is
// left untouched. Never throws: a file that cannot be created fails when it is locked.
// Returns true when this call created the file.
bool createLockFile(const std::filesystem::path& file) noexcept;

// How a timed lock waits: the lock is tried every `interval` until the timeout has
// passed on the sleeper's clock.
struct LockPolling {
    std::chrono::milliseconds interval{10};
    Sleeper sleeper;
};

// One open lock file. flock needs no write access, so the file is opened read-only,
// which lets an account that may only read the folder still take the lock.
// Closing the descriptor (destruction, move-assignment) releases the lock; so does the
// end of the process. Failures throw std::system_error with the file and the errno.
class FileLock {
public:
    // Opens an existing regular lock file (symbolic links are refused).
    explicit FileLock(std::filesystem::path file);

    // Waits as long as it takes.
    void lock(LockMode mode);
    // False when another holder's lock conflicts.
    bool tryLock(LockMode mode);
    // False when the lock could not be taken before the timeout; a zero timeout tries once.
    bool tryLockFor(LockMode mode, std::chrono::milliseconds timeout, const LockPolling& polling = {});
    void unlock();

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
    platform::UniqueFd fd_;
};

} // namespace zl::abap::util
