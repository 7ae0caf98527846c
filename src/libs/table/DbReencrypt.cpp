/*
 * Moves a SQLite file from one key to another in place and tells a plain file from a keyed one. A
 * re-keying first settles a leftover rollback journal, then opens the file under the old key,
 * proves by a read that the key fits, and after that lets SQLite rewrite the pages. The journal
 * has to come first, because the next connection to read the file would roll it back under
 * whatever key it was given. A wrong key is returned as a value and other failures throw, while
 * close errors gather in a text that the decrypt and encrypt wrappers check once the connection is
 * gone.
 */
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
#include <stdlib.h>

namespace zl::abap::table {

namespace fs = std::filesystem;

namespace {

// The closing NUL belongs to the signature: a file with the same fifteen characters but another
// sixteenth byte does not match.
constexpr std::array<char, 16> kPlainHeader{'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                            'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

bool isRegularNonEmptyFile(const fs::path& path)
{
    // Tested first because is_empty throws for a missing path and, for a directory, tells whether
    // it has entries.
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
        // A close refused with SQLITE_BUSY leaves the connection open, so its message can still be
        // read. The text is appended rather than thrown, since an exception leaving a destructor
        // ends the program.
        if (sqlite3_close(db_) != SQLITE_OK)
            errorText_ += fmt::format("sqlite3_close error: \"{}\".\nDb file: \"{}\".\n\n", sqlite3_errmsg(db_),
                                      path_.string());
    }
    ConnectionCloser(const ConnectionCloser&) = delete;
    ConnectionCloser& operator=(const ConnectionCloser&) = delete;

private:
    // A reference to the caller's pointer, so the closer can be built while it is still null and
    // sees the handle stored by a later open. Pointer, path and error text must all outlive the
    // closer.
    sqlite3*& db_;
    const fs::path& path_;
    std::string& errorText_;
};

// Leaves closing to the caller even when it throws: a failed open may have stored a handle in *db,
// so a closer has to be in place before the call.
void openKeyed(const fs::path& path, const DbKeyBytes& key, sqlite3** db)
{
    const auto describe = [&](const std::string& message) {
        return fmt::format("{}\nDb file: \"{}\".\nOld db key size: {}.\n\n", message, path.string(), key.size());
    };
    // The throw inside lands in the catch below, so an error code and an EncryptionException from
    // open_database get the same file and key size details.
    try {
        if (open_database(path.string().c_str(), db, key) != SQLITE_OK)
            throw EncryptionException(fmt::format("sqlite3_open error: \"{}\".", sqlite3_errmsg(*db)));
    } catch (const EncryptionException& e) {
        throw EncryptionException(describe(e.what()));
    }
}

// SQLite appends the suffix to the whole name: a.db has its journal in a.db-journal.
fs::path journalOf(const fs::path& path) { return path.string() + "-journal"; }

bool hasJournal(const fs::path& path)
{
    std::error_code error;
    // On failure file_size returns the largest possible value, so the size means something only
    // together with the error check.
    const auto size = fs::file_size(journalOf(path), error);
    return !error && size > 0;
}

// A folder of its own under the temporary directory, removed with its content.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "zl-db-recovery-XXXXXX").string();
        // mkdtemp replaces the six X in the buffer itself; the pattern holds the real folder name
        // after the call.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw fs::filesystem_error("Cannot create a scratch folder", fs::path(pattern),
                                       std::error_code(errno, std::generic_category()));
        path_ = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        // The overload with an error code keeps the destructor from throwing; a folder that cannot
        // be removed stays behind silently.
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path& path() const noexcept { return path_; }

private:
    fs::path path_;
};

// Opens `path` under `key` and reads every page: the first read rolls a hot
// journal back under that key.
bool readsConsistentlyWith(const fs::path& path, const DbKeyBytes& key)
{
    sqlite3* db = nullptr;
    const auto close = gsl::finally([&] { sqlite3_close(db); });
    if (open_database(path.string().c_str(), &db, key) != SQLITE_OK)
        return false;
    sqlite3_stmt* statement = nullptr;
    // Declared after the close guard and so run before it: sqlite3_close refuses a connection that
    // still has an open statement.
    const auto finalize = gsl::finally([&] { sqlite3_finalize(statement); });
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &statement, nullptr) != SQLITE_OK ||
        sqlite3_step(statement) != SQLITE_ROW)
        return false;
    // A sound file gives the single row "ok" and a broken one gives rows describing the problems,
    // so the first row decides.
    const auto* result = sqlite3_column_text(statement, 0);
    return result != nullptr && std::string_view(reinterpret_cast<const char*>(result)) == "ok";
}

