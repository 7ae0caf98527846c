#pragma once
// The STAD records of a time window (/CORVA/RFC_GET_STAD_DATA). The caller
// opens the connection, sets READ_START_DATE (YYYYMMDD), READ_START_TIME and
// READ_TIME (HHMMSS, the window's length) with addImportChars, and reads
// ALL_STATS, RFC_STATS and WEB_STATS with getRfcCallTable after `call`.
#include "rfccpp/InvokeOnlyCall.h"

namespace zl::abap::util {
class ILogger;
}

namespace zl::abap::rfccpp {

class RfcGetStadData : public InvokeOnlyCall {
public:
    static constexpr const wchar_t* kFunction = L"/CORVA/RFC_GET_STAD_DATA";

    RfcGetStadData(RfcConn* connection, gsl::not_null<std::shared_ptr<spdlog::logger>> logger);
    RfcGetStadData(RfcConn& connection, gsl::not_null<std::shared_ptr<util::ILogger>> logger);
};

} // namespace zl::abap::rfccpp
