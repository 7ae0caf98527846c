#pragma once
// One batch of rows of one SAP table through the add-on's table-data module:
// the table name with an optional generic key, the batch size (shrunk on every
// retry), the WHERE lines, the LAST_ROW handed back from the previous batch,
// and the answer: result code, the rows as raw bytes in a table chosen by row
// length, and the table's field list.
#include "rfccpp/GenericCall.h"
#include "rfccpp/R3ReadOptions.h"

#include "win/Bstr.h"

#include <array>
#include <vector>

namespace zl::abap::rfccpp {

class MetadataTConRowList;
class RfcCallTable;

inline constexpr const wchar_t* kTableDataModule2 = L"/CORVA/RFC_GET_TABLE_DATA2";
inline constexpr const wchar_t* kTableDataModule = L"/CORVA/RFC_GET_TABLE_DATA";

// RFC row lengths the module answers in; a row goes into the first class not below its length.
inline constexpr std::array<int, 18> kRowLengthClasses{32,   64,   128,  256,  330,   384,   512,   768,   1024,
                                                       1536, 2048, 3072, 4096, 6144, 8000, 16384, 32768, 65000};
// 0 for a row longer than the largest class.
int rowLengthClassOf(int rowLength);

// BATCH_SIZE of an attempt: the batch divided by the attempt number, so a
// retry asks for less; a positive batch never shrinks to 0 (which would mean "no limit").
int batchForAttempt(int batchRows, int retryCount);
// MAX_ROWS of an attempt: 10 % above a positive batch (at least batch + 1), else the default; never 0.
int maxRowsForBatch(int batch, int defaultMaxRows);

struct TableNameAndKeySelection {
    _bstr_t tableName;
    _bstr_t keySelection;
};
// A name longer than 30 characters carries a generic key after them (at most
// 120 characters, else R3LibException "RfcGetTableData. key selection is too long").
TableNameAndKeySelection parseTableNameAndKeySelection(const _bstr_t& name);

// The result table named by RTAB_NAME: a row-length class ("1024" and
// blanks) names "SYS1_1024"; any other name is used as it stands.
_bstr_t resultTableNameOf(const _bstr_t& rtabName);

class RfcGetTableData : public GenericCall {
public:
    // Names "/CORVA/RFC_GET_TABLE_DATA2" or "/CORVA/RFC_GET_TABLE_DATA" with the existence probe.
    RfcGetTableData(RfcConn* connection, gsl::not_null<std::shared_ptr<spdlog::logger>> logger, bool useData2);

    // Keeps the options, chooses the row-length class and the default MAX_ROWS
    // (the override when positive). "RfcGetTableData. table size too large: "
    // and the table name for a row above 65000 bytes.
    void calcRfcRowLength(R3ReadOptions* options, int rowLength, int maxRowsOverride);
    // Keeps the call flag and the table name; a generic key becomes a "TABK" row of KEY_SELECTION_TAB.
    void setTable(const _bstr_t& name, const wchar_t* callFlag);

    // One attempt; 0 rows delivered, 1 no rows, E_NOINTERFACE (RCODE 3, 10,
    // 16), E_ACCESSDENIED (14), E_UNEXPECTED (30); R3LibException otherwise.
    long callInTry() override;

    // After a call: whether SYS_HDRTAB marks the table client-dependent
    // ("Metadata header table is empty" without a header row) ...
    bool getCompareMandt();
    // ... and its field list from SYS_NAMTAB, appended to an empty list.
    void fillMetadataList(MetadataTConRowList& list);

    // The table that holds the rows of the last successful call.
    RfcCallTable* resultTable();

    std::vector<_bstr_t>& whereLines() { return whereLines_; }
    const std::vector<_bstr_t>& whereLines() const { return whereLines_; }
    int batchSent() const { return batchSent_; }
    int maxRowsSent() const { return maxRowsSent_; }
    int rowLengthClass() const { return rowLengthClass_; }
    int skippedRows() const { return skippedRows_; }
    const _bstr_t& resultTableName() const { return resultTableName_; }
    const _bstr_t& tableName() const { return tableName_; }
    const wchar_t* callFlag() const { return callFlag_; }
    // RCODE and RCODE_TEXT of the last attempt that reached the module.
    int rcode() const { return rcode_; }
    const _bstr_t& rcodeText() const { return rcodeText_; }

private:
    void sendWhereLines();

    int skippedRows_ = 0;
    std::vector<_bstr_t> whereLines_;
    int batchSent_ = 0;
    R3ReadOptions* options_ = nullptr;
    const wchar_t* callFlag_ = L"F";
    _bstr_t tableName_;
    int defaultMaxRows_ = 0;
    int maxRowsSent_ = 0;
    int rowLengthClass_ = 0;
    _bstr_t resultTableName_;
    int rcode_ = 0;
    _bstr_t rcodeText_;
};

} // namespace zl::abap::rfccpp
