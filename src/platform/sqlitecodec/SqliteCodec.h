#pragma once
// Page encryption of SQLite databases (stands in for the SQLite Encryption
// Extension, which stock SQLite lacks).
//
// A connection is keyed by opening it with openDatabase: it then runs under a
// codec VFS of its own that holds the key, so ATTACH reads and creates files
// with the same key, also under ":memory:". Close the connection with
// sqlite3_close or sqlite3_close_v2 as usual: the codec is released and its
// key zeroed when the connection is closed. The codec owns the connection's
// authorizer (sqlite3_set_authorizer must not be replaced).
#include <cstddef>
#include <span>
#include <sqlite3.h>

namespace zl::platform::sqlitecodec {

// sqlite3_open_v2 of a database file or ":memory:" under a fresh codec VFS,
// with `key` applied to the main database (empty: stored unencrypted, but with
// the reserved bytes a later key needs). The connection keeps temporary data
// in memory. Returns sqlite3_open_v2's result; *db then holds the handle that
// SQLite returned, which the caller closes.
int openDatabase(const char* path, sqlite3** db, int flags, std::span<const std::byte> key);

// Whether the connection runs under a codec VFS.
bool isCodecConnection(sqlite3* db) noexcept;

} // namespace zl::platform::sqlitecodec

extern "C" {
// Sets the key of the named database (null: "main") of a connection opened by
// openDatabase; for "main" it also becomes the key of databases attached later.
// Reads nothing: a wrong key shows as "file is not a database" at the first
// statement. A non-empty key on a connection outside the codec is refused.
int sqlite3_key_v2(sqlite3* db, const char* zDbName, const void* pKey, int nKey);
// Rewrites every page of the named database under the new key (empty: no
// encryption), in one transaction: a crash leaves the file under the old key.
int sqlite3_rekey_v2(sqlite3* db, const char* zDbName, const void* pKey, int nKey);
}
