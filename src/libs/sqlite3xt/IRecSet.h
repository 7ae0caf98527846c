#pragma once
// A record set: one read or one batch of inserts on one table. It marks the
// table in use while it lives and, on a local table, carries the SQL state.
// Declared here, in namespace table, because the connection's row operations
// take it and the table library sits above this one; its members act on
// tables and are defined by the table library (table/IRecSet.cpp). This
// library only reads the SQL state through sqlData().
namespace zl::abap::table {

class ITable;
struct SqlRecSetData;

class IRecSet {
public:
    // Starts empty; with a table, setTable(table).
    explicit IRecSet(ITable* table = nullptr);
    // Releases the table (in-use flag, attached record set, SQL state); never throws.
    ~IRecSet();
    IRecSet(const IRecSet&) = delete;
    IRecSet& operator=(const IRecSet&) = delete;

    // Throws util::TableException "IRecSet::setTable. table already set." when a
    // table is held already. Creates the SQL state for a "Sqlite" connection.
    void setTable(ITable* table);
    // A fresh SQL state in place of the old one (local tables only).
    void resetData();
    // Commits the rows this record set's insert batch has written so far and goes
    // on with the batch. Throws util::TableException when the COMMIT fails (the
    // rows stay pending). Nothing inside a transaction of the table's connection,
    // whose end commits them, and nothing on a table without SQL state.
    void commit();

    SqlRecSetData* sqlData() const noexcept { return sqlData_; }
    ITable* table() const noexcept { return table_; }

private:
    SqlRecSetData* sqlData_ = nullptr; // owned
    ITable* table_ = nullptr;
};

} // namespace zl::abap::table