void rollBackJournalUnder(const fs::path& path, const DbKeyBytes& key)
{
    std::string errorText;
    sqlite3* db = nullptr;
    {
        const ConnectionCloser closer(db, path, errorText);
        openKeyed(path, key, &db);
        // Taking the write lock rolls a hot journal back; a live writer's journal makes it busy.
        if (sqlite3_exec(db, "BEGIN IMMEDIATE; ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw EncryptionException(fmt::format("Cannot roll back the journal of db file \"{}\": {}.",
                                                  path.string(), sqlite3_errmsg(db)));
    }
    // The block above has ended, so the closer has run and a failed close is already in the text.
    if (!errorText.empty())
        throw EncryptionException(errorText);
}

// A close error outranks the outcome: the caller gets the exception even if the pages were already
// re-keyed.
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

void recoverInterruptedWrite(const fs::path& path, std::span<const DbKeyBytes> keys)
{
    if (!hasJournal(path))
        return;
    const ScratchFolder scratch;
    const fs::path copy = scratch.path() / path.filename();
    // Both files are copied anew for each key, since the previous attempt may have changed the
    // copy or used up its journal. The first key that fits ends the search.
    for (const auto& key : keys) {
        // Tried on a copy: a journal rolled back under another key ruins the file.
        fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
        fs::copy_file(journalOf(path), journalOf(copy), fs::copy_options::overwrite_existing);
        if (readsConsistentlyWith(copy, key)) {
            // The copy carries no locks, so a live writer's journal can pass the trial; the real
            // file then refuses the write lock here and the call throws.
            rollBackJournalUnder(path, key);
            return;
        }
    }
    throw EncryptionException(fmt::format("The db file \"{}\" has a rollback journal that restores it neither under "
                                          "the db key nor without a key; the file and its journal were left as they are.",
                                          path.string()));
}

bool checkDecrypted(sqlite3& db)
{
    sqlite3_stmt* statement = nullptr;
    const int prepared = sqlite3_prepare_v2(&db, "PRAGMA schema_version", -1, &statement, nullptr);
    const auto finalize = gsl::finally([&] { sqlite3_finalize(statement); });
    // A wrong key can show while preparing or at the step, so NOTADB is turned into false in both
    // places.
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

    // The new key is tried too, because a killed run in the opposite direction left its journal
    // under that one.
    recoverInterruptedWrite(path, std::array{oldKey, newKey});
    sqlite3* db = nullptr;
    // In place before the open so that each later return or throw closes. A close error is added
    // after the outcome is formed, so errorText is complete only once this function has returned.
    const ConnectionCloser closer(db, path, errorText);
    openKeyed(path, oldKey, &db);
    try {
        if (!checkDecrypted(*db))
            return std::unexpected(EncryptionUnexpected::WrongKey);
    } catch (const EncryptionException& e) {
        throw EncryptionException(fmt::format("{}Db file: \"{}\".\n\n", e.what(), path.string()));
    }
    // Compared after the key has proved right: a keyed file with two empty keys gives WrongKey,
    // not Unchanged.
    if (std::ranges::equal(oldKey, newKey))
        return EncryptionResult::Unchanged;
    // A null key of length 0 removes the encryption. gsl::narrow throws if the size does not fit
    // an int.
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
    // With an empty old key, a file that is already keyed comes out as WrongKey and is not keyed
    // twice.
    auto outcome = reencrypt_util(path, {}, key, errorText);
    return throwOnErrorText(outcome, errorText);
}

bool isDbFileEncrypted(const fs::path& path, const DbKeyBytes& key)
{
    // Asking can therefore write to the file: a leftover journal is rolled back before the header
    // is read.
    recoverInterruptedWrite(path, std::array{key, DbKeyBytes{}});
    return hasEncryptedHeader(path);
}

bool hasEncryptedHeader(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::array<char, kPlainHeader.size()> header{};
    // The read fails for a file that did not open as well as for one below sixteen bytes, so one
    // test covers both.
    if (!in.read(header.data(), header.size()))
        return true;
    return header != kPlainHeader;
}

} // namespace zl::abap::table
