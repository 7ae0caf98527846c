#pragma once
// An SAP table read over RFC, presented through the table interface. It owns
// the batched reader of the table and adds read options, the destination's
// tables-to-ignore check, row-by-row reading, a row count, resume data and
// reads through a row processor in chunks of IN-list values.
#include "DSTable.h"
#include "rfccpp/R3ReadOptions.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zl::abap::rfccpp {
class R3TableReader;
class RfcConn;
} // namespace zl::abap::rfccpp

namespace zl::abap::table {

class DSR3Table : public DSTable {
public:
    // A null logger ends the process; a null connection fails at the first read.
    DSR3Table(const _bstr_t& tableName, rfccpp::RfcConn* connection, std::shared_ptr<util::ILogger> logger);
    ~DSR3Table() override;

    // Deletes the reader; the next open creates a new one.
    void release() override;
    // Each value is kept only when it is positive.
    void setReadLimits(int batchRows, int maxRows) override;
    rfccpp::RfcConn* getRfcConn() override { return connection_; }
    // Reads the table once per chunk of `values` of `field` (once with the
    // selections alone when there are no values) and hands every row to `proc`.
    void readTableWithProc(IRowProc* proc, const rfccpp::SelectList* selects, _bstr_t* field,
                           const std::vector<_bstr_t>* values, int* groups) override;
    // Rows that pass the selections; 0 for an ignored table, -1 for a table SAP
    // does not know or will not count.
    int getRowCount(bool filtered) override;
    // TABLE_VIEW_FLAG of the last row count; null before one ran.
    _bstr_t getTableViewFlag() override;
    // Takes the reader's resume keys once they are ready; else leaves `data` alone.
    void getResumeData(IResumeData* data) override;
    // Starts a new read where `data` says, without the tables-to-ignore check.
    void OpenForReadResume(IRecSet* recordSet, IResumeData* data) override;
    using DSTable::OpenForRead;
    // Starts a read and makes its first row current. A non-zero `rowLimit`
    // becomes maxRows for this and later reads. `type` is not used.
    void OpenForRead(IRecSet* recordSet, OPEN_TBL_TYPE type, std::uint64_t rowLimit) override;
    void SetIgnoreBadDataType(bool ignore) override { ignoreBadDataType_ = ignore; }
    int getBatchRows() override { return options_->batchRows; }
    void clearBatchRows() override { options_->batchRows = 0; }
    int getMaxRows() override { return options_->maxRows; }
    void setMaxRows(int maxRows) override { options_->maxRows = maxRows; }
    void getNextRow() override;
    bool isEof() override;
    int getFieldCount() override { return static_cast<int>(fields_.size()); }

    // Field access on the current row; names compare exactly.
    bool hasField(const _bstr_t& name) override;
    bool isKeyField(const _bstr_t& name) override;
    bool isKeyField(int index) override;
    using DSTable::getFieldValue;
    _bstr_t getFieldValue(IField* field) override;
    _bstr_t getFieldValue(const _bstr_t& name) override;
    using DSTable::getIntFieldValue;
    // The value read as "%d" reads it; 0 when it does not start with a number.
    int getIntFieldValue(const _bstr_t& name) override;
    // By name, ignoring case; TableException "Bad field name: <name>" when missing.
    IField* getIField(const _bstr_t name) override;

    // The options of every read of this table (packet size, limits).
    rfccpp::R3ReadOptions& readOptions() noexcept { return *options_; }
    bool isIgnored() const noexcept { return ignored_; }

private:
    void requireConnection(const wchar_t* failure) const;
    // A new reader set up for this table; the table keeps none when this fails.
    std::unique_ptr<rfccpp::R3TableReader> newReader();
    void setupRead(rfccpp::R3TableReader& reader);
    void discardReader() noexcept;
    bool onIgnoreList();
    // Starts the read of the current reader (made when missing) and fetches its first row;
    // ReadDeniedException when SAP refuses the table to the user.
    void startRead();
    const rfccpp::MetadataTConRowList* metadata() const;
    _bstr_t fieldValueAt(std::size_t index);
    [[noreturn]] void throwNoReader(const wchar_t* operation) const;

    std::unique_ptr<rfccpp::R3ReadOptions> options_;
    rfccpp::RfcConn* connection_; // not owned
    std::unique_ptr<rfccpp::R3TableReader> reader_;
    bool ignoreBadDataType_ = false;
    const unsigned char* currentRow_ = nullptr; // in the reader's row buffer
    bool ignored_ = false;
};

// Tables owned by the caller, with read options at their defaults.
DSR3Table* makeDSR3Table(const _bstr_t& tableName, rfccpp::RfcConn* connection, std::shared_ptr<util::ILogger> logger);
std::unique_ptr<DSR3Table> makeUniqueDSR3Table(const _bstr_t& tableName, rfccpp::RfcConn* connection,
                                               std::shared_ptr<util::ILogger> logger);

} // namespace zl::abap::table
