#pragma once
// Makes SAP collect its pending call-monitor (SCMON) data (SCMON_COLLECT)
// and logs how many records it holds.
#include "rfccpp/GenericCall.h"

namespace zl::abap::util {
class ILogger;
}

namespace zl::abap::rfccpp {

class RfcScmonCollector : public GenericCall {
public:
    static constexpr const wchar_t* kFunction = L"SCMON_COLLECT";

    RfcScmonCollector(RfcConn* connection, gsl::not_null<std::shared_ptr<spdlog::logger>> logger);
    RfcScmonCollector(RfcConn& connection, gsl::not_null<std::shared_ptr<util::ILogger>> logger);

    // 0; a system without the module fails on reading the record count.
    long callInTry() override;
};

} // namespace zl::abap::rfccpp
