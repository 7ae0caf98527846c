#pragma once
// The base of every table: the state all kinds share and the default answer or
// refusal of each ITable operation. Kinds: 5 an SAP table, 6 a local SQLite table.
#include "sqlite3xt/IFieldList.h"
#include "ITable.h"
#include "util/AgentExceptions.h"
#include "util/ILogger.h"
#include "win/Bstr.h"

#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zl::abap::rfccpp {
class MetadataTConRowList;
} // namespace zl::abap::rfccpp

namespace zl::abap::table {

enum DataSourceKind : int {
    DS_KIND_SAP_TABLE = 5,
    DS_KIND_SQL_TABLE = 6,
};

class DSTable : public ITable {
public:
    // A null logger ends the process.
    DSTable(int dataSourceKind, const _bstr_t& name, const _bstr_t& firstText, const _bstr_t& secondText,
            std::shared_ptr<util::ILogger> logger);
    ~DSTable() override;
    DSTable(const DSTable&) = delete;
    DSTable& operator=(const DSTable&) = delete;

    _bstr_t getTableName() override { return name_; }
    // The name, or "Default name" when it is empty.
    _bstr_t getName() override;
    void setName(const _bstr_t& name) override { name_ = name; }
    _bstr_t getTextA() override { return textA_; }
    void setTextA(const _bstr_t& text) override { textA_ = text; }
    void alterTable(const _bstr_t& clause) override;
    void release() override {}
    void setShared(bool shared) override;
    int getDataSourceKind() override { return kind_; }
    void setReadLimits(int /*batchRows*/, int /*maxRows*/) override {}
    _bstr_t getTextB() override { return textB_; }
    void setTextB(const _bstr_t& text) override { textB_ = text; }
    rfccpp::RfcConn* getRfcConn() override { return nullptr; }
    DbSqliteConnection* getDbConnection() override { return nullptr; }
    void readTableWithProc(IRowProc* proc, const rfccpp::SelectList* selects, _bstr_t* field,
                           const std::vector<_bstr_t>* values, int* groups) override;
    int getRowCount(bool /*filtered*/) override { return -1; }
    _bstr_t getTableViewFlag() override { return L""; }
    void setReadStatement(const _bstr_t& sql) override { readStatement_ = sql; }
    void clearSelects() override;
    void addSelect(const _bstr_t& field, const _bstr_t& option, const _bstr_t& low, const _bstr_t& high,
                   const _bstr_t& sign) override;
    void setContext(void* context) override { context_ = context; }
    void addColumn(const _bstr_t& column) override { columns_.push_back(column); }
    void getResumeData(IResumeData* /*data*/) override {}
    void OpenForReadResume(IRecSet* recordSet, IResumeData* data) override;
    void OpenForExplain(IRecSet* /*recordSet*/, const _bstr_t& /*sql*/) override {}
    void OpenForRead(IRecSet* /*recordSet*/, std::vector<_bstr_t>* /*orderColumns*/) override { opened_ = true; }
    void OpenForRead(IRecSet* /*recordSet*/, OPEN_TBL_TYPE /*type*/, std::uint64_t /*rowLimit*/) override
    {
        opened_ = true;
    }
    void OpenForReadRowId(IRecSet* recordSet, const _bstr_t& field, const _bstr_t& columns) override;
    long OpenForReadBinding(IRecSet* recordSet, const _bstr_t& firstField, const _bstr_t& secondField,
                            bool atLeast) override;
    void SetReadBinding(int first, int second) override;
    void SetReadBinding(int value) override;
    void SetReadBinding(const _bstr_t& first, const _bstr_t& second) override;
    void SetIgnoreBadDataType(bool ignore) override;
    void newReadSelect() override;
    bool hasRecordSet() override { return false; }
    int getBatchRows() override { return -1; }
    void clearBatchRows() override {}
    int getMaxRows() override { return -1; }
    void setMaxRows(int /*maxRows*/) override {}
    void moveFirst() override {}
    void getNextRow() override {}
    void moveTo(int /*row*/) override {}
    bool isEof() override { return true; }
    int getFieldCount() override { return 0; }
    bool hasField(const _bstr_t& /*name*/) override { return false; }
    bool isKeyField(const _bstr_t& /*name*/) override { return false; }
    bool isKeyField(int /*index*/) override { return false; }
    _bstr_t getRowNumber() override { return L""; }
    _bstr_t getFieldValue(IField* /*field*/) override { return L""; }
    _bstr_t getFieldValue(const _bstr_t& /*name*/) override { return L""; }
    int getIntFieldValue(IField* field) override;
    int getIntFieldValue(const _bstr_t& /*name*/) override { return 0; }
    double getFloatFieldValue(IField* field) override;
    double getFloatFieldValue(const _bstr_t& /*name*/) override { return 0.0; }
    std::int64_t getInt64FieldValue(IField* field) override;
    std::int64_t getInt64FieldValue(const _bstr_t& /*name*/) override { return 0; }
    int getFieldValueRowId(const _bstr_t& /*value*/) override { return 0; }
    _bstr_t getFieldValueUsingRowId(int /*rowId*/) override { return L""; }
    void setData(const _bstr_t& data) override;
    void OpenForAppend(IRecSet* recordSet) override;
    void setReplaceMode() override;
    void initAdd(IRecSet* recordSet, IFieldList* fields) override;
    void addColAttr(const _bstr_t name, const _bstr_t attribute, const _bstr_t value) override;
    void addRowAttr(const _bstr_t attribute, const _bstr_t value) override;
    void addAddIntField(IField* field, int value) override;
    void addAddIntField(const _bstr_t name, int value) override;
    void addAddInt64Field(IField* field, std::int64_t value) override;
    void addAddInt64Field(const _bstr_t name, std::int64_t value) override;
    void addAddFloatField(const _bstr_t name, double value) override;
    void addAddField(IField* field, const _bstr_t value) override;
    void addAddField(const _bstr_t name, const _bstr_t value) override;
    void addAddFieldAndAttr(const _bstr_t name, const _bstr_t value, const _bstr_t attribute,
                            const _bstr_t attributeValue) override;
    int writeAddRow() override;
    int getAddedRowCount() override { return addedRows_; }
    void initUpdate(IRecSet* recordSet) override;
    void addUpdateField(const _bstr_t field, const _bstr_t value) override;
    void addIntUpdateField(const _bstr_t field, int value) override;
    void writeUpdateRow() override;
    void incrField(const _bstr_t field) override;
    bool tableExists() override;
    void clearAllRows() override;
    void onRecordSetReleased() override {}
    // Copies the rows of `source` (from row `skip`, `count` of them, -1 all) into
    // this table; masked fields are written as "******".
    void copyRows(ITable* source, util::ILogger* logger, int skip, int count, bool evenIfEmpty,
                  OPEN_TBL_TYPE openType) override;
    void copyFileTable(ITable* source, util::ILogger* logger) override;
    IFieldList* getFieldList() override { return &fields_; }
    IFieldList* getCopyFieldList() override { return &fields_; }
    // The first field of exactly this name; null when there is none.
    IField* getIField(const _bstr_t name) override;
    void updateMData(IField* field) override;
    bool getAuxFlag() override { return auxFlag_; }
    void setAuxFlag(bool flag) override { auxFlag_ = flag; }
    bool getRowIdColumn() override { return rowIdColumn_; }
    void setRowIdColumn(bool flag) override { rowIdColumn_ = flag; }
    void clearRecordSet() override { recordSet_ = nullptr; }

