/*
 * Runs SQL text against one SQLite file through sqlite3_exec, on the open transaction's connection
 * or, without one, on a temporary connection that lasts for a single call. The command methods
 * hand run a constant ExecReport that sets the message prefixes and how interrupts and callback
 * stops are treated. beginTransaction fills transaction_, which run, interrupt and the end methods
 * test to choose their path. A failed command, BEGIN or COMMIT is logged at debug level and then
 * thrown as a TableException.
 */
#include "DbSqliteConnection.h"
#include "ExecErrorText.h"

#include "util/AgentExceptions.h"
#include "util/TextConversion.h"

#include <array>
#include <gsl/assert>
#include <openssl/crypto.h>
#include <sqlite3.h>

namespace zl::abap::table {

using sqlite3xt::Sqlite3DbConnection;

namespace {

// Collects the first five columns of every row into the caller's vectors.
struct ColumnCollector {
    std::array<std::vector<_bstr_t>*, 5> columns{};
};

int collectColumns(void* context, int count, char** values, char** /*names*/) noexcept
{
    auto& collector = *static_cast<ColumnCollector*>(context);
    // SQLite calls this from C code, which an exception must not cross, so a failing append
    // becomes a return code.
    try {
        // Columns past the fifth are dropped, and a shorter row leaves the later vectors alone:
        // three columns fill entries 0 to 2 only.
        for (int i = 0; i < count && i < static_cast<int>(collector.columns.size()); ++i)
            if (auto* column = collector.columns[static_cast<std::size_t>(i)])
                column->push_back(values[i] ? _bstr_t(values[i]) : _bstr_t());
        return 0;
    } catch (...) {
        return 1; // stops the statement, which then fails
    }
}

} // namespace

// How one kind of command runs and reports its failures.
struct DbSqliteConnection::ExecReport {
    const wchar_t* label;         // of a temporary connection
    const wchar_t* onTransaction; // message prefix on the transaction connection
    const wchar_t* onTemporary;   // message prefix on a temporary connection
    bool interruptEndsTransaction;
    bool callbackStopIsNormal;
};

DbSqliteConnection::~DbSqliteConnection()
{
    try {
        endTransaction();
    } catch (const std::exception& e) {
        try {
            logger_->error("The final commit failed; the transaction is rolled back: {}", e.what());
        } catch (...) {
        }
    }
    // The connection holds a pointer to key_, so it has to go before the key is wiped. Closing it
    // also rolls back what a failed COMMIT left open.
    transaction_.reset();
    OPENSSL_cleanse(key_.data(), key_.size());
}

std::unique_ptr<Sqlite3DbConnection> DbSqliteConnection::newConnection(const wchar_t* label)
{
    return std::make_unique<Sqlite3DbConnection>(util::toWStringOrEmpty(getDbPath()), logger_, label, &key_);
}

void DbSqliteConnection::run(const _bstr_t& sql, const ExecReport& report, RowCallback callback, void* context)
{
    const bool onTransaction = transaction_ != nullptr;
    std::unique_ptr<Sqlite3DbConnection> temporary;
    // temporary owns the new connection until run returns or throws, so db stays valid while the
    // error text is read.
    Sqlite3DbConnection& connection = onTransaction ? *transaction_ : *(temporary = newConnection(report.label));
    sqlite3* db = connection.getSqliteDb();

    const std::string text = util::toUtf8(sql);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, text.c_str(), callback, context, &error);
    // Without a callback SQLITE_ABORT cannot be a wanted stop, so it stays a failure.
    if (rc == SQLITE_OK || (rc == SQLITE_ABORT && report.callbackStopIsNormal && callback)) {
        sqlite3_free(error);
        return;
    }

    // The error is read from db here, before the reset below can delete the connection. Outside a
    // transaction the text reads like "ExecCmd0. db=PRD_PHD err=no such table: NOPE - SELECT *
    // FROM NOPE;".
    const std::wstring message = (onTransaction ? report.onTransaction : report.onTemporary) +
                                 util::toWStringOrEmpty(dbName_) + L" err=" + takeError(error, db) + L" - " +
                                 util::toWStringOrEmpty(sql);
    logger_->debug(L"{}", message);
    // SQLite has rolled the whole transaction back; the object must not go on claiming one.
    if (onTransaction && rc == SQLITE_INTERRUPT && report.interruptEndsTransaction)
        transaction_.reset();
    throw util::TableException(message);
}

