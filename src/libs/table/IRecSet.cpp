// The record set's hold on its table and its SQL state.
#include "sqlite3xt/IRecSet.h"

#include "DSTable.h"
#include "sqlite3xt/SqlRecSetData.h"
#include "sqlite3xt/DbSqliteConnection.h"
#include "util/AgentExceptions.h"

namespace zl::abap::table {

namespace {

bool onSqlite(ITable* table)
{
    DbSqliteConnection* connection = table->getDbConnection();
    return connection && connection->getDbKind() == L"Sqlite";
}

void markInUse(ITable* table, bool inUse)
{
    if (auto* base = dynamic_cast<DSTable*>(table))
        base->setInUse(inUse);
}

} // namespace

IRecSet::IRecSet(ITable* table)
{
    if (table)
        setTable(table);
}

IRecSet::~IRecSet()
{
    if (!table_)
        return;
    try {
        ITable* table = table_;
        const bool sqlite = onSqlite(table);
        markInUse(table, false);
        table->clearRecordSet();
        table_ = nullptr;
        if (sqlite) {
            delete sqlData_;
            sqlData_ = nullptr;
        }
        table->onRecordSetReleased();
    } catch (...) {
    }
    delete sqlData_;
}

void IRecSet::setTable(ITable* table)
{
    // Checked first: a refused table must not stay marked in use.
    if (table_)
        throw util::TableException(L"IRecSet::setTable. table already set.");
    markInUse(table, true);
    table_ = table;
    if (onSqlite(table))
        sqlData_ = new SqlRecSetData();
}

void IRecSet::commit()
{
    if (sqlData_ && table_ && onSqlite(table_))
        table_->getDbConnection()->commitAdd(this);
}

void IRecSet::resetData()
{
    if (sqlData_ && table_ && onSqlite(table_)) {
        delete sqlData_;
        sqlData_ = nullptr;
        sqlData_ = new SqlRecSetData();
    }
}

} // namespace zl::abap::table
