#include "rfccpp/RfcGetTableData.h"

#include "rfccpp/MetadataRow.h"
#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/RfcCallTable.h"
#include "rfccpp/RfcConn.h"
#include "util/TextConversion.h"
#include "win/WinTypes.h"

#include <algorithm>
#include <cwctype>
#include <fmt/xchar.h>
#include <gsl/assert>
#include <string>

namespace zl::abap::rfccpp {

namespace {

constexpr std::size_t kTableNameLength = 30;
constexpr std::size_t kMaxKeySelectionLength = 120;

bool isDigits(std::wstring_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// An integer column of SYS_NAMTAB, whether the module declares it as an integer or as digits.
int intColumn(RfcCallTable& table, const wchar_t* name)
{
    const auto& names = table.fieldNames();
    const auto it = std::find(names.begin(), names.end(), name);
    if (it != names.end()) {
        const RFCTYPE type = table.fieldTypes()[static_cast<std::size_t>(it - names.begin())];
        if (type == RFCTYPE_INT || type == RFCTYPE_INT2 || type == RFCTYPE_INT1)
            return table.getIntField(name);
    }
    return static_cast<int>(table.getNumCharField(name));
}

} // namespace

int rowLengthClassOf(int rowLength)
{
    for (const int rowClass : kRowLengthClasses)
        if (rowClass >= rowLength)
            return rowClass;
    return 0;
}

int batchForAttempt(int batchRows, int retryCount)
{
    if (retryCount <= 0 || batchRows <= 0)
        return batchRows;
    return std::max(1, batchRows / (retryCount + 1));
}

int maxRowsForBatch(int batch, int defaultMaxRows)
{
    int maxRows = defaultMaxRows;
    if (batch > 0) {
        maxRows = static_cast<int>(std::min<long long>(static_cast<long long>(batch) * 11 / 10, INT_MAX));
        if (maxRows == batch && batch < INT_MAX)
            maxRows = batch + 1;
    }
    return maxRows == 0 ? 1 : maxRows;
}

TableNameAndKeySelection parseTableNameAndKeySelection(const _bstr_t& name)
{
    const std::wstring_view text = name.view();
    if (text.size() <= kTableNameLength)
        return {name, _bstr_t()};
    const std::wstring keySelection(text.substr(kTableNameLength));
    if (keySelection.size() > kMaxKeySelectionLength)
        throw R3LibException(L"RfcGetTableData. key selection is too long");
    std::wstring table(text.substr(0, kTableNameLength));
    table.erase(table.find_last_not_of(L' ') + 1);
    return {util::toBstr(table), util::toBstr(keySelection)};
}

_bstr_t resultTableNameOf(const _bstr_t& rtabName)
{
    const std::wstring_view text = rtabName.view();
    const std::wstring_view first = text.substr(0, text.find(L' '));
    // A fixed-length export pads every name with blanks, so only a bare
    // row-length class stands for the table of that class.
    if (first.size() < text.size() && isDigits(first))
        return util::toBstr(L"SYS1_" + std::wstring(first));
    return util::toBstr(std::wstring(first));
}

RfcGetTableData::RfcGetTableData(RfcConn* connection, gsl::not_null<std::shared_ptr<spdlog::logger>> logger,
                                 bool useData2)
    : GenericCall(connection, std::move(logger))
{
    setFunctionName(useData2 ? kTableDataModule2 : kTableDataModule, true);
}

void RfcGetTableData::calcRfcRowLength(R3ReadOptions* options, int rowLength, int maxRowsOverride)
{
    Expects(options != nullptr);
    options_ = options;
    const int rowClass = rowLengthClassOf(rowLength);
    if (rowClass == 0)
        throw R3LibException(fmt::format(L"RfcGetTableData. table size too large: {}", tableName_.view()));
    rowLengthClass_ = rowClass;
    defaultMaxRows_ = maxRowsOverride > 0 ? maxRowsOverride : options->maxRows;
}

void RfcGetTableData::setTable(const _bstr_t& name, const wchar_t* callFlag)
{
    callFlag_ = callFlag;
    TableNameAndKeySelection parsed = parseTableNameAndKeySelection(name);
    if (parsed.keySelection.length() > 0)
        addKeySelection(L"TABK", L"EQ", parsed.keySelection, _bstr_t(), L"I");
    tableName_ = parsed.tableName;
}

void RfcGetTableData::sendWhereLines()
{
    RfcCallTable* table = getRfcCallTable(L"WHERE_CLAUSE_TAB");
    table->deleteAllRows();
    for (const _bstr_t& line : whereLines_) {
        table->appendRow();
        table->setRowField(L"LINE", line);
    }
}

long RfcGetTableData::callInTry()
{
    Expects(options_ != nullptr);
    connection().initIfNeeded();
    addImportChars(L"TABLE_NAME", tableName_);
    addImportChars(L"DEBUG_MODE", options_->debugMode ? L"X" : L" ");
    const int batch = batchForAttempt(options_->batchRows, retryCount);
    addImportNum(L"BATCH_SIZE", batch);
    batchSent_ = batch;
    maxRowsSent_ = maxRowsForBatch(batch, defaultMaxRows_);
    if (paramExists(L"MAX_ROWS"))
        addImportInt(L"MAX_ROWS", maxRowsSent_);
    addImportChars(L"CALL_FLAG", callFlag_);
    if (std::wstring_view(callFlag_) != L"F")
        fetchBytes(L"LAST_ROW");
    sendWhereLines();

    const long invoked = invoke();
    if (invoked != 0)
        return invoked;
    rcodeText_ = getExportChars(L"RCODE_TEXT");
    rcode_ = getExportInt(L"RCODE");
    switch (rcode_) {
    case 0: {
        resultTableName_ = resultTableNameOf(getExportChars(L"RTAB_NAME"));
        skippedRows_ = getExportInt(L"SKIPPED_ROWS");
        // Without a name there is no table to look in: no rows (the caller reports the missing name).
        if (resultTableName_.length() == 0 || resultTable()->getRowCount() == 0)
            return 1;
        storeBytes(L"LAST_ROW");
        return 0;
    }
    case 3:
    case 10:
    case 16: return E_NOINTERFACE;
    case 14: return E_ACCESSDENIED;
    case 20:
    case 21:
        throw R3LibException(
            fmt::format(L"Error {} - Authorization failure while reading table {}", rcode_, tableName_.view()));
    case 30: return E_UNEXPECTED;
    default: throw R3LibException(fmt::format(L"{} - Internal Error Number: {}. ", rcodeText_.view(), rcode_));
    }
}

RfcCallTable* RfcGetTableData::resultTable()
{
    return getRfcCallTable(resultTableName_);
}

bool RfcGetTableData::getCompareMandt()
{
    RfcCallTable* header = getRfcCallTable(L"SYS_HDRTAB");
    if (header->getRowCount() == 0)
        throw R3LibException(L"Metadata header table is empty");
    header->moveTo(0);
    return header->getCharField(L"CLIDEP") == L"X";
}

void RfcGetTableData::fillMetadataList(MetadataTConRowList& list)
{
    const bool clientDependent = getCompareMandt();
    RfcCallTable* fields = getRfcCallTable(L"SYS_NAMTAB");
    const unsigned count = fields->getRowCount();
    for (unsigned i = 0; i < count; ++i) {
        fields->moveTo(i);
        auto row = std::make_unique<MetadataRow>();
        row->fieldName = fields->getCharField(L"FIELDNAME");
        row->sysId = fields->getCharField(L"SYSID");
        row->offset = intColumn(*fields, L"FOFFSET");
        row->length = intColumn(*fields, L"INTLEN");
        row->decimals = intColumn(*fields, L"DECIMALS");
        row->intType = fields->getCharField(L"INTTYPE");
        row->dataType = fields->getCharField(L"DATATYPE");
        row->fieldText = fields->getCharField(L"FIELDTEXT");
        row->rollName = fields->getCharField(L"ROLLNAME");
        row->keyFlag = fields->getCharField(L"KEYFLAG");
        row->convExit = fields->getCharField(L"CONVEXIT");
        row->outputLen = intColumn(*fields, L"OUTPUTLEN");
        row->derive(clientDependent);
        list.add(std::move(row));
    }
    if (list.maxFieldEnd() == 0)
        throw R3LibException(L"fillMetadata. no Metadata from "); // the source names nothing
}

} // namespace zl::abap::rfccpp
