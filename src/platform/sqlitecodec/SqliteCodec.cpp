#include "sqlitecodec/SqliteCodec.h"

#include "sqlitecodec/CodecFile.h"
#include "sqlitecodec/CodecVfs.h"
#include "sqlitecodec/PageCipher.h"

#include <memory>
#include <optional>

namespace zl::platform::sqlitecodec {
namespace {

// A function whose only purpose is its destructor: SQLite runs it when the
// connection closes, after every file of the connection is closed.
constexpr const char* kCloseHookFunction = "zl_codec_close_hook";

void closeHookFunction(sqlite3_context* context, int, sqlite3_value**)
{
    sqlite3_result_error(context, "internal function", -1);
}

void releaseCodec(void* vfs) { static_cast<CodecVfs*>(vfs)->release(); }

bool isMainSchema(const char* schema) { return sqlite3_stricmp(schema, "main") == 0; }

int requestReservedBytes(sqlite3* db, const char* schema)
{
    int reserved = kReservedBytes;
    return sqlite3_file_control(db, schema, SQLITE_FCNTL_RESERVE_BYTES, &reserved);
}

// ATTACH creates files through the connection's VFS but never asks for
// reserved bytes. Every statement asks for them, while it is prepared, on each
// attached schema not yet in a transaction: that comes before BEGIN IMMEDIATE or
// the first read or write lays out an empty file. A schema whose layout is fixed
// already refuses the request harmlessly.
int reserveBytesOfAttachedSchemas(void* connection, int, const char*, const char*, const char*, const char*)
{
    auto* db = static_cast<sqlite3*>(connection);
    for (int i = 2; const char* schema = sqlite3_db_name(db, i); ++i)
        if (sqlite3_txn_state(db, schema) == SQLITE_TXN_NONE)
            requestReservedBytes(db, schema);
    return SQLITE_OK;
}

int execFormatted(sqlite3* db, const char* format, const char* schema)
{
    char* sql = sqlite3_mprintf(format, schema);
    if (sql == nullptr)
        return SQLITE_NOMEM;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_free(sql);
    return rc;
}

int backupAll(sqlite3* target, const char* targetSchema, sqlite3* source, const char* sourceSchema)
{
    sqlite3_backup* backup = sqlite3_backup_init(target, targetSchema, source, sourceSchema);
    if (backup == nullptr)
        return sqlite3_errcode(target);
    int rc = sqlite3_backup_step(backup, -1);
    int finished = sqlite3_backup_finish(backup);
    return rc == SQLITE_DONE ? finished : rc;
}

sqlite3_file* databaseFile(sqlite3* db, const char* schema)
{
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, schema, SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK)
        return nullptr;
    return file;
}

// The database a key call addresses.
struct KeyTarget {
    CodecVfs* vfs = nullptr;
    const char* schema = "main";
    sqlite3_file* file = nullptr;
    std::shared_ptr<DbFileState> state; // null for an in-memory or temporary database
    PageKey key;
};

// Fills `target`, or returns the call's result when there is nothing to key.
std::optional<int> resolveKeyTarget(sqlite3* db, const char* schema, const void* key, int length, KeyTarget& target)
{
    if (db == nullptr || length < 0 || (length > 0 && key == nullptr))
        return SQLITE_MISUSE;
    target.vfs = CodecVfs::fromConnection(db);
    if (target.vfs == nullptr)
        return length == 0 ? SQLITE_OK : SQLITE_ERROR; // a key here would leave a plain file
    if (schema != nullptr)
        target.schema = schema;
    const char* path = sqlite3_db_filename(db, target.schema);
    if (path == nullptr)
        return SQLITE_ERROR;
    if (*path != '\0') {
        target.file = databaseFile(db, target.schema);
        target.state = databaseStateOf(target.file);
        if (!target.state)
            return SQLITE_ERROR;
    }
    target.key = PageKey({static_cast<const std::byte*>(key), static_cast<std::size_t>(length)});
    return std::nullopt;
}

// Copies the pages into memory, then writes them back: writes go out under
// the new key, the rollback journal keeps the old one, so a crash or a failed
// commit restores the file under the old key. The real file stays at least
// SHARED-locked between the two steps, so no other connection commits in between.
int rewriteUnderNewKey(sqlite3* db, const char* schema, sqlite3_file* file, DbFileState& state, const PageKey& newKey)
{
    sqlite3* copy = nullptr;
    // The copy is this call's alone, so it needs no mutex; with one, the two
    // backups would take the connections' mutexes in opposite orders.
    int rc = sqlite3_open_v2(":memory:", &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc == SQLITE_OK) {
        state.holdSharedLock = true;
        rc = backupAll(copy, "main", db, schema);
        if (rc == SQLITE_OK) {
            state.beginRekey(newKey);
            rc = backupAll(db, schema, copy, "main");
            if (rc != SQLITE_OK && !state.rewritten.empty())
                execFormatted(db, "PRAGMA \"%w\".schema_version", schema); // rolls back a journal left behind
            state.endRekey(rc == SQLITE_OK);
        }
        releaseHeldLock(file);
    }
    sqlite3_close(copy);
    return rc;
}

} // namespace

