#include "rfccpp/RfcGetTableRowCountCall.h"

#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/RfcConn.h"
#include "util/ILogger.h"
#include "win/WinTypes.h"

#include <climits>
#include <cwctype>
#include <fmt/xchar.h>

namespace zl::abap::rfccpp {

namespace {

constexpr const wchar_t* kWhere = L"RfcGetTableRowCountCall::callInTry";

// The module's ways of saying that the table does not exist.
bool namesMissingTable(const char* text)
{
    const std::string_view message(text);
    for (const char* name : {"NOTFOUND", "NO_ENTRY", "DBSQL_TABLE_UNKNOWN"})
        if (message.find(name) != std::string_view::npos)
            return true;
    return false;
}

// The export in exactly `length` characters; a failed read leaves blanks.
std::wstring readChars(RFC_FUNCTION_HANDLE function, const wchar_t* name, unsigned length)
{
    std::wstring text(length, L' ');
    RFC_ERROR_INFO error{};
    if (RfcGetChars(function, name, text.data(), length, &error) != RFC_OK)
        text.assign(length, L' ');
    return text;
}

} // namespace

int parseRowCount(const std::wstring& digits)
{
    std::size_t pos = digits.find_first_not_of(L' ');
    long long count = 0;
    for (; pos < digits.size() && std::iswdigit(digits[pos]); ++pos) {
        count = count * 10 + (digits[pos] - L'0');
        if (count > INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(count);
}

RfcGetTableRowCountCall::RfcGetTableRowCountCall(RfcConn* connection,
                                                 gsl::not_null<std::shared_ptr<spdlog::logger>> logger)
    : GenericCall(connection, std::move(logger))
{
    setFunctionName(kFunction, true);
}

RfcGetTableRowCountCall::RfcGetTableRowCountCall(RfcConn& connection,
                                                 gsl::not_null<std::shared_ptr<util::ILogger>> logger)
    : RfcGetTableRowCountCall(&connection, logger->getLogger())
{
}

long RfcGetTableRowCountCall::callInTry()
{
    connection().initIfNeeded();
    rowCount = 0;
    addImportChars(L"DEBUG_MODE", debugMode && *debugMode ? L"X" : L" ");

    int rcode = 0;
    try {
        invoke();
    } catch (const R3LibUserException& e) {
        if (!namesMissingTable(e.what()))
            throw;
        rcode = 9;
    }

    RFC_FUNCTION_HANDLE function = getFunctionHandle();
    RFC_ERROR_INFO error{};
    if (rcode == 0) {
        RFC_INT value = 0;
        checkRfc(RfcGetInt(function, L"RCODE", &value, &error), kWhere, error);
        rcode = value;
    }
    const std::wstring rcodeText = readChars(function, L"RCODE_TEXT", 73);
    wchar_t flag[2] = {L' ', L'\0'};
    error = {};
    checkRfc(RfcGetChars(function, L"TABLE_VIEW_FLAG", flag, 1, &error), kWhere, error);
    tableViewFlag = flag;
    const std::wstring numOfRows = readChars(function, L"NUM_OF_ROWS", 10);

    switch (rcode) {
    case 0: rowCount = parseRowCount(numOfRows); return 0;
    case 3:
    case 10: throw R3LibUserException();
    case 9: return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case 14: return E_ACCESSDENIED;
    case 25: rowCount = -1; return 0;
    default: throw R3LibException(fmt::format(L"{} - Internal Error Number: {}", rcodeText, rcode));
    }
}

} // namespace zl::abap::rfccpp
