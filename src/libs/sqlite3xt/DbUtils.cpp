/*
 * Opens an SQLite file in two steps, first the handle and then the key: a failed open comes back
 * as a result code, while a key that cannot be applied throws EncryptionException.
 */
#include "DbUtils.h"

#include "DbKey.h"
#include "EncryptionException.h"

#include <fmt/format.h>
#include <sqlite3.h>

namespace zl::abap::table {

int open_database(const char* path, sqlite3** db, const std::vector<std::byte>& key)
{
    if (const int rc = sqlite3xt::openConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, key, db);
        rc != SQLITE_OK)
        return rc;
    if (auto applied = sqlite3xt::applyKey(*db, key); !applied)
        throw EncryptionException(fmt::format("sqlite3_key_v2 error: \"{}\"", applied.error().message));
    return SQLITE_OK;
}

} // namespace zl::abap::table
