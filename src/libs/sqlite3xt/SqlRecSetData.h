#pragma once
// The SQL state of one record set on a local table: the connection of its read
// or insert batch, the prepared statement and the read position. Filled and read
// by DbSqliteConnection's row operations; created and deleted by IRecSet.
// In namespace table with the record set, kept here beside the row operations.
#include "IFieldList.h"
#include "Sqlite3DbConnection.h"
#include "win/Bstr.h"

#include <memory>
#include <sqlite3.h>

namespace zl::abap::table {

struct SqlRecSetData {
    SqlRecSetData() = default;
    SqlRecSetData(const SqlRecSetData&) = delete;
    SqlRecSetData& operator=(const SqlRecSetData&) = delete;
    // The statement goes first, so that its own connection can close; deleting
    // that connection commits a batch it began.
    ~SqlRecSetData()
    {
        sqlite3_finalize(statement);
        statement = nullptr;
        ownConnection.reset();
    }

    // Null when the work runs on the DbSqliteConnection's transaction connection.
    std::unique_ptr<sqlite3xt::Sqlite3DbConnection> ownConnection;
    // 0: not stepped since prepared or rebound; 1: no current row; 2: a current row.
    int fetchState = 0;
    sqlite3_stmt* statement = nullptr;
    _bstr_t sqlText; // the read's text, kept for preparing it again
    int columnCount = 0;
    IFieldList unusedFields;
    IFieldList fields; // the fields of an insert
    _bstr_t tableName;
    int readPosition = 0;
    int insertCount = 0;
};

} // namespace zl::abap::table
