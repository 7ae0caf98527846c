#pragma once
// One table of a local SQLite database behind the table interface. It holds no
// rows: it composes SQL texts and drives the row operations of its connection,
// which keep the statement and the current row in the attached record set.
#include "DSTable.h"

#include <cstdint>
#include <memory>
#include <source_location>
#include <vector>

namespace zl::abap::table {

class SqlTable : public DSTable {
public:
    // `connection` is not owned and must outlive the table; a null logger ends the process.
    SqlTable(const _bstr_t& name, DbSqliteConnection* connection, std::shared_ptr<util::ILogger> logger);

    // Reading.
    void alterTable(const _bstr_t& clause) override;
    // Empties the field list.
    void release() override;
    DbSqliteConnection* getDbConnection() override { return connection_; }
    // Reads the rows matching `selects` and, chunk by chunk, the IN-list `values`
    // of `field`, handing every row to `proc`.
    void readTableWithProc(IRowProc* proc, const rfccpp::SelectList* selects, _bstr_t* field,
                           const std::vector<_bstr_t>* values, int* groups) override;
    // The table's row count; -1 when it does not exist.
    int getRowCount(bool filtered) override;
    void OpenForExplain(IRecSet* recordSet, const _bstr_t& sql) override;
    void OpenForRead(IRecSet* recordSet, std::vector<_bstr_t>* orderColumns) override;
    void OpenForRead(IRecSet* recordSet, OPEN_TBL_TYPE type, std::uint64_t rowLimit) override;
    void OpenForReadRowId(IRecSet* recordSet, const _bstr_t& field, const _bstr_t& columns) override;
    long OpenForReadBinding(IRecSet* recordSet, const _bstr_t& firstField, const _bstr_t& secondField,
                            bool atLeast) override;
    void SetReadBinding(int first, int second) override;
    void SetReadBinding(int value) override;
    void SetReadBinding(const _bstr_t& first, const _bstr_t& second) override;
    void newReadSelect() override;
    bool hasRecordSet() override { return recordSet_ != nullptr; }
    void moveFirst() override;
    void getNextRow() override;
    void moveTo(int row) override;
    bool isEof() override;
    int getFieldCount() override { return static_cast<int>(fields_.size()); }
    bool hasField(const _bstr_t& name) override;
    _bstr_t getRowNumber() override;
    _bstr_t getFieldValue(IField* field) override;
    _bstr_t getFieldValue(const _bstr_t& name) override;
    int getIntFieldValue(IField* field) override;
    int getIntFieldValue(const _bstr_t& name) override;
    double getFloatFieldValue(IField* field) override;
    double getFloatFieldValue(const _bstr_t& name) override;
    std::int64_t getInt64FieldValue(IField* field) override;
    std::int64_t getInt64FieldValue(const _bstr_t& name) override;
    int getFieldValueRowId(const _bstr_t& value) override;
    _bstr_t getFieldValueUsingRowId(int rowId) override;

    // Writing.
    void setReplaceMode() override { replaceMode_ = true; }
    void initAdd(IRecSet* recordSet, IFieldList* fields) override;
    void addAddIntField(IField* field, int value) override;
    void addAddIntField(const _bstr_t name, int value) override;
    void addAddInt64Field(IField* field, std::int64_t value) override;
    void addAddInt64Field(const _bstr_t name, std::int64_t value) override;
    void addAddFloatField(const _bstr_t name, double value) override;
    // An empty value binds nothing: the column stays NULL.
    void addAddField(IField* field, const _bstr_t value) override;
    void addAddField(const _bstr_t name, const _bstr_t value) override;
    int writeAddRow() override;
    void initUpdate(IRecSet* recordSet) override;
    // Sets `field` of the row the read stands on, found by its key fields.
    void addUpdateField(const _bstr_t field, const _bstr_t value) override;
    void addIntUpdateField(const _bstr_t field, int value) override;
    void writeUpdateRow() override {}
    bool tableExists() override;
    void clearAllRows() override;

    // The CREATE TABLE text of `fields` under the replace-mode and ROWID-column flags.
    _bstr_t buildCreateTable(const IFieldList* fields) const;
    // The UPDATE text that addUpdateField runs for the current row.
    _bstr_t composeUpdate(const _bstr_t& field, const _bstr_t& value);

private:
    _bstr_t computeSelectStmt(OPEN_TBL_TYPE type, std::vector<_bstr_t>* columns, const _bstr_t& where);
    DbSqliteConnection& conn() const;
    // The attached record set; TableException "SqlTable::<operation>. table is not open" without one.
    IRecSet* openRecordSet(const wchar_t* operation,
                           std::source_location where = std::source_location::current()) const;
    // TableException "SqlTable. IRecSet already set." while a record set is attached.
    void refuseSecondRecordSet(std::source_location where = std::source_location::current()) const;
    // Fills the empty field list from the table's CREATE text.
    void rebuildFieldsFromDefinition();
    // The field of that name; TableException "SqlTable::<operation>. unknown field <name>".
    IField* knownField(const _bstr_t& name, const wchar_t* operation,
                       std::source_location where = std::source_location::current());
    // A non-null field handle; TableException "SqlTable::<operation>. empty pIField".
    static IField& givenField(IField* field, const wchar_t* operation,
                              std::source_location where = std::source_location::current());
    // Reads one chunk of IN-list values on a record set of its own.

    int rowNumber_ = -1;
    DbSqliteConnection* connection_; // not owned
    bool replaceMode_ = false;
};

// A new table owned by the caller.
std::unique_ptr<SqlTable> makeSqlTable(const _bstr_t& name, DbSqliteConnection* connection,
                                       std::shared_ptr<util::ILogger> logger);

} // namespace zl::abap::table
