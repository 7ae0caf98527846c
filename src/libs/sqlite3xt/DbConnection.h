#pragma once
// The table layer's connection to one local database, as an interface. Its
// only implementation is DbSqliteConnection (sqlite3xt/DbSqliteConnection.h).
// Operations are listed in the order of their slots; several have no caller
// and keep their place so the slot order stays that of the stored design.
// It sits here, in namespace table, beside its implementation: the table
// library above speaks through it.
#include "util/ILogger.h"
#include "win/Bstr.h"

#include <cstdint>
#include <vector>

namespace zl::abap::table {

class DbSqliteConnection;
class IRecSet;
class IFieldList;

// The row callback of sqlite3_exec: context, column count, values, column names;
// a non-zero answer stops the statement.
using RowCallback = int (*)(void* context, int columns, char** values, char** names);

class DbConnection {
public:
    virtual ~DbConnection() = default;

    virtual util::ILogger* getILogger() const = 0;
    virtual int constantZeroA() const = 0;
    virtual _bstr_t getDbName() const = 0;
    virtual _bstr_t getDbKind() const = 0;
    virtual int getUsageType() const = 0;
    virtual _bstr_t getFolderName() const = 0;
    virtual int constantOne() const = 0;
    virtual int constantZeroB() const = 0;

    // Database files.
    virtual void CreateDb() = 0;
    virtual void DropDb() = 0;
    virtual bool dbFileExists() = 0;
    virtual void DropDbFile() = 0;
    virtual void copyDbFileFrom(const DbSqliteConnection& source) = 0;
    virtual _bstr_t getCachedDbPath() const = 0;
    virtual _bstr_t getUniqueDbName(const _bstr_t& baseName) = 0;
    virtual void setDbName(const _bstr_t& name) = 0;

    // Tables and columns.
    virtual bool TableExists(const _bstr_t& table, int* rowCount) = 0;
    virtual int getColCount(IRecSet* recordSet) = 0;
    virtual void getTableColumns(const _bstr_t& table, std::vector<_bstr_t>& columns) = 0;
    virtual bool hasColumn(const _bstr_t& table, const _bstr_t& column) = 0;
    virtual void DropTable(const _bstr_t& table) = 0;
    virtual void DropTables(const _bstr_t& prefix) = 0;

    // Commands.
    virtual bool ExecuteCommand(const _bstr_t& sql) = 0;
    virtual void ExecuteCommandWithCallback(const _bstr_t& sql, RowCallback callback, void* context) = 0;
    virtual void ExecuteCommandSqlite(const _bstr_t& sql, std::vector<_bstr_t>* column1,
                                      std::vector<_bstr_t>* column2, std::vector<_bstr_t>* column3,
                                      std::vector<_bstr_t>* column4, std::vector<_bstr_t>* column5) = 0;
    virtual _bstr_t ExecuteScalar(const _bstr_t& sql) = 0;
    virtual bool interrupt() = 0;

    // Transactions.
    virtual void beginTransactionAlias() = 0;
    virtual void endTransactionAlias1() = 0;
    virtual void endTransactionAlias2() = 0;
    virtual void beginTransaction() = 0;
    virtual void endTransaction() = 0;
    virtual bool inTransaction() const = 0;
    virtual int getLastCloseResult() const = 0;
    virtual _bstr_t getFirstRowSelect(const _bstr_t& table) = 0;

    // Reading rows through a record set.
    virtual int initRead(IRecSet* recordSet, const _bstr_t& table, IFieldList* fields, const _bstr_t& sql) = 0;
    virtual void reservedRead() = 0;
    virtual void bindReadParam(IRecSet* recordSet, int first, int second) = 0;
    virtual void bindReadParam(IRecSet* recordSet, int value) = 0;
    virtual void bindReadParam(IRecSet* recordSet, const _bstr_t& first, const _bstr_t& second) = 0;
    virtual void moveFirst(IRecSet* recordSet) = 0;
    virtual int moveNext(IRecSet* recordSet) = 0;
    virtual void MoveTo(IRecSet* recordSet, int row) = 0;
    virtual bool isEof(IRecSet* recordSet) = 0;
    virtual _bstr_t getFieldValue(IRecSet* recordSet, const _bstr_t& name, int index) = 0;
    virtual int getIntFieldValue(IRecSet* recordSet, const _bstr_t& name, int index) = 0;
    virtual std::int64_t getInt64FieldValue(IRecSet* recordSet, const _bstr_t& name, int index) = 0;
    virtual double getFloatFieldValue(IRecSet* recordSet, const _bstr_t& name, int index) = 0;

    // Writing rows through a record set.
    virtual void initAdd(IRecSet* recordSet, const _bstr_t& table, const _bstr_t& createSql, IFieldList* fields,
                         bool replace, bool appendNull) = 0;
    virtual void addAddIntField(IRecSet* recordSet, const _bstr_t& name, int index, int value) = 0;
    virtual void addAddInt64Field(IRecSet* recordSet, const _bstr_t& name, int index, std::int64_t value) = 0;
    virtual void addAddFloatField(IRecSet* recordSet, const _bstr_t& name, int index, double value) = 0;
    virtual void reservedAdd() = 0;
    virtual void addAddField(IRecSet* recordSet, const _bstr_t& name, int index, const _bstr_t& value,
                             const _bstr_t& second, int flags) = 0;
    virtual int writeAddRow(IRecSet* recordSet) = 0;

    virtual void reservedTail1() = 0;
    virtual void reservedTail2() = 0;
    virtual void reservedTail3() = 0;
    virtual void reservedTail4() = 0;
    virtual void reservedTail5() = 0;
    virtual void reservedTail6() = 0;
    virtual void reservedTail7() = 0;
};

} // namespace zl::abap::table
