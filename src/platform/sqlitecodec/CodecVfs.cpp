/*
 * Registers a SQLite VFS that sits over the default one and passes calls through to it, stepping
 * in at two points: opens go to the codec file layer, and deleting a rollback journal first
 * flushes the database it belongs to. SQLite's callbacks get back to their instance through
 * pAppData. The file layer registers database states by path, which is how a journal name leads to
 * its database, and reports opens and closes. That open count and the released flag, both under
 * one mutex, decide when the instance frees itself.
 */
#include "sqlitecodec/CodecVfs.h"

#include "sqlitecodec/CodecFile.h"

#include <atomic>
#include <new>
#include <string_view>

namespace zl::platform::sqlitecodec {
namespace {

// Every method but xOpen and xDelete is the base VFS's.

CodecVfs* ownerOf(sqlite3_vfs* vfs) { return static_cast<CodecVfs*>(vfs->pAppData); }
// Forwarded calls pass this pointer as their first argument too, since the base methods expect
// their own sqlite3_vfs and not the codec's.
sqlite3_vfs* baseOf(sqlite3_vfs* vfs) { return ownerOf(vfs)->base(); }

int vfsOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    return openCodecFile(*ownerOf(vfs), name, file, flags, outFlags);
}

int vfsDelete(sqlite3_vfs* vfs, const char* name, int syncDir)
{
    // Deleting a rollback journal commits: the database's pages go out first.
    constexpr std::string_view kJournalSuffix = "-journal";
    const std::string_view path(name);
    // "app.db-journal" loses its 8-character suffix and looks up "app.db". Other names, and
    // databases with no live state, go straight to the base delete.
    if (path.ends_with(kJournalSuffix)) {
        auto state = ownerOf(vfs)->findDatabase(std::string(path.substr(0, path.size() - kJournalSuffix.size())));
        if (state && state->databaseFile != nullptr) {
            // A failed flush returns before the delete, so the journal stays on disk and can still
            // roll the database back.
            if (int rc = state->flushWrites(state->databaseFile); rc != SQLITE_OK)
                return rc;
        }
    }
    return baseOf(vfs)->xDelete(baseOf(vfs), name, syncDir);
}
int vfsAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out)
{
    return baseOf(vfs)->xAccess(baseOf(vfs), name, flags, out);
}
int vfsFullPathname(sqlite3_vfs* vfs, const char* name, int n, char* out)
{
    return baseOf(vfs)->xFullPathname(baseOf(vfs), name, n, out);
}
void* vfsDlOpen(sqlite3_vfs* vfs, const char* name) { return baseOf(vfs)->xDlOpen(baseOf(vfs), name); }
void vfsDlError(sqlite3_vfs* vfs, int n, char* out) { baseOf(vfs)->xDlError(baseOf(vfs), n, out); }
void (*vfsDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void)
{
    return baseOf(vfs)->xDlSym(baseOf(vfs), handle, symbol);
}
void vfsDlClose(sqlite3_vfs* vfs, void* handle) { baseOf(vfs)->xDlClose(baseOf(vfs), handle); }
int vfsRandomness(sqlite3_vfs* vfs, int n, char* out) { return baseOf(vfs)->xRandomness(baseOf(vfs), n, out); }
int vfsSleep(sqlite3_vfs* vfs, int micros) { return baseOf(vfs)->xSleep(baseOf(vfs), micros); }
int vfsCurrentTime(sqlite3_vfs* vfs, double* out) { return baseOf(vfs)->xCurrentTime(baseOf(vfs), out); }
int vfsGetLastError(sqlite3_vfs* vfs, int n, char* out) { return baseOf(vfs)->xGetLastError(baseOf(vfs), n, out); }
int vfsCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out)
{
    return baseOf(vfs)->xCurrentTimeInt64(baseOf(vfs), out);
}

std::atomic<unsigned long> instanceCounter{0};

} // namespace

