#pragma once
// The table interface: one set of operations over a local SQLite table
// (SqlTable) or an SAP table (DSR3Table). DSTable gives every operation its
// default answer or refusal; operations are listed in the order of their slots.
#include "util/ILogger.h"
#include "win/Bstr.h"

#include <cstdint>
#include <vector>

namespace zl::abap::rfccpp {
class RfcConn;
class SelectList;
} // namespace zl::abap::rfccpp

namespace zl::abap::table {

class DbSqliteConnection;
class IFieldList;
class IRecSet;
class IRowProc;
struct IField;
struct IResumeData;

// The statement kind of SqlTable::OpenForRead; DSR3Table ignores it.
enum OPEN_TBL_TYPE : int {
    OPEN_TBL_SELECT = 0,
    OPEN_TBL_FIRST_ROW = 1,
    OPEN_TBL_ORDERED = 2,
    OPEN_TBL_ROWID = 3,
};

class ITable {
public:
    virtual ~ITable() = default;

    virtual _bstr_t getTableName() = 0;
    virtual _bstr_t getName() = 0;
    virtual void setName(const _bstr_t& name) = 0;
    virtual _bstr_t getTextA() = 0;
    virtual void setTextA(const _bstr_t& text) = 0;
    virtual void alterTable(const _bstr_t& clause) = 0;
    virtual void release() = 0;
    virtual void setShared(bool shared) = 0;
    virtual int getDataSourceKind() = 0;
    virtual void setReadLimits(int batchRows, int maxRows) = 0;
    virtual _bstr_t getTextB() = 0;
    virtual void setTextB(const _bstr_t& text) = 0;
    virtual rfccpp::RfcConn* getRfcConn() = 0;
    virtual DbSqliteConnection* getDbConnection() = 0;
    virtual void readTableWithProc(IRowProc* proc, const rfccpp::SelectList* selects, _bstr_t* field,
                                   const std::vector<_bstr_t>* values, int* groups) = 0;
    virtual int getRowCount(bool filtered) = 0;
    virtual _bstr_t getTableViewFlag() = 0;
    virtual void setReadStatement(const _bstr_t& sql) = 0;
    virtual void clearSelects() = 0;
    virtual void addSelect(const _bstr_t& field, const _bstr_t& option, const _bstr_t& low, const _bstr_t& high,
                           const _bstr_t& sign) = 0;
    virtual void setContext(void* context) = 0;
    virtual void addColumn(const _bstr_t& column) = 0;
    virtual void getResumeData(IResumeData* data) = 0;
    virtual void OpenForReadResume(IRecSet* recordSet, IResumeData* data) = 0;
    virtual void OpenForExplain(IRecSet* recordSet, const _bstr_t& sql) = 0;
    virtual void OpenForRead(IRecSet* recordSet, std::vector<_bstr_t>* orderColumns) = 0;
    virtual void OpenForRead(IRecSet* recordSet, OPEN_TBL_TYPE type, std::uint64_t rowLimit) = 0;
    virtual void OpenForReadRowId(IRecSet* recordSet, const _bstr_t& field, const _bstr_t& columns) = 0;
    virtual long OpenForReadBinding(IRecSet* recordSet, const _bstr_t& firstField, const _bstr_t& secondField,
                                    bool atLeast) = 0;
    virtual void SetReadBinding(int first, int second) = 0;
    virtual void SetReadBinding(int value) = 0;
    virtual void SetReadBinding(const _bstr_t& first, const _bstr_t& second) = 0;
    virtual void SetIgnoreBadDataType(bool ignore) = 0;
    virtual void newReadSelect() = 0;
    virtual bool hasRecordSet() = 0;
    virtual int getBatchRows() = 0;
    virtual void clearBatchRows() = 0;
    virtual int getMaxRows() = 0;
    virtual void setMaxRows(int maxRows) = 0;
    virtual void moveFirst() = 0;
    virtual void getNextRow() = 0;
    virtual void moveTo(int row) = 0;
    virtual bool isEof() = 0;
    virtual int getFieldCount() = 0;
    virtual bool hasField(const _bstr_t& name) = 0;
    virtual bool isKeyField(const _bstr_t& name) = 0;
    virtual bool isKeyField(int index) = 0;
    virtual _bstr_t getRowNumber() = 0;
    virtual _bstr_t getFieldValue(IField* field) = 0;
    virtual _bstr_t getFieldValue(const _bstr_t& name) = 0;
    virtual int getIntFieldValue(IField* field) = 0;
    virtual int getIntFieldValue(const _bstr_t& name) = 0;
    virtual double getFloatFieldValue(IField* field) = 0;
    virtual double getFloatFieldValue(const _bstr_t& name) = 0;
    virtual std::int64_t getInt64FieldValue(IField* field) = 0;
    virtual std::int64_t getInt64FieldValue(const _bstr_t& name) = 0;
    virtual int getFieldValueRowId(const _bstr_t& value) = 0;
    virtual _bstr_t getFieldValueUsingRowId(int rowId) = 0;
    virtual void setData(const _bstr_t& data) = 0;
    virtual void OpenForAppend(IRecSet* recordSet) = 0;
    virtual void setReplaceMode() = 0;
    virtual void initAdd(IRecSet* recordSet, IFieldList* fields) = 0;
    virtual void addColAttr(const _bstr_t name, const _bstr_t attribute, const _bstr_t value) = 0;
    virtual void addRowAttr(const _bstr_t attribute, const _bstr_t value) = 0;
    virtual void addAddIntField(IField* field, int value) = 0;
    virtual void addAddIntField(const _bstr_t name, int value) = 0;
    virtual void addAddInt64Field(IField* field, std::int64_t value) = 0;
    virtual void addAddInt64Field(const _bstr_t name, std::int64_t value) = 0;
    virtual void addAddFloatField(const _bstr_t name, double value) = 0;
    virtual void addAddField(IField* field, const _bstr_t value) = 0;
    virtual void addAddField(const _bstr_t name, const _bstr_t value) = 0;
    virtual void addAddFieldAndAttr(const _bstr_t name, const _bstr_t value, const _bstr_t attribute,
                                    const _bstr_t attributeValue) = 0;
    virtual int writeAddRow() = 0;
    virtual int getAddedRowCount() = 0;
    virtual void initUpdate(IRecSet* recordSet) = 0;
    virtual void addUpdateField(const _bstr_t field, const _bstr_t value) = 0;
    virtual void addIntUpdateField(const _bstr_t field, int value) = 0;
    virtual void writeUpdateRow() = 0;
    virtual void incrField(const _bstr_t field) = 0;
    virtual bool tableExists() = 0;
    virtual void clearAllRows() = 0;
    virtual void onRecordSetReleased() = 0;
    virtual void copyRows(ITable* source, util::ILogger* logger, int skip, int count, bool evenIfEmpty,
                          OPEN_TBL_TYPE openType) = 0;
    virtual void copyFileTable(ITable* source, util::ILogger* logger) = 0;
    virtual IFieldList* getFieldList() = 0;
    virtual IFieldList* getCopyFieldList() = 0;
    virtual IField* getIField(const _bstr_t name) = 0;
    virtual void updateMData(IField* field) = 0;
    virtual bool getAuxFlag() = 0;
    virtual void setAuxFlag(bool flag) = 0;
    virtual bool getRowIdColumn() = 0;
    virtual void setRowIdColumn(bool flag) = 0;
    virtual void clearRecordSet() = 0;
};

} // namespace zl::abap::table
