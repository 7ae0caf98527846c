#pragma once
// What the codec knows about one open database file.
#include "sqlitecodec/PageCipher.h"

#include <cstdint>
#include <optional>
#include <set>
#include <sqlite3.h>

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
    // Page size of the pages a new file got before its page 1 (0: none).
    int assumedPageSize = 0;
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

} // namespace zl::platform::sqlitecodec
