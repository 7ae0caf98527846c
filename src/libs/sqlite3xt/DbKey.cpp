#include "DbKey.h"

#include "sqlitecodec/SqliteCodec.h"

#include <gsl/narrow>
#include <sqlite3.h>

namespace zl::abap::sqlite3xt {

int openConnection(const std::string& path, int flags, const std::vector<std::byte>& key, sqlite3** db)
{
    // Every connection runs under the codec, also without a key, so the files
    // the agent creates carry the reserved bytes a later key needs and ATTACH
    // inherits the key of the main database.
    return platform::sqlitecodec::openDatabase(path.c_str(), db, flags, key);
}

std::expected<void, SqliteExecError> applyKey(sqlite3* db, const std::vector<std::byte>& key, const char* schema)
{
    const int rc = sqlite3_key_v2(db, schema ? schema : "main", key.empty() ? nullptr : key.data(),
                                  gsl::narrow<int>(key.size()));
    if (rc == SQLITE_OK)
        return {};
    return std::unexpected(SqliteExecError{rc, sqlite3_errmsg(db)});
}

} // namespace zl::abap::sqlite3xt
