#pragma once
// The field list and row length of one SAP table (/CORVA/RFC_GET_NAMETAB),
// asked once per table by the table reader.
#include "rfccpp/GenericCall.h"

#include <string>
#include <vector>

namespace zl::abap::util {
class ILogger;
}

namespace zl::abap::rfccpp {

class GetNAMETAB : public GenericCall {
public:
    static constexpr const wchar_t* kFunction = L"/CORVA/RFC_GET_NAMETAB";

    GetNAMETAB(RfcConn* connection, gsl::not_null<std::shared_ptr<spdlog::logger>> logger);
    GetNAMETAB(RfcConn& connection, gsl::not_null<std::shared_ptr<util::ILogger>> logger);

    // The table's row length in bytes, collecting "view|field" texts in
    // fieldNames; 0 when the dictionary lacks the table or the call fails.
    // Throws R3LibException when SAP reports no header row.
    int getLength(const wchar_t* table);

    long callInTry() override;

    std::vector<_bstr_t> fieldNames;

private:
    // Reconnects once when the connection turns out to be lost.
    void checkConnection();

    std::wstring table_;
};

} // namespace zl::abap::rfccpp
