#include "util/SiblingTemporaryFile.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace zl::abap::util {

SiblingTemporaryFile::SiblingTemporaryFile(const std::filesystem::path& target, FailureHandler fail)
    : target_(target), fail_(std::move(fail))
{
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC); // O_EXCL, mode 0600
    if (fd_ < 0)
        failed(Step::Create, errno);
    path_ = pattern;
}

SiblingTemporaryFile::~SiblingTemporaryFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!renamed_)
        ::unlink(path_.c_str());
}

void SiblingTemporaryFile::writeAndSync(std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd_, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            failed(Step::Write, errno);
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(fd_) != 0)
        failed(Step::Sync, errno);
}

void SiblingTemporaryFile::close()
{
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        failed(Step::Close, errno);
}

void SiblingTemporaryFile::renameOverTarget()
{
    if (::rename(path_.c_str(), target_.c_str()) != 0)
        failed(Step::Rename, errno);
    renamed_ = true;
}

void SiblingTemporaryFile::failed(Step step, int error) const
{
    fail_(step, error, path_);
    throw std::logic_error("a temporary file's failure handler must throw");
}

} // namespace zl::abap::util
