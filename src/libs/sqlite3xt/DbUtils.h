#pragma once
// Opening a database file of the table layer with the installation key.
#include <cstddef>
#include <vector>

struct sqlite3;

namespace zl::abap::table {

// Opens `path` (UTF-8) read-write, creating it when missing, and applies `key`
// to its main database (an empty key: no encryption). Returns 0, or SQLite's
// result of the open; `*db` then holds whatever handle SQLite produced, which
// the caller closes in every case. A key that cannot be applied throws
// EncryptionException "sqlite3_key_v2 error: \"{}\"", leaving the open handle
// in `*db` for the caller to close.
int open_database(const char* path, sqlite3** db, const std::vector<std::byte>& key);

} // namespace zl::abap::table
