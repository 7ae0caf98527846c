#include "rfccpp/DestinationConnection.h"

#include "config/RfcLookup.h"
#include "rfccpp/RfcConn.h"
#include "rfccpp/RfcConnParams.h"
#include "util/TextConversion.h"

#include <fmt/format.h>
#include <spdlog/logger.h>

namespace zl::abap::rfccpp {

std::unique_ptr<RfcConn> makeRfcConnection(const config::DecryptedRfc& destination,
                                           gsl::not_null<std::shared_ptr<spdlog::logger>> logger)
{
    logger->info("Creating RFC connection: {}", destination.name);
    const auto params = toRfcConnParams(destination);
    auto connection = std::make_unique<RfcConn>(logger.get());
    connection->setConnectionParams(params);
    return connection;
}

std::string describeRfcConnection(const RfcConn& connection)
{
    return fmt::format("{} {}", util::toUtf8(connection.sysId()), util::toUtf8(connection.ashost()));
}

} // namespace zl::abap::rfccpp
