#pragma once
// The SAP system's clock (GET_SYSTEM_TIME_REMOTE): its date and time and the
// user's, each taken as the system writes them, without any time zone.
#include "rfccpp/GenericCall.h"

#include <chrono>

namespace zl::abap::util {
class ILogger;
}

namespace zl::abap::rfccpp {

class RfcGetSystemTimeRemote : public GenericCall {
public:
    static constexpr const wchar_t* kFunction = L"GET_SYSTEM_TIME_REMOTE";

    RfcGetSystemTimeRemote(RfcConn* connection, gsl::not_null<std::shared_ptr<spdlog::logger>> logger);
    RfcGetSystemTimeRemote(RfcConn& connection, gsl::not_null<std::shared_ptr<util::ILogger>> logger);

    // Returns 0; a date or time that is no calendar time throws std::bad_optional_access.
    long callInTry() override;

    // K_DATE and K_TIME: the system's time in its own zone.
    std::chrono::sys_seconds systemTime{};
    // L_DATE and L_TIME: the user's local time.
    std::chrono::sys_seconds localTime{};
};

} // namespace zl::abap::rfccpp
