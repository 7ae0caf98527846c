#include "sqlitecodec/CodecFile.h"

#include "sqlitecodec/CodecVfs.h"
#include "sqlitecodec/WriteStop.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <openssl/crypto.h>
#include <span>
#include <string_view>
#include <vector>

namespace zl::platform::sqlitecodec {
namespace {

enum class FileKind { Database, Journal, Other };

// What the file layer keeps per open file besides the real unix file.
struct FileImpl {
    CodecVfs* owner = nullptr;
    sqlite3_file* real = nullptr;
    FileKind kind = FileKind::Other;
    std::shared_ptr<DbFileState> state;
    PageCipher cipher;
    std::vector<unsigned char> scratch;
    // The journal's latest 4-byte word: the page number of the record that follows it.
    sqlite3_int64 wordOffset = -1;
    std::uint32_t wordValue = 0;
    // The journal's latest page image: where its checksum lies, and what the
    // checksum over the stored (encrypted) bytes differs by from the one over
    // the plaintext the pager sees.
    sqlite3_int64 checksumOffset = -1;
    std::uint32_t checksumDelta = 0;
    sqlite3_int64 checksumWrittenAt = -1;
    int pagerLock = SQLITE_LOCK_NONE;
    // Database files a test told the process to stop at.
    std::optional<WriteStop> writeStop;
    // Database files: decrypted pages of the latest run read at once (sequential
    // scans). Valid until this connection writes or changes its lock: while it
    // holds a lock, no other connection can write the file.
    std::vector<unsigned char> ahead;
    std::uint32_t aheadFirst = 0;
    int aheadCount = 0;
    int aheadPageSize = 0;
    std::uint64_t aheadGeneration = 0;
    std::uint32_t lastPageRead = 0;
    // Database files: consecutive whole pages SQLite wrote last, encrypted and
    // written together before any other operation on the file.
    std::vector<unsigned char> pending;
    std::uint32_t pendingFirst = 0;
    int pendingCount = 0;
    int pendingPageSize = 0;
    std::uint64_t pendingGeneration = 0;

