#include "ConfigFileReplace.h"

#include "ConfigFileIdentity.h"
#include "ConfigReader.h"
#include "util/FileLock.h"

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

// The temporary file: removed when destroyed unless it was renamed.
class TemporaryFile {
public:
    explicit TemporaryFile(const fs::path& target)
    {
        std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC); // O_EXCL, mode 0600
        if (fd_ < 0)
            throwErrno(errno, "Cannot create a temporary file for", target);
        path_ = pattern;
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!renamed_)
            ::unlink(path_.c_str());
    }

    // Group and mode of the file it replaces, without access for others.
    void takeAccessOf(const struct stat& replaced) const
    {
        if (::fchown(fd_, static_cast<uid_t>(-1), replaced.st_gid) != 0)
            throwErrno(errno, "Cannot set the group of", path_);
        setMode(replaced.st_mode & 0770);
    }

    void setMode(mode_t mode) const
    {
        if (::fchmod(fd_, mode) != 0)
            throwErrno(errno, "Cannot set the mode of", path_);
    }

    void write(std::string_view text) const
    {
        while (!text.empty()) {
            const ssize_t n = ::write(fd_, text.data(), text.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throwErrno(errno, "Cannot write", path_);
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        if (::fsync(fd_) != 0)
            throwErrno(errno, "Cannot sync", path_);
    }

    FileIdentity identity() const { return identityOfOpenFile(fd_, path_); }

    void renameTo(const fs::path& target)
    {
        if (::rename(path_.c_str(), target.c_str()) != 0)
            throwErrno(errno, "Cannot replace", target);
        renamed_ = true;
    }

private:
    fs::path path_;
    int fd_ = -1;
    bool renamed_ = false;
};

void syncFolder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throwErrno(errno, "Cannot open the folder", folder);
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    // Some file systems cannot sync a folder; the rename is done either way.
    if (result != 0 && error != EINVAL)
        throwErrno(error, "Cannot sync the folder", folder);
}

} // namespace

void replaceConfigText(const fs::path& configPath, const std::string& text)
{
    checkConfigUnchangedSinceRead(configPath);
    const fs::path target = fs::is_symlink(configPath) ? fs::canonical(configPath) : configPath;
    TemporaryFile temporary(target);
    struct stat replaced {};
    if (::stat(target.c_str(), &replaced) == 0)
        temporary.takeAccessOf(replaced);
    else if (errno == ENOENT)
        temporary.setMode(0600); // it may hold plain secrets
    else
        throwErrno(errno, "Cannot inspect", target);
    temporary.write(text);
    const FileIdentity written = temporary.identity();
    temporary.renameTo(target);
    rememberConfigIdentity(configPath, written);
    syncFolder(fs::absolute(target).parent_path());
}

void withExclusiveConfigLock(const fs::path& configPath, const std::function<void()>& action)
{
    util::FileLock lock(configLockPath(configPath));
    lock.lock(util::LockMode::Exclusive);
    action();
}

} // namespace zl::abap::config
