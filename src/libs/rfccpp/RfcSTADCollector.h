#pragma once
// Starts SAP's workload collector (SWNC_COLLECTOR_STARTER) so that recent
// STAD records become readable.
#include "rfccpp/InvokeOnlyCall.h"

namespace zl::abap::util {
class ILogger;
}

namespace zl::abap::rfccpp {

class RfcSTADCollector : public InvokeOnlyCall {
public:
    static constexpr const wchar_t* kFunction = L"SWNC_COLLECTOR_STARTER";

    RfcSTADCollector(RfcConn* connection, gsl::not_null<std::shared_ptr<spdlog::logger>> logger);
    RfcSTADCollector(RfcConn& connection, gsl::not_null<std::shared_ptr<util::ILogger>> logger);
};

} // namespace zl::abap::rfccpp
