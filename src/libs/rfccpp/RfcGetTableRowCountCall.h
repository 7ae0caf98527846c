#pragma once
// The number of rows of one SAP table that pass the key selections
// (/CORVA/RFC_GET_TABLE_ROW_COUNT). The caller names the table with a
// SELECTION_TAB row "TABC" and adds the key selections before `call`.
#include "rfccpp/GenericCall.h"

namespace zl::abap::util {
class ILogger;
}

namespace zl::abap::rfccpp {

class RfcGetTableRowCountCall : public GenericCall {
public:
    static constexpr const wchar_t* kFunction = L"/CORVA/RFC_GET_TABLE_ROW_COUNT";

    RfcGetTableRowCountCall(RfcConn* connection, gsl::not_null<std::shared_ptr<spdlog::logger>> logger);
    RfcGetTableRowCountCall(RfcConn& connection, gsl::not_null<std::shared_ptr<util::ILogger>> logger);

    // 0 with rowCount set (-1 when SAP cannot count the table);
    // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a table SAP does not know;
    // E_ACCESSDENIED when the user may not read it. Throws R3LibUserException
    // when SAP found nothing to count and R3LibException for any other answer.
    long callInTry() override;

    // Owned by the caller's read options; a null pointer sends no debug flag.
    bool* debugMode = nullptr;
    int rowCount = 0;
    // "T" table, "V" view, as SAP reports it.
    _bstr_t tableViewFlag;
};

// NUM_OF_ROWS as a count: leading blanks, then digits up to the first other
// character; 0 without digits, INT_MAX for counts an int cannot hold.
int parseRowCount(const std::wstring& digits);

} // namespace zl::abap::rfccpp
