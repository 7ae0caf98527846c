#pragma once
// Reads one SAP table, or a column subset of it, in batches through the
// add-on's table-data module and hands out its rows one at a time as raw
// bytes. The read's criteria go to the module both as key selections and as
// WHERE lines (for fields the dictionary confirms); after each full batch the
// next one continues by key from the batch's last two rows. Owned and driven
// by the SAP table of the table layer; used by one thread.
#include "rfccpp/R3ReadOptions.h"
#include "rfccpp/R3ResumeKeys.h"
#include "rfccpp/Select.h"

#include "win/Bstr.h"

#include <chrono>
#include <memory>
#include <vector>

namespace zl::abap::util {
class ILogger;
}

namespace zl::abap::rfccpp {

class MetadataTConRowList;
class RfcCallTable;
class RfcConn;
class RfcGetTableData;
class RfcGetTableRowCountCall;

class R3TableReader {
public:
    enum State : int { kNotStarted = 0, kReading = 1, kEnded = 9 };

    // A null logger ends the process.
    R3TableReader(RfcConn* connection, std::shared_ptr<util::ILogger> logger);
    R3TableReader(const R3TableReader&) = delete;
    R3TableReader& operator=(const R3TableReader&) = delete;
    ~R3TableReader();

    // Set by the owning table before the read; the pointers must outlive the reader.
    void setReadOptions(R3ReadOptions* options) { options_ = options; }
    void setSysId(const _bstr_t& sysId) { sysId_ = sysId; }
    // The first 30 characters name the table; more characters are a generic key.
    // The name may carry a key selection after its first 30 characters.
    void setTableName(const _bstr_t& name);
    void setSelects(SelectList* criteria) { criteria_ = criteria; }
    // The owning table's context, kept for it and not used by the read.
    void setContext(void* context) { context_ = context; }
    void* context() const { return context_; }
    void setIgnoreBadDataType(bool ignore) { ignoreBadDataType_ = ignore; }
    void setResumeMode(bool resume) { resumeMode_ = resume; }

    // Before initCalls ("R3TableReader::setColsToRead. must call before
    // initCalls!" afterwards). A non-empty list is read through
    // "/CORVA/RFC_GET_TABLE_DATA2" when the system has it.
    void setColsToRead(std::vector<_bstr_t>* columns);
    // Creates the table-data and row-count calls, replacing earlier ones.
    void initCalls();

    // Checks the criteria's fields, measures the row, sizes the batches and
    // fetches the first batch; a table the dictionary lacks ends the read at once.
    void startRead();
    // Fetches one batch.
    void readFromR3();
    // The next row's bytes (getLineLength of them), valid until the next
    // call; null at the end. `message` is left as it is.
    unsigned char* getNextRowFromR3(_bstr_t& message);
    unsigned char* getNextRowFromR3();
    // Row length of the column subset as the module reports it; 0 when the
    // module cannot read the subset.
    int getOrigRowLength();
    // Rows that match the criteria, or -1 when the table does not exist, may
    // not be read or was found unusable by this read.
    long getCompleteRowCount(bool filtered);

    void validateKeySelections();
    void makeWhereClause();
    void makeResumeSelections();
    // The key values of a row (without the client field) into names and values.
    void splitRow(const unsigned char* row, std::vector<_bstr_t>& names, std::vector<_bstr_t>& values) const;
    // Bytes of one row of the result table; 0 without one.
    int getLineLength() const;

    int state() const { return state_; }
    bool isEnded() const { return state_ == kEnded; }
    bool moreData() const { return moreData_; }
    // True when SAP refused the first batch or the row-length question (the
    // user may not display the table): the read ended without a row.
    bool deniedAtStart() const { return deniedAtStart_; }
    // Filled on the first batch; null before (and for a table the module cannot read).
    MetadataTConRowList* metadata() const { return metadata_.get(); }
    int rowCount() const { return rowCount_; }
    int totalRows() const { return totalRows_; }
    int skippedRows() const { return skippedRows_; }
    int batchCount() const { return batchCount_; }
    // Time spent in the table-data module's calls (statistics).
    std::chrono::nanoseconds callTime() const { return callTime_; }
    bool useData2() const { return useData2_; }

    // Where the next batch continues; the table saves and restores it.
    R3ResumeKeys& resumeKeys() { return resumeKeys_; }
    bool resumeDataReady() const { return resumeDataReady_; }
    void clearResumeDataReady() { resumeDataReady_ = false; }

    RfcGetTableData* tableDataCall() const { return tableData_.get(); }
    RfcGetTableRowCountCall* rowCountCall() const { return rowCountCall_.get(); }

private:
    bool isKnownField(const _bstr_t& field) const;
    int tableLength(const _bstr_t& table);
    unsigned dd03lRowCount(const _bstr_t& field);
    bool isDestinationWithGFlag() const;
    void logBatch(const wchar_t* callFlag, int rows, std::chrono::milliseconds elapsed) const;

    R3ReadOptions* options_ = nullptr;
    _bstr_t sysId_;
    _bstr_t tableName_;
    // The table name without a generic key: the dictionary's name of the table.
    _bstr_t baseTableName_;
    SelectList* criteria_ = nullptr;
    void* context_ = nullptr;
    bool ignoreBadDataType_ = false;
    int state_ = kNotStarted;
    RfcCallTable* resultTable_ = nullptr;
    std::unique_ptr<MetadataTConRowList> metadata_;
    int rowCount_ = 0;
    int totalRows_ = 0;
    bool resumeMode_ = false;
    bool resumeDataReady_ = false;
    R3ResumeKeys resumeKeys_;
    bool moreData_ = true;
    bool deniedAtStart_ = false;
    std::vector<_bstr_t>* columns_ = nullptr;
    int rowsInBatch_ = 0;
    int rowIndex_ = 0;
    int skippedRows_ = 0;
    int batchCount_ = 0;
    std::chrono::nanoseconds callTime_{0};
    // Bytes of a row of the current result table.
    int lineLength_ = 0;
    RfcConn* connection_;
    std::shared_ptr<util::ILogger> logger_;
    std::unique_ptr<RfcGetTableData> tableData_;
    std::unique_ptr<RfcGetTableRowCountCall> rowCountCall_;
    SelectList sortedCriteria_;
    SelectList resumeCriteria_;
    int dd03lRowLength_ = 0;
    bool useData2_ = false;
};

} // namespace zl::abap::rfccpp
