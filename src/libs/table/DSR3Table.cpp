// The SAP table: reads through its batched reader, the tables-to-ignore check,
// resumption, IN-list reads through a row processor and field access.
#include "DSR3Table.h"

#include "FieldNameMap.h"
#include "IResumeData.h"
#include "IRowProc.h"
#include "ValueChunks.h"
#include "rfccpp/MetadataRow.h"
#include "rfccpp/R3TableReader.h"
#include "rfccpp/RfcConn.h"
#include "rfccpp/RfcFieldValue.h"
#include "rfccpp/RfcGetTableRowCountCall.h"
#include "rfccpp/Select.h"
#include "sqlite3xt/IRecSet.h"
#include "srvutil/SUtil.h"
#include "util/AgentExceptions.h"
#include "util/TextConversion.h"

#include <algorithm>
#include <climits>
#include <cwchar>
#include <fmt/xchar.h>
#include <gsl/assert>

namespace zl::abap::table {

DSR3Table::DSR3Table(const _bstr_t& tableName, rfccpp::RfcConn* connection, std::shared_ptr<util::ILogger> logger)
    : DSTable(DS_KIND_SAP_TABLE, tableName, L"", L"", std::move(logger)),
      options_(std::make_unique<rfccpp::R3ReadOptions>()), connection_(connection)
{
}

// The reader goes before the options it points to.
DSR3Table::~DSR3Table() { discardReader(); }

void DSR3Table::release() { discardReader(); }

void DSR3Table::setReadLimits(int batchRows, int maxRows)
{
    if (batchRows > 0)
        options_->batchRows = batchRows;
    if (maxRows > 0)
        options_->maxRows = maxRows;
}

void DSR3Table::requireConnection(const wchar_t* failure) const
{
    if (!connection_)
        throw util::TableException(failure);
}

std::unique_ptr<rfccpp::R3TableReader> DSR3Table::newReader()
{
    requireConnection(L"DSR3Table::setupRead. empty RfcConn");
    auto reader = std::make_unique<rfccpp::R3TableReader>(connection_, logger_);
    setupRead(*reader);
    return reader;
}

void DSR3Table::setupRead(rfccpp::R3TableReader& reader)
{
    reader.setReadOptions(options_.get());
    reader.setSysId(connection_->sysId());
    reader.setTableName(name_);
    reader.setSelects(selects_.get());
    reader.setContext(context_);
    reader.setColsToRead(&columns_);
    reader.initCalls();
}

void DSR3Table::discardReader() noexcept
{
    currentRow_ = nullptr;
    reader_.reset();
}

bool DSR3Table::onIgnoreList()
{
    const bool listed = srvutil::isTableToIgnore(name_, connection_->getDestinationName(), logger_.get());
    if (listed)
        ignored_ = true; // for good: isEof stays true
    return listed;
}

void DSR3Table::startRead()
{
    if (!reader_)
        reader_ = newReader();
    reader_->setIgnoreBadDataType(ignoreBadDataType_);
    reader_->startRead();
    if (reader_->deniedAtStart())
        throw ReadDeniedException(util::toUtf8(name_));
    if (const auto* rows = metadata())
        convertFieldType(*rows, connection_->unicodePartner());
    logger_->checkForAbort();
    currentRow_ = reader_->getNextRowFromR3();
}

void DSR3Table::OpenForRead(IRecSet* /*recordSet*/, OPEN_TBL_TYPE /*type*/, std::uint64_t rowLimit)
{
    opened_ = true;
    discardReader();
    // The check needs the destination's name, so a missing connection fails first.
    requireConnection(L"DSR3Table::setupRead. empty RfcConn");
    if (onIgnoreList())
        return;
    if (rowLimit != 0)
        options_->maxRows = static_cast<int>(std::min<std::uint64_t>(rowLimit, INT_MAX));
    startRead();
}

void DSR3Table::OpenForReadResume(IRecSet* /*recordSet*/, IResumeData* data)
{
    Expects(data != nullptr);
    discardReader();
    reader_ = newReader();
    reader_->setResumeMode(true);
    rfccpp::R3ResumeKeys& keys = reader_->resumeKeys();
    keys.keyLevel = static_cast<unsigned>(data->keyLevel);
    const auto& texts = data->texts;
    const std::size_t quarter = texts.size() / 4;
    const auto part = [&](std::size_t from, std::size_t to) {
        return std::vector<_bstr_t>(texts.begin() + static_cast<std::ptrdiff_t>(from),
                                    texts.begin() + static_cast<std::ptrdiff_t>(to));
    };
    keys.previousNames = part(0, quarter);
    keys.previousValues = part(quarter, 2 * quarter);
    keys.lastNames = part(2 * quarter, 3 * quarter);
    keys.lastValues = part(3 * quarter, texts.size());
    startRead();
}

void DSR3Table::getResumeData(IResumeData* data)
{
    Expects(data != nullptr);
    if (!reader_)
        throwNoReader(L"getResumeData");
    if (!reader_->resumeDataReady())
        return;
    reader_->clearResumeDataReady();
    const rfccpp::R3ResumeKeys& keys = reader_->resumeKeys();
    data->keyLevel = static_cast<int>(keys.keyLevel);
    for (const auto* list : {&keys.previousNames, &keys.previousValues, &keys.lastNames, &keys.lastValues})
        data->texts.insert(data->texts.end(), list->begin(), list->end());
}

void DSR3Table::getNextRow()
{
    logger_->checkForAbort();
    if (!reader_)
        throwNoReader(L"getNextRow");
    currentRow_ = reader_->getNextRowFromR3();
}

bool DSR3Table::isEof()
{
    if (ignored_)
        return true;
    if (!reader_)
        throwNoReader(L"isEof");
    return reader_->isEnded();
}

void DSR3Table::throwNoReader(const wchar_t* operation) const
{
    throw util::TableException(
        fmt::format(L"DSR3Table::{}. R3TableReader not initialized. tbl={}", operation, name_));
}

int DSR3Table::getRowCount(bool filtered)
{
    requireConnection(L"DSR3Table::getRowCount. empty RfcConn");
    if (onIgnoreList())
        return 0;
    if (!reader_)
        reader_ = newReader();
    return static_cast<int>(reader_->getCompleteRowCount(filtered));
}

_bstr_t DSR3Table::getTableViewFlag()
{
    const rfccpp::RfcGetTableRowCountCall* call = reader_ ? reader_->rowCountCall() : nullptr;
    return call ? call->tableViewFlag : _bstr_t();
}

void DSR3Table::readTableWithProc(IRowProc* proc, const rfccpp::SelectList* selects, _bstr_t* field,
                                  const std::vector<_bstr_t>* values, int* groups)
{
    Expects(proc != nullptr);
    readTableInValueChunks(*this, *proc, *logger_, selects, field, values, groups, StopQueries::Honoured);
}

const rfccpp::MetadataTConRowList* DSR3Table::metadata() const { return reader_ ? reader_->metadata() : nullptr; }

bool DSR3Table::hasField(const _bstr_t& name)
{
    const auto* rows = metadata();
    return rows && rows->indexOf(name).has_value();
}

bool DSR3Table::isKeyField(const _bstr_t& name)
{
    const auto* rows = metadata();
    if (!rows)
        return false;
    const auto index = rows->indexOf(name);
    return index && rows->fast_at(static_cast<std::int64_t>(*index)).isKey;
}

bool DSR3Table::isKeyField(int index)
{
    const auto* rows = metadata();
    return rows && index >= 0 && static_cast<std::size_t>(index) < rows->size() && rows->fast_at(index).isKey;
}

_bstr_t DSR3Table::getFieldValue(const _bstr_t& name)
{
    const auto* rows = metadata();
    const auto index = rows ? rows->indexOf(name) : std::nullopt;
    if (!index)
        throw util::TableException(L"DSR3Table::getFieldValue cant find field " + name + L" in table " + name_);
    return fieldValueAt(*index);
}

_bstr_t DSR3Table::getFieldValue(IField* field)
{
    if (!field)
        throw util::TableException(L"DSR3Table::getFieldValue. empty pIField");
    return fieldValueAt(static_cast<std::size_t>(field->index));
}

_bstr_t DSR3Table::fieldValueAt(std::size_t index)
{
    const auto* rows = metadata();
    if (!currentRow_ || !rows)
        throw util::TableException(L"DSR3Table::getFieldValue. empty row data.");
    const rfccpp::MetadataRow& row = rows->fast_at(static_cast<std::int64_t>(index));
    _bstr_t value = rfccpp::getRfcFieldValue(currentRow_, reader_->getLineLength(), row,
                                             connection_->unicodePartner(), connection_->codepage0120());
    // SAP hands an empty character field over as one blank.
    if (value.view() == L" ")
        return L"";
    return value;
}

int DSR3Table::getIntFieldValue(const _bstr_t& name)
{
    const _bstr_t value = getFieldValue(name);
    const wchar_t* text = value.length() != 0 ? static_cast<const wchar_t*>(value) : L"";
    const long number = std::wcstol(text, nullptr, 10);
    return static_cast<int>(std::clamp<long>(number, INT_MIN, INT_MAX));
}

IField* DSR3Table::getIField(const _bstr_t name)
{
    if (IField* field = FieldNameMap::find(fields_, name))
        return field;
    throw util::TableException(L"Bad field name: " + name);
}

DSR3Table* makeDSR3Table(const _bstr_t& tableName, rfccpp::RfcConn* connection, std::shared_ptr<util::ILogger> logger)
{
    return makeUniqueDSR3Table(tableName, connection, std::move(logger)).release();
}

std::unique_ptr<DSR3Table> makeUniqueDSR3Table(const _bstr_t& tableName, rfccpp::RfcConn* connection,
                                               std::shared_ptr<util::ILogger> logger)
{
    return std::make_unique<DSR3Table>(tableName, connection, std::move(logger));
}

} // namespace zl::abap::table