    void dropReadAhead() noexcept
    {
        if (aheadCount > 0)
            OPENSSL_cleanse(ahead.data(), ahead.size());
        aheadCount = 0;
    }
    ~FileImpl()
    {
        if (!scratch.empty())
            OPENSSL_cleanse(scratch.data(), scratch.size());
        dropReadAhead();
        if (!pending.empty())
            OPENSSL_cleanse(pending.data(), pending.size());
    }
};

// The object SQLite allocates (szOsFile bytes): our header, then the real file.
struct FileHandle {
    sqlite3_file base;
    FileImpl* impl;
};

constexpr std::size_t kHandleSize = (sizeof(FileHandle) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t)
    * alignof(std::max_align_t);

FileImpl& implOf(sqlite3_file* file) { return *reinterpret_cast<FileHandle*>(file)->impl; }
sqlite3_file* realOf(sqlite3_file* file) { return implOf(file).real; }

int rawRead(sqlite3_file* real, void* buf, int amt, sqlite3_int64 off)
{
    return real->pMethods->xRead(real, buf, amt, off);
}

int rawWrite(sqlite3_file* real, const void* buf, int amt, sqlite3_int64 off)
{
    return real->pMethods->xWrite(real, buf, amt, off);
}

// Every write that reaches a database file passes here.
int databaseRawWrite(FileImpl& f, const void* buf, int amt, sqlite3_int64 off)
{
    const int rc = rawWrite(f.real, buf, amt, off);
    if (f.writeStop)
        countArmedWrite(*f.writeStop, off);
    return rc;
}

std::uint32_t bigEndian32(const unsigned char* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

bool isPageSize(int size) { return size >= 512 && size <= 65536 && (size & (size - 1)) == 0; }

// Reads page size and reserve from header bytes 16..23 (always stored in clear).
bool parseHeader(DbFileState& state, const unsigned char* bytes16to23)
{
    int pageSize = (bytes16to23[0] << 8) | (bytes16to23[1] << 16);
    if (!isPageSize(pageSize))
        return false;
    state.pageSize = pageSize;
    state.reserved = bytes16to23[4];
    return true;
}

// True when the header bytes 16..23 are not on disk yet (a new file).
bool headerMissing(int readResult, const unsigned char (&bytes)[8])
{
    return (readResult == SQLITE_OK || readResult == SQLITE_IOERR_SHORT_READ)
        && std::all_of(std::begin(bytes), std::end(bytes), [](unsigned char b) { return b == 0; });
}

bool loadHeader(DbFileState& state)
{
    if (state.pageSize != 0)
        return true;
    if (state.dbReal == nullptr)
        return false;
    unsigned char bytes[8] = {};
    const int rc = rawRead(state.dbReal, bytes, sizeof bytes, 16);
    if (rc == SQLITE_OK && parseHeader(state, bytes))
        return true;
    // Pages of a new file written before its page 1 keep the layout they were written with.
    if (state.assumedPageSize != 0 && headerMissing(rc, bytes)) {
        state.pageSize = state.assumedPageSize;
        state.reserved = kReservedBytes;
        return true;
    }
    return false;
}

std::span<unsigned char> scratchPage(FileImpl& f, int size)
{
    if (f.scratch.size() != static_cast<std::size_t>(size)) {
        OPENSSL_cleanse(f.scratch.data(), f.scratch.size());
        f.scratch.resize(static_cast<std::size_t>(size));
    }
    return {f.scratch.data(), f.scratch.size()};
}

// ---- database files -------------------------------------------------------

bool takeFromReadAhead(FileImpl& f, std::uint32_t pageNumber, void* buf)
{
    const DbFileState& st = *f.state;
    if (f.aheadCount == 0 || f.aheadPageSize != st.pageSize || f.aheadGeneration != st.keyGeneration
        || pageNumber < f.aheadFirst || pageNumber - f.aheadFirst >= static_cast<std::uint32_t>(f.aheadCount))
        return false;
    const auto size = static_cast<std::size_t>(st.pageSize);
    std::memcpy(buf, f.ahead.data() + (pageNumber - f.aheadFirst) * size, size);
    return true;
}

// Reads the page and up to kMaxRunPages - 1 following ones in one call and
// decrypts them together. Returns SQLITE_NOTFOUND when no run fits.
int readRun(FileImpl& f, std::uint32_t pageNumber, void* buf)
{
    const DbFileState& st = *f.state;
    const auto size = static_cast<sqlite3_int64>(st.pageSize);
    const sqlite3_int64 offset = (pageNumber - 1) * size;
    sqlite3_int64 fileSize = 0;
    if (f.real->pMethods->xFileSize(f.real, &fileSize) != SQLITE_OK)
        return SQLITE_NOTFOUND;
    const auto count = static_cast<int>(std::min<sqlite3_int64>(kMaxRunPages, (fileSize - offset) / size));
    if (count < 2)
        return SQLITE_NOTFOUND;
    f.dropReadAhead();
    f.ahead.resize(static_cast<std::size_t>(kMaxRunPages * size));
    std::span<unsigned char> run(f.ahead.data(), static_cast<std::size_t>(count * size));
    int rc = rawRead(f.real, run.data(), static_cast<int>(run.size()), offset);
    if (rc != SQLITE_OK)
        return rc;
    if (!f.cipher.decryptRun(st.current, pageNumber, run, st.pageSize, st.reserved)) {
        OPENSSL_cleanse(run.data(), run.size());
        return SQLITE_IOERR_READ;
    }
    f.aheadFirst = pageNumber;
    f.aheadCount = count;
    f.aheadPageSize = st.pageSize;
    f.aheadGeneration = st.keyGeneration;
    std::memcpy(buf, run.data(), static_cast<std::size_t>(size));
    return SQLITE_OK;
}

// Pages written in one call: the unix VFS writes at most 128 KiB at once (it
// masks the length to 17 bits), so runs of large pages stay below that.
int runPages(int pageSize) { return std::clamp(65536 / pageSize, 1, kMaxRunPages); }

int flushPendingWrites(FileImpl& f)
{
    if (f.pendingCount == 0)
        return SQLITE_OK;
    const DbFileState& st = *f.state;
    const auto size = static_cast<std::size_t>(f.pendingPageSize);
    std::span<unsigned char> run(f.pending.data(), static_cast<std::size_t>(f.pendingCount) * size);
    f.pendingCount = 0;
    if (f.pendingGeneration != st.keyGeneration
        || !f.cipher.encryptRun(st.current, f.pendingFirst, run, f.pendingPageSize, st.reserved)) {
        OPENSSL_cleanse(run.data(), run.size());
        return SQLITE_IOERR_WRITE;
    }
    return databaseRawWrite(f, run.data(), static_cast<int>(run.size()), (f.pendingFirst - 1) * static_cast<sqlite3_int64>(size));
}

int bufferPageWrite(FileImpl& f, const void* buf, std::uint32_t pageNumber)
{
    const DbFileState& st = *f.state;
    const auto size = static_cast<std::size_t>(st.pageSize);
    if (f.pendingCount > 0
        && (f.pendingPageSize != st.pageSize || f.pendingGeneration != st.keyGeneration
            || pageNumber != f.pendingFirst + static_cast<std::uint32_t>(f.pendingCount))) {
        if (int rc = flushPendingWrites(f); rc != SQLITE_OK)
            return rc;
    }
    if (f.pendingCount == 0) {
        f.pendingFirst = pageNumber;
        f.pendingPageSize = st.pageSize;
        f.pendingGeneration = st.keyGeneration;
        f.pending.resize(kMaxRunPages * size);
    }
    std::memcpy(f.pending.data() + static_cast<std::size_t>(f.pendingCount) * size, buf, size);
    return ++f.pendingCount == runPages(st.pageSize) ? flushPendingWrites(f) : SQLITE_OK;
}

int databaseRead(FileImpl& f, void* buf, int amt, sqlite3_int64 off)
{
    if (int rc = flushPendingWrites(f); rc != SQLITE_OK)
        return rc;
    DbFileState& st = *f.state;
    if (off == 0)
        st.pageSize = 0; // page 1 is read afresh when another connection may have changed it
    if (!st.encrypts() || !loadHeader(st))
        return rawRead(f.real, buf, amt, off);
    const int pageSize = st.pageSize;
    const sqlite3_int64 pageIndex = off / pageSize;
    const int within = static_cast<int>(off % pageSize);
    if (within + amt > pageSize)
        return SQLITE_IOERR_READ;
    const auto pageNumber = static_cast<std::uint32_t>(pageIndex + 1);
    const PageKey& key = st.keyForStoredPage(pageNumber);

    // Part of a page (the header, the change counter): decrypt the whole page.
    const bool wholePage = within == 0 && amt == pageSize;
    if (wholePage && key.encrypts() && !st.next) {
        const bool sequential = pageNumber == f.lastPageRead + 1;
        f.lastPageRead = pageNumber;
        if (takeFromReadAhead(f, pageNumber, buf))
            return SQLITE_OK;
        if (sequential) {
            int rc = readRun(f, pageNumber, buf);
            if (rc != SQLITE_NOTFOUND)
                return rc;
        }
    }
    std::span<unsigned char> page
        = wholePage ? std::span<unsigned char>(static_cast<unsigned char*>(buf), static_cast<std::size_t>(amt))
                    : scratchPage(f, pageSize);
    int rc = rawRead(f.real, page.data(), pageSize, pageIndex * pageSize);
    if (rc != SQLITE_OK) {
        if (!wholePage)
            std::memset(buf, 0, static_cast<std::size_t>(amt));
        return rc;
    }
    if (key.encrypts() && !f.cipher.decrypt(key, pageNumber, page, st.reserved))
        return SQLITE_IOERR_READ;
    if (!wholePage)
        std::memcpy(buf, page.data() + within, static_cast<std::size_t>(amt));
    return SQLITE_OK;
}

// The first transaction of a new file may spill pages before page 1, which
// carries the layout, reaches the disk. Such a page is laid out as every page
// of a file created under a key: its size, and the reserve the codec asks for.
bool assumeLayoutOfNewFile(FileImpl& f, int amt, sqlite3_int64 off)
{
    DbFileState& st = *f.state;
    if (!st.encrypts() || st.assumedPageSize != 0 || off == 0 || !isPageSize(amt) || off % amt != 0)
        return false;
    unsigned char bytes[8] = {};
    if (!headerMissing(rawRead(f.real, bytes, sizeof bytes, 16), bytes))
        return false;
    st.assumedPageSize = amt;
    return loadHeader(st);
}

// Page 1 of a file whose earlier pages were written under an assumed layout
// must confirm it; otherwise those pages could not be read back.
bool confirmsAssumedLayout(DbFileState& st, const unsigned char* bytes16to23)
{
    const int assumedSize = st.assumedPageSize;
    st.assumedPageSize = 0;
    return parseHeader(st, bytes16to23) && st.pageSize == assumedSize && st.reserved == kReservedBytes;
}

int databaseWrite(FileImpl& f, const void* buf, int amt, sqlite3_int64 off)
{
    f.dropReadAhead();
    DbFileState& st = *f.state;
    if (off == 0 && amt >= 24) {
        const auto* header = static_cast<const unsigned char*>(buf) + 16;
        // Encrypted pages cannot change size in place: the write fails before
        // the layout changes, so a rollback still reads the journal's pages.
        if (st.assumedPageSize == 0 && st.encrypts() && loadHeader(st)
            && ((header[0] << 8) | (header[1] << 16)) != st.pageSize)
            return SQLITE_IOERR_WRITE;
        if (st.assumedPageSize == 0)
            parseHeader(st, header);
        else if (!confirmsAssumedLayout(st, header))
            return SQLITE_IOERR_WRITE;
    }
    const bool wholePage
        = (loadHeader(st) || assumeLayoutOfNewFile(f, amt, off)) && amt == st.pageSize && off % amt == 0;
    const auto pageNumber = static_cast<std::uint32_t>(wholePage ? off / amt + 1 : 0);
    if (wholePage && !st.next && st.current.encrypts())
        return bufferPageWrite(f, buf, pageNumber);
    if (int rc = flushPendingWrites(f); rc != SQLITE_OK)
        return rc;
    if (!st.encrypts())
        return databaseRawWrite(f, buf, amt, off);
    if (!wholePage)
        return SQLITE_IOERR_WRITE;
    const PageKey* key = &st.current;
    if (st.next) {
        if (st.restoringPage == pageNumber) {
            st.rewritten.erase(pageNumber);
        } else {
            key = &*st.next;
            st.rewritten.insert(pageNumber);
        }
        st.restoringPage = 0;
    }
    if (!key->encrypts())
        return databaseRawWrite(f, buf, amt, off);
    auto page = scratchPage(f, amt);
    std::memcpy(page.data(), buf, page.size());
    if (!f.cipher.encrypt(*key, pageNumber, page, st.reserved))
        return SQLITE_IOERR_WRITE;
    return databaseRawWrite(f, page.data(), amt, off);
}

// ---- rollback journals ------------------------------------------------------

bool journalEncrypts(FileImpl& f, int amt)
{
    return f.state && f.state->current.encrypts() && loadHeader(*f.state) && amt == f.state->pageSize;
}

bool recordPageNumber(FileImpl& f, sqlite3_int64 imageOffset, std::uint32_t& pageNumber)
{
    const sqlite3_int64 wordOffset = imageOffset - 4;
    if (wordOffset < 0)
        return false;
    if (f.wordOffset == wordOffset) {
        pageNumber = f.wordValue;
        return true;
    }
    unsigned char word[4];
    if (rawRead(f.real, word, 4, wordOffset) != SQLITE_OK)
        return false;
    pageNumber = bigEndian32(word);
    return true;
}

void rememberWord(FileImpl& f, const void* buf, int amt, sqlite3_int64 off)
{
    if (amt == 4) {
        f.wordOffset = off;
        f.wordValue = bigEndian32(static_cast<const unsigned char*>(buf));
    }
}

constexpr unsigned char kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
constexpr char kHeaderString[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

bool decryptsToHeaderString(FileImpl& f, std::span<unsigned char> page1)
{
    const DbFileState& st = *f.state;
    return (!st.current.encrypts() || f.cipher.decrypt(st.current, 1, page1, st.reserved))
        && std::memcmp(page1.data(), kHeaderString, sizeof kHeaderString) == 0;
}

// Rolling back a hot journal under a wrong key would stop at the first
// checksum mismatch and then delete the journal, leaving a torn file. So the
// key must first decrypt page 1: the journal's image of it when that is the
// first record (a re-keying journals it first, under the old key), else the
// database's own page 1.
bool keyFitsHotJournal(FileImpl& f)
{
    DbFileState& st = *f.state;
    unsigned char header[28];
    if (!loadHeader(st) || rawRead(f.real, header, sizeof header, 0) != SQLITE_OK
        || std::memcmp(header, kJournalMagic, sizeof kJournalMagic) != 0)
        return true; // not a journal SQLite would play back
    const sqlite3_int64 firstRecord = bigEndian32(header + 20);
    auto page = scratchPage(f, st.pageSize);
    unsigned char word[4];
    if (bigEndian32(header + 24) == static_cast<std::uint32_t>(st.pageSize)
        && rawRead(f.real, word, 4, firstRecord) == SQLITE_OK && bigEndian32(word) == 1
        && rawRead(f.real, page.data(), st.pageSize, firstRecord + 4) == SQLITE_OK)
        return decryptsToHeaderString(f, page);
    if (st.dbReal == nullptr || rawRead(st.dbReal, page.data(), st.pageSize, 0) != SQLITE_OK)
        return true; // no page 1 yet: nothing to protect
    return decryptsToHeaderString(f, page);
}

// The part of a journal record's checksum that depends on the page: every
// 200th byte counted back from the end, as the pager sums them.
std::uint32_t checksumSamples(const unsigned char* page, int pageSize)
{
    std::uint32_t sum = 0;
    for (int i = pageSize - 200; i > 0; i -= 200)
        sum += page[i];
    return sum;
}

void putBigEndian32(unsigned char* p, std::uint32_t value)
{
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

bool isChecksumOf(const FileImpl& f, int amt, sqlite3_int64 off) { return amt == 4 && off == f.checksumOffset; }

// Journal records are stored with the checksum of the encrypted image, so that
// any SQLite that plays the journal back (the stock shell after a crash)
// accepts them and restores the encrypted pages byte for byte; the pager of a
// keyed connection reads and writes the checksum of the plaintext.
int journalRead(FileImpl& f, void* buf, int amt, sqlite3_int64 off)
{
    int rc = rawRead(f.real, buf, amt, off);
    if (rc != SQLITE_OK)
        return rc;
    if (isChecksumOf(f, amt, off)) {
        auto* word = static_cast<unsigned char*>(buf);
        putBigEndian32(word, bigEndian32(word) - f.checksumDelta);
        f.checksumOffset = -1;
    }
    rememberWord(f, buf, amt, off);
    if (!journalEncrypts(f, amt))
        return rc;
    std::uint32_t pageNumber = 0;
    if (!recordPageNumber(f, off, pageNumber))
        return SQLITE_IOERR_READ;
    DbFileState& st = *f.state;
    auto* page = static_cast<unsigned char*>(buf);
    const std::uint32_t storedSamples = checksumSamples(page, amt);
    if (!f.cipher.decrypt(st.current, pageNumber, {page, static_cast<std::size_t>(amt)}, st.reserved))
        return SQLITE_IOERR_READ;
    f.checksumOffset = off + amt;
    f.checksumDelta = storedSamples - checksumSamples(page, amt);
    st.restoringPage = pageNumber;
    return SQLITE_OK;
}

int journalWrite(FileImpl& f, const void* buf, int amt, sqlite3_int64 off)
{
    if (isChecksumOf(f, amt, off)) {
        unsigned char word[4];
        putBigEndian32(word, bigEndian32(static_cast<const unsigned char*>(buf)) + f.checksumDelta);
        f.checksumOffset = -1;
        f.checksumWrittenAt = off;
        rememberWord(f, word, amt, off);
        return rawWrite(f.real, word, amt, off);
    }
    // A page image follows the page number written just before it. A journal
    // header padded to a sector of 512 bytes is as long as a page of 512 bytes
    // but follows no page number.
    const bool followsPageNumber = f.wordOffset == off - 4 && f.checksumWrittenAt != off - 4;
    rememberWord(f, buf, amt, off);
    if (!followsPageNumber || !journalEncrypts(f, amt))
        return rawWrite(f.real, buf, amt, off);
    std::uint32_t pageNumber = 0;
    if (!recordPageNumber(f, off, pageNumber))
        return SQLITE_IOERR_WRITE;
    auto page = scratchPage(f, amt);
    std::memcpy(page.data(), buf, page.size());
    if (!f.cipher.encrypt(f.state->current, pageNumber, page, f.state->reserved))
        return SQLITE_IOERR_WRITE;
    f.checksumOffset = off + amt;
    f.checksumDelta = checksumSamples(page.data(), amt) - checksumSamples(static_cast<const unsigned char*>(buf), amt);
    return rawWrite(f.real, page.data(), amt, off);
}

// ---- io methods ---------------------------------------------------------------

// Buffered page writes go out before anything else happens to the database
// file or its journal (a journal that is finished must not leave them behind).
int flushDatabase(FileImpl& f)
{
    if (f.kind == FileKind::Database)
        return flushPendingWrites(f);
    if (f.kind == FileKind::Journal && f.state && f.state->databaseFile != nullptr)
        return f.state->flushWrites(f.state->databaseFile);
    return SQLITE_OK;
}


int fileClose(sqlite3_file* file)
{
    auto* handle = reinterpret_cast<FileHandle*>(file);
    FileImpl* impl = handle->impl;
    int flushed = flushDatabase(*impl);
    int rc = impl->real->pMethods ? impl->real->pMethods->xClose(impl->real) : SQLITE_OK;
    if (flushed != SQLITE_OK)
        rc = flushed;
    if (impl->kind == FileKind::Database && impl->state) {
        impl->state->dbReal = nullptr;
        impl->state->databaseFile = nullptr;
    }
    CodecVfs* owner = impl->owner;
    delete impl;
    handle->impl = nullptr;
    owner->fileClosed();
    return rc;
}

int fileRead(sqlite3_file* file, void* buf, int amt, sqlite3_int64 off)
{
    FileImpl& f = implOf(file);
    switch (f.kind) {
    case FileKind::Database: return databaseRead(f, buf, amt, off);
    case FileKind::Journal:
        if (int rc = flushDatabase(f); rc != SQLITE_OK)
            return rc;
        return journalRead(f, buf, amt, off);
    case FileKind::Other: break;
    }
    return rawRead(f.real, buf, amt, off);
}

int fileWrite(sqlite3_file* file, const void* buf, int amt, sqlite3_int64 off)
{
    FileImpl& f = implOf(file);
    switch (f.kind) {
    case FileKind::Database: return databaseWrite(f, buf, amt, off);
    case FileKind::Journal:
        if (int rc = flushDatabase(f); rc != SQLITE_OK)
            return rc;
        return journalWrite(f, buf, amt, off);
    case FileKind::Other: break;
    }
    return rawWrite(f.real, buf, amt, off);
}

int fileTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    FileImpl& f = implOf(file);
    if (int rc = flushDatabase(f); rc != SQLITE_OK)
        return rc;
    f.dropReadAhead();
    if (f.kind == FileKind::Database && f.state->next && f.state->pageSize > 0) {
        auto& rewritten = f.state->rewritten;
        rewritten.erase(rewritten.upper_bound(static_cast<std::uint32_t>(size / f.state->pageSize)), rewritten.end());
    }
    return f.real->pMethods->xTruncate(f.real, size);
}

int fileSync(sqlite3_file* file, int flags)
{
    if (int rc = flushDatabase(implOf(file)); rc != SQLITE_OK)
        return rc;
    return realOf(file)->pMethods->xSync(realOf(file), flags);
}

int fileSize(sqlite3_file* file, sqlite3_int64* size)
{
    if (int rc = flushDatabase(implOf(file)); rc != SQLITE_OK)
        return rc;
    return realOf(file)->pMethods->xFileSize(realOf(file), size);
}

int fileLock(sqlite3_file* file, int level)
{
    FileImpl& f = implOf(file);
    if (int rc = flushDatabase(f); rc != SQLITE_OK)
        return rc;
    f.dropReadAhead();
    int rc = f.real->pMethods->xLock(f.real, level);
    if (rc == SQLITE_OK)
        f.pagerLock = level;
    return rc;
}

int fileUnlock(sqlite3_file* file, int level)
{
    FileImpl& f = implOf(file);
    int flushed = flushDatabase(f);
    f.dropReadAhead();
    f.pagerLock = level;
    if (f.state && f.kind == FileKind::Database && f.state->holdSharedLock)
        level = std::max(level, SQLITE_LOCK_SHARED);
    int rc = f.real->pMethods->xUnlock(f.real, level);
    return flushed != SQLITE_OK ? flushed : rc;
}

int fileCheckReservedLock(sqlite3_file* file, int* out)
{
    return realOf(file)->pMethods->xCheckReservedLock(realOf(file), out);
}

int fileControl(sqlite3_file* file, int op, void* arg)
{
    // Pages must pass through xRead/xWrite to be decrypted: never map the file.
    if (op == SQLITE_FCNTL_MMAP_SIZE) {
        *static_cast<sqlite3_int64*>(arg) = 0;
        return SQLITE_OK;
    }
    if (int rc = flushDatabase(implOf(file)); rc != SQLITE_OK)
        return rc;
    return realOf(file)->pMethods->xFileControl(realOf(file), op, arg);
}

int fileSectorSize(sqlite3_file* file) { return realOf(file)->pMethods->xSectorSize(realOf(file)); }

int fileDeviceCharacteristics(sqlite3_file* file)
{
    // Batch-atomic writes would bypass the rollback journal's page images.
    return realOf(file)->pMethods->xDeviceCharacteristics(realOf(file)) & ~SQLITE_IOCAP_BATCH_ATOMIC;
}

// Version 1: no shared memory (so no WAL) and no xFetch (so no memory mapping).
const sqlite3_io_methods kFileMethods = {
    1,
    fileClose,
    fileRead,
    fileWrite,
    fileTruncate,
    fileSync,
    fileSize,
    fileLock,
    fileUnlock,
    fileCheckReservedLock,
    fileControl,
    fileSectorSize,
    fileDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

} // namespace

std::size_t codecFileHeaderSize() noexcept { return kHandleSize; }

int openCodecFile(CodecVfs& codec, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    CodecVfs* owner = &codec;
    auto* handle = reinterpret_cast<FileHandle*>(file);
    handle->base.pMethods = nullptr;
    handle->impl = nullptr;
    auto* impl = new (std::nothrow) FileImpl;
    if (impl == nullptr)
        return SQLITE_NOMEM;
    impl->owner = owner;
    impl->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kHandleSize);
    impl->real->pMethods = nullptr;
    try {
        if (name != nullptr && (flags & SQLITE_OPEN_MAIN_DB) != 0) {
            impl->kind = FileKind::Database;
            impl->state = owner->registerDatabase(name);
            impl->writeStop = armedWriteStop(name);
        } else if (name != nullptr && (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL)) != 0) {
            impl->state = owner->findDatabase(sqlite3_filename_database(name));
            impl->kind = FileKind::Journal;
            // A write-ahead log would hold pages in the clear.
            if ((flags & SQLITE_OPEN_WAL) != 0 && impl->state && impl->state->encrypts()) {
                delete impl;
                return SQLITE_CANTOPEN;
            }
        }
    } catch (const std::bad_alloc&) {
        delete impl;
        return SQLITE_NOMEM;
    }
    sqlite3_vfs* base = owner->base();
    int rc = base->xOpen(base, name, impl->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        delete impl;
        return rc;
    }
    if (impl->kind == FileKind::Database) {
        impl->state->dbReal = impl->real;
        impl->state->databaseFile = impl;
        impl->state->flushWrites = [](void* databaseFile) { return flushPendingWrites(*static_cast<FileImpl*>(databaseFile)); };
    }
    // Without SQLITE_OPEN_CREATE SQLite opens an existing journal to roll it back.
    if (impl->kind == FileKind::Journal && impl->state && (flags & SQLITE_OPEN_CREATE) == 0
        && (flags & SQLITE_OPEN_MAIN_JOURNAL) != 0 && !keyFitsHotJournal(*impl)) {
        impl->real->pMethods->xClose(impl->real);
        delete impl;
        return SQLITE_NOTADB;
    }
    handle->impl = impl;
    handle->base.pMethods = &kFileMethods;
    owner->fileOpened();
    return SQLITE_OK;
}

std::shared_ptr<DbFileState> databaseStateOf(sqlite3_file* file) noexcept
{
    if (file == nullptr || file->pMethods != &kFileMethods)
        return nullptr;
    FileImpl& f = implOf(file);
    return f.kind == FileKind::Database ? f.state : nullptr;
}

void releaseHeldLock(sqlite3_file* file) noexcept
{
    if (file == nullptr || file->pMethods != &kFileMethods)
        return;
    FileImpl& f = implOf(file);
    if (f.state)
        f.state->holdSharedLock = false;
    f.real->pMethods->xUnlock(f.real, f.pagerLock);
}

} // namespace zl::platform::sqlitecodec
