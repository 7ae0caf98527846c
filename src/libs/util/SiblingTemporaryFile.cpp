/*
 * Replaces a file by writing a temporary one beside it and renaming that over the target. The
 * calls belong in the order construct, writeAndSync, close, renameOverTarget; an object destroyed
 * before the rename unlinks its temporary file. While the file is open its writer holds an flock
 * on it, by which removeLeftovers tells a file being written from one left by a dead process.
 * Failures go to a handler that must throw.
 */
#include "util/SiblingTemporaryFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zl::abap::util {

namespace {

// mkostemp requires these six characters at the end of its template and replaces them.
constexpr std::string_view kRandomPart = "XXXXXX";

// For "conf/agent.ini" this gives ".agent.ini.". Creation and clean-up both use it, so they must
// agree on it.
std::string prefixOf(const std::filesystem::path& target) { return "." + target.filename().string() + "."; }

// A name mkostemp makes from the prefix: six letters or digits after it.
bool isTemporaryName(std::string_view name, std::string_view prefix)
{
    // The exact length keeps similar targets apart: for the target "a", the name ".a.b.Ab12Cd"
    // starts with ".a." but is too long, as it belongs to "a.b".
    if (!name.starts_with(prefix) || name.size() != prefix.size() + kRandomPart.size())
        return false;
    return std::ranges::all_of(name.substr(prefix.size()),
                               [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// An inode number is unique only within one device, so both have to match.
bool sameFile(const struct stat& left, const struct stat& right)
{
    return left.st_dev == right.st_dev && left.st_ino == right.st_ino;
}

// `fd` is still the file at `path`: a remover that took the file between its
// creation and our lock has unlinked it.
bool stillNamed(int fd, const std::string& path)
{
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && sameFile(open, named);
}

// Unlinks a leftover once its lock can be taken, which a living writer would prevent. Any doubt or
// error leaves the file in place.
void removeIfDead(const std::filesystem::path& path)
{
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode))
        return;
    // The path may have been replaced since the lstat. O_NOFOLLOW refuses a symbolic link, and
    // O_NONBLOCK keeps the open from waiting on a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat open {};
    // Held by its writer: still being written.
    if (::fstat(fd, &open) == 0 && sameFile(open, named) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        ::unlink(path.c_str());
    ::close(fd);
}

[[noreturn]] void throwSystemError(int error, const char* what, const std::filesystem::path& path)
{
    throw std::system_error(error, std::generic_category(), std::string(what) + " " + path.string());
}

} // namespace

SiblingTemporaryFile::SiblingTemporaryFile(const std::filesystem::path& target, FailureHandler fail)
    : target_(target), fail_(std::move(fail))
{
    // The temporary file goes in the target's own folder because rename() cannot cross file
    // systems.
    const std::string pattern = (target.parent_path() / (prefixOf(target) + std::string(kRandomPart))).string();
    for (int attempt = 1;; ++attempt) {
        // mkostemp writes the chosen name into its argument, so each attempt needs a fresh copy of
        // the pattern.
        std::string name = pattern;
        fd_ = ::mkostemp(name.data(), O_CLOEXEC); // O_EXCL, mode 0600
        if (fd_ < 0)
            failed(Step::Create, errno);
        // A file system without flock is written unguarded.
        const int lockError = ::flock(fd_, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
        // EWOULDBLOCK means that another process holds the lock, and a lost name means that a
        // remover has already unlinked the file. Other lock errors are let through.
        if (lockError != EWOULDBLOCK && stillNamed(fd_, name)) {
            path_ = name;
            return;
        }
        // Taken for a leftover in the instant before the lock (its remover
        // unlinks it): start again under another name.
        ::close(fd_);
        fd_ = -1;
        // The tenth lost race gives up; EBUSY stands in, as no system call set a fitting errno.
        if (attempt == 10)
            failed(Step::Create, EBUSY);
    }
}

// The handler captures a copy of the target, so it may outlive the argument.
SiblingTemporaryFile::FailureHandler SiblingTemporaryFile::throwingSystemError(const std::filesystem::path& target)
{
    return [target](Step step, int error, const std::filesystem::path& temporary) {
        // No case runs into the next, because throwSystemError never returns. Create names the
        // target since path_ is still empty at that step.
        switch (step) {
        case Step::Create:
            throwSystemError(error, "Cannot create a temporary file for", target);
        case Step::Write:
            throwSystemError(error, "Cannot write", temporary);
        case Step::Sync:
            throwSystemError(error, "Cannot sync", temporary);
        case Step::Close:
            throwSystemError(error, "Cannot close", temporary);
        case Step::Rename:
            break;
        }
        throwSystemError(error, "Cannot replace", target);
    };
}

void SiblingTemporaryFile::removeLeftovers(const std::filesystem::path& target) noexcept
{
    try {
        const std::string prefix = prefixOf(target);
        std::error_code error;
        // A bare file name has an empty parent path, which cannot be opened as a folder, so the
        // current one is searched.
        const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
        // The overloads taking `error` do not throw; a failure to open or advance ends the walk.
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            if (isTemporaryName(it->path().filename().string(), prefix))
                removeIfDead(it->path());
    } catch (...) {
        // Leftovers are litter: they never stop a write.
    }
}

// After a successful rename the temporary name is no longer this object's, so it is not unlinked.
SiblingTemporaryFile::~SiblingTemporaryFile()
{
    // Removed before the descriptor (and its lock) goes, so no remover takes it meanwhile.
    if (!renamed_)
        ::unlink(path_.c_str());
    if (fd_ >= 0)
        ::close(fd_);
}

void SiblingTemporaryFile::writeAndSync(std::string_view text)
{
    while (!text.empty()) {
        // write() may take fewer bytes than offered: if 4 of 10 are written, the loop goes on with
        // the remaining 6.
        const ssize_t written = ::write(fd_, text.data(), text.size());
        // A signal interrupted the call before anything was written, so the same bytes are offered
        // again.
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            failed(Step::Write, errno);
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    // Has to come before the rename, or a crash could leave the target's name on a file whose data
    // never reached the disk.
    if (::fsync(fd_) != 0)
        failed(Step::Sync, errno);
}

void SiblingTemporaryFile::close()
{
    const int fd = fd_;
    // Cleared before the call so that the destructor does not close the descriptor again when
    // close() fails.
    fd_ = -1;
    if (::close(fd) != 0)
        failed(Step::Close, errno);
}

void SiblingTemporaryFile::renameOverTarget()
{
    if (::rename(path_.c_str(), target_.c_str()) != 0)
        failed(Step::Rename, errno);
    // Set only after success, so a failed rename still has the destructor remove the temporary
    // file.
    renamed_ = true;
}

// Callers rely on this not returning. The throw after the handler upholds that when a handler
// returns normally.
void SiblingTemporaryFile::failed(Step step, int error) const
{
    fail_(step, error, path_);
    throw std::logic_error("a temporary file's failure handler must throw");
}

} // namespace zl::abap::util
