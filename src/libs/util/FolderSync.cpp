/*
 * Opens a folder read-only, calls fsync on it and reports a failed open or sync as
 * filesystem_error, with EINVAL from fsync let through.
 */
#include "FolderSync.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace zl::abap::util {

void syncFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw std::filesystem::filesystem_error("Cannot open the folder", folder,
                                                std::error_code(errno, std::generic_category()));
    const int synced = ::fsync(fd);
    // Kept before close, which may overwrite errno and so hide the reason of the failed sync.
    const int error = errno;
    ::close(fd);
    if (synced != 0 && error != EINVAL)
        throw std::filesystem::filesystem_error("Cannot sync the folder", folder,
                                                std::error_code(error, std::generic_category()));
}

} // namespace zl::abap::util
