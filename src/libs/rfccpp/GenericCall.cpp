#include "rfccpp/GenericCall.h"

#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/RfcConn.h"
#include "rfccpp/Select.h"
#include "win/WinTypes.h"

#include <cwchar>
#include <fmt/xchar.h>
#include <memory>
#include <string>

namespace zl::abap::rfccpp {

namespace {

const wchar_t* invokeFailureText(RFC_RC rc)
{
    switch (rc) {
    case RFC_COMMUNICATION_FAILURE: return L"Connection failure";
    case RFC_ABAP_RUNTIME_FAILURE: return L"SYSTEM_FAILURE";
    case RFC_ABAP_MESSAGE: return L"ABAP Message";
    case RFC_ABAP_EXCEPTION: return L"ABAP Exception";
    case RFC_INVALID_HANDLE: return L"Invalid connection handle";
    default: return L"";
    }
}

} // namespace

long GenericCall::callInTry()
{
    connection().initIfNeeded();
    return invoke();
}

long GenericCall::invoke()
{
    connection().initIfNeeded();
    RFC_CONNECTION_HANDLE handle = connection().connectionHandle();
    RFC_FUNCTION_HANDLE function = getFunctionHandle();
    if (!handle || !function)
        return E_FAIL;
    RFC_ERROR_INFO error{};
    const RFC_RC rc = RfcInvoke(handle, function, &error);
    if (rc == RFC_OK)
        return 0;
    const std::wstring where = fmt::format(L"RfcCallReceiveAug. RfcInvoke {}", invokeFailureText(rc));
    throwRfcError(rc, where.c_str(), &error);
    return 0;
}

RFC_FUNCTION_DESC_HANDLE GenericCall::describeFunction(const wchar_t* where)
{
    RFC_ERROR_INFO error{};
    RFC_FUNCTION_DESC_HANDLE description = RfcDescribeFunction(getFunctionHandle(), &error);
    if (!description)
        throwRfcError(RFC_OK, where, &error);
    return description;
}

bool GenericCall::paramExists(const wchar_t* name)
{
    const wchar_t* where = L"paramExists. descFunc";
    RFC_FUNCTION_DESC_HANDLE description = describeFunction(where);
    unsigned count = 0;
    RFC_ERROR_INFO error{};
    checkRfc(RfcGetParameterCount(description, &count, &error), where, error);
    for (unsigned i = 0; i < count; ++i) {
        RFC_PARAMETER_DESC parameter{};
        error = {};
        checkRfc(RfcGetParameterDescByIndex(description, i, &parameter, &error), where, error);
        if (std::wcscmp(parameter.name, name) == 0)
            return true;
    }
    return false;
}

void GenericCall::addImportChars(const wchar_t* name, const wchar_t* value)
{
    if (!value)
        return;
    RFC_ERROR_INFO error{};
    checkRfc(RfcSetChars(getFunctionHandle(), name, value, static_cast<unsigned>(std::wcslen(value)), &error),
          L"GenericCall::addImportChars", error);
}

void GenericCall::addImportNum(const wchar_t* name, int value)
{
    const std::wstring digits = fmt::format(L"{:0{}d}", value, 10);
    RFC_ERROR_INFO error{};
    checkRfc(RfcSetNum(getFunctionHandle(), name, digits.c_str(), static_cast<unsigned>(digits.size()), &error),
          L"GenericCall::addImportNum", error);
}

void GenericCall::addImportInt(const wchar_t* name, int value)
{
    RFC_ERROR_INFO error{};
    checkRfc(RfcSetInt(getFunctionHandle(), name, value, &error), L"GenericCall::addImportInt", error);
}

_bstr_t GenericCall::getExportChars(const wchar_t* name)
{
    RFC_FUNCTION_DESC_HANDLE description = describeFunction(L"getParamLen. descFunc");
    RFC_PARAMETER_DESC parameter{};
    RFC_ERROR_INFO error{};
    checkRfc(RfcGetParameterDescByName(description, name, &parameter, &error), L"getParamLen. paramDesc", error);
    std::wstring text(parameter.nucLength, L' ');
    error = {};
    checkRfc(RfcGetChars(getFunctionHandle(), name, text.data(), static_cast<unsigned>(text.size()), &error),
          L"GenericCall::getExportChars", error);
    return _bstr_t(text.c_str());
}

int GenericCall::getExportInt(const wchar_t* name)
{
    RFC_INT value = 0;
    RFC_ERROR_INFO error{};
    checkRfc(RfcGetInt(getFunctionHandle(), name, &value, &error), L"GenericCall::getExportInt", error);
    return value;
}

void GenericCall::storeBytes(const wchar_t* name)
{
    const wchar_t* where = L"GenericCall::storeBytes";
    RFC_STRUCTURE_HANDLE structure = nullptr;
    RFC_ERROR_INFO error{};
    checkRfc(RfcGetStructure(getFunctionHandle(), name, &structure, &error), where, error);
    error = {};
    RFC_STRUCTURE_HANDLE copy = RfcCloneStructure(structure, &error);
    if (!copy)
        throwRfcError(RFC_OK, where, &error);
    if (storedStructure) {
        error = {};
        RfcDestroyStructure(storedStructure, &error);
    }
    storedStructure = copy;
}

void GenericCall::fetchBytes(const wchar_t* name)
{
    if (!storedStructure)
        return;
    RFC_ERROR_INFO error{};
    checkRfc(RfcSetStructure(getFunctionHandle(), name, storedStructure, &error), L"GenericCall::fetchBytes", error);
}

RfcCallTable* GenericCall::getRfcCallTable(const wchar_t* name)
{
    const _bstr_t key(name);
    if (RfcCallTable* table = tables().find(key))
        return table;
    RFC_TABLE_HANDLE handle = nullptr;
    RFC_ERROR_INFO error{};
    const RFC_RC rc = RfcGetTable(getFunctionHandle(), name, &handle, &error);
    if (rc != RFC_OK) {
        const std::wstring where = fmt::format(L"getRfcCallTable. not in: {}", functionName);
        throwRfcError(rc, where.c_str(), &error);
    }
    return tables().insert(key, std::make_unique<RfcCallTable>(handle));
}

void GenericCall::appendSelectionRow(const wchar_t* table, const _bstr_t& field, const _bstr_t& option, _bstr_t low,
                                     _bstr_t high, const _bstr_t& sign)
{
    if (option == L"EQ") {
        formatSelectionValue(low, field);
        formatSelectionValue(high, field);
    }
    RfcCallTable* selections = getRfcCallTable(table);
    RFC_ERROR_INFO error{};
    RFC_STRUCTURE_HANDLE row = RfcAppendNewRow(selections->tableHandle(), &error);
    if (!row)
        throwRfcError(RFC_OK, L"RfcAppendNewRow", &error);
    setTableChars(row, L"SELNAME", field);
    setTableChars(row, L"KIND", L"S");
    setTableChars(row, L"SIGN", sign);
    setTableChars(row, L"OPTION", option);
    setTableChars(row, L"LOW", low);
    setTableChars(row, L"HIGH", high);
}

void GenericCall::addSelection(const _bstr_t& field, const _bstr_t& option, const _bstr_t& low, const _bstr_t& high,
                               const _bstr_t& sign)
{
    appendSelectionRow(L"SELECTION_TAB", field, option, low, high, sign);
}

void GenericCall::addKeySelection(const _bstr_t& field, const _bstr_t& option, const _bstr_t& low,
                                  const _bstr_t& high, const _bstr_t& sign)
{
    appendSelectionRow(L"KEY_SELECTION_TAB", field, option, low, high, sign);
}

void GenericCall::addSelection(const Select& select)
{
    addSelection(select.m_Type, select.m_Option, select.m_Low, select.m_High, select.m_IncludeExclude);
}

std::wstring GenericCall::dumpTable(const wchar_t* table, const wchar_t* header)
{
    if (!paramExists(table))
        return {};
    RfcCallTable* rows = getRfcCallTable(table);
    const unsigned count = rows->getRowCount();
    if (count == 0)
        return {};
    std::wstring dump = header;
    for (unsigned row = 0; row < count; ++row) {
        RFC_ERROR_INFO error{};
        RfcMoveTo(rows->tableHandle(), row, &error);
        for (unsigned field = 0; field < rows->fieldNames().size(); ++field) {
            std::wstring text(rows->fieldLength(rows->fieldNames()[field].c_str()), L' ');
            error = {};
            RfcGetCharsByIndex(rows->tableHandle(), field, text.data(), static_cast<unsigned>(text.size()), &error);
            dump += L' ';
            dump += text;
        }
    }
    return dump;
}

_bstr_t GenericCall::dumpSelections()
{
    const std::wstring dump = dumpTable(L"SELECTION_TAB", L"====Selection Tab: |") +
                              dumpTable(L"KEY_SELECTION_TAB", L"====Key Selection Tab: |") +
                              dumpTable(L"FILTER_TAB", L"====Filter Tab: |");
    return _bstr_t(dump.c_str());
}

} // namespace zl::abap::rfccpp
