#include "rfccpp/RfcSTADCollector.h"

#include "util/ILogger.h"

namespace zl::abap::rfccpp {

RfcSTADCollector::RfcSTADCollector(RfcConn* connection, gsl::not_null<std::shared_ptr<spdlog::logger>> logger)
    : InvokeOnlyCall(connection, std::move(logger))
{
    setFunctionName(kFunction, true);
}

RfcSTADCollector::RfcSTADCollector(RfcConn& connection, gsl::not_null<std::shared_ptr<util::ILogger>> logger)
    : RfcSTADCollector(&connection, logger->getLogger())
{
}

} // namespace zl::abap::rfccpp
