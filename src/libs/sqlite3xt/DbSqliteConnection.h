#pragma once
// The table layer's connection to one local database file, named by a usage
// type and two names (the file lies below the agent's private directory). It
// holds no handle of its own: each command runs on a temporary connection and
// is autocommitted, except between beginTransaction and endTransaction, when
// one transaction connection serves every command.
#include "DbFileRemoval.h"
#include "Sqlite3DbConnection.h"
#include "DbConnection.h"
#include "util/ILogger.h"
#include "win/Bstr.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zl::abap::table {

struct SqlRecSetData;

// SQLite's primary result codes by name ("BUSY", "ROW", ...); "UNKNOWN" for others.
const wchar_t* resultCodeName(int code);

// Usage types and the area directory each one places its files in.
enum DbUsageType : int {
    DB_USAGE_PERF_HIST = 13,       // "PerfHist"/<name>.db
    DB_USAGE_TABLES_TO_IGNORE = 19, // "TablesToIgnore"/<name>.db
    DB_USAGE_FOOTPRINTS = 36,      // "Footprints"/<folder>/<name>.db
};

// The file a connection of usage type 13 or 19 named `dbName` opens (unless
// given another file name); creates nothing. TableException for another usage
// type or a name that would leave the area directory.
std::filesystem::path namedDbFilePath(int usageType, const _bstr_t& dbName);

class DbSqliteConnection : public DbConnection {
public:
    // Keyed with the configured installation key. Opens nothing. A null logger
    // ends the process; errors of the configuration or the key propagate.
    DbSqliteConnection(int usageType, const _bstr_t& folderName, const _bstr_t& dbName, util::ILogger* logger);
    // Ends an open transaction; a failing final commit is logged and the
    // transaction rolled back. Never throws.
    ~DbSqliteConnection() override;
    DbSqliteConnection(const DbSqliteConnection&) = delete;
    DbSqliteConnection& operator=(const DbSqliteConnection&) = delete;

    util::ILogger* getILogger() const override { return logger_; }
    int constantZeroA() const override { return 0; }
    _bstr_t getDbName() const override { return dbName_; }
    _bstr_t getDbKind() const override { return kind_; }
    int getUsageType() const override { return usageType_; }
    _bstr_t getFolderName() const override { return folderName_; }
    int constantOne() const override { return 1; }
    int constantZeroB() const override { return 0; }

    // Creates (or opens) the file with the connection's key and closes it again.
    // TableException "Cannot open database " + name, or EncryptionException.
    void CreateDb() override;
    void DropDb() override;
    bool dbFileExists() override;
    void DropDbFile() override;
    void copyDbFileFrom(const DbSqliteConnection& source) override;
    _bstr_t getCachedDbPath() const override { return cachedDbPath_; }
    _bstr_t getUniqueDbName(const _bstr_t& baseName) override;
    void setDbName(const _bstr_t& name) override { dbName_ = name; }
    // The file in the usage folder when it is not `<dbName>.db`: a file found
    // under another spelling is opened where it is (performance history and
    // tables to ignore).
    void setFileName(const _bstr_t& fileName) { fileName_ = fileName; }

    bool TableExists(const _bstr_t& table, int* rowCount) override;
    int getColCount(IRecSet* recordSet) override;
    void getTableColumns(const _bstr_t& table, std::vector<_bstr_t>& columns) override;
    bool hasColumn(const _bstr_t& table, const _bstr_t& column) override;
    void DropTable(const _bstr_t& table) override;
    void DropTables(const _bstr_t& prefix) override;

    // Runs one or more statements. True, or TableException "ExecCmd. db=..."
    // (transaction connection) / "ExecCmd0. db=..." (temporary one), logged at
    // debug level first. A statement interrupted on the transaction connection
    // ends the transaction (rolled back, connection deleted) and throws as well.
    bool ExecuteCommand(const _bstr_t& sql) override;
    // Runs `sql` with the caller's row callback. Failures are reported as
    // ExecuteCommand reports them; a callback that stops the statement is not one.
    void ExecuteCommandWithCallback(const _bstr_t& sql, RowCallback callback, void* context) override;
    // Appends the text of columns 1 to 5 of every result row to the given vectors
    // (null skips a column; NULL values are null texts). Failures throw
    // TableException "ExecCmd2. db=..." / "ExecCmd3. db=...".
    void ExecuteCommandSqlite(const _bstr_t& sql, std::vector<_bstr_t>* column1, std::vector<_bstr_t>* column2,
                              std::vector<_bstr_t>* column3, std::vector<_bstr_t>* column4,
                              std::vector<_bstr_t>* column5) override;
    // The first row's first value; a null text when there are no rows.
    _bstr_t ExecuteScalar(const _bstr_t& sql) override;
    // Interrupts the statement running on the transaction connection; false when
    // there is none. The one operation meant for another thread: the caller makes
    // sure the transaction is not being ended meanwhile.
    bool interrupt() override;

