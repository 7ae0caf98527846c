/*
 * Warns about risky settings and opens the RFC connection of a pipeline, taking its credentials
 * from the published configuration, which must therefore exist before a connection is asked for.
 */
#include "ActionServices.h"

#include "config/ConfigModel.h"
#include "config/DecryptedRfcLookup.h"
#include "config/G_Config.h"
#include "rfccpp/DestinationConnection.h"
#include "rfccpp/RfcConn.h"
#include "util/ILogger.h"

#include <gsl/assert>
#include <spdlog/logger.h>

namespace zl::abap {

void logConfigurationWarnings(const config::G_Config& config, gsl::not_null<std::shared_ptr<util::ILogger>> logger)
{
    // A missing section and a missing key both count as false.
    if (config.http && config.http->disableSslCheck.value_or(false))
        logger->warn("HTTP TLS server certificate verification is disabled by configuration "
                     "(http.disableSslCheck=true).");
}

std::unique_ptr<rfccpp::RfcConn> createRfcConnection(const config::pipeline& pipeline,
                                                     gsl::not_null<std::shared_ptr<util::ILogger>> logger)
{
    const config::G_Config& config = config::getG_Config();
    auto spdLogger = logger->getLogger();
    // The connection logs through the underlying spdlog logger, so its absence is caught here,
    // before credentials are decrypted.
    Expects(spdLogger != nullptr);
    return rfccpp::makeRfcConnection(config::getDecryptedQasRfc(pipeline, config), std::move(spdLogger));
}

} // namespace zl::abap
