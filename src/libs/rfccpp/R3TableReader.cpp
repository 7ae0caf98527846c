#include "rfccpp/R3TableReader.h"

#include "rfccpp/GetNAMETAB.h"
#include "rfccpp/MetadataRow.h"
#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/R3WhereLines.h"
#include "rfccpp/RfcBounds.h"
#include "rfccpp/RfcCallTable.h"
#include "rfccpp/RfcConn.h"
#include "rfccpp/RfcFieldValue.h"
#include "rfccpp/RfcGetTableData.h"
#include "rfccpp/RfcGetTableRowCountCall.h"
#include "util/ILogger.h"
#include "util/RunTimer.h"
#include "win/WinTypes.h"

#include <chrono>
#include <cmath>
#include <fmt/chrono.h>
#include <fmt/xchar.h>
#include <gsl/assert>
#include <optional>
#include <string>

namespace zl::abap::rfccpp {

namespace {

// Rows wider than this cannot be read from releases before 5.0 (4.6C and older).
constexpr int kMaxOldReleaseRowLength = 16384;
constexpr std::wstring_view kGFlagDestinationPrefix = L"SA8_UNORD_BILL";
constexpr int kDd03lBatchRows = 2;

_bstr_t fieldKey(const _bstr_t& table, const _bstr_t& field)
{
    return table + L"|" + field;
}

// The decimal number a text begins with; nullopt without a digit. Saturates
// above the largest row length, which the caller then rejects.
std::optional<std::int64_t> leadingNumber(std::wstring_view text)
{
    std::int64_t value = 0;
    std::size_t digits = 0;
    for (; digits < text.size() && text[digits] >= L'0' && text[digits] <= L'9'; ++digits)
        value = std::min<std::int64_t>(value * 10 + (text[digits] - L'0'), kMaxRfcRowLength + 1);
    if (digits == 0)
        return std::nullopt;
    return value;
}

} // namespace

R3TableReader::R3TableReader(RfcConn* connection, std::shared_ptr<util::ILogger> logger)
    : connection_(connection), logger_(std::move(logger))
{
    Expects(logger_ != nullptr);
}

R3TableReader::~R3TableReader() = default;

void R3TableReader::setTableName(const _bstr_t& name)
{
    baseTableName_ = parseTableNameAndKeySelection(name).tableName;
    tableName_ = name;
}

void R3TableReader::setColsToRead(std::vector<_bstr_t>* columns)
{
    if (tableData_)
        throw R3LibException(L"R3TableReader::setColsToRead. must call before initCalls!");
    columns_ = columns;
    useData2_ = columns_ && !columns_->empty() && connection_ && connection_->tryRfcFUNCExist(kTableDataModule2).found;
}

void R3TableReader::initCalls()
{
    tableData_ = std::make_unique<RfcGetTableData>(connection_, logger_->getLogger(), useData2_);
    rowCountCall_ = std::make_unique<RfcGetTableRowCountCall>(connection_, logger_->getLogger());
}

void R3TableReader::startRead()
{
    Expects(options_ && tableData_);
    sortedCriteria_ = criteria_ ? criteria_->sortedView() : SelectList();

    int rowLength = 0;
    if (useData2_) {
        validateKeySelections();
        rowLength = getOrigRowLength();
    } else {
        rowLength = tableLength(baseTableName_);
        validateKeySelections();
    }
    if (rowLength == 0) {
        moreData_ = false;
        state_ = kEnded;
        return;
    }
    validateRowLength(rowLength);
    const std::wstring_view release = connection_->partnerRelease().view();
    if (!release.empty() && release.front() < L'5' && rowLength > kMaxOldReleaseRowLength)
        throw R3LibException(fmt::format(L"TABLE WIDTH TOO LARGE - TABLE CANNOT BE READ FROM SAP.  Internal Error "
                                         L"Number: 30. Table={} Width={}",
                                         tableName_.view(), rowLength));
    tableData_->calcRfcRowLength(options_, rowLength, 0);
    if (options_->batchRows == 0)
        options_->batchRows = deriveBatchRows(options_->packetSizeKiB, tableData_->rowLengthClass());
    readFromR3();
}

int R3TableReader::tableLength(const _bstr_t& table)
{
    if (const auto known = connection_->tableLengths.find(table); known != connection_->tableLengths.end())
        return known->second;
    GetNAMETAB nametab(connection_, logger_->getLogger());
    const int length = nametab.getLength(table);
    // A failed question is asked again next time rather than remembered as "no such table".
    if (length > 0)
        connection_->tableLengths[table] = length;
    for (const _bstr_t& field : nametab.fieldNames)
        connection_->tableFieldNames.insert(field);
    return length;
}

int R3TableReader::getOrigRowLength()
{
    RfcGetTableData call(connection_, logger_->getLogger(), true);
    call.calcRfcRowLength(options_, 30, 0);
    if (columns_)
        for (const _bstr_t& column : *columns_)
            call.addKeySelection(L"FLDS", L"EQ", column, _bstr_t(), L"I");
    call.setTable(tableName_, L"C");
    const long result = call.call();
    if (result == E_NOINTERFACE)
        return 0;
    // Refused, the answer names no result table; the caller tells the refusal from an empty table.
    if (result == E_ACCESSDENIED) {
        deniedAtStart_ = true;
        return 0;
    }
    const std::wstring_view name = call.resultTableName().view();
    if (name.empty())
        throw R3LibException(L"R3TableReader::getOrigRowLength. no rtab_out");
    const auto length = name.size() > 3 ? leadingNumber(name.substr(3)) : std::nullopt;
    if (!length)
        throw R3LibException(L"R3TableReader::getOrigRowLength. invalid rtab_out");
    validateRowLength(*length);
    return static_cast<int>(*length);
}

bool R3TableReader::isKnownField(const _bstr_t& field) const
{
    return connection_->tableFieldNames.contains(fieldKey(baseTableName_, field));
}

void R3TableReader::validateKeySelections()
{
    for (const Select* criterion : sortedCriteria_) {
        if (isKnownField(criterion->m_Type))
            continue;
        if (dd03lRowLength_ == 0)
            dd03lRowLength_ = tableLength(L"DD03L");
        const unsigned rows = dd03lRowCount(criterion->m_Type);
        if (rows == 1)
            connection_->tableFieldNames.insert(fieldKey(baseTableName_, criterion->m_Type));
        else if (rows >= 2)
            throw R3LibException(L"R3TableReader::validateKeySelections. ambiguous field: " +
                                 std::wstring(fieldKey(baseTableName_, criterion->m_Type).view()));
    }
}

unsigned R3TableReader::dd03lRowCount(const _bstr_t& field)
{
    R3ReadOptions lookupOptions;
    lookupOptions.batchRows = kDd03lBatchRows;
    RfcGetTableData call(connection_, logger_->getLogger(), false);
    call.setTable(L"DD03L", L"F"); // first, so that a row-length failure names the table
    call.calcRfcRowLength(&lookupOptions, dd03lRowLength_, kDd03lBatchRows);
    // Names go in as literals: a quote in a criterion's field name cannot change the statement.
    call.whereLines().push_back(L"( TABNAME EQ " + toSqlLiteral(baseTableName_, false) + L" ) AND ( FIELDNAME EQ " +
                                toSqlLiteral(field, false) + L" AND AS4LOCAL = 'A' )");
    if (call.call() != 0)
        return 0;
    return call.resultTable()->getRowCount();
}

bool R3TableReader::isDestinationWithGFlag() const
{
    return connection_->getDestinationName().view().starts_with(kGFlagDestinationPrefix);
}

void R3TableReader::readFromR3()
{
    const auto start = std::chrono::steady_clock::now();
    rowsInBatch_ = 0;
    rowIndex_ = 0;
    resultTable_ = nullptr; // the refresh below deletes the previous batch's table
    lineLength_ = 0;
    tableData_->refreshFunction();
    if (options_->batchRows > options_->maxRows - totalRows_)
        options_->batchRows = options_->maxRows - totalRows_;

    const wchar_t* flag = state_ == kNotStarted ? (isDestinationWithGFlag() ? L"G" : L"F") : L" ";
    tableData_->setTable(tableName_, flag);
    if (criteria_)
        for (const Select* criterion : *criteria_)
            tableData_->addKeySelection(criterion->m_Type, criterion->m_Option, criterion->m_Low, criterion->m_High,
                                        criterion->m_IncludeExclude);
    if (columns_)
        for (const _bstr_t& column : *columns_)
            tableData_->addKeySelection(L"FLDS", L"EQ", column, _bstr_t(), L"I");
    if (state_ != kNotStarted || resumeMode_)
        makeResumeSelections();
    makeWhereClause();
    if (state_ == kNotStarted)
        logger_->debug("Reading first time...");

    const auto callStart = std::chrono::steady_clock::now();
    const long result = tableData_->call();
    callTime_ += std::chrono::steady_clock::now() - callStart;
    if (result == E_UNEXPECTED) {
        if (!ignoreBadDataType_)
            throw R3LibException(
                L"UNSUPPORTED DATA TYPE - TABLE CANNOT BE READ FROM SAP.  Internal Error Number: 30.");
        moreData_ = false;
        state_ = kEnded;
        return;
    }
    if (result == E_NOINTERFACE)
        moreData_ = false;
    if (result == E_ACCESSDENIED && state_ == kNotStarted)
        deniedAtStart_ = true;
    // Denied after rows were delivered: ending here would pass a partial table off as complete.
    if (result == E_ACCESSDENIED && state_ != kNotStarted)
        throw R3LibException(fmt::format(L"R3TableReader::readFromR3. access denied to table {} after {} rows: {}",
                                         tableName_.view(), totalRows_, tableData_->rcodeText().view()));
    if (state_ == kNotStarted && moreData_) {
        auto metadata = std::make_unique<MetadataTConRowList>();
        tableData_->fillMetadataList(*metadata);
        metadata_ = std::move(metadata);
    }
    state_ = kReading;
    if (result != 0)
        return;

    resultTable_ = tableData_->resultTable();
    lineLength_ = static_cast<int>(resultTable_->fieldLength(L"LINE"));
    const unsigned rows = resultTable_->getRowCount();
    validateBatchRowCount(rows, tableData_->batchSent());
    rowsInBatch_ = static_cast<int>(rows);
    totalRows_ += rowsInBatch_;
    skippedRows_ += tableData_->skippedRows();
    ++batchCount_;
    const auto elapsed = util::elapsedSince(start);
    logBatch(flag, rowsInBatch_, elapsed);
}

void R3TableReader::logBatch(const wchar_t* callFlag, int rows, std::chrono::milliseconds elapsed) const
{
    // Below one millisecond the batch counts as taking one.
    const long long ms = std::max<long long>(elapsed.count(), 1);
    const long long rps = std::llround(static_cast<double>(rows) * 1000.0 / static_cast<double>(ms));
    logger_->debug(L"sysid={}. table={}. callflag='{}'. max={}. batch={}. read={}. total={}. time={:%T}. rps={}.",
                   sysId_.view(), tableName_.view(), callFlag, tableData_->maxRowsSent(), tableData_->batchSent(),
                   rows, totalRows_, elapsed, rps);
}

unsigned char* R3TableReader::getNextRowFromR3(_bstr_t& /*message*/)
{
    return getNextRowFromR3();
}

unsigned char* R3TableReader::getNextRowFromR3()
{
    while (state_ != kEnded && rowIndex_ >= rowsInBatch_) {
        if (totalRows_ >= options_->maxRows) {
            logger_->debug(L"{}: rows read: {} limit {}, (SapTableReaderMaxRows) limit reached", tableName_.view(),
                           totalRows_, options_->maxRows);
            state_ = kEnded;
            break;
        }
        // A short batch: the key range of the current key level is exhausted.
        if (state_ != kNotStarted && rowsInBatch_ != tableData_->batchSent() && !leaveKeyLevel(resumeKeys_)) {
            state_ = kEnded;
            break;
        }
        readFromR3();
    }
    if (state_ == kEnded)
        return nullptr;

    resultTable_->moveTo(static_cast<unsigned>(rowIndex_));
    ++rowIndex_;
    unsigned char* row = resultTable_->getByteField(L"LINE", static_cast<unsigned>(getLineLength()));
    if (rowIndex_ == rowsInBatch_ - 1 || rowsInBatch_ == 1)
        splitRow(row, resumeKeys_.previousNames, resumeKeys_.previousValues);
    if (rowIndex_ == rowsInBatch_)
        splitRow(row, resumeKeys_.lastNames, resumeKeys_.lastValues);
    return row;
}

void R3TableReader::splitRow(const unsigned char* row, std::vector<_bstr_t>& names,
                             std::vector<_bstr_t>& values) const
{
    names.clear();
    values.clear();
    if (!metadata_)
        return;
    const int length = getLineLength();
    for (const MetadataRow* key : metadata_->keyRows()) {
        if (key->skip)
            continue;
        names.push_back(key->fieldName);
        values.push_back(getRfcKeyValue(row, length, *key, connection_->unicodePartner(), connection_->codepage0120()));
    }
}

void R3TableReader::makeResumeSelections()
{
    resumeDataReady_ = true;
    rfccpp::makeResumeSelections(resumeKeys_, resumeCriteria_);
}

void R3TableReader::makeWhereClause()
{
    std::vector<_bstr_t>& lines = tableData_->whereLines();
    lines = makeWhereLines(sortedCriteria_, resumeCriteria_,
                           [this](const _bstr_t& field) { return isKnownField(field); });
    std::wstring joined;
    for (const _bstr_t& line : lines) {
        if (!joined.empty())
            joined += L' ';
        joined += line.view();
    }
    logger_->debug(L"where_clause={}", joined);
}

int R3TableReader::getLineLength() const
{
    return lineLength_;
}

long R3TableReader::getCompleteRowCount(bool filtered)
{
    if (!moreData_)
        return -1;
    Expects(rowCountCall_ && options_);
    rowCountCall_->refreshFunction();
    rowCountCall_->debugMode = &options_->debugMode;
    rowCountCall_->addSelection(L"TABC", L"EQ", baseTableName_, L" ", L"I");
    if (criteria_)
        for (const Select* criterion : *criteria_)
            rowCountCall_->addKeySelection(criterion->m_Type, criterion->m_Option, criterion->m_Low,
                                           criterion->m_High, criterion->m_IncludeExclude);
    if (rowCountCall_->call() != 0)
        return -1;
    rowCount_ = rowCountCall_->rowCount;
    logger_->debug(L"Got {}RowCount for {}. count={}", filtered ? L"Filtered " : L"", sysId_.view(), rowCount_);
    return rowCount_;
}

} // namespace zl::abap::rfccpp