    void beginTransactionAlias() override { beginTransaction(); }
    void endTransactionAlias1() override { endTransaction(); }
    void endTransactionAlias2() override { endTransaction(); }
    // Opens the transaction connection and runs "BEGIN" (deferred) on it.
    // Throws TableException "beginTransaction. db=..." when that fails (no
    // transaction is open then) or when a transaction is open already.
    void beginTransaction() override;
    // The same, except that insert batches do not commit every 10000 rows: the
    // transaction's changes are committed together at endTransaction, or all
    // rolled back by abandonTransaction.
    void beginAllOrNothingTransaction();
    // Commits and closes the transaction connection; nothing when none is open.
    // A failing COMMIT throws TableException "endTransaction. db=..." and keeps
    // the transaction, so a later call can try again.
    void endTransaction() override;
    // Rolls back and closes the transaction connection; nothing when none is
    // open. For a failure half-way through a rebuild: the old data stays whole.
    void abandonTransaction() noexcept;
    bool inTransaction() const override { return transaction_ != nullptr; }
    int getLastCloseResult() const override { return lastCloseResult_; }
    _bstr_t getFirstRowSelect(const _bstr_t& table) override;

    int initRead(IRecSet* recordSet, const _bstr_t& table, IFieldList* fields, const _bstr_t& sql) override;
    void reservedRead() override {}
    void bindReadParam(IRecSet* recordSet, int first, int second) override;
    void bindReadParam(IRecSet* recordSet, int value) override;
    void bindReadParam(IRecSet* recordSet, const _bstr_t& first, const _bstr_t& second) override;
    void moveFirst(IRecSet* recordSet) override;
    int moveNext(IRecSet* recordSet) override;
    void MoveTo(IRecSet* recordSet, int row) override;
    bool isEof(IRecSet* recordSet) override;
    _bstr_t getFieldValue(IRecSet* recordSet, const _bstr_t& name, int index) override;
    int getIntFieldValue(IRecSet* recordSet, const _bstr_t& name, int index) override;
    std::int64_t getInt64FieldValue(IRecSet* recordSet, const _bstr_t& name, int index) override;
    double getFloatFieldValue(IRecSet* recordSet, const _bstr_t& name, int index) override;

    void initAdd(IRecSet* recordSet, const _bstr_t& table, const _bstr_t& createSql, IFieldList* fields,
                 bool replace, bool appendNull) override;
    void addAddIntField(IRecSet* recordSet, const _bstr_t& name, int index, int value) override;
    void addAddInt64Field(IRecSet* recordSet, const _bstr_t& name, int index, std::int64_t value) override;
    void addAddFloatField(IRecSet* recordSet, const _bstr_t& name, int index, double value) override;
    void reservedAdd() override {}
    void addAddField(IRecSet* recordSet, const _bstr_t& name, int index, const _bstr_t& value,
                     const _bstr_t& second, int flags) override;
    int writeAddRow(IRecSet* recordSet) override;
    // Commits the rows a record set's insert batch has written so far on its own
    // connection, and goes on in a new transaction. Throws TableException when the
    // COMMIT fails (the rows stay pending). Nothing inside a transaction of this
    // object: its end commits them.
    void commitAdd(IRecSet* recordSet);

    void reservedTail1() override {}
    void reservedTail2() override {}
    void reservedTail3() override {}
    void reservedTail4() override {}
    void reservedTail5() override {}
    void reservedTail6() override {}
    void reservedTail7() override {}

    // The area directory of the usage type, created (with its parents) on first
    // use and then kept. TableException "Unknown db usage type." for other types.
    _bstr_t getUsageDir();
    // The database file's path; creates the pipeline folder of usage type 36.
    // A name that would lead out of the area directory is refused (TableException).
    _bstr_t getDbDirOrFilePath();
    // getDbDirOrFilePath, also kept as the cached database path.
    _bstr_t getDbPath();

    // Replaces how DropDb and DropDbFile remove a file and pause between tries.
    void setFileRemoval(DbFileRemoval removal) { fileRemoval_ = std::move(removal); }

private:
    // A connection on the database file, labelled `label`, keyed with key_.
    std::unique_ptr<sqlite3xt::Sqlite3DbConnection> newConnection(const wchar_t* label);
    struct ExecReport;
    // sqlite3_exec of `sql` on the transaction connection or a temporary one;
    // a failure is logged at debug level and thrown with the report's prefix.
    void run(const _bstr_t& sql, const ExecReport& report, RowCallback callback, void* context);
    // The connection a read or an insert batch runs on: the transaction connection,
    // or a new own connection (labelled `label`, with "BEGIN") replacing the old one.
    sqlite3* rowConnection(SqlRecSetData& data, const wchar_t* label);
    // Prepares the stored read again on a fresh connection and fetches its first row.
    void reinitRead(SqlRecSetData& data);

    int usageType_;
    _bstr_t kind_;
    _bstr_t folderName_;
    _bstr_t dbName_;
    _bstr_t fileName_;
    util::ILogger* logger_;
    _bstr_t areaDir_;
    _bstr_t cachedDbPath_;
    std::unique_ptr<sqlite3xt::Sqlite3DbConnection> transaction_; // labelled "wfdata"
    bool allOrNothing_ = false;
    int lastCloseResult_ = 0;
    std::vector<std::byte> key_; // every connection made here points to it; zeroed on destruction
    DbFileRemoval fileRemoval_;
};

} // namespace zl::abap::table
