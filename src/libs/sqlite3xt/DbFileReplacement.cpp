/*
 * Builds a database under a neighbouring name and renames it over the target; without a completed
 * replace(), the destructor deletes the partial build.
 */
#include "DbFileReplacement.h"

#include "util/FolderSync.h"

namespace zl::abap::sqlite3xt {

namespace {

std::filesystem::path withSuffix(const std::filesystem::path& file, const char* suffix)
{
    return std::filesystem::path(file.string() + suffix);
}

} // namespace

void removeDatabaseFiles(const std::filesystem::path& file)
{
    // For "tables.db" this also covers "tables.db-journal" and the like; removing a missing file
    // is no error.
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
    // Both names share a folder, so this is a rename within one file system, not a copy.
    std::filesystem::rename(building_, target_);
    replaced_ = true;
    util::syncFolder(target_.parent_path());
}

} // namespace zl::abap::sqlite3xt
