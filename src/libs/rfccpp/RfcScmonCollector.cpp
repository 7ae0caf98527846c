#include "rfccpp/RfcScmonCollector.h"

#include "util/ILogger.h"

#include <spdlog/logger.h>

namespace zl::abap::rfccpp {

RfcScmonCollector::RfcScmonCollector(RfcConn* connection, gsl::not_null<std::shared_ptr<spdlog::logger>> logger)
    : GenericCall(connection, std::move(logger))
{
    setFunctionName(kFunction, true);
}

RfcScmonCollector::RfcScmonCollector(RfcConn& connection, gsl::not_null<std::shared_ptr<util::ILogger>> logger)
    : RfcScmonCollector(&connection, logger->getLogger())
{
}

long RfcScmonCollector::callInTry()
{
    invoke();
    logger().info("SCMON_COLLECT: Number of records: {}", getExportInt(L"NO_OF_RECORDS"));
    return 0;
}

} // namespace zl::abap::rfccpp