bool DbSqliteConnection::ExecuteCommand(const _bstr_t& sql)
{
    static constexpr ExecReport report{L"ExecCmd", L"ExecCmd. db=", L"ExecCmd0. db=", true, false};
    run(sql, report, nullptr, nullptr);
    return true;
}

void DbSqliteConnection::ExecuteCommandWithCallback(const _bstr_t& sql, RowCallback callback, void* context)
{
    static constexpr ExecReport report{L"ExecCmds", L"ExecCmd. db=", L"ExecCmd0. db=", true, true};
    run(sql, report, callback, context);
}

void DbSqliteConnection::ExecuteCommandSqlite(const _bstr_t& sql, std::vector<_bstr_t>* column1,
                                              std::vector<_bstr_t>* column2, std::vector<_bstr_t>* column3,
                                              std::vector<_bstr_t>* column4, std::vector<_bstr_t>* column5)
{
    static constexpr ExecReport report{L"ExecCmdS", L"ExecCmd2. db=", L"ExecCmd3. db=", false, false};
    ColumnCollector collector{{column1, column2, column3, column4, column5}};
    run(sql, report, collectColumns, &collector);
}

// Every row is fetched and its first column kept, though one value is returned, so a query with
// many rows should carry a LIMIT.
_bstr_t DbSqliteConnection::ExecuteScalar(const _bstr_t& sql)
{
    std::vector<_bstr_t> values;
    ExecuteCommandSqlite(sql, &values, nullptr, nullptr, nullptr, nullptr);
    return values.empty() ? _bstr_t() : values.front();
}

bool DbSqliteConnection::interrupt()
{
    if (!transaction_)
        return false;
    // sqlite3_interrupt only raises a flag and returns; the command then fails with
    // SQLITE_INTERRUPT in its own thread, inside run. True therefore means that a transaction is
    // open, not that a statement was stopped.
    if (sqlite3* db = transaction_->handle())
        sqlite3_interrupt(db);
    return true;
}

void DbSqliteConnection::beginTransaction()
{
    const std::wstring prefix = L"beginTransaction. db=" + util::toWStringOrEmpty(dbName_) + L" err=";
    if (transaction_) {
        // A second BEGIN would drop the open transaction's connection and with it its changes.
        const std::wstring message = prefix + L"a transaction is open already";
        logger_->debug(L"{}", message);
        throw util::TableException(message);
    }
    // Kept in a local until BEGIN succeeds, so a failure closes it and leaves transaction_ empty.
    auto connection = newConnection(L"wfdata");
    sqlite3* db = connection->getSqliteDb();
    char* error = nullptr;
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, &error) != SQLITE_OK) {
        const std::wstring message = prefix + takeError(error, db);
        logger_->debug(L"{}", message);
        throw util::TableException(message);
    }
    transaction_ = std::move(connection);
}

void DbSqliteConnection::beginAllOrNothingTransaction()
{
    beginTransaction();
    // Set only after a successful begin; a refused one leaves the open transaction's flag as it
    // was.
    allOrNothing_ = true;
}

void DbSqliteConnection::endTransaction()
{
    if (!transaction_)
        return;
    sqlite3* db = transaction_->getSqliteDb();
    char* error = nullptr;
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, &error) != SQLITE_OK) {
        const std::wstring message =
            L"endTransaction. db=" + util::toWStringOrEmpty(dbName_) + L" err=" + takeError(error, db);
        logger_->debug(L"{}", message);
        throw util::TableException(message);
    }
    lastCloseResult_ = transaction_->close();
    transaction_.reset();
    allOrNothing_ = false;
}

void DbSqliteConnection::abandonTransaction() noexcept
{
    if (!transaction_)
        return;
    sqlite3_exec(transaction_->getSqliteDb(), "ROLLBACK", nullptr, nullptr, nullptr);
    lastCloseResult_ = transaction_->close();
    transaction_.reset();
    allOrNothing_ = false;
}

} // namespace zl::abap::table
