#pragma once
// One codec VFS instance per keyed connection, layered over the default unix
// VFS. It holds the connection's key, so every file the connection opens
// through it (the main file, attached files, their rollback journals) is read
// and written in the encrypted page format.
#include "sqlitecodec/PageCipher.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sqlite3.h>
#include <string>

namespace zl::platform::sqlitecodec {

// Key and header facts of one database file, shared by the file's handle and
// its rollback journal.
struct DbFileState {
    PageKey current;
    // While re-keying: pages are written under `next`; `rewritten` lists the
    // pages already stored that way; the journal keeps `current`.
    std::optional<PageKey> next;
    std::set<std::uint32_t> rewritten;
    // Page whose journal image was read last: the pager writes it back next
    // when it rolls back, and that write restores the page under `current`.
    std::uint32_t restoringPage = 0;
    int pageSize = 0; // 0 while the file has no header
    sqlite3_file* dbReal = nullptr; // the open database file, for reading its header
    // Writes out the database file's buffered pages; the journal calls it first,
    // so that pages never wait in memory while the journal is finished.
    int (*flushWrites)(void* databaseFile) = nullptr;
    void* databaseFile = nullptr;
    int reserved = 0;
    // Keeps the real file at least SHARED-locked between two transactions of a re-keying.
    bool holdSharedLock = false;

    // Changes with every key change: plaintext cached under an older key is stale.
    std::uint64_t keyGeneration = 0;

    void setCurrentKey(const PageKey& key)
    {
        current = key;
        ++keyGeneration;
    }
    void beginRekey(const PageKey& key)
    {
        next = key;
        rewritten.clear();
        restoringPage = 0;
        ++keyGeneration;
    }
    // A rollback that restored every page leaves the file under the old key.
    void endRekey(bool committed)
    {
        if (committed)
            current = *next;
        if (committed || rewritten.empty()) {
            next.reset();
            rewritten.clear();
        }
        ++keyGeneration;
    }

    bool encrypts() const noexcept { return current.encrypts() || (next && next->encrypts()); }
    const PageKey& keyForStoredPage(std::uint32_t page) const noexcept
    {
        return next && rewritten.contains(page) ? *next : current;
    }
};

class CodecVfs {
public:
    // Registers a new instance over the default VFS; null when that is impossible.
    static CodecVfs* create(const PageKey& key);
    // The instance behind a VFS pointer, or null when the VFS is not a codec VFS.
    static CodecVfs* fromVfs(sqlite3_vfs* vfs) noexcept;
    // The instance a connection was opened under, or null.
    static CodecVfs* fromConnection(sqlite3* db) noexcept;
    // The state of the database file behind a sqlite3_file of this codec, or null.
    static std::shared_ptr<DbFileState> stateOfFile(sqlite3_file* file) noexcept;
    // Ends a hold set through DbFileState::holdSharedLock: the real lock falls
    // back to what SQLite last asked for.
    static void releaseHeldLock(sqlite3_file* file) noexcept;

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
