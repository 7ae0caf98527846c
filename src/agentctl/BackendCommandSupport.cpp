/*
 * Gives the backend commands clients that share one sleeper for their pauses, plus the token and
 * number of tries to use. The client takes its settings from the configuration passed in, while
 * the number of tries comes from the process configuration.
 */
#include "BackendCommandSupport.h"

#include "CliLogger.h"
#include "config/ClientAttempts.h"
#include "config/G_Config.h"
#include "config/StoredSecrets.h"

namespace zl::abap::cli {

util::Sleeper& backendCommandSleeper()
{
    // Built on the first call and then shared, so what a test sets on it also reaches clients made
    // elsewhere.
    static util::Sleeper sleeper;
    return sleeper;
}

std::string configuredToken(const config::G_Config& config)
{
    return config::decryptValue(config.zephlane.token, config::getG_Config().settings);
}

std::unique_ptr<http::Client> makeBackendClient(const std::string& host, const std::string& token,
                                                const config::G_Config& config)
{
    return std::make_unique<http::Client>(host, token, config, cliSpdLogger(),
                                          http::ClientSeams{backendCommandSleeper(), {}});
}

std::uint64_t configuredClientAttempts()
{
    return config::clientAttemptsOrDefault(config::getG_Config().zephlane);
}

} // namespace zl::abap::cli
