#pragma once
// Opening a connection and applying the database key. Every connection the
// wrapper opens goes through these two functions, so the page codec attaches here.
#include "SqliteTypes.h"

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

struct sqlite3;

namespace zl::abap::sqlite3xt {

// sqlite3_open_v2 of `path` (UTF-8) with `flags`, prepared for `key` to be
// applied afterwards. Returns SQLite's result; `*db` receives whatever handle
// SQLite produced, which the caller closes in every case.
int openConnection(const std::string& path, int flags, const std::vector<std::byte>& key, sqlite3** db);

// Applies `key` to the database `schema` of `db` (null: "main"). An empty key
// means no encryption. The error carries SQLite's code and message.
std::expected<void, SqliteExecError> applyKey(sqlite3* db, const std::vector<std::byte>& key,
                                              const char* schema = nullptr);

} // namespace zl::abap::sqlite3xt
