#pragma once
// A database file built beside its target and renamed into place once complete,
// so that whatever ends the build (a kill, a full disk, an I/O error) the target
// holds its previous content or nothing, never a part of the new one.
#include <filesystem>

namespace zl::abap::sqlite3xt {

class DbFileReplacement {
public:
    // Removes what an interrupted build left at "<target>.building" (the file
    // and its journal). Throws std::filesystem::filesystem_error.
    explicit DbFileReplacement(std::filesystem::path target);
    // Removes the building file unless it was renamed into place.
    ~DbFileReplacement();
    DbFileReplacement(const DbFileReplacement&) = delete;
    DbFileReplacement& operator=(const DbFileReplacement&) = delete;

    // Where the new database is built; no connection may hold it at replace().
    const std::filesystem::path& building() const noexcept { return building_; }

    // Puts the building file in place of the target: the target and its journal
    // go first (a journal of an interrupted write of the old file would be rolled
    // back into the new one), then the rename, then the folder is synced.
    // Throws std::filesystem::filesystem_error.
    void replace();

private:
    std::filesystem::path target_;
    std::filesystem::path building_;
    bool replaced_ = false;
};

// Removes a database file with its rollback journal and write-ahead log files.
// Throws std::filesystem::filesystem_error.
void removeDatabaseFiles(const std::filesystem::path& file);

} // namespace zl::abap::sqlite3xt
