#include "DbKey.h"

#include <sqlite3.h>

namespace zl::abap::sqlite3xt {

namespace {
// Stock SQLite has no page codec; until ours is linked in, a key cannot be
// honoured and must not silently produce a plain file.
constexpr const char* kNoCodec = "database encryption is not available";
} // namespace

int openConnection(const std::string& path, int flags, const std::vector<std::byte>& /*key*/, sqlite3** db)
{
    return sqlite3_open_v2(path.c_str(), db, flags, nullptr);
}

std::expected<void, SqliteExecError> applyKey(sqlite3* /*db*/, const std::vector<std::byte>& key,
                                              const char* /*schema*/)
{
    if (key.empty())
        return {};
    return std::unexpected(SqliteExecError{SQLITE_ERROR, kNoCodec});
}

} // namespace zl::abap::sqlite3xt
