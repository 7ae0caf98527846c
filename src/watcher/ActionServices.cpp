#include "ActionServices.h"

#include "config/ConfigModel.h"
#include "config/DecryptedRfcLookup.h"
#include "config/G_Config.h"
#include "rfccpp/RfcConn.h"
#include "rfccpp/RfcConnParams.h"
#include "util/ILogger.h"
#include "util/TextConversion.h"

#include <fmt/format.h>
#include <gsl/assert>
#include <spdlog/logger.h>

namespace zl::abap {

void logConfigurationWarnings(const config::G_Config& config, gsl::not_null<std::shared_ptr<util::ILogger>> logger)
{
    if (config.http && config.http->disableSslCheck.value_or(false))
        logger->warn("HTTP TLS server certificate verification is disabled by configuration "
                     "(http.disableSslCheck=true).");
}

std::unique_ptr<rfccpp::RfcConn> createRfcConnection(const config::pipeline& pipeline,
                                                     gsl::not_null<std::shared_ptr<util::ILogger>> logger)
{
    const config::G_Config& config = config::getG_Config();
    auto spdLogger = logger->getLogger();
    Expects(spdLogger != nullptr);
    return makeRfcConnection(config::getDecryptedQasRfc(pipeline, config), std::move(spdLogger));
}

std::unique_ptr<rfccpp::RfcConn> makeRfcConnection(const config::DecryptedRfc& destination,
                                                   gsl::not_null<std::shared_ptr<spdlog::logger>> logger)
{
    logger->info("Creating RFC connection: {}", destination.name);
    const auto params = rfccpp::toRfcConnParams(destination);
    auto connection = std::make_unique<rfccpp::RfcConn>(logger.get());
    connection->setConnectionParams(params);
    return connection;
}

std::string describeRfcConnection(const rfccpp::RfcConn& connection)
{
    return fmt::format("{} {}", util::toUtf8(connection.sysId()), util::toUtf8(connection.ashost()));
}

} // namespace zl::abap