    // Fills the empty field list from an SAP table's metadata, one field per row
    // (widths and offsets in characters on a Unicode system); a filled list stays
    // as it is. TableException "unimpl type ->X<- ..." for an INTTYPE that has no
    // SQL type; the list is then left empty.
    void convertFieldType(const rfccpp::MetadataTConRowList& metadata, bool unicode);

    // Held by a record set (IRecSet marks and clears it).
    bool isInUse() const noexcept { return inUse_; }
    void setInUse(bool inUse) noexcept { inUse_ = inUse; }
    IRecSet* attachedRecordSet() const noexcept { return recordSet_; }
    bool wasOpened() const noexcept { return opened_; }
    const rfccpp::SelectList& selects() const noexcept { return *selects_; }
    const std::vector<_bstr_t>& columns() const noexcept { return columns_; }
    void* context() const noexcept { return context_; }

protected:
    util::ILogger& logger() const noexcept { return *logger_; }

    bool inUse_ = false;
    IRecSet* recordSet_ = nullptr; // not owned
    bool opened_ = false;
    int kind_;
    IFieldList fields_{true};
    _bstr_t name_;
    _bstr_t textA_;
    _bstr_t textB_;
    _bstr_t firstText_;
    _bstr_t secondText_;
    std::shared_ptr<util::ILogger> logger_;
    _bstr_t readStatement_;
    std::unique_ptr<rfccpp::SelectList> selects_;
    std::unordered_set<_bstr_t> contextNames_;
    void* context_ = &contextNames_;
    std::vector<_bstr_t> columns_;
    int addedRows_ = 0;
    bool auxFlag_ = false;
    bool rowIdColumn_ = false;
    bool rowIdOpen_ = false;
};

// Deletes every table of `tables` and empties the vector.
void deleteTables(std::vector<ITable*>& tables);

// The error of a read the source refused because the user may not display the table.
std::string readDeniedText(std::string_view table);

// A read refused before it delivered a row; what() is readDeniedText of the table.
// Without it the read would look like one of an empty table.
class ReadDeniedException : public util::TableException {
public:
    explicit ReadDeniedException(std::string_view table,
                                 std::source_location location = std::source_location::current());
};

} // namespace zl::abap::table
