#include "rfccpp/RfcGetStadData.h"

#include "util/ILogger.h"

namespace zl::abap::rfccpp {

RfcGetStadData::RfcGetStadData(RfcConn* connection, gsl::not_null<std::shared_ptr<spdlog::logger>> logger)
    : InvokeOnlyCall(connection, std::move(logger))
{
    setFunctionName(kFunction, true);
}

RfcGetStadData::RfcGetStadData(RfcConn& connection, gsl::not_null<std::shared_ptr<util::ILogger>> logger)
    : RfcGetStadData(&connection, logger->getLogger())
{
}

} // namespace zl::abap::rfccpp
