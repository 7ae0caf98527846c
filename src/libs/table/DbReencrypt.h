#pragma once
// Re-keying one local database file from one key to another (an empty key:
// no encryption), as security decrypt and its rollback do it.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace zl::abap::table {

enum class EncryptionResult : int {
    Rekeyed = 0,   // the file now carries the new key
    Unchanged = 1, // old and new key are equal: nothing was written
};

enum class EncryptionUnexpected : int {
    WrongKey = 0, // the file cannot be read with the old key
    AlreadyDecrypted = 1,
};

std::string_view encryptionUnexpectedText(EncryptionUnexpected error) noexcept;

using ReencryptOutcome = std::expected<EncryptionResult, EncryptionUnexpected>;
using DbKeyBytes = std::vector<std::byte>;

// Re-keys `path` from `oldKey` to `newKey`. A file that does not read under
// `oldKey` is WrongKey and stays untouched. Anything else that fails throws
// EncryptionException (filesystem errors as they are); a failing close is
// appended to `errorText` instead.
ReencryptOutcome reencrypt_util(const std::filesystem::path& path, const DbKeyBytes& oldKey, const DbKeyBytes& newKey,
                                std::string& errorText);

// From `key` to no key / from no key to `key`; a close error throws
// EncryptionException as well.
ReencryptOutcome decrypt(const std::filesystem::path& path, const DbKeyBytes& key);
ReencryptOutcome encrypt(const std::filesystem::path& path, const DbKeyBytes& key);

// Whether the open database reads with the key applied: false for "file is not
// a database"; other SQLite errors throw EncryptionException.
bool checkDecrypted(sqlite3& db);

// False exactly when the file starts with the plain SQLite header; a file that
// cannot be read or is shorter counts as encrypted.
bool isDbFileEncrypted(const std::filesystem::path& path);

} // namespace zl::abap::table
