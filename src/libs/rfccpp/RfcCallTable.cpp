#include "rfccpp/RfcCallTable.h"

#include "rfccpp/R3LibExceptions.h"

#include <cwchar>
#include <fmt/xchar.h>

namespace zl::abap::rfccpp {

RfcCallTable::RfcCallTable(RFC_TABLE_HANDLE table)
    : table_(table), rowBuffer_(new unsigned char[kRowBufferSize]())
{
    RFC_ERROR_INFO error{};
    type_ = RfcDescribeType(table_, &error);
    unsigned count = 0;
    error = {};
    checkRfc(RfcGetFieldCount(type_, &count, &error), L"initFieldNamesAndTypes(1)", error);
    for (unsigned i = 0; i < count; ++i) {
        RFC_FIELD_DESC field{};
        error = {};
        checkRfc(RfcGetFieldDescByIndex(type_, i, &field, &error), L"initFieldNamesAndTypes(2)", error);
        fieldLengths_[_bstr_t(field.name)] = field.nucLength;
        fieldNames_.emplace_back(field.name);
        fieldTypes_.push_back(field.type);
    }
}

RfcCallTable::~RfcCallTable()
{
    RFC_ERROR_INFO error{};
    RfcDeleteAllRows(table_, &error);
}

void RfcCallTable::deleteAllRows()
{
    RFC_ERROR_INFO error{};
    checkRfc(RfcDeleteAllRows(table_, &error), L"RfcCallTable::deleteAllRows", error);
}

unsigned RfcCallTable::getRowCount()
{
    unsigned count = 0;
    RFC_ERROR_INFO error{};
    checkRfc(RfcGetRowCount(table_, &count, &error), L"RfcCallTable::getRowCount", error);
    return count;
}

void RfcCallTable::moveTo(unsigned row)
{
    RFC_ERROR_INFO error{};
    checkRfc(RfcMoveTo(table_, row, &error), L"RfcCallTable::moveTo", error);
}

unsigned RfcCallTable::fieldLength(const wchar_t* name)
{
    return fieldLengths_[_bstr_t(name)];
}

std::wstring RfcCallTable::readChars(const wchar_t* name)
{
    std::wstring text(fieldLength(name), L' ');
    RFC_ERROR_INFO error{};
    checkRfc(RfcGetChars(table_, name, text.data(), static_cast<unsigned>(text.size()), &error), L"RfcGetChars", error);
    return text;
}

_bstr_t RfcCallTable::getCharField(const wchar_t* name)
{
    std::wstring text = readChars(name);
    text.erase(text.find_last_not_of(L' ') + 1);
    return _bstr_t(text.c_str());
}

long RfcCallTable::getNumCharField(const wchar_t* name)
{
    return std::wcstol(readChars(name).c_str(), nullptr, 10);
}

int RfcCallTable::getIntField(const wchar_t* name)
{
    RFC_INT value = 0;
    RFC_ERROR_INFO error{};
    checkRfc(RfcGetInt(table_, name, &value, &error), L"RfcCallTable::getIntField", error);
    return value;
}

unsigned char* RfcCallTable::getByteField(const wchar_t* name, unsigned length)
{
    // The length comes from SAP's field list: never past the buffer.
    if (length > kRowBufferSize)
        throw R3LibException(fmt::format(L"RfcCallTable::getByteField. length {} exceeds {}", length, kRowBufferSize));
    RFC_ERROR_INFO error{};
    checkRfc(RfcGetBytes(table_, name, rowBuffer_.get(), length, &error), L"RfcCallTable::getByteField", error);
    return rowBuffer_.get();
}

void RfcCallTable::appendRow()
{
    RFC_ERROR_INFO error{};
    RFC_STRUCTURE_HANDLE row = RfcAppendNewRow(table_, &error);
    if (!row)
        throwRfcError(RFC_OK, L"RfcCallTable::appendRow", &error);
    currentRow_ = row;
}

void RfcCallTable::setRowField(const wchar_t* name, const wchar_t* value)
{
    const std::size_t length = value ? std::wcslen(value) : 0;
    RFC_ERROR_INFO error{};
    checkRfc(RfcSetChars(currentRow_, name, value, static_cast<unsigned>(length), &error), L"RfcCallTable::setRowField",
          error);
}

RfcCallTable* RfcCallTableMap::find(const _bstr_t& name) const
{
    const auto it = tables_.find(name);
    return it == tables_.end() ? nullptr : it->second.get();
}

RfcCallTable* RfcCallTableMap::insert(const _bstr_t& name, std::unique_ptr<RfcCallTable> table)
{
    RfcCallTable* raw = table.get();
    tables_[name] = std::move(table);
    return raw;
}

void checkRfc(RFC_RC rc, const wchar_t* where, RFC_ERROR_INFO& error)
{
    if (rc != RFC_OK)
        throwRfcError(rc, where, &error);
}

void setTableChars(RFC_STRUCTURE_HANDLE row, const wchar_t* name, const wchar_t* value)
{
    if (!value)
        return;
    RFC_ERROR_INFO error{};
    checkRfc(RfcSetChars(row, name, value, static_cast<unsigned>(std::wcslen(value)), &error), L"setTableChars", error);
}

} // namespace zl::abap::rfccpp
