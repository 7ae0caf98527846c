/*
 * Replaces a file in one step: the text goes to a temporary file, which is flushed, closed and
 * then renamed over the target. Until the rename the target keeps its old content, and a failing
 * step throws while the destructor removes the temporary file.
 */
#include "FootprintsDocumentFile.h"

#include "FootprintsException.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace zl::abap {

namespace {

[[noreturn]] void fail(const char* step, const std::filesystem::path& path, int error)
{
    throw FootprintsException(std::string("Cannot ") + step + " footprints file " + path.string() + ": " +
                              std::strerror(error));
}

// A file beside the target, created exclusively; removed unless it was renamed.
class SiblingTemporaryFile {
public:
    explicit SiblingTemporaryFile(const std::filesystem::path& target) : target_(target)
    {
        // rename cannot cross file systems, so the temporary file sits in the target's own folder.
        // For "doc.json" the pattern is ".doc.json.XXXXXX"; mkostemp fills in the X's in place.
        std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0)
            fail("create a temporary file for", target_, errno);
        path_ = pattern;
    }
    SiblingTemporaryFile(const SiblingTemporaryFile&) = delete;
    SiblingTemporaryFile& operator=(const SiblingTemporaryFile&) = delete;
    ~SiblingTemporaryFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!renamed_)
            ::unlink(path_.c_str());
    }

    void write(std::string_view text)
    {
        // write may take only a part: if 4 of 10 bytes are taken, the next round offers the other
        // 6.
        while (!text.empty()) {
            const ssize_t written = ::write(fd_, text.data(), text.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                fail("write", target_, errno);
            text.remove_prefix(static_cast<std::size_t>(written));
        }
        // Without this, a crash after the rename could leave the target with incomplete content.
        if (::fsync(fd_) != 0)
            fail("flush", target_, errno);
        const int fd = fd_;
        // Cleared before closing, so that the destructor does not close the descriptor again if
        // close fails.
        fd_ = -1;
        if (::close(fd) != 0)
            fail("close", target_, errno);
    }

    void renameOverTarget()
    {
        if (::rename(path_.c_str(), target_.c_str()) != 0)
            fail("replace", target_, errno);
        // The temporary name is gone now, so the destructor must not unlink it.
        renamed_ = true;
    }

private:
    std::filesystem::path target_;
    std::filesystem::path path_;
    int fd_ = -1;
    bool renamed_ = false;
};

} // namespace

void replaceDocumentFile(const std::filesystem::path& path, std::string_view text)
{
    SiblingTemporaryFile file(path);
    file.write(text);
    file.renameOverTarget();
}

} // namespace zl::abap
