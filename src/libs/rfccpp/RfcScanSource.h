#pragma once
// The statements of one ABAP program (/CORVA/RFC_SCAN_SOURCE): rows with
// NAME (the keyword) and PARAMETER (its first operand) in source order.
#include "rfccpp/GenericCall.h"

#include <string>

namespace zl::abap::util {
class ILogger;
}

namespace zl::abap::rfccpp {

class RfcScanSource : public GenericCall {
public:
    static constexpr const wchar_t* kFunction = L"/CORVA/RFC_SCAN_SOURCE";

    RfcScanSource(RfcConn* connection, gsl::not_null<std::shared_ptr<spdlog::logger>> logger);
    RfcScanSource(RfcConn& connection, gsl::not_null<std::shared_ptr<util::ILogger>> logger);

    // Sets the function anew in every attempt, so that an attempt after a
    // lost connection works on a fresh handle. Returns 0.
    long callInTry() override;

    // In the ANSI code page; set before `call`.
    std::string programName;
    // CRITICAL_STATEMENTS of the last successful attempt, owned by the call; null before.
    RfcCallTable* criticalStatements = nullptr;
};

} // namespace zl::abap::rfccpp
