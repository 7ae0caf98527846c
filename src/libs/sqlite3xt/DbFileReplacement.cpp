#include "DbFileReplacement.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace zl::abap::sqlite3xt {

namespace {

std::filesystem::path withSuffix(const std::filesystem::path& file, const char* suffix)
{
    return std::filesystem::path(file.string() + suffix);
}

// Makes the folder's entries (a rename, a removal) durable.
void syncFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw std::filesystem::filesystem_error("open", folder, std::error_code(errno, std::generic_category()));
    const int synced = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (synced != 0)
        throw std::filesystem::filesystem_error("fsync", folder, std::error_code(error, std::generic_category()));
}

} // namespace

void removeDatabaseFiles(const std::filesystem::path& file)
{
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        std::filesystem::remove(withSuffix(file, suffix));
}

DbFileReplacement::DbFileReplacement(std::filesystem::path target)
    : target_(std::move(target)), building_(withSuffix(target_, ".building"))
{
    removeDatabaseFiles(building_);
}

DbFileReplacement::~DbFileReplacement()
{
    if (replaced_)
        return;
    try {
        removeDatabaseFiles(building_);
    } catch (const std::filesystem::filesystem_error&) {
        // The next build removes it first.
    }
}

void DbFileReplacement::replace()
{
    removeDatabaseFiles(target_);
    std::filesystem::rename(building_, target_);
    replaced_ = true;
    syncFolder(target_.parent_path());
}

} // namespace zl::abap::sqlite3xt