int openDatabase(const char* path, sqlite3** db, int flags, std::span<const std::byte> key)
{
    *db = nullptr;
    CodecVfs* vfs = CodecVfs::create(PageKey(key));
    if (vfs == nullptr)
        return SQLITE_NOMEM;
    const int opened = sqlite3_open_v2(path, db, flags, vfs->name());
    if (*db == nullptr) {
        vfs->release();
        return opened;
    }
    // The handle names the VFS even when the open failed: the codec lives until
    // the handle is closed, whichever way the open went.
    int rc = sqlite3_create_function_v2(
        *db, kCloseHookFunction, 0, SQLITE_UTF8 | SQLITE_DIRECTONLY, vfs, closeHookFunction, nullptr, nullptr, releaseCodec);
    if (rc != SQLITE_OK) {
        // The failed registration already released the codec: the connection must not outlive it.
        sqlite3_close(*db);
        *db = nullptr;
        return rc;
    }
    if (opened != SQLITE_OK)
        return opened;
    sqlite3_set_authorizer(*db, reserveBytesOfAttachedSchemas, *db);
    rc = requestReservedBytes(*db, "main");
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(*db, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
    return rc;
}

bool isCodecConnection(sqlite3* db) noexcept { return CodecVfs::fromConnection(db) != nullptr; }

} // namespace zl::platform::sqlitecodec

extern "C" int sqlite3_key_v2(sqlite3* db, const char* zDbName, const void* pKey, int nKey)
{
    using namespace zl::platform::sqlitecodec;
    KeyTarget target;
    if (auto finished = resolveKeyTarget(db, zDbName, pKey, nKey, target))
        return *finished;
    if (target.state)
        target.state->setCurrentKey(target.key);
    if (isMainSchema(target.schema))
        target.vfs->setDefaultKey(target.key);
    return requestReservedBytes(db, target.schema);
}

extern "C" int sqlite3_rekey_v2(sqlite3* db, const char* zDbName, const void* pKey, int nKey)
{
    using namespace zl::platform::sqlitecodec;
    KeyTarget target;
    if (auto finished = resolveKeyTarget(db, zDbName, pKey, nKey, target))
        return *finished;
    if (target.state) {
        if (sqlite3_get_autocommit(db) == 0)
            return SQLITE_ERROR;
        // Reads the schema: a wrong current key fails here, before anything is written.
        int rc = execFormatted(db, "PRAGMA \"%w\".schema_version", target.schema);
        if (rc != SQLITE_OK)
            return rc;
        DbFileState& state = *target.state;
        if (!(target.key == state.current)) {
            if (target.key.encrypts() && state.reserved < kReservedBytes) {
                // Room for the nonces first, still under the old key.
                requestReservedBytes(db, target.schema);
                rc = execFormatted(db, "VACUUM \"%w\"", target.schema);
                if (rc != SQLITE_OK)
                    return rc;
            }
            rc = rewriteUnderNewKey(db, target.schema, target.file, state, target.key);
            if (rc != SQLITE_OK)
                return rc;
        }
    }
    if (isMainSchema(target.schema))
        target.vfs->setDefaultKey(target.key);
    return SQLITE_OK;
}