CodecVfs::CodecVfs(sqlite3_vfs* base, const PageKey& key, std::string name)
    : base_(base), defaultKey_(key), name_(std::move(name))
{
    vfs_.iVersion = 2;
    // SQLite allocates this many bytes per open file, so the block has room for the codec header
    // and the base VFS's own file object.
    vfs_.szOsFile = static_cast<int>(codecFileHeaderSize()) + base->szOsFile;
    vfs_.mxPathname = base->mxPathname;
    // Points into name_, so that string must not change while the instance is registered.
    vfs_.zName = name_.c_str();
    vfs_.pAppData = this;
    vfs_.xOpen = vfsOpen;
    vfs_.xDelete = vfsDelete;
    vfs_.xAccess = vfsAccess;
    vfs_.xFullPathname = vfsFullPathname;
    vfs_.xDlOpen = vfsDlOpen;
    vfs_.xDlError = vfsDlError;
    vfs_.xDlSym = vfsDlSym;
    vfs_.xDlClose = vfsDlClose;
    vfs_.xRandomness = vfsRandomness;
    vfs_.xSleep = vfsSleep;
    vfs_.xCurrentTime = vfsCurrentTime;
    vfs_.xGetLastError = vfsGetLastError;
    vfs_.xCurrentTimeInt64 = vfsCurrentTimeInt64;
}

CodecVfs* CodecVfs::create(const PageKey& key)
{
    if (sqlite3_initialize() != SQLITE_OK)
        return nullptr;
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    // Version 2 is what adds xCurrentTimeInt64, which the codec forwards to the base.
    if (base == nullptr || base->iVersion < 2)
        return nullptr;
    try {
        auto* instance = new CodecVfs(base, key, "zl-codec-" + std::to_string(++instanceCounter));
        // The 0 keeps this instance from becoming the default; otherwise the next create would
        // find it as its base and stack one codec on another.
        if (sqlite3_vfs_register(&instance->vfs_, 0) != SQLITE_OK) {
            delete instance;
            return nullptr;
        }
        return instance;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CodecVfs* CodecVfs::fromVfs(sqlite3_vfs* vfs) noexcept
{
    // Comparing xOpen comes first because pAppData of a foreign VFS is not a CodecVfs.
    return vfs != nullptr && vfs->xOpen == vfsOpen ? ownerOf(vfs) : nullptr;
}

CodecVfs* CodecVfs::fromConnection(sqlite3* db) noexcept
{
    sqlite3_vfs* vfs = nullptr;
    if (db == nullptr || sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK)
        return nullptr;
    return fromVfs(vfs);
}

int CodecVfs::openFileCount() const noexcept
{
    std::lock_guard lock(mutex_);
    return openFiles_;
}

void CodecVfs::release() noexcept
{
    sqlite3_vfs_unregister(&vfs_);
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        defaultKey_ = PageKey();
        released_ = true;
        last = openFiles_ == 0;
    }
    // Deletes only after the guard's scope ends, as the guard would otherwise unlock a destroyed
    // mutex.
    if (last)
        delete this;
}

std::shared_ptr<DbFileState> CodecVfs::registerDatabase(const std::string& path)
{
    auto state = std::make_shared<DbFileState>();
    state->current = defaultKey_;
    std::lock_guard lock(mutex_);
    // The map holds weak pointers, so callers keep a state alive; dropping expired entries here
    // stops the map from growing with each new path.
    std::erase_if(databases_, [](const auto& entry) { return entry.second.expired(); });
    databases_[path] = state;
    return state;
}

std::shared_ptr<DbFileState> CodecVfs::findDatabase(const std::string& path)
{
    std::lock_guard lock(mutex_);
    auto it = databases_.find(path);
    return it == databases_.end() ? nullptr : it->second.lock();
}

void CodecVfs::fileOpened() noexcept
{
    std::lock_guard lock(mutex_);
    ++openFiles_;
}

void CodecVfs::fileClosed() noexcept
{
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        // With two files open at release, the count goes 2, 1, 0 and the second close deletes the
        // instance. Without a release, reaching 0 leaves it usable.
        last = --openFiles_ == 0 && released_;
    }
    if (last)
        delete this;
}

} // namespace zl::platform::sqlitecodec
