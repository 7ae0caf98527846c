#pragma once
// Re-keying one local database file from one key to another (an empty key:
// no encryption), as security decrypt and its rollback do it.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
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

// Re-keys `path` from `oldKey` to `newKey`, after recovering an interrupted
// write under either key (recoverInterruptedWrite). A file that does not read under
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

// A writer killed mid-transaction (a re-keying too) leaves a hot journal that
// holds the pages under the key the file had then, and the next connection to
// read the file rolls it back under its own key. Rolls such a journal back
// under the one of `keys` that restores a consistent file, so the file is
// judged and re-keyed as it really is. Throws EncryptionException naming the
// file when no key fits (file and journal untouched), or when the rollback
// fails (a live writer's journal: "database is locked").
void recoverInterruptedWrite(const std::filesystem::path& path, std::span<const DbKeyBytes> keys);

// Whether the file is under a key, judged by its header once a journal left
// beside it is rolled back (under `key` or under none, see recoverInterruptedWrite).
bool isDbFileEncrypted(const std::filesystem::path& path, const DbKeyBytes& key);

// False exactly when the file starts with the plain SQLite header; a file that
// cannot be read or is shorter counts as encrypted. Says nothing true of a file
// with a hot journal.
bool hasEncryptedHeader(const std::filesystem::path& path);

} // namespace zl::abap::table
