#include "DbReencrypt.h"

#include "sqlite3xt/DbUtils.h"
#include "sqlite3xt/EncryptionException.h"
#include "sqlitecodec/SqliteCodec.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <fstream>
#include <gsl/narrow>
#include <gsl/util>
#include <sqlite3.h>

namespace zl::abap::table {

namespace fs = std::filesystem;

namespace {

constexpr std::array<char, 16> kPlainHeader{'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                            'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

bool isRegularNonEmptyFile(const fs::path& path)
{
    if (!fs::is_regular_file(path))
        return false;
    return !fs::is_empty(path);
}

// Closes the connection on every way out; a failing close goes to the error text.
class ConnectionCloser {
public:
    ConnectionCloser(sqlite3*& db, const fs::path& path, std::string& errorText)
        : db_(db), path_(path), errorText_(errorText)
    {
    }
    ~ConnectionCloser()
    {
        if (db_ == nullptr)
            return;
        if (sqlite3_close(db_) != SQLITE_OK)
            errorText_ += fmt::format("sqlite3_close error: \"{}\".\nDb file: \"{}\".\n\n", sqlite3_errmsg(db_),
                                      path_.string());
    }
    ConnectionCloser(const ConnectionCloser&) = delete;
    ConnectionCloser& operator=(const ConnectionCloser&) = delete;

private:
    sqlite3*& db_;
    const fs::path& path_;
    std::string& errorText_;
};

void openKeyed(const fs::path& path, const DbKeyBytes& key, sqlite3** db)
{
    const auto describe = [&](const std::string& message) {
        return fmt::format("{}\nDb file: \"{}\".\nOld db key size: {}.\n\n", message, path.string(), key.size());
    };
    try {
        if (open_database(path.string().c_str(), db, key) != SQLITE_OK)
            throw EncryptionException(fmt::format("sqlite3_open error: \"{}\".", sqlite3_errmsg(*db)));
    } catch (const EncryptionException& e) {
        throw EncryptionException(describe(e.what()));
    }
}

ReencryptOutcome throwOnErrorText(ReencryptOutcome outcome, const std::string& errorText)
{
    if (!errorText.empty())
        throw EncryptionException(errorText);
    return outcome;
}

} // namespace

std::string_view encryptionUnexpectedText(EncryptionUnexpected error) noexcept
{
    switch (error) {
    case EncryptionUnexpected::WrongKey:
        return "Database was encrypted with a different key than the one used to decrypt it.";
    case EncryptionUnexpected::AlreadyDecrypted:
        return "Database was previously decrypted.";
    }
    return "non-existent";
}

bool checkDecrypted(sqlite3& db)
{
    sqlite3_stmt* statement = nullptr;
    const int prepared = sqlite3_prepare_v2(&db, "PRAGMA schema_version", -1, &statement, nullptr);
    const auto finalize = gsl::finally([&] { sqlite3_finalize(statement); });
    if (prepared == SQLITE_NOTADB)
        return false;
    if (prepared != SQLITE_OK)
        throw EncryptionException(fmt::format("sqlite3_prepare_v2 error: \"{}\".\r\n\r\n", sqlite3_errmsg(&db)));
    const int stepped = sqlite3_step(statement);
    if (stepped == SQLITE_NOTADB)
        return false;
    if (stepped != SQLITE_ROW && stepped != SQLITE_DONE)
        throw EncryptionException(fmt::format("sqlite3_step error: \"{}\".\r\n\r\n", sqlite3_errmsg(&db)));
    return true;
}

ReencryptOutcome reencrypt_util(const fs::path& path, const DbKeyBytes& oldKey, const DbKeyBytes& newKey,
                                std::string& errorText)
{
    if (!isRegularNonEmptyFile(path))
        throw EncryptionException(fmt::format("File \"{}\" isn't a regular non-empty db file.", path.string()));

    sqlite3* db = nullptr;
    const ConnectionCloser closer(db, path, errorText);
    openKeyed(path, oldKey, &db);
    if (!checkDecrypted(*db))
        return std::unexpected(EncryptionUnexpected::WrongKey);
    if (std::ranges::equal(oldKey, newKey))
        return EncryptionResult::Unchanged;
    if (sqlite3_rekey_v2(db, "main", newKey.empty() ? nullptr : newKey.data(), gsl::narrow<int>(newKey.size())) !=
        SQLITE_OK)
        throw EncryptionException(
            fmt::format("sqlite3_rekey_v2 error: \"{}\".\nDb file: \"{}\".\nOld db key size: {}, new db key size: {}.\n\n",
                        sqlite3_errmsg(db), path.string(), oldKey.size(), newKey.size()));
    return EncryptionResult::Rekeyed;
}

ReencryptOutcome decrypt(const fs::path& path, const DbKeyBytes& key)
{
    std::string errorText;
    auto outcome = reencrypt_util(path, key, {}, errorText);
    return throwOnErrorText(outcome, errorText);
}

ReencryptOutcome encrypt(const fs::path& path, const DbKeyBytes& key)
{
    std::string errorText;
    auto outcome = reencrypt_util(path, {}, key, errorText);
    return throwOnErrorText(outcome, errorText);
}

bool isDbFileEncrypted(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::array<char, kPlainHeader.size()> header{};
    if (!in.read(header.data(), header.size()))
        return true;
    return header != kPlainHeader;
}

} // namespace zl::abap::table
