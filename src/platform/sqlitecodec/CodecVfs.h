#pragma once
// One codec VFS instance per keyed connection, layered over the default unix
// VFS. It holds the connection's key, so every file the connection opens
// through it (the main file, attached files, their rollback journals) is read
// and written in the encrypted page format.
#include "sqlitecodec/DbFileState.h"

#include <map>
#include <memory>
#include <mutex>
#include <sqlite3.h>
#include <string>

namespace zl::platform::sqlitecodec {

class CodecVfs {
public:
    // Registers a new instance over the default VFS; null when that is impossible.
    static CodecVfs* create(const PageKey& key);
    // The instance behind a VFS pointer, or null when the VFS is not a codec VFS.
    static CodecVfs* fromVfs(sqlite3_vfs* vfs) noexcept;
    // The instance a connection was opened under, or null.
    static CodecVfs* fromConnection(sqlite3* db) noexcept;

    const char* name() const noexcept { return name_.c_str(); }
    sqlite3_vfs* vfs() noexcept { return &vfs_; }
    const PageKey& defaultKey() const noexcept { return defaultKey_; }
    void setDefaultKey(const PageKey& key) { defaultKey_ = key; }
    int openFileCount() const noexcept;

    // Unregisters the instance and zeroes its key; it is freed at once, or when
    // its last open file closes.
    void release() noexcept;

    // Called by the file layer.
    std::shared_ptr<DbFileState> registerDatabase(const std::string& path);
    std::shared_ptr<DbFileState> findDatabase(const std::string& path);
    void fileOpened() noexcept;
    void fileClosed() noexcept;
    sqlite3_vfs* base() const noexcept { return base_; }

private:
    CodecVfs(sqlite3_vfs* base, const PageKey& key, std::string name);
    ~CodecVfs() = default;

    sqlite3_vfs vfs_{}; // first member: SQLite hands this pointer back to us
    sqlite3_vfs* base_;
    PageKey defaultKey_;
    std::string name_;
    mutable std::mutex mutex_;
    std::map<std::string, std::weak_ptr<DbFileState>> databases_;
    int openFiles_ = 0;
    bool released_ = false;
};

} // namespace zl::platform::sqlitecodec
